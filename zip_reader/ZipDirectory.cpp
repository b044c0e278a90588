#include "zip_reader/ZipDirectory.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace zip_directory
{
namespace
{
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t pieceSize = 1 << 20;

std::uint16_t read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(read16(p)) | (static_cast<std::uint32_t>(read16(p + 2)) << 16);
}

// The record ends the archive, followed by its comment of at most 65535 bytes; the last one that fits wins.
bool findEndRecord(const std::uint8_t* bytes, std::size_t size, std::size_t& endPos)
{
    const std::size_t lowest = size > endRecordSize + 0xffff ? size - endRecordSize - 0xffff : 0;
    for (std::size_t pos = size - endRecordSize + 1; pos-- > lowest;)
    {
        if (read32(bytes + pos) == endRecordSignature && pos + endRecordSize + read16(bytes + pos + 20) <= size)
        {
            endPos = pos;
            return true;
        }
    }
    return false;
}

Fault checkEntry(const std::uint8_t* bytes, std::size_t size, std::uint16_t flags, std::uint32_t localOffset,
                 Entry& entry)
{
    if ((flags & 1) != 0)
        return Fault::encryptedEntry;
    if (entry.method != methodStored && entry.method != methodDeflated)
        return Fault::unsupportedMethod;
    if (entry.compressedSize == 0xffffffff || entry.uncompressedSize == 0xffffffff || localOffset == 0xffffffff)
        return Fault::zip64Entry;
    if (entry.method == methodStored && entry.compressedSize != entry.uncompressedSize)
        return Fault::storedSizesDiffer;

    if (localOffset > size || size - localOffset < 4)
        return Fault::localHeaderOutOfRange;
    if (read32(bytes + localOffset) != localHeaderSignature)
        return Fault::noLocalHeader;
    if (size - localOffset < localHeaderSize)
        return Fault::localHeaderOutOfRange;

    entry.dataOffset = std::size_t{ localOffset } + localHeaderSize + read16(bytes + localOffset + 26) +
                       read16(bytes + localOffset + 28);
    if (entry.dataOffset > size || size - entry.dataOffset < entry.compressedSize)
        return Fault::dataOutOfRange;
    return Fault::none;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

Fault readInto(Directory& directory, const std::uint8_t* archive, std::size_t size)
{
    std::size_t endPos = 0;
    if (archive == nullptr || size < endRecordSize)
        return Fault::tooShort;
    if (!findEndRecord(archive, size, endPos))
        return Fault::noEndRecord;
    directory.trailingBytes = size - (endPos + endRecordSize + read16(archive + endPos + 20));

    const auto count = read16(archive + endPos + 10);
    const std::size_t directorySize = read32(archive + endPos + 12);
    const std::size_t directoryOffset = read32(archive + endPos + 16);
    if (count == 0xffff || directoryOffset == 0xffffffff)
        return Fault::zip64Archive;
    if (directoryOffset > endPos || directorySize > endPos - directoryOffset)
        return Fault::directoryOutOfRange;

    // Every record lies before the end record, so its signature can always be read.
    for (std::size_t pos = directoryOffset; directory.faultIndex < count; ++directory.faultIndex)
    {
        const auto* header = archive + pos;
        if (read32(header) != centralHeaderSignature)
            return Fault::brokenDirectory;
        if (endPos - pos < centralHeaderSize)
            return Fault::truncatedDirectory;
        const auto nameLength = read16(header + 28);
        const std::size_t recordSize = centralHeaderSize + nameLength + read16(header + 30) + read16(header + 32);
        if (endPos - pos < recordSize)
            return Fault::truncatedDirectory;

        auto& entry = directory.entries.emplace_back();
        entry.name.assign(reinterpret_cast<const char*>(header + centralHeaderSize), nameLength);
        entry.madeByHost = header[5];
        entry.method = read16(header + 10);
        entry.dosTime = read16(header + 12);
        entry.dosDate = read16(header + 14);
        entry.crc = read32(header + 16);
        entry.compressedSize = read32(header + 20);
        entry.uncompressedSize = read32(header + 24);
        entry.externalAttributes = read32(header + 38);
        if (const auto fault = checkEntry(archive, size, read16(header + 8), read32(header + 42), entry);
            fault != Fault::none)
            return fault;
        pos += recordSize;
    }
    return Fault::none;
}
} // namespace

Directory readDirectory(const std::uint8_t* archive, std::size_t size)
{
    Directory directory;
    directory.fault = readInto(directory, archive, size);
    return directory;
}

DataCheck readData(const std::uint8_t* archive, const Entry& entry, const DataSink& sink)
{
    const auto* source = archive + entry.dataOffset;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    const auto take = [&](const std::uint8_t* piece, std::size_t n)
    {
        produced += n;
        crc = crc32(crc, piece, static_cast<uInt>(n));
        return !sink || sink(piece, n);
    };

    if (entry.method == methodStored)
    {
        for (std::size_t done = 0; done < entry.compressedSize;)
        {
            const auto n = std::min<std::size_t>(pieceSize, entry.compressedSize - done);
            if (!take(source + done, n))
                return { DataFault::stoppedBySink, static_cast<std::uint32_t>(crc) };
            done += n;
        }
    }
    else
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return { DataFault::cannotInflate, 0 };

        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[pieceSize]);
        stream.next_in = const_cast<Bytef*>(source);
        stream.avail_in = entry.compressedSize;
        int status = Z_OK;
        while (status != Z_STREAM_END)
        {
            stream.next_out = buffer.get();
            stream.avail_out = static_cast<uInt>(pieceSize);
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                break;

            const auto n = pieceSize - stream.avail_out;
            // Nothing past the recorded size is handed on: an entry cannot grow into a bomb.
            if (produced + n > entry.uncompressedSize)
            {
                inflateEnd(&stream);
                return { DataFault::longerThanRecorded, static_cast<std::uint32_t>(crc) };
            }
            if (!take(buffer.get(), n))
            {
                inflateEnd(&stream);
                return { DataFault::stoppedBySink, static_cast<std::uint32_t>(crc) };
            }
        }
        inflateEnd(&stream);
        if (status != Z_STREAM_END)
            return { DataFault::corrupt, static_cast<std::uint32_t>(crc) };
    }

    if (produced != entry.uncompressedSize)
        return { DataFault::shorterThanRecorded, static_cast<std::uint32_t>(crc) };
    if (crc != entry.crc)
        return { DataFault::crcMismatch, static_cast<std::uint32_t>(crc) };
    return { DataFault::none, static_cast<std::uint32_t>(crc) };
}

PathFault checkPath(const std::string& name, const std::string& item, std::string* pathBelowItem)
{
    const bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if ((!name.empty() && isSeparator(name.front())) || driveLetter)
        return PathFault::absolute;

    auto end = name.size();
    while (end > 0 && isSeparator(name[end - 1]))
        --end;

    std::vector<std::string> components(1);
    for (std::size_t i = 0; i < end; ++i)
    {
        if (isSeparator(name[i]))
            components.emplace_back();
        else
            components.back() += name[i];
    }

    if (std::find(components.begin(), components.end(), "..") != components.end())
        return PathFault::parentComponent;
    if (components.front() != item)
        return PathFault::outsideItem;

    std::string below;
    for (std::size_t i = 1; i < components.size(); ++i)
    {
        // The file system would fold these into another entry's path.
        if (components[i].empty() || components[i] == ".")
            return PathFault::emptyOrDotComponent;
        below += (i > 1 ? "/" : "") + components[i];
    }
    if (pathBelowItem != nullptr)
        *pathBelowItem = std::move(below);
    return PathFault::none;
}
} // namespace zip_directory
