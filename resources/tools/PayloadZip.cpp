#include "PayloadZip.h"

#include "zip_reader/PayloadDigest.h"

#include "zip_reader/ZipDirectory.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace resource_tool
{
namespace
{
using zip_directory::methodDeflated;
using zip_directory::methodStored;

constexpr std::uint16_t madeByUnix = (zip_directory::unixHost << 8) | 20;
constexpr std::uint32_t unixFolder = 0040000;
constexpr std::uint32_t unixRegularFile = 0100000;
constexpr std::uint32_t dosFolderAttribute = 0x10;

// 2025-01-01 00:00:00 in MS-DOS format: the archives carry no build time.
constexpr std::uint16_t fixedDosDate = ((2025 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t fixedDosTime = 0;

void put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void put64(Bytes& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

void putText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// A size or offset from this value up is held in the zip64 extra field, the record's own field saying 0xffffffff.
constexpr std::uint64_t zip64Mark = 0xffffffff;
constexpr std::uint16_t zip64Version = 45;
constexpr std::size_t pieceSize = std::size_t{ 1 } << 20;

std::uint32_t field32(std::uint64_t value)
{
    return value >= zip64Mark ? static_cast<std::uint32_t>(zip64Mark) : static_cast<std::uint32_t>(value);
}

// Files above this size whose first piece deflate does not shrink by a 32nd are stored: random data and audio
// that is compressed already would cost minutes of deflate and save nothing. A fast level decides, cheaply and
// always the same way for the same bytes.
constexpr std::size_t storeSampleSize = pieceSize;
constexpr int storeSampleLevel = 1;

class Deflater
{
public:
    Deflater(int level, const std::string& name_) : name(name_)
    {
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ToolError{ "cannot start deflate for \"" + name + "\"" };
    }
    ~Deflater()
    {
        deflateEnd(&stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Feeds a piece (finishing the stream when `last`) and hands each piece of output to `out`.
    template <typename Out> void feed(const std::uint8_t* data, std::size_t size, bool last, Out&& out)
    {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do
        {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
                throw ToolError{ "deflate failed for \"" + name + "\"" };
            out(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }

    // The most a stream of `size` bytes deflates to.
    std::uint64_t bound(std::uint64_t size)
    {
        // zlib's bound takes a uLong, which is 64 bits here.
        return deflateBound(&stream, static_cast<uLong>(size));
    }

private:
    z_stream stream{};
    std::string name;
    std::uint8_t buffer[64 * 1024];
};

bool worthDeflating(const std::uint8_t* sample, std::size_t size, const std::string& name)
{
    Deflater deflater(storeSampleLevel, name);
    std::uint64_t deflated = 0;
    deflater.feed(sample, size, true, [&deflated](const std::uint8_t*, std::size_t n) { deflated += n; });
    return deflated < size - size / 32;
}

struct EntryRecord
{
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t size;
    std::uint32_t externalAttributes;
    std::uint64_t localHeaderOffset;
    bool zip64Local; // the local header carries both sizes in a zip64 extra field
};

// The local header and the central record agree from "version needed" to the name's length.
void putSharedFields(Bytes& out, const EntryRecord& record, bool zip64)
{
    put16(out, zip64 ? zip64Version : record.method == methodStored ? 10 : 20);
    put16(out, 0); // flags
    put16(out, record.method);
    put16(out, fixedDosTime);
    put16(out, fixedDosDate);
    put32(out, record.crc);
    put32(out, field32(record.compressedSize));
    put32(out, field32(record.size));
    put16(out, static_cast<std::uint32_t>(record.name.size()));
}

Bytes localHeader(const EntryRecord& record)
{
    Bytes header;
    put32(header, zip_directory::localHeaderSignature);
    EntryRecord shown = record;
    if (record.zip64Local)
        shown.size = shown.compressedSize = zip64Mark;
    putSharedFields(header, shown, record.zip64Local);
    put16(header, record.zip64Local ? 20 : 0);
    putText(header, record.name);
    if (record.zip64Local)
    {
        put16(header, zip_directory::zip64ExtraId);
        put16(header, 16);
        put64(header, record.size);
        put64(header, record.compressedSize);
    }
    return header;
}

void putCentralRecord(Bytes& out, const EntryRecord& record)
{
    // Only the fields at the mark are in the extra field, in this order.
    Bytes extra;
    for (const auto value : { record.size, record.compressedSize, record.localHeaderOffset })
        if (value >= zip64Mark)
            put64(extra, value);
    const bool zip64 = !extra.empty() || record.zip64Local;

    put32(out, zip_directory::centralHeaderSignature);
    put16(out, (madeByUnix & 0xff00) | (zip64 ? zip64Version : madeByUnix & 0xff));
    putSharedFields(out, record, zip64);
    put16(out, extra.empty() ? 0 : static_cast<std::uint32_t>(extra.size() + 4));
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, record.externalAttributes);
    put32(out, field32(record.localHeaderOffset));
    putText(out, record.name);
    if (!extra.empty())
    {
        put16(out, zip_directory::zip64ExtraId);
        put16(out, static_cast<std::uint32_t>(extra.size()));
        out.insert(out.end(), extra.begin(), extra.end());
    }
}

class InputFile
{
public:
    InputFile(const std::string& path_) : path(path_)
    {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            throw ToolError{ path + ": file missing" };
        size = static_cast<std::uint64_t>(status.st_size);
    }
    ~InputFile()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads the next piece whole; the file must not shrink while it is read.
    std::size_t read(std::uint8_t* into, std::size_t wanted)
    {
        std::size_t got = 0;
        while (got < wanted)
        {
            const auto n = ::read(descriptor, into + got, wanted - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw ToolError{ path + ": cannot be read whole (" +
                                 std::string(n == 0 ? "it became shorter" : std::strerror(errno)) + ")" };
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    std::string path;
    std::uint64_t size = 0;

private:
    int descriptor = -1;
};

bool allZero(const std::uint8_t* data, std::size_t size)
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Writes a file's entry: the local header, then the data read and deflated (or stored) piece by piece, then the
// header patched with the CRC-32 and the sizes.
EntryRecord writeFileEntry(StagedFile& out, const std::string& treeRoot, const PayloadEntry& entry)
{
    InputFile input(treeRoot + "/" + entry.name);
    std::vector<std::uint8_t> piece(pieceSize);
    const auto firstSize =
        input.read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, input.size)));
    const bool store = input.size > storeSampleSize && !worthDeflating(piece.data(), firstSize, entry.name);

    Deflater deflater(Z_BEST_COMPRESSION, entry.name);
    EntryRecord record{ entry.name,
                        store ? methodStored : methodDeflated,
                        0,
                        store ? input.size : 0,
                        input.size,
                        (unixRegularFile | (entry.mode & 07777)) << 16,
                        out.offset(),
                        false };
    // Whether the sizes need the zip64 field must be known before the data: the most deflate can make decides.
    record.zip64Local = input.size >= zip64Mark || (!store && deflater.bound(input.size) >= zip64Mark);
    const auto headerBytes = localHeader(record);
    out.write(headerBytes.data(), headerBytes.size());

    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t compressed = 0;
    const auto emit = [&out, &compressed](const std::uint8_t* data, std::size_t n)
    {
        out.write(data, n);
        compressed += n;
    };
    std::uint64_t done = 0;
    std::size_t size = firstSize;
    for (;;)
    {
        crc = crc32(crc, piece.data(), static_cast<uInt>(size));
        done += size;
        const bool last = done == input.size;
        if (!store)
            deflater.feed(piece.data(), size, last, emit);
        else if (allZero(piece.data(), size))
            out.skipZeros(size);
        else
            out.write(piece.data(), size);
        if (last)
            break;
        size =
            input.read(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, input.size - done)));
    }
    record.crc = static_cast<std::uint32_t>(crc);
    if (!store)
        record.compressedSize = compressed;
    const auto patched = localHeader(record);
    out.patch(record.localHeaderOffset, patched.data(), patched.size());
    return record;
}
} // namespace

void makePayloadZip(const std::string& treeRoot, const std::vector<PayloadEntry>& entries,
                    const std::string& outputPath)
{
    StagedFile out(outputPath);
    std::vector<EntryRecord> records;

    for (const auto& entry : entries)
    {
        const bool isFolder = !entry.name.empty() && entry.name.back() == '/';
        if (!isFolder)
        {
            records.push_back(writeFileEntry(out, treeRoot, entry));
            continue;
        }
        // A folder is stored empty; its CRC-32 is 0.
        const EntryRecord record{
            entry.name,   methodStored, 0, 0, 0, (unixFolder | (entry.mode & 07777)) << 16 | dosFolderAttribute,
            out.offset(), false
        };
        const auto header = localHeader(record);
        out.write(header.data(), header.size());
        records.push_back(record);
    }

    const auto centralDirectoryOffset = out.offset();
    Bytes tail;
    for (const auto& record : records)
        putCentralRecord(tail, record);
    const std::uint64_t centralDirectorySize = tail.size();

    const auto count = static_cast<std::uint64_t>(records.size());
    if (count >= 0xffff || centralDirectoryOffset >= zip64Mark || centralDirectorySize >= zip64Mark)
    {
        const auto zip64RecordOffset = centralDirectoryOffset + centralDirectorySize;
        put32(tail, zip_directory::zip64EndRecordSignature);
        put64(tail, 44); // the record's size after this field
        put16(tail, (madeByUnix & 0xff00) | zip64Version);
        put16(tail, zip64Version);
        put32(tail, 0); // this disk
        put32(tail, 0); // the directory's disk
        put64(tail, count);
        put64(tail, count);
        put64(tail, centralDirectorySize);
        put64(tail, centralDirectoryOffset);
        put32(tail, zip_directory::zip64LocatorSignature);
        put32(tail, 0); // the zip64 record's disk
        put64(tail, zip64RecordOffset);
        put32(tail, 1); // disks
    }
    put32(tail, zip_directory::endRecordSignature);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
    put16(tail, count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count));
    put32(tail, field32(centralDirectorySize));
    put32(tail, field32(centralDirectoryOffset));
    put16(tail, 0);
    out.write(tail.data(), tail.size());
    out.commit();
}

namespace
{
bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xc2) || (length == 4 && lead > 0xf4))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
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
        entries.push_back({ relative, (info.st_mode & 0111) != 0 ? 0755u : 0644u });
        return;
    }

    entries.push_back({ relative + "/", 0755u });
    DIR* const folder = opendir(path.c_str());
    if (folder == nullptr)
        fail("is a folder that cannot be read");
    std::vector<std::string> names;
    while (const auto* entry = readdir(folder))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back(std::move(name));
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
            const auto slash = required.find('/');
            throw ToolError{ parent + "/" + required.substr(0, slash) + ": lacks " + required.substr(slash + 1) +
                             ", which the installer reads the installed version from" };
        }
    }
    return entries;
}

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
        if (path.back() == '/')
            path.pop_back();
        text += " \\\n  " + dependencyPath(path);
    }
    return text + "\n";
}

