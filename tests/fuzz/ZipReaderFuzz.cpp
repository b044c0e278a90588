// Fuzz target of the zip reader: any bytes, read as the installer reads a payload archive. The directory must
// describe entries that lie inside the archive; each entry's data, read piece by piece and inflated whole,
// must get the same verdict and the same bytes; a name the path check passes must lead below the item; and an
// unpack into a fresh folder must write nothing beside its target, and succeed only when every entry reads
// clean.

#include "installer/PayloadArchive.h"
#include "installer/SmallFile.h"
#include "zip_reader/EntryInflater.h"
#include "zip_reader/ZipDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using zip_directory::DataFault;
using zip_directory::Entry;
using zip_directory::Fault;
using zip_directory::PathFault;

// A few kilobytes of deflate can claim and give tens of megabytes: entries are read up to this much, inflated
// whole and unpacked only below it, so that a legal but huge entry costs time and memory within bounds.
constexpr std::uint64_t largestRead = std::uint64_t{ 16 } << 20;
constexpr std::uint64_t largestUnpack = std::uint64_t{ 16 } << 20;
// Each unpacked file costs a few system calls: an archive of more entries is read but not unpacked.
constexpr std::size_t mostEntriesUnpacked = 512;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "zip reader fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

void check(bool condition, const char* what, const std::string& detail = {})
{
    if (!condition)
        fail(what, detail);
}

bool isEntryFault(Fault fault)
{
    switch (fault)
    {
    case Fault::encryptedEntry:
    case Fault::unsupportedMethod:
    case Fault::brokenZip64Extra:
    case Fault::storedSizesDiffer:
    case Fault::localHeaderOutOfRange:
    case Fault::noLocalHeader:
    case Fault::dataOutOfRange:
        return true;
    default:
        return false;
    }
}

// The entries read before the first fault are whole: their data lies inside the archive.
std::size_t checkDirectory(const zip_directory::Directory& directory, std::size_t size)
{
    const auto entryFault = isEntryFault(directory.fault);
    check(directory.entries.size() == directory.faultIndex + (entryFault ? 1 : 0), "entries and fault disagree");
    // Where the end record was read, the bytes after it are counted.
    check(directory.fault == Fault::none ? directory.trailingBytes + 22 <= size : directory.trailingBytes <= size,
          "trailing bytes past the archive");

    const auto whole = directory.faultIndex;
    for (std::size_t i = 0; i < whole; ++i)
    {
        const auto& entry = directory.entries[i];
        check(entry.method == zip_directory::methodStored || entry.method == zip_directory::methodDeflated,
              "entry of another method passed", entry.name);
        check(entry.method != zip_directory::methodStored || entry.compressedSize == entry.uncompressedSize,
              "stored entry of two sizes passed", entry.name);
        check(entry.dataOffset <= size && entry.compressedSize <= size - entry.dataOffset,
              "entry's data runs past the archive", entry.name);
    }
    return whole;
}

struct Read
{
    DataFault fault = DataFault::none;
    bool cutShort = false; // stopped at largestRead
    std::string bytes;     // what was handed on, when the entry is small enough to keep
};

// The data piece by piece, as the installer reads an entry too large to inflate whole; the windows reported
// read must follow each other inside the entry's data.
Read readInPieces(const std::uint8_t* archive, const Entry& entry)
{
    Read read;
    const bool keep = entry.uncompressedSize <= largestRead;
    std::uint64_t handedOn = 0;
    const auto* dataStart = archive + entry.dataOffset;
    const auto* windowEnd = dataStart;
    const auto check = zip_directory::readData(
        archive, entry,
        [&](const std::uint8_t* piece, std::size_t n)
        {
            ::check(n > 0 && n <= zip_directory::readWindowSize, "piece of a wrong size", entry.name);
            handedOn += n;
            ::check(handedOn <= entry.uncompressedSize, "more handed on than recorded", entry.name);
            if (keep)
                read.bytes.append(reinterpret_cast<const char*>(piece), n);
            if (!keep && handedOn >= largestRead)
                read.cutShort = true;
            return !read.cutShort;
        },
        [&](const std::uint8_t* window, std::size_t n)
        {
            ::check(window == windowEnd && n > 0, "windows do not follow each other", entry.name);
            windowEnd = window + n;
            ::check(windowEnd <= dataStart + entry.compressedSize, "window past the entry's data", entry.name);
        });
    read.fault = check.fault;

    if (read.cutShort)
    {
        ::check(check.fault == DataFault::stoppedBySink, "stopped reading not reported", entry.name);
        return read;
    }
    ::check(check.fault != DataFault::stoppedBySink, "reading stopped on its own", entry.name);
    if (check.fault == DataFault::none)
    {
        ::check(handedOn == entry.uncompressedSize, "clean read of a size other than recorded", entry.name);
        ::check(check.crc == entry.crc, "clean read of another CRC-32", entry.name);
        ::check(windowEnd == dataStart + entry.compressedSize, "windows do not cover the entry's data", entry.name);
    }
    return read;
}

