/*
 * Reads a zip in memory from its tail: the end record leads to the central directory, whose
 * records are walked in order, each checked together with its local header. Positions and sizes
 * taken from the archive are compared by subtraction, so that huge 64-bit values cannot wrap past
 * a test. Reading an entry's data repeats none of these range checks and relies on an entry that
 * passed them for the same archive. Entry names are not judged while the directory is read: a
 * caller that turns them into file paths has to run the path check itself.
 */
#include "zip_reader/ZipDirectory.h"

#include "zip_reader/EntryInflater.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace zip_directory
{
namespace
{
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndRecordSize = 56;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t pieceSize = 1 << 20;
// A 32-bit field at this value says that the real number is in the zip64 data.
constexpr std::uint32_t inZip64Extra = 0xffffffff;

// Put together byte by byte, so the result depends neither on the machine's byte order nor on
// alignment: 0x50, 0x4b gives 0x4b50.
std::uint16_t read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(read16(p)) | (static_cast<std::uint32_t>(read16(p + 2)) << 16);
}

std::uint64_t read64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(read32(p)) | (static_cast<std::uint64_t>(read32(p + 4)) << 32);
}

// The record ends the archive, followed by its comment of at most 65535 bytes; the last one that fits wins.
bool findEndRecord(const std::uint8_t* bytes, std::size_t size, std::size_t& endPos)
{
    // The earliest place from which the longest comment still reaches the end: for 100000 bytes,
    // 100000 - 22 - 65535 = 34443.
    const std::size_t lowest = size > endRecordSize + 0xffff ? size - endRecordSize - 0xffff : 0;
    // The test also decrements, so the first position tried is size - 22 and the loop can end at 0
    // without wrapping. The size must be at least 22, which readInto checks first.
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

// The sizes and the offset that the record marks as held in its zip64 extra field, in the field's order.
bool readZip64Extra(const std::uint8_t* extra, std::size_t extraLength, Entry& entry, std::uint64_t& localOffset)
{
    // Each field is a 2-byte id, a 2-byte length and that many bytes; fields with other ids are
    // skipped.
    for (std::size_t pos = 0; pos + 4 <= extraLength;)
    {
        const auto id = read16(extra + pos);
        const std::size_t length = read16(extra + pos + 2);
        if (pos + 4 + length > extraLength)
            return false;
        if (id == zip64ExtraId)
        {
            const auto* field = extra + pos + 4;
            std::size_t used = 0;
            // Only marked values take up room in the field. With just the compressed size and the
            // offset marked, the compressed size is read at 0 and the offset at 8.
            for (auto* value : { &entry.uncompressedSize, &entry.compressedSize, &localOffset })
            {
                if (*value != inZip64Extra)
                    continue;
                if (used + 8 > length)
                    return false;
                *value = read64(field + used);
                used += 8;
            }
            return true;
        }
        pos += 4 + length;
    }
    return false;
}

Fault checkEntry(const std::uint8_t* bytes, std::size_t size, std::uint16_t flags, std::uint64_t localOffset,
                 Entry& entry, const ReadWindowDone& localHeaderDone)
{
    if ((flags & 1) != 0)
        return Fault::encryptedEntry;
    if (entry.method != methodStored && entry.method != methodDeflated)
        return Fault::unsupportedMethod;
    // The stored data's range is checked below by its compressed size, while
    // entry_inflater::inflate copies its uncompressed size; being equal, one check covers both.
    if (entry.method == methodStored && entry.compressedSize != entry.uncompressedSize)
        return Fault::storedSizesDiffer;

    // Four bytes are enough for the signature. The full header length is tested after it, so that
    // a wrong signature near the end is reported as such.
    if (localOffset > size || size - localOffset < 4)
        return Fault::localHeaderOutOfRange;
    if (read32(bytes + localOffset) != localHeaderSignature)
        return Fault::noLocalHeader;
    if (size - localOffset < localHeaderSize)
        return Fault::localHeaderOutOfRange;

    // The local header has name and extra lengths of its own, which may differ from the central
    // record's. At offset 100 with lengths 8 and 28, the data starts at 100 + 30 + 8 + 28 = 166.
    entry.dataOffset = static_cast<std::size_t>(localOffset) + localHeaderSize + read16(bytes + localOffset + 26) +
                       read16(bytes + localOffset + 28);
    if (localHeaderDone)
        localHeaderDone(bytes + localOffset, localHeaderSize);
    if (entry.dataOffset > size || size - entry.dataOffset < entry.compressedSize)
        return Fault::dataOutOfRange;
    return Fault::none;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

struct DirectoryPlace
{
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // Where the directory must end: the zip64 record where there is one, the end record otherwise.
    std::size_t limit = 0;
};

// An end record with a field at its largest value defers to the zip64 end record, found through the locator
// just before it.
Fault placeDirectory(const std::uint8_t* archive, std::size_t endPos, DirectoryPlace& place)
{
    place.count = read16(archive + endPos + 10);
    place.size = read32(archive + endPos + 12);
    place.offset = read32(archive + endPos + 16);
    place.limit = endPos;
    const bool deferred = place.count == 0xffff || place.size == inZip64Extra || place.offset == inZip64Extra;
    const bool hasLocator =
        endPos >= zip64LocatorSize && read32(archive + endPos - zip64LocatorSize) == zip64LocatorSignature;
    // A locator is followed even when no field defers to it; a deferring field without a locator
    // is a fault.
    if (!deferred && !hasLocator)
        return Fault::none;
    if (!hasLocator)
        return Fault::brokenZip64Record;

    // The locator holds the record's absolute position. The record's 56 bytes must fit before the
    // locator, which is established before its signature is read.
    const auto recordPos = read64(archive + endPos - zip64LocatorSize + 8);
    if (recordPos > endPos - zip64LocatorSize || endPos - zip64LocatorSize - recordPos < zip64EndRecordSize ||
        read32(archive + recordPos) != zip64EndRecordSignature)
        return Fault::brokenZip64Record;
    const auto* record = archive + recordPos;
    place.count = read64(record + 32);
    place.size = read64(record + 40);
    place.offset = read64(record + 48);
    place.limit = static_cast<std::size_t>(recordPos);
    return Fault::none;
}

// Fills the directory as it goes, so that after a fault the caller still has the entries read so
// far and the index where reading stopped.
Fault readInto(Directory& directory, const std::uint8_t* archive, std::size_t size,
               const ReadWindowDone& localHeaderDone)
{
    std::size_t endPos = 0;
    if (archive == nullptr || size < endRecordSize)
        return Fault::tooShort;
    if (!findEndRecord(archive, size, endPos))
        return Fault::noEndRecord;
    directory.trailingBytes = size - (endPos + endRecordSize + read16(archive + endPos + 20));

    DirectoryPlace place;
    if (const auto fault = placeDirectory(archive, endPos, place); fault != Fault::none)
        return fault;
    const auto limit = place.limit;
    if (place.offset > limit || place.size > limit - place.offset)
        return Fault::directoryOutOfRange;

    // Every record lies before the end record (or the zip64 one), so its signature can always be read.
    for (auto pos = static_cast<std::size_t>(place.offset); directory.faultIndex < place.count; ++directory.faultIndex)
    {
        // The position cannot pass the limit, since a record is known to fit before the loop steps
        // over it; the subtractions below therefore do not wrap.
        const auto* header = archive + pos;
        if (limit - pos < 4 || read32(header) != centralHeaderSignature)
            return Fault::brokenDirectory;
        if (limit - pos < centralHeaderSize)
            return Fault::truncatedDirectory;
        const auto nameLength = read16(header + 28);
        const auto extraLength = read16(header + 30);
        const std::size_t recordSize = centralHeaderSize + nameLength + extraLength + read16(header + 32);
        if (limit - pos < recordSize)
            return Fault::truncatedDirectory;

        // Appended before its checks, so that a fault in the entry leaves it last in the list,
        // with its name for the message. The list grows only with records actually found, whatever
        // count the archive claims.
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
        std::uint64_t localOffset = read32(header + 42);
        if ((entry.compressedSize == inZip64Extra || entry.uncompressedSize == inZip64Extra ||
             localOffset == inZip64Extra) &&
            !readZip64Extra(header + centralHeaderSize + nameLength, extraLength, entry, localOffset))
            return Fault::brokenZip64Extra;
        if (const auto fault = checkEntry(archive, size, read16(header + 8), localOffset, entry, localHeaderDone);
            fault != Fault::none)
            return fault;
        pos += recordSize;
    }
    return Fault::none;
}
} // namespace

Directory readDirectory(const std::uint8_t* archive, std::size_t size, const ReadWindowDone& localHeaderDone)
{
    Directory directory;
    directory.fault = readInto(directory, archive, size, localHeaderDone);
    return directory;
}

DataCheck readData(const std::uint8_t* archive, const Entry& entry, const DataSink& sink,
                   const ReadWindowDone& windowDone)
{
    const auto* source = archive + entry.dataOffset;
    const auto inputSize = static_cast<std::size_t>(entry.compressedSize);
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Counts and checksums a piece before offering it, so the CRC returned after a refusal
    // includes the refused piece.
    const auto take = [&](const std::uint8_t* piece, std::size_t n)
    {
        produced += n;
        crc = entry_inflater::crc32(piece, n, crc);
        return !sink || sink(piece, n);
    };
    const auto doneWith = [&](std::size_t from, std::size_t to)
    {
        if (windowDone && to > from)
            windowDone(source + from, to - from);
    };

    if (entry.method == methodStored)
    {
        for (std::size_t done = 0; done < inputSize;)
        {
            const auto n = std::min(readWindowSize, inputSize - done);
            if (!take(source + done, n))
                return { DataFault::stoppedBySink, crc };
            // Reported only after the sink has returned, because a stored piece points straight
            // into the archive.
            doneWith(done, done + n);
            done += n;
        }
    }
    else
    {
        z_stream stream{};
        // Negative window bits select raw deflate, without zlib's header and checksum, which is
        // how zip stores it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return { DataFault::cannotInflate, 0 };
        // Once the stream is initialised, early returns go through here so that zlib's state is
        // freed.
        const auto finish = [&stream](DataFault fault, std::uint32_t value)
        {
            inflateEnd(&stream);
            return DataCheck{ fault, value };
        };

        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[pieceSize]);
        // zlib counts its input in 32 bits: it is given one window at a time.
        std::size_t fed = 0, released = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END)
        {
            if (stream.avail_in == 0 && fed < inputSize)
            {
                // zlib has used up the previous window only now. For 20 MiB of input the windows
                // are 8, 8 and 4 MiB: the first is reported when the second is fed, the last after
                // the loop.
                doneWith(released, fed);
                released = fed;
                const auto n = std::min(readWindowSize, inputSize - fed);
                stream.next_in = const_cast<Bytef*>(source + fed);
                stream.avail_in = static_cast<uInt>(n);
                fed += n;
            }
            stream.next_out = buffer.get();
            stream.avail_out = static_cast<uInt>(pieceSize);
            status = inflate(&stream, Z_NO_FLUSH);
            const auto n = pieceSize - stream.avail_out;
            // All input given and no output made: the stream ends early.
            if (status == Z_BUF_ERROR && fed == inputSize && stream.avail_in == 0)
                return finish(DataFault::corrupt, crc);
            // Z_BUF_ERROR with input still to come is no fault: the next round supplies more.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return finish(DataFault::corrupt, crc);

            // Nothing past the recorded size is handed on: an entry cannot grow into a bomb.
            if (produced + n > entry.uncompressedSize)
                return finish(DataFault::longerThanRecorded, crc);
            if (n > 0 && !take(buffer.get(), n))
                return finish(DataFault::stoppedBySink, crc);
        }
        inflateEnd(&stream);
        doneWith(released, fed);
    }

    // The length is judged before the CRC, so that missing data is reported as short and not as a
    // mismatch.
    if (produced != entry.uncompressedSize)
        return { DataFault::shorterThanRecorded, crc };
    if (crc != entry.crc)
        return { DataFault::crcMismatch, crc };
    return { DataFault::none, crc };
}

// With item "Item", the name "Item/a\b/" gives "a/b", "Item/../x" is a parentComponent and
// "Item//b" an emptyOrDotComponent.
PathFault checkPath(const std::string& name, const std::string& item, std::string* pathBelowItem)
{
    const bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if ((!name.empty() && isSeparator(name.front())) || driveLetter)
        return PathFault::absolute;
    if (name.find('\0') != std::string::npos)
        return PathFault::nulCharacter;

    // Directory entries usually end in a separator; without this they would end in an empty
    // component and be refused.
    auto end = name.size();
    while (end > 0 && isSeparator(name[end - 1]))
        --end;

    // Starts with one empty component, so that front() is valid even for an empty name.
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
    // Compares the whole first component: "Items/x" is not inside "Item".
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
    // Written only on success; after a fault the caller's string is as it was.
    if (pathBelowItem != nullptr)
        *pathBelowItem = std::move(below);
    return PathFault::none;
}
} // namespace zip_directory
