/*
 * Builds small archives in memory, overwrites chosen header fields, and checks which fault the
 * reader reports. Reading has two stages: readDirectory() turns the archive into entries and stops
 * at a structural fault, then readData() walks one entry's bytes and checks its size and CRC,
 * handing pieces to an optional sink and reporting windows to an optional second callback.
 * checkPath() is tested separately on plain strings. Damage is written at fixed offsets from the
 * end record, a central record or its extra field, so these tests depend on the exact layout the
 * fixtures produce.
 */
#include "zip_reader/ZipDirectory.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

using zip_directory::DataFault;
using zip_directory::Fault;
using zip_directory::PathFault;

namespace
{
// One deflated entry as the framework's builder writes it: local header, data, central record and end record,
// none with extra fields or comments, so that each field sits at a known offset.
struct OneEntryZip
{
    static constexpr const char* name = "Item/file.txt";
    // Must equal the length of name, as the offsets below are computed from it: 4 for \"Item\", 1
    // for the slash and 8 for \"file.txt\".
    static constexpr std::size_t nameLength = 13;
    // Declared before zip, whose initializer reads it; members are initialized in declaration
    // order.
    const std::string content = "hello, hello, hello, hello";
    juce::MemoryBlock zip = fixtures::zipOfEntries({ { name, content } });

    std::size_t endRecord() const
    {
        // An end record without a comment is 22 bytes and closes the archive. The offset is wrong
        // once bytes are appended or the block is emptied, so take it before doing either.
        return zip.getSize() - 22;
    }
    std::size_t centralRecord() const
    {
        // The only central record is 46 fixed bytes plus the 13 of the name, so it starts 59 bytes
        // before the end record.
        return endRecord() - 46 - nameLength;
    }
    // The local header is at offset 0 with 30 fixed bytes and the name, which puts the first data
    // byte at 43.
    static constexpr std::size_t data = 30 + nameLength;

    std::uint8_t* bytes()
    {
        return static_cast<std::uint8_t*>(zip.getData());
    }
    const std::uint8_t* bytes() const
    {
        return static_cast<const std::uint8_t*>(zip.getData());
    }
    void put16(std::size_t at, std::uint32_t value)
    {
        // Zip fields are little-endian, so the low byte goes first whatever the host's order. Bits
        // above the lower 16 are dropped.
        bytes()[at] = (std::uint8_t) value;
        bytes()[at + 1] = (std::uint8_t)(value >> 8);
    }
    void put32(std::size_t at, std::uint32_t value)
    {
        // Low half first: 0xfffffff0 is stored as f0 ff ff ff.
        put16(at, value & 0xffff);
        put16(at + 2, value >> 16);
    }
    std::uint32_t crc() const
    {
        return (std::uint32_t) crc32(0, reinterpret_cast<const Bytef*>(content.data()), (uInt) content.size());
    }
    zip_directory::Directory read() const
    {
        return zip_directory::readDirectory(bytes(), zip.getSize());
    }
};
} // namespace

TEST(ZipDirectory, ReadsEntriesAndHandsOnTheirDataInPiecesOfAtMostOneMebibyte)
{
    // 3 MiB, so that pieces of at most 1 MiB have to number three or more.
    const auto large = fixtures::payloadBytes(3u << 20, 7);
    const auto zip =
        fixtures::zipOfEntries({ { "Item/", "" }, { "Item/small.txt", "small" }, { "Item/large", large } });
    const auto directory = zip_directory::readDirectory(static_cast<const std::uint8_t*>(zip.getData()), zip.getSize());
    // An assertion that ends the test, because the entries are indexed below.
    ASSERT_EQ(directory.fault, Fault::none);
    EXPECT_EQ(directory.trailingBytes, 0u);
    ASSERT_EQ(directory.entries.size(), 3u);
    EXPECT_EQ(directory.entries[0].name, "Item/");
    // The folder is an empty deflate stream: it inflates to nothing, which is no fault.
    for (const auto& each : directory.entries)
        EXPECT_EQ(zip_directory::readData(static_cast<const std::uint8_t*>(zip.getData()), each).fault, DataFault::none)
            << each.name;

    const auto& entry = directory.entries[2];
    EXPECT_EQ(entry.name, "Item/large");
    EXPECT_EQ(entry.method, zip_directory::methodDeflated);
    EXPECT_EQ(entry.uncompressedSize, large.size());
    EXPECT_LT(entry.compressedSize, entry.uncompressedSize);

    std::string unpacked;
    std::size_t pieces = 0, largestPiece = 0;
    const auto check = zip_directory::readData(static_cast<const std::uint8_t*>(zip.getData()), entry,
                                               [&](const std::uint8_t* piece, std::size_t size)
                                               {
                                                   unpacked.append(reinterpret_cast<const char*>(piece), size);
                                                   largestPiece = std::max(largestPiece, size);
                                                   // The comma operator counts the piece and then
                                                   // yields true, which asks for the next one; false
                                                   // would end the read with stoppedBySink.
                                                   return ++pieces, true;
                                               });
    EXPECT_EQ(check.fault, DataFault::none);
    EXPECT_EQ(check.crc, entry.crc);
    // Compared outside EXPECT_EQ so that a failure doesn't print megabytes of payload.
    EXPECT_TRUE(unpacked == large);
    EXPECT_GE(pieces, 3u);
    EXPECT_LE(largestPiece, std::size_t{ 1 } << 20);
}

