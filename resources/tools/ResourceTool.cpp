// The build's resource step: makes the payload archives from their folder trees, checks every
// archive that goes into the executable, and generates the BinaryData sources.
//
//   bk_resource_tool zip <out.zip> <tree folder> <mode>:<entry>...
//   bk_resource_tool bundle <out.zip> <folder> <item> <dependency file> <its target> [<required entry>...]
//   bk_resource_tool check <archive> <top-level item> <stamp file> [<required entry>...]
//   bk_resource_tool binarydata <output folder> <resource file>...

#include "BinaryDataSources.h"
#include "FileBytes.h"
#include "PayloadZip.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace resource_tool;

PayloadEntry parseEntry(const std::string& argument)
{
    const auto colon = argument.find(':');
    if (colon == std::string::npos)
        throw ToolError{ "entry \"" + argument + "\" lacks its mode (write it as 0644:path)" };
    return { argument.substr(colon + 1),
             static_cast<std::uint32_t>(std::strtoul(argument.substr(0, colon).c_str(), nullptr, 8)) };
}

int run(const std::vector<std::string>& args)
{
    const auto usage = "usage: bk_resource_tool zip|bundle|check|binarydata ...";
    if (args.empty())
        throw ToolError{ usage };

    const auto& command = args[0];
    if (command == "zip" && args.size() >= 4)
    {
        std::vector<PayloadEntry> entries;
        for (std::size_t i = 3; i < args.size(); ++i)
            entries.push_back(parseEntry(args[i]));
        if (!writeFileIfChanged(args[1], makePayloadZip(args[2], entries)))
            throw ToolError{ args[1] + ": cannot write" };
        return 0;
    }
    if (command == "bundle" && args.size() >= 6)
    {
        const auto entries = bundleEntries(args[2], args[3], std::vector<std::string>(args.begin() + 6, args.end()));
        if (!writeFileIfChanged(args[1], makePayloadZip(args[2], entries)))
            throw ToolError{ args[1] + ": cannot write" };
        if (!writeFileIfChanged(args[4], dependencyFile(args[5], args[2], entries)))
            throw ToolError{ args[4] + ": cannot write" };
        return 0;
    }
    if (command == "check" && args.size() >= 4)
    {
        checkPayloadZip(args[1], args[2], std::vector<std::string>(args.begin() + 4, args.end()));
        if (!writeFileIfChanged(args[3], "checked " + args[1] + "\n"))
            throw ToolError{ args[3] + ": cannot write" };
        return 0;
    }
    if (command == "binarydata" && args.size() >= 2)
    {
        writeBinaryDataSources(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        return 0;
    }
    throw ToolError{ usage };
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const ToolError& error)
    {
        std::fprintf(stderr, "error: %s\n", error.message.c_str());
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "error: %s\n", error.what());
    }
    return 1;
}