namespace
{
std::string toHex(std::uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x00000000";
    for (int i = 0; i < 8; ++i)
        text[static_cast<std::size_t>(9 - i)] = digits[(value >> (4 * i)) & 0xf];
    return text;
}

constexpr const char* noEndRecord = "not a zip archive (no end of central directory record)";

// The fault as a maker reads it: the entry it is in (by its place while its name is unread, none for the
// archive as a whole) and what is wrong.
std::pair<std::string, std::string> directoryFault(const zip_directory::Directory& directory)
{
    using zip_directory::Fault;
    const auto position = "#" + std::to_string(directory.faultIndex);
    const bool named =
        directory.faultIndex < directory.entries.size() && !directory.entries[directory.faultIndex].name.empty();
    const auto name = named ? directory.entries[directory.faultIndex].name : position;
    switch (directory.fault)
    {
    case Fault::none:
        break;
    case Fault::tooShort:
        return { {}, "not a zip archive (too short)" };
    case Fault::noEndRecord:
        return { {}, noEndRecord };
    case Fault::brokenZip64Record:
        return { {}, "broken zip64 end record" };
    case Fault::directoryOutOfRange:
        return { {}, "truncated archive" };
    case Fault::brokenDirectory:
        return { position, "broken central directory" };
    case Fault::truncatedDirectory:
        return { position, "truncated archive" };
    case Fault::encryptedEntry:
        return { name, "encrypted entry" };
    case Fault::unsupportedMethod:
        return { name,
                 "unsupported compression method " + std::to_string(directory.entries[directory.faultIndex].method) };
    case Fault::brokenZip64Extra:
        return { name, "sizes marked as zip64 without a zip64 extra field" };
    case Fault::storedSizesDiffer:
        return { name, "stored entry whose sizes differ" };
    case Fault::localHeaderOutOfRange:
    case Fault::dataOutOfRange:
        return { name, "truncated archive" };
    case Fault::noLocalHeader:
        return { name, "no local header at the recorded offset" };
    }
    return {};
}

std::string dataFault(const zip_directory::DataCheck& check, const zip_directory::Entry& entry)
{
    using zip_directory::DataFault;
    switch (check.fault)
    {
    case DataFault::none:
    case DataFault::stoppedBySink:
        break;
    case DataFault::cannotInflate:
        return "cannot start inflate";
    case DataFault::corrupt:
        return "deflated data is corrupt";
    case DataFault::longerThanRecorded:
    case DataFault::shorterThanRecorded:
        return "size differs from the recorded " + std::to_string(entry.uncompressedSize) + " bytes";
    case DataFault::crcMismatch:
        return "CRC-32 mismatch (recorded " + toHex(entry.crc) + ", data " + toHex(check.crc) + ")";
    }
    return {};
}

std::string itemsText(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "\"" : ", \"") + item + "\"";
    return text;
}

