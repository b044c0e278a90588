#include "PayloadZip.h"

#include <zlib.h>

namespace resource_tool
{
namespace
{
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endOfCentralDirectorySignature = 0x06054b50;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t endOfCentralDirectorySize = 22;

constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint16_t madeByUnix = (3 << 8) | 20;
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

void putText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

std::uint32_t crcOf(const std::uint8_t* data, std::size_t size)
{
    // zlib's crc32 takes a uInt length: feed large buffers in pieces.
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < size;)
    {
        const std::size_t left = size - done;
        const auto piece = static_cast<uInt>(left < (1u << 30) ? left : (1u << 30));
        crc = crc32(crc, data + done, piece);
        done += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

Bytes deflateRaw(const Bytes& data, const std::string& name)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ToolError{ "cannot start deflate for \"" + name + "\"" };

    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw ToolError{ "deflate failed for \"" + name + "\"" };
    return out;
}

struct EntryRecord
{
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t externalAttributes;
    std::uint32_t localHeaderOffset;
};

std::uint32_t checkedSize(std::size_t size, const std::string& name)
{
    if (size >= 0xffffffffu)
        throw ToolError{ "entry \"" + name + "\" is too large for a zip without zip64" };
    return static_cast<std::uint32_t>(size);
}
} // namespace

Bytes makePayloadZip(const std::string& treeRoot, const std::vector<PayloadEntry>& entries)
{
    Bytes archive;
    std::vector<EntryRecord> records;

    for (const auto& entry : entries)
    {
        const bool isFolder = !entry.name.empty() && entry.name.back() == '/';
        Bytes data;
        if (!isFolder)
        {
            if (!readFile(treeRoot + "/" + entry.name, data))
                throw ToolError{ treeRoot + ": entry \"" + entry.name + "\": file missing" };
        }

        const Bytes stored = isFolder ? Bytes{} : deflateRaw(data, entry.name);
        EntryRecord record{ entry.name,
                            isFolder ? methodStored : methodDeflated,
                            isFolder ? 0u : crcOf(data.data(), data.size()),
                            checkedSize(stored.size(), entry.name),
                            checkedSize(data.size(), entry.name),
                            ((isFolder ? unixFolder : unixRegularFile) | (entry.mode & 07777)) << 16 |
                                (isFolder ? dosFolderAttribute : 0u),
                            checkedSize(archive.size(), entry.name) };

        put32(archive, localHeaderSignature);
        put16(archive, isFolder ? 10 : 20);
        put16(archive, 0);
        put16(archive, record.method);
        put16(archive, fixedDosTime);
        put16(archive, fixedDosDate);
        put32(archive, record.crc);
        put32(archive, record.compressedSize);
        put32(archive, record.size);
        put16(archive, static_cast<std::uint32_t>(entry.name.size()));
        put16(archive, 0);
        putText(archive, entry.name);
        archive.insert(archive.end(), stored.begin(), stored.end());
        records.push_back(record);
    }

    const auto centralDirectoryOffset = checkedSize(archive.size(), "central directory");
    for (const auto& record : records)
    {
        put32(archive, centralHeaderSignature);
        put16(archive, madeByUnix);
        put16(archive, record.method == methodStored ? 10 : 20);
        put16(archive, 0);
        put16(archive, record.method);
        put16(archive, fixedDosTime);
        put16(archive, fixedDosDate);
        put32(archive, record.crc);
        put32(archive, record.compressedSize);
        put32(archive, record.size);
        put16(archive, static_cast<std::uint32_t>(record.name.size()));
        put16(archive, 0); // extra field
        put16(archive, 0); // comment
        put16(archive, 0); // disk
        put16(archive, 0); // internal attributes
        put32(archive, record.externalAttributes);
        put32(archive, record.localHeaderOffset);
        putText(archive, record.name);
    }
    const auto centralDirectorySize = checkedSize(archive.size() - centralDirectoryOffset, "central directory");

    put32(archive, endOfCentralDirectorySignature);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(records.size()));
    put16(archive, static_cast<std::uint32_t>(records.size()));
    put32(archive, centralDirectorySize);
    put32(archive, centralDirectoryOffset);
    put16(archive, 0);
    return archive;
}

namespace
{
class ArchiveReader
{
public:
    ArchiveReader(const std::string& path, Bytes bytes) : archivePath(path), data(std::move(bytes)) {}

    std::uint32_t read16(std::size_t offset, const std::string& entry) const
    {
        require(offset, 2, entry);
        return static_cast<std::uint32_t>(data[offset] | (data[offset + 1] << 8));
    }

    std::uint32_t read32(std::size_t offset, const std::string& entry) const
    {
        return read16(offset, entry) | (read16(offset + 2, entry) << 16);
    }

