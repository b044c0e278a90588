/*
 * Builds one make rule without a recipe: the target, then each entry as an escaped prerequisite on
 * a continued line of its own.
 */
#include "DependencyFile.h"

namespace resource_tool
{
namespace
{
// Escaped as make and ninja read dependency files.
std::string dependencyPath(const std::string& path)
{
    std::string escaped;
    for (const char c : path)
    {
        if (c == ' ' || c == '#' || c == ':')
            escaped += '\\';
        if (c == '$')
            escaped += '$';
        escaped += c;
    }
    return escaped;
}
} // namespace

std::string dependencyFile(const std::string& target, const std::string& parent,
                           const std::vector<PayloadEntry>& entries)
{
    std::string text = dependencyPath(target) + ":";
    for (const auto& entry : entries)
    {
        auto path = parent + "/" + entry.name;
        // A folder's name ends in a slash, so "res/" below "/a" is listed as "/a/res".
        if (path.back() == '/')
            path.pop_back();
        text += " \\\n  " + dependencyPath(path);
    }
    return text + "\n";
}
} // namespace resource_tool
