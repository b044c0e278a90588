// The whole-entry inflater against one table of good and damaged archives. The same cases run in the
// default build (libdeflate where found) and in a second build that is configured without it (zlib).

#include "zip_reader/EntryInflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using zip_directory::DataFault;

namespace
{
// Appends the low 16 bits, low byte first as ZIP stores numbers: 0x1234 becomes 0x34, 0x12. Higher
// bits are dropped.
void put16(std::string& bytes, std::uint32_t value)
{
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, so that all four bytes come out little-endian: 0x11223344 becomes 44 33 22 11.
void put32(std::string& bytes, std::uint32_t value)
{
    put16(bytes, value & 0xffff);
    put16(bytes, value >> 16);
}

// Compresses in one call. The negative window bits leave out the zlib header and trailer, because
// a ZIP entry holds the bare deflate stream.
std::string rawDeflate(const std::string& content)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the most the stream can take, so the single Z_FINISH call below has room
    // to reach Z_STREAM_END; the string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Bytes that compress moderately, like a plug-in binary: runs of a pattern between stretches of noise.
std::string pluginLikeBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    // A fixed start makes the same size give the same bytes on every run.
    std::uint32_t state = 12345;
    for (std::size_t block = 0; block < size; block += 256)
    {
        state = state * 1664525u + 1013904223u;
        // The top byte modulo 10 is below 3 for about three blocks in ten; those become noise, the
        // others a pattern.
        const bool noise = (state >> 24) % 10 < 3;
        for (std::size_t i = block; i < std::min(size, block + 256); ++i)
        {
            state = state * 1664525u + 1013904223u;
            // A pattern block repeats eight rising values that start at seven times the block's
            // number: block 1 cycles through 7 to 14. The cast keeps the low byte.
            bytes[i] = static_cast<char>(noise ? state >> 24 : (block / 256) * 7 + i % 8);
        }
    }
    return bytes;
}

// One entry as `zip` writes it, with the recorded fields open to damage before the archive is assembled.
struct OneEntry
{
    std::string content;
    std::uint16_t method = zip_directory::methodDeflated;
    // The bytes as they lie in the archive. The archive records this string's own length as the
    // compressed size, so a shortened stream still gives a readable directory.
    std::string data;
    std::uint32_t crc = 0;
    // Kept apart from content.size(), so that a case can record a size the data does not have.
    std::uint32_t recordedSize = 0;

    OneEntry(std::string text, std::uint16_t how) : content(std::move(text)), method(how)
    {
        data = method == zip_directory::methodStored ? content : rawDeflate(content);
        crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        recordedSize = static_cast<std::uint32_t>(content.size());
    }

    // Lays out local header, name, data, one central record and the end record. The fields are
    // read at the time of the call, so damage must be done before it. Both headers get the same
    // values, so a case never fails because they disagree.
    std::string archive() const
    {
        const std::string name = "Item/file";
        std::string zip;
        put32(zip, zip_directory::localHeaderSignature);
        for (const auto value : { 20u, 0u, unsigned(method), 0u, 0u })
            put16(zip, value);
        put32(zip, crc);
        put32(zip, static_cast<std::uint32_t>(data.size()));
        put32(zip, recordedSize);
        put16(zip, static_cast<std::uint32_t>(name.size()));
        put16(zip, 0);
        zip += name + data;

        // Taken before the central record is appended, so it is where the directory starts: 30
        // bytes of header, 9 of name and the data. With the 26 stored bytes of the short text that
        // is 65.
        const auto directoryOffset = static_cast<std::uint32_t>(zip.size());
        put32(zip, zip_directory::centralHeaderSignature);
        for (const auto value : { 0x031eu, 20u, 0u, unsigned(method), 0u, 0u })
            put16(zip, value);
        put32(zip, crc);
        put32(zip, static_cast<std::uint32_t>(data.size()));
        put32(zip, recordedSize);
        for (const auto value : { unsigned(name.size()), 0u, 0u, 0u, 0u })
            put16(zip, value);
        // The upper half of the external attributes holds the Unix mode, here a regular file with
        // permissions 0644.
        put32(zip, 0100644u << 16);
        // The local header's offset: it is the first thing in the archive.
        put32(zip, 0);
        zip += name;

        // The size so far less the directory's start, so it must be taken before the end record is
        // written: 46 bytes of record and 9 of name make 55.
        const auto directorySize = static_cast<std::uint32_t>(zip.size()) - directoryOffset;
        put32(zip, zip_directory::endRecordSignature);
        for (const auto value : { 0u, 0u, 1u, 1u })
            put16(zip, value);
        put32(zip, directorySize);
        put32(zip, directoryOffset);
        put16(zip, 0);
        return zip;
    }
};

constexpr std::size_t guardSize = 64;
constexpr std::uint8_t guardByte = 0xa5;
} // namespace

TEST(EntryInflater, BuildsWithTheLibraryItWasConfiguredFor)
{
    // Without this, a build that picked up the other library would still pass the cases below, and
    // one of the two would go untested.
    EXPECT_STREQ(entry_inflater::libraryName(), BK_EXPECTED_INFLATER);
}