std::string pathFault(zip_directory::PathFault fault, const std::vector<std::string>& items)
{
    using zip_directory::PathFault;
    switch (fault)
    {
    case PathFault::none:
        break;
    case PathFault::absolute:
        return "absolute path";
    case PathFault::parentComponent:
        return "\"..\" component in the path";
    case PathFault::outsideItem:
        return items.size() == 1 ? "outside the single top-level item " + itemsText(items)
                                 : "outside the top-level items " + itemsText(items);
    case PathFault::emptyOrDotComponent:
        return "empty or \".\" component in the path";
    case PathFault::nulCharacter:
        return "NUL character in the path";
    }
    return {};
}

// The item whose name the entry's path starts with; the first item when none is (the path is then outside all).
const std::string& itemOf(const std::string& entryName, const std::vector<std::string>& items)
{
    const auto first = entryName.substr(0, entryName.find_first_of("/\\"));
    for (const auto& item : items)
        if (item == first)
            return item;
    return items.front();
}
} // namespace

ArchiveDigest checkPayloadZip(const std::string& archivePath, const std::vector<std::string>& topLevelItems,
                              const std::vector<std::string>& requiredEntries)
{
    if (topLevelItems.empty())
        throw ToolError{ archivePath + ": no top-level item named" };
    const MappedFile file(archivePath);
    const auto fail = [&archivePath](const std::string& entry, const std::string& reason)
    {
        if (entry.empty())
            throw ToolError{ archivePath + ": " + reason };
        throw ToolError{ archivePath + ": entry \"" + entry + "\": " + reason };
    };

    const auto directory = zip_directory::readDirectory(file.data(), file.size());
    // What the directory's reading touched (a local header per entry) is held in the entries now.
    file.release(0, file.size());
    using zip_directory::Fault;
    // A maker's archive with bytes after the end record's comment was not written whole.
    const bool endRecordFound = directory.fault != Fault::tooShort && directory.fault != Fault::noEndRecord;
    if (endRecordFound && directory.trailingBytes != 0)
        fail({}, noEndRecord);
    if (directory.fault != Fault::none)
    {
        const auto [entry, reason] = directoryFault(directory);
        fail(entry, reason);
    }

    // The archive's SHA-256 is taken in the same pass as the entries' check: each window the check is done with
    // is hashed (with whatever lies between it and the last one) and its pages dropped.
    payload_digest::Sha256 hash;
    std::size_t hashed = 0;
    const auto hashUpTo = [&](std::size_t end)
    {
        while (hashed < end)
        {
            const auto n = std::min(zip_directory::readWindowSize, end - hashed);
            hash.update(file.data() + hashed, n);
            file.release(hashed, hashed + n);
            hashed += n;
        }
    };
    const auto windowDone = [&](const std::uint8_t* window, std::size_t size)
    {
        const auto from = static_cast<std::size_t>(window - file.data());
        hashUpTo(from + size);
        file.release(from, from + size);
    };

    for (std::size_t index = 0; index < directory.entries.size(); ++index)
    {
        const auto& entry = directory.entries[index];
        if (entry.name.empty())
            fail("#" + std::to_string(index), "empty entry name");
        if (const auto fault = zip_directory::checkPath(entry.name, itemOf(entry.name, topLevelItems));
            fault != zip_directory::PathFault::none)
            fail(entry.name, pathFault(fault, topLevelItems));
        if (const auto check = zip_directory::readData(file.data(), entry, {}, windowDone);
            check.fault != zip_directory::DataFault::none)
            fail(entry.name, dataFault(check, entry));
    }

    if (directory.entries.empty())
        fail(topLevelItems.front(), "missing (the archive is empty)");
    // Every item the build names is installed: each must be there.
    for (const auto& item : topLevelItems)
    {
        bool found = false;
        for (const auto& entry : directory.entries)
            found = found || entry.name.substr(0, entry.name.find_first_of("/\\")) == item;
        if (!found)
            fail(item, "missing");
    }
    for (const auto& required : requiredEntries)
    {
        bool found = false;
        for (const auto& entry : directory.entries)
            found = found || entry.name == required;
        if (!found)
            fail(required, "missing");
    }
    hashUpTo(file.size());
    return { hash.hex(), file.size() };
}
} // namespace resource_tool