TEST(ZipDirectory, StopsAtTheFirstFaultInTheDirectory)
{
    struct Case
    {
        const char* name;
        std::function<void(OneEntryZip&)> damage;
        Fault fault;
    };
    // Offsets used here: in the end record, 10 is the entry count and 16 the directory's offset;
    // in the central record, 8 is the flags, 10 the method, 20 the compressed size, 24 the
    // uncompressed size, 28 the name length and 42 the local header's offset. A field of all ones
    // refers to zip64, which is why the header past the end uses 0xfffffff0 and not 0xffffffff.
    // With a name length of 40 the record would take 86 bytes where only 59 precede the end
    // record.
    const Case cases[] = {
        { "empty", [](OneEntryZip& z) { z.zip.reset(); }, Fault::tooShort },
        { "no end record", [](OneEntryZip& z) { z.put32(z.endRecord(), 0); }, Fault::noEndRecord },
        { "zip64 count without a zip64 record", [](OneEntryZip& z) { z.put16(z.endRecord() + 10, 0xffff); },
          Fault::brokenZip64Record },
        { "directory past the end record",
          [](OneEntryZip& z) { z.put32(z.endRecord() + 16, (std::uint32_t) z.centralRecord() + 1); },
          Fault::directoryOutOfRange },
        { "record without signature", [](OneEntryZip& z) { z.put32(z.centralRecord(), 0); }, Fault::brokenDirectory },
        { "name into the end record", [](OneEntryZip& z) { z.put16(z.centralRecord() + 28, 40); },
          Fault::truncatedDirectory },
        { "encrypted", [](OneEntryZip& z) { z.put16(z.centralRecord() + 8, 1); }, Fault::encryptedEntry },
        { "bzip2", [](OneEntryZip& z) { z.put16(z.centralRecord() + 10, 12); }, Fault::unsupportedMethod },
        { "zip64 size without a zip64 extra field", [](OneEntryZip& z) { z.put32(z.centralRecord() + 24, 0xffffffff); },
          Fault::brokenZip64Extra },
        { "stored, sizes differ", [](OneEntryZip& z) { z.put16(z.centralRecord() + 10, 0); },
          Fault::storedSizesDiffer },
        { "local header past the end", [](OneEntryZip& z) { z.put32(z.centralRecord() + 42, 0xfffffff0); },
          Fault::localHeaderOutOfRange },
        { "no local header there", [](OneEntryZip& z) { z.put32(z.centralRecord() + 42, 1); }, Fault::noLocalHeader },
        { "data past the end", [](OneEntryZip& z) { z.put32(z.centralRecord() + 20, (std::uint32_t) z.zip.getSize()); },
          Fault::dataOutOfRange },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new archive for each case, so damage doesn't add up.
        OneEntryZip zip;
        c.damage(zip);
        const auto directory = zip.read();
        EXPECT_EQ(directory.fault, c.fault);
        // With a single record the faulty index can only be 0, which is also expected for faults
        // of the archive as a whole.
        EXPECT_EQ(directory.faultIndex, 0u);
        // An entry's own fault comes with the entry, to be named in the message.
        EXPECT_EQ(directory.entries.size(), c.fault >= Fault::encryptedEntry ? 1u : 0u);
    }

    OneEntryZip followed;
    // Bytes after the end record are counted, not refused: the record has to be found although it
    // no longer ends the archive.
    followed.zip.append("extra", 5);
    const auto directory = followed.read();
    EXPECT_EQ(directory.fault, Fault::none);
    EXPECT_EQ(directory.trailingBytes, 5u);
}

