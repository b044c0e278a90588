/*
 * Walks the chosen files and folders below a parent folder and turns them into a repeatable list
 * of archive entries, each a relative name and a mode. bundleEntries sorts the items and hands
 * each to addBundleEntries, which checks it, appends it to one shared vector and recurses into
 * folders. Once the walk is done, the list is searched for the required entries. Any failed check
 * throws ToolError with the path in its message, so a caller gets a complete list or none.
 */
#include "BundleEntries.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace resource_tool
{
namespace
{
bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xc3 >> 5 is 0x6, so two bytes. A
        // stray continuation byte such as 0x80 matches no pattern and gets 0.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        // The length test also keeps the loop below from reading past the end. Leads 0xc0 and 0xc1
        // could only encode ASCII in overlong form.
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xc2) || (length == 4 && lead > 0xf4))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        // A one-byte character at the end has no successor, so its own byte stands in; the tests
        // below apply only to longer sequences.
        const auto second = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
            (lead == 0xf4 && second > 0x8f))
            return false;
        i += length;
    }
    return true;
}

// What the installer would not unpack as it is about a name, in words; empty when the name is fine.
std::string nameFault(const std::string& name)
{
    for (const char c : name)
    {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", byte);
            return std::string("its name holds the control character ") + code +
                   ", which no plug-in folder should hold; rename it";
        }
        if (c == '\\')
            return "its name holds a backslash, which the installer reads as a folder separator; rename it";
    }
    if (!isUtf8(name))
        return "its name is not valid UTF-8; rename it";
    return {};
}

void addBundleEntries(const std::string& parent, const std::string& relative, std::vector<PayloadEntry>& entries)
{
    const auto path = parent + "/" + relative;
    const auto fail = [&path](const std::string& reason) { throw ToolError{ path + ": " + reason }; };
    const auto slash = relative.find_last_of('/');
    if (const auto fault = nameFault(slash == std::string::npos ? relative : relative.substr(slash + 1));
        !fault.empty())
        fail(fault);

    struct stat info;
    // lstat describes a link itself; stat would follow it, and the link test below would never
    // match.
    if (lstat(path.c_str(), &info) != 0)
        fail("cannot be read");
    if (S_ISLNK(info.st_mode))
        fail("is a symbolic link; put the file or folder itself there (the installer unpacks plain files and "
             "folders only)");
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        fail("is neither a plain file nor a folder (a FIFO, socket or device); the installer unpacks plain files and "
             "folders only");
    if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
        fail("has the setuid, setgid or sticky bit set, which the installer refuses; clear it (chmod u-s,g-s,-t)");

    if (S_ISREG(info.st_mode))
    {
        // Modes are reduced to two values: one execute bit is enough for 0755, so 0700 becomes
        // 0755 and 0640 becomes 0644.
        entries.push_back({ relative, (info.st_mode & 0111) != 0 ? 0755u : 0644u });
        return;
    }

    // The folder goes in ahead of its contents, marked by the trailing slash, so even an empty one
    // has an entry.
    entries.push_back({ relative + "/", 0755u });
    DIR* const folder = opendir(path.c_str());
    if (folder == nullptr)
        fail("is a folder that cannot be read");
    std::vector<std::string> names;
    while (const auto* entry = readdir(folder))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back(std::move(name));
    // Closed before the recursion, so a deep tree doesn't hold one open handle per level.
    closedir(folder);
    // Byte order, whatever the file system returns: the same bundle gives the same archive.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        addBundleEntries(parent, relative + "/" + name, entries);
}
} // namespace

std::vector<PayloadEntry> bundleEntries(const std::string& parent, const std::vector<std::string>& items,
                                        const std::vector<std::string>& requiredEntries)
{
    // The items in byte order of their names, whatever order they were named in: the same items give the same
    // archive.
    auto sorted = items;
    std::sort(sorted.begin(), sorted.end());
    std::vector<PayloadEntry> entries;
    for (const auto& item : sorted)
        addBundleEntries(parent, item, entries);
    for (const auto& required : requiredEntries)
    {
        const bool found = std::any_of(entries.begin(), entries.end(),
                                       [&required](const PayloadEntry& entry) { return entry.name == required; });
        if (!found)
        {
            // "A.lv2/manifest.ttl" is reported as A.lv2 lacking manifest.ttl.
            const auto slash = required.find('/');
            throw ToolError{ parent + "/" + required.substr(0, slash) + ": lacks " + required.substr(slash + 1) +
                             ", which the installer reads the installed version from" };
        }
    }
    return entries;
}
} // namespace resource_tool
