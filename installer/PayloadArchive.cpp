#include "installer/PayloadArchive.h"

#include "installer/ArchiveFaults.h"
#include "installer/DurableFiles.h"
#include "installer/ErrnoText.h"
#include "installer/FileOutput.h"
#include "installer/InflateAhead.h"
#include "installer/SyncPool.h"
#include "zip_reader/EntryInflater.h"
#include "zip_reader/ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace payload_archive
{
namespace
{
constexpr std::uint32_t dosFolderAttribute = 0x10;

// Deflated entries up to this size are inflated in one call, several times faster than piece by piece. The
// buffer and the entry's compressed bytes are both resident meanwhile, so it stays modest.
constexpr std::uint64_t largestEntryInMemory = std::uint64_t{ 64 } << 20;
// Entries from this size on are inflated ahead of the writing, on other cores; for smaller ones handing them
// over costs more than it saves.
constexpr std::uint64_t smallestInflatedAhead = std::uint64_t{ 1 } << 20;
// What the entries inflated ahead may hold at once, within the installer's memory goal.
constexpr std::uint64_t inflatedAheadAtMost = std::uint64_t{ 96 } << 20;

juce::Result fail(const juce::String& why)
{
    return juce::Result::fail(why);
}

juce::Result failErrno(const juce::String& what, const std::string& path)
{
    return fail(what + " " + juce::String(path) + ": " + errno_text::describe());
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
    // A folder has no data: an entry marked as one that records some is a file with a damaged record.
    kind.isForeign = kind.isForeign || (kind.isFolder && entry.uncompressedSize != 0);
    return kind;
}

class Unpacker
{
public:
    Unpacker(const std::uint8_t* bytes, std::string rootPath, const ArchivePages& archivePages,
             const WrittenSoFar& onWritten, inflate_ahead::InflateAhead& inflatedAhead)
        : archive(bytes), root(std::move(rootPath)), released(archivePages), writtenSoFar(onWritten),
          ahead(inflatedAhead)
    {
    }

    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    juce::Result unpack(const zip_directory::Entry& entry, std::size_t index, const std::string& relative)
    {
        const auto path = relative.empty() ? root : root + "/" + relative;
        const auto kind = kindOf(entry);

        if (auto parents = makeParents(relative); parents.failed())
            return parents;

        if (kind.isFolder)
        {
            // Empty, but checked like a file's: a damaged record shows in its CRC-32 or its stream too.
            auto fault = zip_directory::DataFault::none;
            if (ahead.handles(index))
            {
                fault = ahead.take(index).check.fault;
                ahead.done(index);
            }
            else
            {
                fault = zip_directory::readData(archive, entry).fault;
            }
            if (fault != zip_directory::DataFault::none)
                return dataFailure(fault, entry);
            if (auto made = makeFolder(path); made.failed())
                return made;
            folderModes[path] = kind.hasUnixMode ? kind.unixMode : 0755;
            return juce::Result::ok();
        }

        return writeFile(entry, index, kind, path);
    }

    // Everything is put on disk before the item is swapped in, so that a power loss never leaves it half-written
    // under its name. Each file and folder of the item is synced itself, not the whole file system: a sync of the
    // file system would also wait for whatever else is being written there (a sample library copied meanwhile).
    // Folder modes come after all contents, so that a read-only folder still receives its files.
    juce::Result finish()
    {
        for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it)
            if (chmod(it->first.c_str(), it->second) != 0)
                return failErrno("cannot set the mode of", it->first);

        // The folders' syncs join the files' still in flight.
        for (const auto& folder : knownFolders)
        {
            const int fd = durable_files::openFolderToSync(folder.c_str());
            if (fd < 0)
                return failErrno("cannot open folder", folder);
            if (!syncs.add(fd, folder, "cannot write folder"))
                break;
        }
        return syncs.finish();
    }

private:
    juce::Result writeFile(const zip_directory::Entry& entry, std::size_t index, const EntryKind& kind,
                           const std::string& path)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failErrno("cannot create", path);

        FileOutput output(fd);
        auto result = writeData(output, entry, index, path);
        if (result.wasOk())
            output.finishWriteback();

        if (result.wasOk() && fchmod(fd, kind.hasUnixMode ? kind.unixMode : 0644) != 0)
            result = failErrno("cannot set the mode of", path);

        // The file keeps the time it is written, not the archive's: hosts that cache plug-ins by modification
        // time then rescan an update.

        if (result.failed())
        {
            close(fd);
            return result;
        }
        return syncs.add(fd, path) ? juce::Result::ok() : syncs.finish();
    }

    // Counts what was written; false once the caller asks to stop.
    bool counted(std::size_t n)
    {
        bytesWritten += n;
        if (writtenSoFar && !writtenSoFar(bytesWritten))
            stopped = true;
        return !stopped;
    }

    juce::Result stoppedOrFailed(const std::string& path)
    {
        return stopped ? fail("stopped") : failErrno("cannot write", path);
    }

    // The entry's bytes, checked as they are written: stored ones straight from the archive, deflated ones
    // inflated whole where they are small (the larger of them ahead, on other threads), piece by piece where they
    // are not. The archive's pages are dropped behind the reading.
    juce::Result writeData(FileOutput& output, const zip_directory::Entry& entry, std::size_t index,
                           const std::string& path)
    {
        const auto size = entry.uncompressedSize;
        const auto releaseWindow = [this](const std::uint8_t* window, std::size_t n) { released.release(window, n); };

        if (ahead.handles(index))
        {
            const auto inflatedAhead = ahead.take(index);
            releaseWindow(archive + entry.dataOffset, (std::size_t) entry.compressedSize);
            auto result = juce::Result::ok();
            if (inflatedAhead.check.fault != zip_directory::DataFault::none)
                result = dataFailure(inflatedAhead.check.fault, entry);
            else if (!output.write(inflatedAhead.data, (std::size_t) size) || !counted((std::size_t) size))
                result = stoppedOrFailed(path);
            ahead.done(index);
            return result;
        }

        if (entry.method != zip_directory::methodStored && size <= largestEntryInMemory &&
            inflated.hold((std::size_t) size))
        {
            const auto check = entry_inflater::inflate(archive, entry, inflated.data());
            releaseWindow(archive + entry.dataOffset, (std::size_t) entry.compressedSize);
            if (check.fault != zip_directory::DataFault::none)
                return dataFailure(check.fault, entry);
            if (!output.write(inflated.data(), (std::size_t) size) || !counted((std::size_t) size))
                return stoppedOrFailed(path);
            return juce::Result::ok();
        }

        const auto read = zip_directory::readData(
            archive, entry,
            [&](const std::uint8_t* data, std::size_t n) { return output.write(data, n) && counted(n); },
            releaseWindow);
        // A fault stops the reading inside a window that was never reported.
        if (read.fault != zip_directory::DataFault::none)
            releaseWindow(archive + entry.dataOffset, (std::size_t) entry.compressedSize);
        return read.fault == zip_directory::DataFault::stoppedBySink ? stoppedOrFailed(path)
                                                                     : dataFailure(read.fault, entry);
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

    const std::uint8_t* archive;
    std::string root;
    ArchivePages::Batch released;
    const WrittenSoFar& writtenSoFar;
    inflate_ahead::InflateBuffer inflated;
    inflate_ahead::InflateAhead& ahead;
    std::set<std::string> knownFolders;
    std::map<std::string, mode_t> folderModes; // in path order, so reverse order visits children first
    std::uint64_t bytesWritten = 0;
    bool stopped = false;

    // Last, so that it is finished and its descriptors closed before the rest goes.
    sync_pool::SyncPool syncs;
};

} // namespace