TEST(EntryInflater, GoodAndDamagedEntries)
{
    const auto large = pluginLikeBytes(3u << 20);
    const auto text = std::string("hello, hello, hello, hello");
    struct Case
    {
        const char* name;
        std::string content;
        std::uint16_t method;
        // Runs on the finished entry, after its data, CRC and size have been computed from the
        // content, so each change makes the archive disagree with itself.
        std::function<void(OneEntry&)> damage;
        DataFault fault;
    };
    // Empty content still deflates to a short stream and reads clean, while a cleared stream has
    // no end marker and is corrupt. A flipped stored byte leaves the sizes right, so only the CRC
    // shows it.
    const Case cases[] = {
        { "deflated, several blocks", large, zip_directory::methodDeflated, [](OneEntry&) {}, DataFault::none },
        { "deflated, short", text, zip_directory::methodDeflated, [](OneEntry&) {}, DataFault::none },
        { "deflated, empty", "", zip_directory::methodDeflated, [](OneEntry&) {}, DataFault::none },
        { "stored", text, zip_directory::methodStored, [](OneEntry&) {}, DataFault::none },
        { "stored, empty", "", zip_directory::methodStored, [](OneEntry&) {}, DataFault::none },
        { "recorded one byte longer", large, zip_directory::methodDeflated, [](OneEntry& e) { ++e.recordedSize; },
          DataFault::shorterThanRecorded },
        { "recorded one byte shorter", large, zip_directory::methodDeflated, [](OneEntry& e) { --e.recordedSize; },
          DataFault::longerThanRecorded },
        { "recorded empty", text, zip_directory::methodDeflated, [](OneEntry& e) { e.recordedSize = 0; },
          DataFault::longerThanRecorded },
        { "other CRC recorded", large, zip_directory::methodDeflated, [](OneEntry& e) { e.crc ^= 1; },
          DataFault::crcMismatch },
        { "stored, other CRC recorded", text, zip_directory::methodStored, [](OneEntry& e) { e.crc ^= 0x80000000u; },
          DataFault::crcMismatch },
        { "stored byte flipped", text, zip_directory::methodStored, [](OneEntry& e) { e.data[3] ^= 0x20; },
          DataFault::crcMismatch },
        // The first block of the reserved type.
        { "block of the reserved type", large, zip_directory::methodDeflated, [](OneEntry& e) { e.data[0] = '\xff'; },
          DataFault::corrupt },
        { "stream cut in half", large, zip_directory::methodDeflated,
          [](OneEntry& e) { e.data.resize(e.data.size() / 2); }, DataFault::corrupt },
        { "no stream at all", "", zip_directory::methodDeflated, [](OneEntry& e) { e.data.clear(); },
          DataFault::corrupt },
    };

    for (const auto& c : cases)
    {
        // Adds the case's name to each failure message, as all cases share the same lines.
        SCOPED_TRACE(c.name);
        OneEntry entry(c.content, c.method);
        c.damage(entry);
        const auto zip = entry.archive();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(zip.data());
        const auto directory = zip_directory::readDirectory(bytes, zip.size());
        // The damage must get past the directory reader, or the inflater would not be what is
        // tested. These are ASSERTs because entries[0] is used below.
        ASSERT_EQ(directory.fault, zip_directory::Fault::none);
        ASSERT_EQ(directory.entries.size(), 1u);

        // Guard bytes past the recorded size must survive every case.
        std::vector<std::uint8_t> out(entry.recordedSize + guardSize, guardByte);
        const auto check = entry_inflater::inflate(bytes, directory.entries[0], out.data());

        EXPECT_EQ(check.fault, c.fault);
        // Starts at the first byte after the recorded size. For the entry recorded as empty that
        // is 0, so the whole buffer must stay untouched.
        for (std::size_t i = entry.recordedSize; i < out.size(); ++i)
            ASSERT_EQ(out[i], guardByte) << "written past the recorded size at " << i;
        // After a fault the buffer has no expected content, so bytes and CRC are compared only for
        // clean cases.
        if (c.fault == DataFault::none)
        {
            EXPECT_EQ(check.crc, entry.crc);
            EXPECT_EQ(std::memcmp(out.data(), c.content.data(), c.content.size()), 0);
        }
        // The streaming reader, which the build's archive checks use, gives the same verdict.
        EXPECT_EQ(zip_directory::readData(bytes, directory.entries[0]).fault, c.fault);
    }
}

// Compares with zlib for no bytes, a single byte, lengths just off a power of two (63 and 4097)
// and a full mebibyte, so that short inputs and leftover tails are covered as well as long runs.
TEST(EntryInflater, Crc32MatchesZlibAcrossSizes)
{
    const auto bytes = pluginLikeBytes(1u << 20);
    for (const std::size_t size :
         { std::size_t{ 0 }, std::size_t{ 1 }, std::size_t{ 63 }, std::size_t{ 4097 }, bytes.size() })
        EXPECT_EQ(entry_inflater::crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), size),
                  ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size)))
            << size;
}