    std::string readText(std::size_t offset, std::size_t length, const std::string& entry) const
    {
        require(offset, length, entry);
        return std::string(data.begin() + static_cast<std::ptrdiff_t>(offset),
                           data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }

    void require(std::size_t offset, std::size_t length, const std::string& entry) const
    {
        if (offset > data.size() || length > data.size() - offset)
            fail(entry, "truncated archive");
    }

    [[noreturn]] void fail(const std::string& entry, const std::string& reason) const
    {
        if (entry.empty())
            throw ToolError{ archivePath + ": " + reason };
        throw ToolError{ archivePath + ": entry \"" + entry + "\": " + reason };
    }

    std::size_t findEndOfCentralDirectory() const
    {
        if (data.size() < endOfCentralDirectorySize)
            fail({}, "not a zip archive (too short)");
        const std::size_t lowest =
            data.size() > 0xffff + endOfCentralDirectorySize ? data.size() - 0xffff - endOfCentralDirectorySize : 0;
        for (std::size_t offset = data.size() - endOfCentralDirectorySize + 1; offset-- > lowest;)
            if (read32(offset, {}) == endOfCentralDirectorySignature &&
                offset + endOfCentralDirectorySize + read16(offset + 20, {}) == data.size())
                return offset;
        fail({}, "not a zip archive (no end of central directory record)");
    }

    // The CRC-32 of the entry's uncompressed data.
    std::uint32_t entryCrc(std::size_t offset, std::uint16_t method, std::uint32_t compressedSize, std::uint32_t size,
                           const std::string& entry) const
    {
        require(offset, compressedSize, entry);
        const auto* start = data.data() + offset;
        if (method == methodStored)
        {
            if (compressedSize != size)
                fail(entry, "stored entry whose sizes differ");
            return crcOf(start, size);
        }
        if (method != methodDeflated)
            fail(entry, "unsupported compression method " + std::to_string(method));

        Bytes out(size);
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            fail(entry, "cannot start inflate");
        stream.next_in = const_cast<Bytef*>(start);
        stream.avail_in = compressedSize;
        stream.next_out = out.data();
        stream.avail_out = size;
        // One spare byte of output room tells an entry longer than recorded from an exact one.
        std::uint8_t spare = 0;
        int result = inflate(&stream, Z_FINISH);
        if (result == Z_BUF_ERROR && stream.avail_out == 0)
        {
            stream.next_out = &spare;
            stream.avail_out = 1;
            result = inflate(&stream, Z_FINISH);
        }
        const auto produced = stream.total_out;
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            fail(entry, "deflated data is corrupt");
        if (produced != size)
            fail(entry, "size differs from the recorded " + std::to_string(size) + " bytes");
        return crcOf(out.data(), out.size());
    }

private:
    std::string archivePath;
    Bytes data;
};

std::vector<std::string> pathComponents(const std::string& name)
{
    std::vector<std::string> components(1);
    for (char c : name)
    {
        if (c == '/' || c == '\\')
            components.emplace_back();
        else
            components.back() += c;
    }
    return components;
}

bool isAbsolute(const std::string& name)
{
    const bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return name.front() == '/' || name.front() == '\\' || driveLetter;
}

std::string toHex(std::uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x00000000";
    for (int i = 0; i < 8; ++i)
        text[static_cast<std::size_t>(9 - i)] = digits[(value >> (4 * i)) & 0xf];
    return text;
}
} // namespace

void checkPayloadZip(const std::string& archivePath, const std::string& topLevelItem,
                     const std::vector<std::string>& requiredEntries)
{
    Bytes bytes;
    if (!readFile(archivePath, bytes))
        throw ToolError{ archivePath + ": resource file missing or unreadable" };
    const ArchiveReader archive(archivePath, std::move(bytes));

    const auto end = archive.findEndOfCentralDirectory();
    const auto entryCount = archive.read16(end + 10, {});
    const auto directorySize = archive.read32(end + 12, {});
    const auto directoryOffset = archive.read32(end + 16, {});
    if (entryCount == 0xffff || directoryOffset == 0xffffffff)
        archive.fail({}, "zip64 archives are not supported");
    archive.require(directoryOffset, directorySize, {});

    std::vector<std::string> names;
    std::size_t offset = directoryOffset;
    for (std::uint32_t index = 0; index < entryCount; ++index)
    {
        const std::string position = "#" + std::to_string(index);
        if (archive.read32(offset, position) != centralHeaderSignature)
            archive.fail(position, "broken central directory");
        const auto flags = archive.read16(offset + 8, position);
        const auto method = static_cast<std::uint16_t>(archive.read16(offset + 10, position));
        const auto crc = archive.read32(offset + 16, position);
        const auto compressedSize = archive.read32(offset + 20, position);
        const auto size = archive.read32(offset + 24, position);
        const auto nameLength = archive.read16(offset + 28, position);
        const auto extraLength = archive.read16(offset + 30, position);
        const auto commentLength = archive.read16(offset + 32, position);
        const auto localOffset = archive.read32(offset + 42, position);
        const auto name = archive.readText(offset + centralHeaderSize, nameLength, position);
        offset += centralHeaderSize + nameLength + extraLength + commentLength;

        if (name.empty())
            archive.fail(position, "empty entry name");
        if (isAbsolute(name))
            archive.fail(name, "absolute path");
        const auto components = pathComponents(name);
        for (const auto& component : components)
            if (component == "..")
                archive.fail(name, "\"..\" component in the path");
        if (components.front() != topLevelItem)
            archive.fail(name, "outside the single top-level item \"" + topLevelItem + "\"");
        if ((flags & 1) != 0)
            archive.fail(name, "encrypted entry");
        if (compressedSize == 0xffffffff || size == 0xffffffff || localOffset == 0xffffffff)
            archive.fail(name, "zip64 entries are not supported");

        if (archive.read32(localOffset, name) != localHeaderSignature)
            archive.fail(name, "no local header at the recorded offset");
        const auto dataOffset = std::size_t{ localOffset } + localHeaderSize + archive.read16(localOffset + 26, name) +
                                archive.read16(localOffset + 28, name);
        if (const auto actual = archive.entryCrc(dataOffset, method, compressedSize, size, name); actual != crc)
            archive.fail(name, "CRC-32 mismatch (recorded " + toHex(crc) + ", data " + toHex(actual) + ")");
        names.push_back(name);
    }

    if (names.empty())
        archive.fail(topLevelItem, "missing (the archive is empty)");
    for (const auto& required : requiredEntries)
    {
        bool found = false;
        for (const auto& name : names)
            found = found || name == required;
        if (!found)
            archive.fail(required, "missing");
    }
}
} // namespace resource_tool
