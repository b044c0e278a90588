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
    static constexpr std::size_t nameLength = 13;
    const std::string content = "hello, hello, hello, hello";
    juce::MemoryBlock zip = fixtures::zipOfEntries({ { name, content } });

    std::size_t endRecord() const
    {
        return zip.getSize() - 22;
    }
    std::size_t centralRecord() const
    {
        return endRecord() - 46 - nameLength;
    }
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
        bytes()[at] = (std::uint8_t) value;
        bytes()[at + 1] = (std::uint8_t)(value >> 8);
    }
    void put32(std::size_t at, std::uint32_t value)
    {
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
    const auto large = fixtures::payloadBytes(3u << 20, 7);
    const auto zip =
        fixtures::zipOfEntries({ { "Item/", "" }, { "Item/small.txt", "small" }, { "Item/large", large } });
    const auto directory = zip_directory::readDirectory(static_cast<const std::uint8_t*>(zip.getData()), zip.getSize());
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
                                                   return ++pieces, true;
                                               });
    EXPECT_EQ(check.fault, DataFault::none);
    EXPECT_EQ(check.crc, entry.crc);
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
        OneEntryZip zip;
        c.damage(zip);
        const auto directory = zip.read();
        EXPECT_EQ(directory.fault, c.fault);
        EXPECT_EQ(directory.faultIndex, 0u);
        // An entry's own fault comes with the entry, to be named in the message.
        EXPECT_EQ(directory.entries.size(), c.fault >= Fault::encryptedEntry ? 1u : 0u);
    }

    OneEntryZip followed;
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
            EXPECT_EQ(check.crc, zip.crc());
        }
    }

    const OneEntryZip zip;
    const auto refused = zip_directory::readData(zip.bytes(), zip.read().entries[0],
                                                 [](const std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(refused.fault, DataFault::stoppedBySink);
}

TEST(ZipDirectory, PathsMustStayInsideTheSingleItem)
{
    struct Case
    {
        const char* name;
        PathFault fault;
        const char* below;
    };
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string below = "unchanged";
        EXPECT_EQ(zip_directory::checkPath(c.name, "Item", &below), c.fault);
        EXPECT_EQ(below, c.below != nullptr ? c.below : "unchanged");
    }
}
