#include "installer/PayloadArchive.h"

#include "installer/SmallFile.h"
#include "zip_reader/EntryInflater.h"
#include "zip_reader/ZipDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace payload_archive
{
namespace
{
constexpr std::uint32_t dosFolderAttribute = 0x10;

juce::Result fail(const juce::String& why)
{
    return juce::Result::fail(why);
}

juce::Result failErrno(const juce::String& what, const std::string& path)
{
    return fail(what + " " + juce::String(path) + ": " + juce::String(std::strerror(errno)));
}

// Entry names are bytes; the framework's UTF-8 decoding trusts its input and overruns its buffer on a broken
// sequence, so only valid names are decoded.
juce::String shownName(const zip_directory::Entry& entry)
{
    const auto& name = entry.name;
    if (name.find('\0') == std::string::npos && small_file::isValidUtf8(name.data(), name.size()))
        return juce::String::fromUTF8(name.data(), (int) name.size()).replaceCharacter('\\', '/');

    auto shown = name;
    for (auto& c : shown)
        c = c == '\\' ? '/' : ((unsigned char) c >= 0x80 || c == 0 ? '?' : c);
    return juce::String(shown);
}

juce::Result directoryFailure(const zip_directory::Directory& directory)
{
    using zip_directory::Fault;
    const auto path = directory.faultIndex < directory.entries.size()
                          ? shownName(directory.entries[directory.faultIndex])
                          : juce::String();
    switch (directory.fault)
    {
    case Fault::none:
        return juce::Result::ok();
    case Fault::tooShort:
    case Fault::noEndRecord:
        return fail("not a zip archive");
    case Fault::brokenZip64Record:
        return fail("damaged zip64 end record");
    case Fault::brokenZip64Extra:
        return fail("damaged zip64 sizes of " + path);
    case Fault::directoryOutOfRange:
        return fail("central directory out of range");
    case Fault::brokenDirectory:
    case Fault::truncatedDirectory:
        return fail("damaged central directory");
    case Fault::encryptedEntry:
        return fail("encrypted entry " + path);
    case Fault::unsupportedMethod:
        return fail("unsupported compression in " + path);
    case Fault::storedSizesDiffer:
        return fail("damaged sizes of " + path);
    case Fault::localHeaderOutOfRange:
    case Fault::noLocalHeader:
        return fail("damaged local header of " + path);
    case Fault::dataOutOfRange:
        return fail("entry " + path + " runs past the end of the archive");
    }
    return fail("damaged central directory");
}

juce::Result syncFolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failErrno("cannot open folder", path);
    const bool synced = fsync(fd) == 0;
    const auto result = synced ? juce::Result::ok() : failErrno("cannot write folder", path);
    close(fd);
    return result;
}

// How the entry is unpacked: Unix zips record the file type and permission bits, others at most a folder flag.
// Payloads hold folders and regular files only: a link, device, FIFO or socket, or a setuid, setgid or sticky
// bit, is damage (the CRC-32 covers the data only) and fails the unpack.
struct EntryKind
{
    bool hasUnixMode = false;
    std::uint32_t unixMode = 0;
    bool isFolder = false;
    bool isForeign = false;
};

EntryKind kindOf(const zip_directory::Entry& entry)
{
    EntryKind kind;
    const auto unixAttributes = entry.externalAttributes >> 16;
    const bool endsInSeparator = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    if (entry.madeByHost == zip_directory::unixHost && unixAttributes != 0)
    {
        kind.hasUnixMode = true;
        kind.unixMode = unixAttributes & 0777;
        const auto type = unixAttributes & S_IFMT;
        kind.isFolder = type == S_IFDIR;
        kind.isForeign = (type != 0 && type != S_IFDIR && type != S_IFREG) || (unixAttributes & 07000) != 0 ||
                         (endsInSeparator && type == S_IFREG);
    }
    kind.isFolder = kind.isFolder || endsInSeparator || (entry.externalAttributes & dosFolderAttribute) != 0;
    return kind;
}

juce::Result dataFailure(zip_directory::DataFault fault, const zip_directory::Entry& entry)
{
    using zip_directory::DataFault;
    switch (fault)
    {
    case DataFault::none:
    case DataFault::stoppedBySink:
        break;
    case DataFault::cannotInflate:
        return fail(juce::String("cannot start inflating with ") + entry_inflater::libraryName());
    case DataFault::corrupt:
    case DataFault::longerThanRecorded:
        return fail("damaged data in " + shownName(entry));
    case DataFault::shorterThanRecorded:
        return fail("wrong size of " + shownName(entry));
    case DataFault::crcMismatch:
        return fail("CRC-32 mismatch in " + shownName(entry));
    }
    return juce::Result::ok();
}

// Room for one inflated entry, reused for the next. Mapped directly, so that it goes back to the system as soon
// as the unpack ends instead of staying in the heap, and in huge pages where the system allows them: faulting in
// tens of megabytes page by page costs as much as inflating them on some virtual machines.
class InflateBuffer
{
public:
    InflateBuffer() = default;
    InflateBuffer(const InflateBuffer&) = delete;
    InflateBuffer& operator=(const InflateBuffer&) = delete;
    ~InflateBuffer()
    {
        release();
    }

    bool hold(std::size_t size)
    {
        if (size <= capacity)
            return true;
        release();

        // A huge page needs an aligned start: map one more and start at the first boundary.
        constexpr std::size_t hugePage = std::size_t{ 2 } << 20;
        const auto rounded = (size + hugePage - 1) & ~(hugePage - 1);
        void* start = mmap(nullptr, rounded + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED)
            return false;
        mapping = static_cast<std::uint8_t*>(start);
        mappingSize = rounded + hugePage;
        const auto offset = (hugePage - (reinterpret_cast<std::uintptr_t>(start) & (hugePage - 1))) & (hugePage - 1);
        bytes = mapping + offset;
        capacity = rounded;
        madvise(bytes, capacity, MADV_HUGEPAGE);
        return true;
    }

    std::uint8_t* data()
    {
        return bytes != nullptr ? bytes : &none;
    }

private:
    void release()
    {
        if (mapping != nullptr)
            munmap(mapping, mappingSize);
        mapping = bytes = nullptr;
        mappingSize = capacity = 0;
    }

    std::uint8_t* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::uint8_t* bytes = nullptr;
    std::size_t capacity = 0;
    std::uint8_t none = 0;
};

class Unpacker
{
public:
    Unpacker(const std::uint8_t* bytes, std::string rootPath) : archive(bytes), root(std::move(rootPath)) {}

    juce::Result unpack(const zip_directory::Entry& entry, const std::string& relative)
    {
        const auto path = relative.empty() ? root : root + "/" + relative;
        const auto kind = kindOf(entry);

        if (auto parents = makeParents(relative); parents.failed())
            return parents;

        if (kind.isFolder)
        {
            if (auto made = makeFolder(path); made.failed())
                return made;
            folderModes[path] = kind.hasUnixMode ? kind.unixMode : 0755;
            return juce::Result::ok();
        }

        return writeFile(entry, kind, path);
    }

    // Folder modes after all contents, so that a read-only folder still receives its files.
    juce::Result finish()
    {
        for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it)
            if (chmod(it->first.c_str(), it->second) != 0)
                return failErrno("cannot set the mode of", it->first);

        // The folders' own entries and modes reach the disk too; the files already did.
        for (const auto& folder : knownFolders)
            if (auto synced = syncFolder(folder); synced.failed())
                return synced;

        return juce::Result::ok();
    }

private:
    juce::Result writeFile(const zip_directory::Entry& entry, const EntryKind& kind, const std::string& path)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failErrno("cannot create", path);

        auto result = writeData(fd, entry, path);

        if (result.wasOk() && fchmod(fd, kind.hasUnixMode ? kind.unixMode : 0644) != 0)
            result = failErrno("cannot set the mode of", path);

        if (result.wasOk())
        {
            const auto time = dosTimeToSeconds(entry.dosTime, entry.dosDate);
            const struct timespec times[2] = { { time, 0 }, { time, 0 } };
            futimens(fd, times);
        }

        // On disk before the item is swapped in, so that a power loss never leaves it half-written under its name.
        if (result.wasOk() && fsync(fd) != 0)
            result = failErrno("cannot write", path);

        // A delayed write error (disk full on some file systems) shows only here.
        if (close(fd) != 0 && result.wasOk())
            result = failErrno("cannot write", path);
        return result;
    }

    // The entry's bytes, checked before they are written with one write: stored ones straight from the archive,
    // deflated ones inflated whole. An entry too large to hold in memory is inflated and written piece by piece.
    juce::Result writeData(int fd, const zip_directory::Entry& entry, const std::string& path)
    {
        const auto size = entry.uncompressedSize;
        if (entry.method == zip_directory::methodStored)
        {
            const auto* stored = archive + entry.dataOffset;
            if (entry_inflater::crc32(stored, size) != entry.crc)
                return dataFailure(zip_directory::DataFault::crcMismatch, entry);
            return writeAll(fd, stored, size) ? juce::Result::ok() : failErrno("cannot write", path);
        }

        if (size <= largestEntryInMemory && inflated.hold(size))
        {
            const auto check = entry_inflater::inflate(archive, entry, inflated.data());
            if (check.fault != zip_directory::DataFault::none)
                return dataFailure(check.fault, entry);
            return writeAll(fd, inflated.data(), size) ? juce::Result::ok() : failErrno("cannot write", path);
        }

        const auto read = zip_directory::readData(
            archive, entry, [fd](const std::uint8_t* data, std::size_t n) { return writeAll(fd, data, n); });
        return read.fault == zip_directory::DataFault::stoppedBySink ? failErrno("cannot write", path)
                                                                     : dataFailure(read.fault, entry);
    }

    static bool writeAll(int fd, const std::uint8_t* data, std::size_t n)
    {
        while (n > 0)
        {
            const auto written = write(fd, data, n);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return false;
            if (written == 0)
                return errno = ENOSPC, false;
            data += written;
            n -= (std::size_t) written;
        }
        return true;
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

    // Entries up to this size are inflated in one call; a larger one, which no payload has, would cost as much
    // memory again.
    static constexpr std::size_t largestEntryInMemory = std::size_t{ 64 } << 20;

    const std::uint8_t* archive;
    std::string root;
    InflateBuffer inflated;
    std::set<std::string> knownFolders;
    std::map<std::string, mode_t> folderModes; // in path order, so reverse order visits children first
};
// The payloads sit in the executable's read-only data, mapped from its file. Once an archive is unpacked, its
// pages are dropped from this process (the page cache keeps them, and a later read maps them again), so that
// the archives already unpacked do not stay resident beside the next entry's inflated bytes. Only a read-only
// private file mapping is dropped: the same call on other memory would lose its contents.
void releaseArchivePages(const void* data, std::size_t size)
{
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(pageSize - 1);
    if (end <= begin)
        return;

    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return;
    char line[512];
    while (std::fgets(line, sizeof(line), maps) != nullptr)
    {
        unsigned long low = 0, high = 0, inode = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %lu", &low, &high, permissions, &inode) != 4)
            continue;
        if (low <= begin && end <= high)
        {
            if (permissions[0] == 'r' && permissions[1] == '-' && permissions[3] == 'p' && inode != 0)
                madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
            break;
        }
    }
    std::fclose(maps);
}
} // namespace

juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto directory = zip_directory::readDirectory(bytes, size);
    if (directory.fault != zip_directory::Fault::none)
        return directoryFailure(directory);

    // Every name and kind is checked before anything is written.
    const auto item = itemName.toStdString();
    std::vector<std::string> relativePaths(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
    {
        if (zip_directory::checkPath(directory.entries[i].name, item, &relativePaths[i]) !=
            zip_directory::PathFault::none)
            return fail("entry outside " + itemName + ": " + shownName(directory.entries[i]));
        if (kindOf(directory.entries[i]).isForeign)
            return fail("not a folder or a plain file: " + shownName(directory.entries[i]));
    }
    if (directory.entries.empty())
        return fail("the archive holds no " + itemName);

    const auto root = target.getFullPathName().toStdString();
    struct stat info;
    if (lstat(root.c_str(), &info) == 0)
        return fail("unpack target already exists: " + target.getFullPathName());

    auto result = juce::Result::ok();
    {
        Unpacker unpacker(bytes, root);
        for (std::size_t i = 0; i < directory.entries.size() && result.wasOk(); ++i)
            result = unpacker.unpack(directory.entries[i], relativePaths[i]);
        if (result.wasOk())
            result = unpacker.finish();
    }
    releaseArchivePages(data, size);
    return result;
}
} // namespace payload_archive
