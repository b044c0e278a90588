#include "installer/PayloadArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace payload_archive
{
namespace
{
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr int unixHost = 3;
constexpr std::uint32_t dosFolderAttribute = 0x10;
constexpr std::size_t chunkSize = 1 << 20;

std::uint16_t read16(const unsigned char* p)
{
    return (std::uint16_t)(p[0] | (p[1] << 8));
}

std::uint32_t read32(const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) |
           ((std::uint32_t) p[3] << 24);
}

juce::Result fail(const juce::String& why)
{
    return juce::Result::fail(why);
}

juce::Result failErrno(const juce::String& what, const std::string& path)
{
    return fail(what + " " + juce::String(path) + ": " + juce::String(std::strerror(errno)));
}

bool findEndRecord(const unsigned char* bytes, std::size_t size, std::size_t& endPos)
{
    if (size < endRecordSize)
        return false;

    // The record ends the file, followed only by its comment of at most 65535 bytes.
    const std::size_t lowest = size > endRecordSize + 0xffff ? size - endRecordSize - 0xffff : 0;
    for (std::size_t pos = size - endRecordSize;; --pos)
    {
        if (read32(bytes + pos) == endRecordSignature && pos + endRecordSize + read16(bytes + pos + 20) <= size)
        {
            endPos = pos;
            return true;
        }
        if (pos == lowest)
            return false;
    }
}

struct ItemPath
{
    bool valid = false;
    std::string relative; // below the item; empty for the item itself
};

// Entry names are trusted only below the item: no absolute paths, no "." or ".." and no empty components.
ItemPath pathBelowItem(const juce::String& entryPath, const juce::String& itemName)
{
    auto path = entryPath;
    while (path.endsWithChar('/'))
        path = path.dropLastCharacters(1);

    const auto parts = juce::StringArray::fromTokens(path, "/", "");
    if (parts.isEmpty() || parts[0] != itemName)
        return {};

    ItemPath result;
    for (int i = 1; i < parts.size(); ++i)
    {
        if (parts[i].isEmpty() || parts[i] == "." || parts[i] == "..")
            return {};
        result.relative += (i > 1 ? "/" : "") + parts[i].toStdString();
    }
    result.valid = true;
    return result;
}

class Unpacker
{
public:
    Unpacker(const unsigned char* bytes, std::string rootPath) : archive(bytes), root(std::move(rootPath)) {}

    juce::Result unpack(const Entry& entry, const std::string& relative)
    {
        const auto path = relative.empty() ? root : root + "/" + relative;

        if (auto parents = makeParents(relative); parents.failed())
            return parents;

        if (entry.isFolder)
        {
            if (auto made = makeFolder(path); made.failed())
                return made;
            folderModes[path] = entry.hasUnixMode ? entry.unixMode : 0755;
            return juce::Result::ok();
        }

        if (entry.isSymbolicLink)
        {
            std::string linkTarget;
            auto read = inflateEntry(entry, [&](const unsigned char* data, std::size_t n)
                                     { return linkTarget.append((const char*) data, n), true; });
            if (read.failed())
                return read;
            if (linkTarget.empty())
                return fail("empty symbolic link " + juce::String(path));
            links.push_back({ path, linkTarget });
            return juce::Result::ok();
        }

        return writeFile(entry, path);
    }

    // Links come last so that no entry is ever written through one; folder modes after all contents.
    juce::Result finish()
    {
        for (const auto& [path, linkTarget] : links)
            if (symlink(linkTarget.c_str(), path.c_str()) != 0)
                return failErrno("cannot create link", path);

        for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it)
            if (chmod(it->first.c_str(), it->second) != 0)
                return failErrno("cannot set the mode of", it->first);

        return juce::Result::ok();
    }

private:
    template <typename Sink> juce::Result inflateEntry(const Entry& entry, Sink&& sink)
    {
        const auto* source = archive + entry.dataOffset;
        std::uint64_t produced = 0;
        uLong crc = crc32(0, Z_NULL, 0);

        if (entry.method == 0)
        {
            for (std::uint64_t done = 0; done < entry.compressedSize;)
            {
                const auto n = (std::size_t) std::min<std::uint64_t>(chunkSize, entry.compressedSize - done);
                crc = crc32(crc, source + done, (uInt) n);
                if (!sink(source + done, n))
                    return failErrno("cannot write", current);
                done += n;
            }
            produced = entry.compressedSize;
        }
        else
        {
            if (buffer.size() < chunkSize)
                buffer.resize(chunkSize);

            z_stream stream{};
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return fail("zlib cannot start");

            stream.next_in = const_cast<Bytef*>(source);
            stream.avail_in = (uInt) entry.compressedSize;
            int status = Z_OK;
            while (status != Z_STREAM_END)
            {
                stream.next_out = buffer.data();
                stream.avail_out = (uInt) buffer.size();
                status = inflate(&stream, Z_NO_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END)
                    break;

                const auto n = buffer.size() - stream.avail_out;
                produced += n;
                if (produced > entry.uncompressedSize)
                    break;
                crc = crc32(crc, buffer.data(), (uInt) n);
                if (!sink(buffer.data(), n))
                {
                    inflateEnd(&stream);
                    return failErrno("cannot write", current);
                }
            }
            inflateEnd(&stream);
            if (status != Z_STREAM_END || produced > entry.uncompressedSize)
                return fail("damaged data in " + entry.path);
        }

        if (produced != entry.uncompressedSize)
            return fail("wrong size of " + entry.path);
        if (crc != entry.crc)
            return fail("CRC-32 mismatch in " + entry.path);
        return juce::Result::ok();
    }

    juce::Result writeFile(const Entry& entry, const std::string& path)
    {
        current = path;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failErrno("cannot create", path);

        auto result = inflateEntry(entry,
                                   [fd](const unsigned char* data, std::size_t n)
                                   {
                                       while (n > 0)
                                       {
                                           const auto written = write(fd, data, n);
                                           if (written < 0 && errno == EINTR)
                                               continue;
                                           if (written <= 0)
                                               return false;
                                           data += written;
                                           n -= (std::size_t) written;
                                       }
                                       return true;
                                   });

        if (result.wasOk() && fchmod(fd, entry.hasUnixMode ? entry.unixMode : 0644) != 0)
            result = failErrno("cannot set the mode of", path);

        if (result.wasOk())
        {
            const auto time = dosTimeToSeconds(entry.dosTime, entry.dosDate);
            const struct timespec times[2] = { { time, 0 }, { time, 0 } };
            futimens(fd, times);
        }

        // A delayed write error (disk full on some file systems) shows only here.
        if (close(fd) != 0 && result.wasOk())
            result = failErrno("cannot write", path);
        return result;
    }

    static time_t dosTimeToSeconds(std::uint16_t time, std::uint16_t date)
    {
        const juce::Time local(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11, (time >> 5) & 63,
                               (time & 31) * 2);
        return (time_t) (local.toMilliseconds() / 1000);
    }

    juce::Result makeFolder(const std::string& path)
    {
        if (knownFolders.count(path) != 0)
            return juce::Result::ok();

        if (mkdir(path.c_str(), 0700) != 0)
        {
            struct stat info;
            // Only a real folder of this unpack's making may be reused; never one reached through a link.
            if (errno != EEXIST || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return failErrno("cannot create folder", path);
        }
        knownFolders.insert(path);
        folderModes.emplace(path, 0755);
        return juce::Result::ok();
    }

    juce::Result makeParents(const std::string& relative)
    {
        if (relative.empty())
            return juce::Result::ok();

        if (auto made = makeFolder(root); made.failed())
            return made;

        for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            if (auto made = makeFolder(root + "/" + relative.substr(0, slash)); made.failed())
                return made;

        return juce::Result::ok();
    }

    const unsigned char* archive;
    std::string root;
    std::string current;
    std::vector<unsigned char> buffer;
    std::set<std::string> knownFolders;
    std::map<std::string, mode_t> folderModes; // in path order, so reverse order visits children first
    std::vector<std::pair<std::string, std::string>> links;
};
} // namespace