// The data inflated whole, as the installer unpacks all but the largest entries: the same verdict and bytes.
void inflateWhole(const std::uint8_t* archive, const Entry& entry, const Read& inPieces)
{
    if (entry.uncompressedSize > largestRead || inPieces.cutShort)
        return;
    // Exactly the recorded size, so that a write past it is caught.
    std::vector<std::uint8_t> out((std::size_t) entry.uncompressedSize);
    const auto whole = entry_inflater::inflate(archive, entry, out.data());
    check(whole.fault != DataFault::stoppedBySink, "whole inflation reports a sink", entry.name);
    check((whole.fault == DataFault::none) == (inPieces.fault == DataFault::none), "whole and piecewise reads disagree",
          entry.name);
    if (whole.fault == DataFault::none)
    {
        check(whole.crc == entry.crc, "clean inflation of another CRC-32", entry.name);
        check(inPieces.bytes.size() == out.size() &&
                  (out.empty() || std::memcmp(inPieces.bytes.data(), out.data(), out.size()) == 0),
              "whole and piecewise reads give different bytes", entry.name);
    }
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A passed name is the item followed by its path below, whatever separators it was written with.
void checkPath(const Entry& entry, const std::string& item, std::vector<std::string>& below)
{
    std::string path;
    if (zip_directory::checkPath(entry.name, item, &path) != PathFault::none)
    {
        below.emplace_back();
        return;
    }
    check(path.empty() || (path.front() != '/' && path.back() != '/'), "path below with an outer slash", path);
    check(path.find('\\') == std::string::npos, "path below with a backslash", path);
    // The system's calls end a path at its first NUL: what follows would name another entry's file.
    check(path.find('\0') == std::string::npos, "path below with a NUL", path);
    std::size_t start = 0;
    while (start <= path.size() && !path.empty())
    {
        const auto end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        check(!component.empty() && component != "." && component != "..", "path below leaves its folder", path);
        start = end + 1;
    }

    auto name = entry.name;
    while (!name.empty() && isSeparator(name.back()))
        name.pop_back();
    for (auto& c : name)
        c = c == '\\' ? '/' : c;
    check(name == (path.empty() ? item : item + "/" + path), "path below is not the name's", entry.name);
    below.push_back(path);
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const auto* each = readdir(dir))
            if (std::strcmp(each->d_name, ".") != 0 && std::strcmp(each->d_name, "..") != 0)
                names.emplace_back(each->d_name);
        closedir(dir);
    }
    return names;
}

// Removes what an unpack left, its folders first made writable (an archive may record them read-only).
void removeAll(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
    {
        chmod(path.c_str(), 0700);
        for (const auto& name : namesIn(path))
            removeAll(path + "/" + name);
        check(rmdir(path.c_str()) == 0, "cannot remove an unpacked folder", path);
    }
    else
    {
        check(unlink(path.c_str()) == 0, "cannot remove an unpacked file", path);
    }
}

// Where the item is unpacked and removed again for each input: the folder BK_ZIP_FUZZ_SCRATCH names, which
// scripts/fuzz-zip makes in memory and removes after the run, or else a new one under /tmp, left behind. The
// unpack reaches it as the working folder through /proc, by the same path whatever the folder's name: the
// fuzzer learns from the bytes compared, so that a run from a fixed seed is then the same every time.
const std::string& scratchFolder()
{
    static const std::string folder = []
    {
        std::string path;
        if (const char* given = std::getenv("BK_ZIP_FUZZ_SCRATCH"); given != nullptr && *given != '\0')
            path = given;
        else
        {
            path = "/tmp/bk-zip-fuzz-XXXXXX";
            check(mkdtemp(path.data()) != nullptr, "cannot make a scratch folder", std::strerror(errno));
        }
        check(chdir(path.c_str()) == 0, "cannot enter the scratch folder", path);
        return std::string("/proc/self/cwd");
    }();
    return folder;
}