TEST(ZipDirectory, ChecksEachEntrysSizeAndCrc)
{
    struct Case
    {
        const char* name;
        std::function<void(OneEntryZip&)> damage;
        DataFault fault;
    };
    // Only the central record's copy of a size or CRC is changed, at offsets 24 and 16; the local
    // header keeps the original values. The content is 26 bytes, so the recorded sizes are 27 and
    // 25. These faults show only when the data is inflated, hence readDirectory() must still
    // succeed. In the 0xff byte the lowest bit marks the last block and the next two, both set,
    // give the reserved type.
    const Case cases[] = {
        { "intact", [](OneEntryZip&) {}, DataFault::none },
        { "recorded one byte longer",
          [](OneEntryZip& z) { z.put32(z.centralRecord() + 24, (std::uint32_t) z.content.size() + 1); },
          DataFault::shorterThanRecorded },
        { "recorded one byte shorter",
          [](OneEntryZip& z) { z.put32(z.centralRecord() + 24, (std::uint32_t) z.content.size() - 1); },
          DataFault::longerThanRecorded },
        { "other CRC recorded", [](OneEntryZip& z) { z.put32(z.centralRecord() + 16, z.crc() ^ 1); },
          DataFault::crcMismatch },
        // A block of the reserved type.
        { "damaged deflate stream", [](OneEntryZip& z) { z.bytes()[OneEntryZip::data] = 0xff; }, DataFault::corrupt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneEntryZip zip;
        c.damage(zip);
        const auto directory = zip.read();
        ASSERT_EQ(directory.fault, Fault::none);
        const auto check = zip_directory::readData(zip.bytes(), directory.entries[0]);
        EXPECT_EQ(check.fault, c.fault);
        if (c.fault == DataFault::none || c.fault == DataFault::crcMismatch)
        {
            // On a mismatch the CRC reported is the one computed from the data, not the recorded
            // one, which differs in its lowest bit. Faults that break off the read promise no
            // value here.
            EXPECT_EQ(check.crc, zip.crc());
        }
    }

    const OneEntryZip zip;
    // The temporary directory lives until the end of the full expression, so the reference to its
    // entry stays valid during the read.
    const auto refused = zip_directory::readData(zip.bytes(), zip.read().entries[0],
                                                 [](const std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(refused.fault, DataFault::stoppedBySink);
}

TEST(ZipDirectory, PathsMustStayInsideTheSingleItem)
{
    struct Case
    {
        std::string name;
        PathFault fault;
        const char* below;
    };
    // Backslashes count as separators and come out as slashes. Trailing separators are dropped, so
    // \"Item/a//\" gives \"a\", while an empty component in the middle is a fault. Where two
    // faults could apply, the table fixes which is reported: \"../Item/a\" is a parent component,
    // not outside the item, but \"./Item/a\" is outside, since its first component isn't \"Item\".
    // \"Items/a\" shows that a matching prefix isn't enough. The strings with a NUL need an
    // explicit length, or they would end at it.
    const Case cases[] = {
        { "Item", PathFault::none, "" },
        { "Item/", PathFault::none, "" },
        { "Item/a/b.txt", PathFault::none, "a/b.txt" },
        { "Item\\a\\b.txt", PathFault::none, "a/b.txt" },
        { "Item/a//", PathFault::none, "a" },
        { "/Item/a", PathFault::absolute, nullptr },
        { "\\Item\\a", PathFault::absolute, nullptr },
        { "C:/Item/a", PathFault::absolute, nullptr },
        { "Item/../escaped", PathFault::parentComponent, nullptr },
        { "Item\\a\\..", PathFault::parentComponent, nullptr },
        { "../Item/a", PathFault::parentComponent, nullptr },
        { "Other/a", PathFault::outsideItem, nullptr },
        { "Items/a", PathFault::outsideItem, nullptr },
        { "./Item/a", PathFault::outsideItem, nullptr },
        { "", PathFault::outsideItem, nullptr },
        { "Item/./a", PathFault::emptyOrDotComponent, nullptr },
        { "Item//a", PathFault::emptyOrDotComponent, nullptr },
        { std::string("Item/a\0.txt", 11), PathFault::nulCharacter, nullptr },
        { std::string("Item\0/a", 7), PathFault::nulCharacter, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A marker that has to survive a fault: checkPath() writes the output only when the path
        // is accepted.
        std::string below = "unchanged";
        EXPECT_EQ(zip_directory::checkPath(c.name, "Item", &below), c.fault);
        EXPECT_EQ(below, c.below != nullptr ? c.below : "unchanged");
    }
}

namespace
{
// The flag asks for deflate; without it the entry is stored. Later tests pick entries by index: 1
// is stored and 2 deflated, which decides the size checks that apply.
const std::vector<fixtures::Zip64Entry> zip64Entries{
    { "Item/", "" },
    { "Item/stored.bin", fixtures::payloadBytes(70000, 3) },
    { "Item/deflated.txt", std::string(50000, 'z') + "end", true },
};

zip_directory::Directory readZip64(fixtures::Zip64& zip)
{
    return zip_directory::readDirectory(zip.data(), zip.bytes.getSize());
}
} // namespace

// Archives and entries past 4 GiB keep their sizes and offsets in zip64 fields, which a small fixture holds
// just as well: every field of the end record and of each central record is at its largest value.
TEST(ZipDirectory, ReadsSizesAndOffsetsFromTheZip64Fields)
{
    // A copy of its own, because the end record is changed further down.
    auto zip = fixtures::zip64Of(zip64Entries);
    // Each entry's local header is read where the zip64 offset points, and reported once read.
    std::vector<const std::uint8_t*> headers;
    const auto directory = zip_directory::readDirectory(
        zip.data(), zip.bytes.getSize(), [&](const std::uint8_t* header, std::size_t) { headers.push_back(header); });
    ASSERT_EQ(directory.fault, Fault::none);
    ASSERT_EQ(directory.entries.size(), zip64Entries.size());
    ASSERT_EQ(headers.size(), zip64Entries.size());
    for (std::size_t i = 0; i < zip64Entries.size(); ++i)
    {
        const auto& entry = directory.entries[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.name, zip64Entries[i].name);
        EXPECT_EQ(entry.uncompressedSize, zip64Entries[i].content.size());
        EXPECT_EQ(entry.madeByHost, zip_directory::unixHost);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(headers[i]), 4), "PK\x03\x04");
        // Compares addresses, not text. The local header is 30 fixed bytes, the name and a 20-byte
        // zip64 extra field: 4 bytes of ID and length, then two 8-byte sizes. For
        // \"Item/stored.bin\", 15 characters, the data starts 65 bytes after the header.
        EXPECT_EQ(reinterpret_cast<const char*>(headers[i]) + 30 + 20 + entry.name.size(),
                  reinterpret_cast<const char*>(zip.data() + entry.dataOffset));
        std::string unpacked;
        const auto check = zip_directory::readData(zip.data(), entry,
                                                   [&](const std::uint8_t* piece, std::size_t size)
                                                   {
                                                       unpacked.append(reinterpret_cast<const char*>(piece), size);
                                                       return true;
                                                   });
        EXPECT_EQ(check.fault, DataFault::none);
        EXPECT_TRUE(unpacked == zip64Entries[i].content);
    }
    EXPECT_LT(directory.entries[2].compressedSize, directory.entries[2].uncompressedSize);

    // The zip64 record is used whenever its locator is there, also beside plain values in the end record.
    zip.put(zip.endRecord + 10, 3, 2);
    EXPECT_EQ(readZip64(zip).fault, Fault::none);
}

TEST(ZipDirectory, DamagedZip64FieldsAreFaults)
{
    struct Case
    {
        const char* name;
        std::function<void(fixtures::Zip64&)> damage;
        Fault fault;
    };
    // Offsets within a central record: the extra field follows the 46 fixed bytes and the name.
    const auto extraOf = [](fixtures::Zip64& z, std::size_t record)
    { return z.centralRecords[record] + 46 + zip64Entries[record].name.size(); };
    // The locator holds the zip64 end record's offset at 8. That record has the entry count at 32,
    // the directory's size at 40 and its offset at 48. In a central extra field, the ID is at 0,
    // the length at 2, the uncompressed size at 4, the compressed size at 12 and the local
    // header's offset at 20. Its length is 24, so 16 cuts off the offset and 40 overruns the
    // record. Values near the 64-bit limit would wrap if simply added to an offset: a directory
    // size of ~0ull - 4 would seem to end 5 bytes before its start.
    const Case cases[] = {
        { "locator pointing past the end", [](fixtures::Zip64& z) { z.put(z.locator + 8, z.bytes.getSize() + 100, 8); },
          Fault::brokenZip64Record },
        { "locator pointing nowhere", [](fixtures::Zip64& z) { z.put(z.locator + 8, z.zip64EndRecord - 8, 8); },
          Fault::brokenZip64Record },
        { "locator pointing at the huge offset", [](fixtures::Zip64& z) { z.put(z.locator + 8, ~0ull, 8); },
          Fault::brokenZip64Record },
        { "no locator before the end record", [](fixtures::Zip64& z) { z.put(z.locator, 0, 4); },
          Fault::brokenZip64Record },
        { "zip64 record's directory past the record",
          [](fixtures::Zip64& z) { z.put(z.zip64EndRecord + 48, z.zip64EndRecord + 1, 8); },
          Fault::directoryOutOfRange },
        { "zip64 record's directory larger than the archive",
          [](fixtures::Zip64& z) { z.put(z.zip64EndRecord + 40, ~0ull - 4, 8); }, Fault::directoryOutOfRange },
        { "more entries than records", [](fixtures::Zip64& z) { z.put(z.zip64EndRecord + 32, 4, 8); },
          Fault::brokenDirectory },
        { "extra field without the offset", [&](fixtures::Zip64& z) { z.put(extraOf(z, 1) + 2, 16, 2); },
          Fault::brokenZip64Extra },
        { "extra field of another kind", [&](fixtures::Zip64& z) { z.put(extraOf(z, 1), 0x5455, 2); },
          Fault::brokenZip64Extra },
        { "extra field running past its record", [&](fixtures::Zip64& z) { z.put(extraOf(z, 1) + 2, 40, 2); },
          Fault::brokenZip64Extra },
        { "offset in the extra field past the end",
          [&](fixtures::Zip64& z) { z.put(extraOf(z, 1) + 20, z.bytes.getSize(), 8); }, Fault::localHeaderOutOfRange },
        { "size in the extra field past the end", [&](fixtures::Zip64& z) { z.put(extraOf(z, 2) + 12, 1ull << 40, 8); },
          Fault::dataOutOfRange },
        { "stored sizes in the extra field differ", [&](fixtures::Zip64& z) { z.put(extraOf(z, 1) + 4, 1, 8); },
          Fault::storedSizesDiffer },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto zip = fixtures::zip64Of(zip64Entries);
        c.damage(zip);
        EXPECT_EQ(readZip64(zip).fault, c.fault);
    }
}

// A caller that maps the archive drops each window's pages once told: the windows follow each other over the
// entry's bytes, none larger than the window size, whether the entry is stored or deflated.
TEST(ZipDirectory, ReportsEachWindowOfTheArchiveOnceRead)
{
    // Noise, so that the deflated entry spans more than one window too.
    std::string noise(zip_directory::readWindowSize * 2 + 12345, '\0');
    // A fixed seed gives the same noise on each run. It must not be zero, as shifts and XORs would
    // then yield zeros forever.
    std::uint64_t state = 88172645463325252ull;
    for (auto& byte : noise)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Keeps the low byte of the state.
        byte = (char) state;
    }
    const auto stored = noise;
    // Noise doesn't shrink under deflate, so 999 bytes over one window still take at least two
    // windows when compressed.
    const auto deflated = noise.substr(0, zip_directory::readWindowSize + 999);
    auto zip = fixtures::zip64Of({ { "Item/stored", stored }, { "Item/deflated", deflated, true } });
    const auto directory = readZip64(zip);
    ASSERT_EQ(directory.fault, Fault::none);

    for (const auto& entry : directory.entries)
    {
        SCOPED_TRACE(entry.name);
        const auto* start = zip.data() + entry.dataOffset;
        const std::uint8_t* expected = start;
        std::size_t windows = 0;
        // The empty sink discards the unpacked data; size and CRC are checked all the same.
        const auto check = zip_directory::readData(zip.data(), entry, {},
                                                   [&](const std::uint8_t* window, std::size_t size)
                                                   {
                                                       // A window has to begin where the previous one
                                                       // ended, which rules out gaps, overlaps and repeats.
                                                       EXPECT_EQ(window, expected);
                                                       EXPECT_LE(size, zip_directory::readWindowSize);
                                                       expected = window + size;
                                                       ++windows;
                                                   });
        EXPECT_EQ(check.fault, DataFault::none);
        // The windows add up to the compressed size exactly, so neither the entry's tail nor bytes
        // of the next header are reported wrongly.
        EXPECT_EQ(expected, start + entry.compressedSize);
        EXPECT_GE(windows, 2u);
    }
}