UnpackedSize unpackedSize(const void* data, std::size_t size, std::uint64_t blockSize, const ArchivePages* pages)
{
    // The directory read touches a local header per entry, all over the archive: each is dropped once read.
    std::optional<ArchivePages::Batch> headers;
    if (pages != nullptr)
        headers.emplace(*pages);
    const auto directory = zip_directory::readDirectory(static_cast<const std::uint8_t*>(data), size,
                                                        [&headers](const std::uint8_t* header, std::size_t n)
                                                        {
                                                            if (headers)
                                                                headers->release(header, n);
                                                        });
    headers.reset();
    if (pages != nullptr)
        pages->releaseAll();
    UnpackedSize unpacked;
    if (directory.fault != zip_directory::Fault::none)
        return unpacked;

    blockSize = std::max<std::uint64_t>(blockSize, 1);
    const auto blocks = [blockSize](std::uint64_t bytes) { return (bytes + blockSize - 1) / blockSize * blockSize; };
    std::set<std::string> folders;
    for (const auto& entry : directory.entries)
    {
        // Every folder on the way, also those without an entry of their own.
        for (auto slash = entry.name.find_first_of("/\\"); slash != std::string::npos;
             slash = entry.name.find_first_of("/\\", slash + 1))
            folders.insert(entry.name.substr(0, slash));
        if (kindOf(entry).isFolder)
        {
            folders.insert(entry.name.substr(0, entry.name.find_last_not_of("/\\") + 1));
            continue;
        }
        unpacked.bytes += entry.uncompressedSize;
        unpacked.onDisk += blocks(entry.uncompressedSize);
    }
    unpacked.onDisk += folders.size() * blockSize;
    unpacked.known = true;
    return unpacked;
}

juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target,
                        const ArchivePages* pages, const WrittenSoFar& writtenSoFar,
                        const juce::StringArray& otherItems)
{
    std::optional<ArchivePages> ownPages;
    if (pages == nullptr)
        pages = &ownPages.emplace(data, size);

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto directory = [&]
    {
        ArchivePages::Batch headers(*pages);
        return zip_directory::readDirectory(
            bytes, size, [&headers](const std::uint8_t* header, std::size_t n) { headers.release(header, n); });
    }();
    pages->releaseAll();
    if (directory.fault != zip_directory::Fault::none)
        return directoryFailure(directory);

    // Every name and kind is checked before anything is written.
    const auto item = itemName.toStdString();
    std::vector<std::string> relativePaths(directory.entries.size());
    // The entries of the archive's other items, which another call unpacks.
    std::vector<bool> others(directory.entries.size(), false);
    const auto ofAnotherItem = [&otherItems](const std::string& name)
    {
        std::string unused;
        for (const auto& other : otherItems)
            if (zip_directory::checkPath(name, other.toStdString(), &unused) == zip_directory::PathFault::none)
                return true;
        return false;
    };
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
    {
        if (zip_directory::checkPath(directory.entries[i].name, item, &relativePaths[i]) !=
            zip_directory::PathFault::none)
        {
            if (!ofAnotherItem(directory.entries[i].name))
                return fail("entry outside " + itemName + ": " + shownName(directory.entries[i]));
            others[i] = true;
        }
        if (kindOf(directory.entries[i]).isForeign)
            return fail("not a folder or a plain file: " + shownName(directory.entries[i]));
    }
    // Only this item's entries go on.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
        if (!others[i])
        {
            directory.entries[kept] = directory.entries[i];
            relativePaths[kept] = relativePaths[i];
            ++kept;
        }
    directory.entries.resize(kept);
    relativePaths.resize(kept);
    if (directory.entries.empty())
        return fail("the archive holds no " + itemName);

    const auto root = target.getFullPathName().toStdString();
    struct stat info;
    if (lstat(root.c_str(), &info) == 0)
        return fail("unpack target already exists: " + target.getFullPathName());

    auto result = juce::Result::ok();
    {
        // Declared first: the unpacker takes from it to its end.
        inflate_ahead::InflateAhead ahead(bytes, directory.entries,
                                          inflate_ahead::InflateAhead::threadsBesideTheWriter(), inflatedAheadAtMost,
                                          smallestInflatedAhead, largestEntryInMemory);
        Unpacker unpacker(bytes, root, *pages, writtenSoFar, ahead);
        for (std::size_t i = 0; i < directory.entries.size() && result.wasOk(); ++i)
            result = unpacker.unpack(directory.entries[i], i, relativePaths[i]);
        if (result.wasOk())
            result = unpacker.finish();
    }
    pages->releaseAll();
    return result;
}
} // namespace payload_archive