struct Unpackable
{
    std::string item;
    std::vector<std::string> below; // per entry; empty for the item itself or where the path check fails
    bool pathsPass = true;
    bool dataPasses = true;
};

// The unpack of a readable archive into a target that does not exist yet: nothing may land beside the target,
// and a success needs names and data that pass, and leaves each file at its recorded size.
void unpack(const std::uint8_t* data, std::size_t size, const zip_directory::Directory& directory,
            const Unpackable& archive)
{
    std::uint64_t claimed = 0;
    for (const auto& entry : directory.entries)
        claimed += std::min(entry.uncompressedSize, largestUnpack + 1);
    if (claimed > largestUnpack || directory.entries.size() > mostEntriesUnpacked)
        return;

    const auto& scratch = scratchFolder();
    const auto target = scratch + "/" + archive.item;
    // The input is heap memory, whose pages are never dropped: told so, the unpack skips looking that up in
    // the process's memory map, which the sanitizers make long.
    static const payload_archive::ArchivePages heapPages(nullptr, 0);
    const auto result = payload_archive::unpackItem(data, size, juce::String::fromUTF8(archive.item.c_str()),
                                                    juce::File(juce::String::fromUTF8(target.c_str())), &heapPages);

    const auto left = namesIn(scratch);
    check(left.empty() || (left.size() == 1 && left.front() == archive.item), "the unpack wrote beside its target",
          left.empty() ? std::string() : left.front());

    if (result.wasOk())
    {
        check(archive.pathsPass, "an archive with a name outside the item unpacked");
        check(archive.dataPasses, "an archive with damaged data unpacked");

        // The last entry of a path is what its file holds.
        std::map<std::string, const Entry*> files;
        for (std::size_t i = 0; i < directory.entries.size(); ++i)
        {
            const auto& name = directory.entries[i].name;
            if (!name.empty() && !isSeparator(name.back()))
                files[archive.below[i]] = &directory.entries[i];
        }
        for (const auto& [path, entry] : files)
        {
            struct stat info;
            const auto onDisk = path.empty() ? target : target + "/" + path;
            if (lstat(onDisk.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                continue; // a folder by its attributes, not its name
            check(lstat(onDisk.c_str(), &info) == 0 && S_ISREG(info.st_mode), "unpacked file missing", onDisk);
            check((std::uint64_t) info.st_size == entry->uncompressedSize, "unpacked file of another size", onDisk);
        }
    }
    removeAll(target);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto directory = zip_directory::readDirectory(data, size);
    const auto whole = checkDirectory(directory, size);

    Unpackable archive;
    if (!directory.entries.empty())
    {
        const auto& first = directory.entries.front().name;
        archive.item = first.substr(0, first.find_first_of("/\\"));
    }
    for (std::size_t i = 0; i < whole; ++i)
    {
        const auto& entry = directory.entries[i];
        const auto inPieces = readInPieces(data, entry);
        inflateWhole(data, entry, inPieces);
        archive.dataPasses = archive.dataPasses && !inPieces.cutShort && inPieces.fault == DataFault::none;

        checkPath(entry, archive.item, archive.below);
        archive.pathsPass = archive.pathsPass && zip_directory::checkPath(entry.name, archive.item) == PathFault::none;
    }

    const auto unpacked = payload_archive::unpackedSize(data, size, 4096);
    check(unpacked.known == (directory.fault == Fault::none), "unpacked size known for an unreadable archive");

    // The installer's item names are plain file names: one the file system cannot hold, or one naming the
    // scratch folder itself, is not unpacked.
    const auto& item = archive.item;
    const bool itemUsable = !item.empty() && item != "." && item != ".." && item.find('\0') == std::string::npos &&
                            item.size() < 200 && small_file::isValidUtf8(item.data(), item.size());
    if (directory.fault == Fault::none && itemUsable)
        unpack(data, size, directory, archive);
    return 0;
}
