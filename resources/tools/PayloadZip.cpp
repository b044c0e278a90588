#include "PayloadZip.h"

#include "zip_reader/ZipDirectory.h"

#include <cerrno>
#include <cstring>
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
                                 std::string(n == 0 ? "it became shorter" : errnoText()) + ")" };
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
} // namespace resource_tool