juce::Result readEntries(const void* data, std::size_t size, std::vector<Entry>& entries)
{
    entries.clear();
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t endPos = 0;
    if (bytes == nullptr || !findEndRecord(bytes, size, endPos))
        return fail("not a zip archive");

    const auto count = read16(bytes + endPos + 10);
    const std::size_t directorySize = read32(bytes + endPos + 12);
    const std::size_t directoryOffset = read32(bytes + endPos + 16);
    if (count == 0xffff || directoryOffset == 0xffffffff)
        return fail("zip64 archives are not supported");
    if (directoryOffset > endPos || directorySize > endPos - directoryOffset)
        return fail("central directory out of range");

    std::size_t pos = directoryOffset;
    for (int i = 0; i < count; ++i)
    {
        if (endPos - pos < centralHeaderSize || read32(bytes + pos) != centralHeaderSignature)
            return fail("damaged central directory");

        const auto* header = bytes + pos;
        const auto nameLength = read16(header + 28);
        const std::size_t recordSize = centralHeaderSize + nameLength + read16(header + 30) + read16(header + 32);
        if (endPos - pos < recordSize)
            return fail("damaged central directory");

        Entry entry;
        entry.path =
            juce::String::fromUTF8((const char*) header + centralHeaderSize, nameLength).replaceCharacter('\\', '/');
        const auto flags = read16(header + 8);
        entry.method = read16(header + 10);
        entry.dosTime = read16(header + 12);
        entry.dosDate = read16(header + 14);
        entry.crc = read32(header + 16);
        entry.compressedSize = read32(header + 20);
        entry.uncompressedSize = read32(header + 24);
        const auto attributes = read32(header + 38);
        const std::size_t localOffset = read32(header + 42);

        if ((flags & 1) != 0)
            return fail("encrypted entry " + entry.path);
        if (entry.method != 0 && entry.method != 8)
            return fail("unsupported compression in " + entry.path);
        if (entry.compressedSize == 0xffffffff || entry.uncompressedSize == 0xffffffff || localOffset == 0xffffffff)
            return fail("zip64 archives are not supported");
        if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
            return fail("damaged sizes of " + entry.path);

        if (localOffset > size || size - localOffset < localHeaderSize ||
            read32(bytes + localOffset) != localHeaderSignature)
            return fail("damaged local header of " + entry.path);
        entry.dataOffset =
            localOffset + localHeaderSize + read16(bytes + localOffset + 26) + read16(bytes + localOffset + 28);
        if (entry.dataOffset > size || size - entry.dataOffset < entry.compressedSize)
            return fail("entry " + entry.path + " runs past the end of the archive");

        const auto unixAttributes = attributes >> 16;
        if ((read16(header + 4) >> 8) == unixHost && unixAttributes != 0)
        {
            entry.hasUnixMode = true;
            entry.unixMode = unixAttributes & 0777;
            entry.isFolder = (unixAttributes & S_IFMT) == S_IFDIR;
            entry.isSymbolicLink = (unixAttributes & S_IFMT) == S_IFLNK;
        }
        entry.isFolder = entry.isFolder || entry.path.endsWithChar('/') || (attributes & dosFolderAttribute) != 0;
        entry.isSymbolicLink = entry.isSymbolicLink && !entry.isFolder;

        entries.push_back(std::move(entry));
        pos += recordSize;
    }

    return juce::Result::ok();
}

juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target)
{
    std::vector<Entry> entries;
    if (auto read = readEntries(data, size, entries); read.failed())
        return read;

    // Every name is checked before anything is written.
    std::vector<std::string> relativePaths;
    for (const auto& entry : entries)
    {
        const auto path = pathBelowItem(entry.path, itemName);
        if (!path.valid)
            return fail("entry outside " + itemName + ": " + entry.path);
        relativePaths.push_back(path.relative);
    }
    if (entries.empty())
        return fail("the archive holds no " + itemName);

    const auto root = target.getFullPathName().toStdString();
    struct stat info;
    if (lstat(root.c_str(), &info) == 0)
        return fail("unpack target already exists: " + target.getFullPathName());

    Unpacker unpacker(static_cast<const unsigned char*>(data), root);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (auto result = unpacker.unpack(entries[i], relativePaths[i]); result.failed())
            return result;

    return unpacker.finish();
}
} // namespace payload_archive
