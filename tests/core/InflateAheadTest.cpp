#include "installer/InflateAhead.h"
#include "FileFixtures.h"
#include "installer/PayloadArchive.h"
#include "zip_reader/ZipDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Deflated binaries of several sizes between a stored sample and a small text, as a bundle holds them.
std::vector<fixtures::Zip64Entry> bundleEntries()
{
    std::vector<fixtures::Zip64Entry> entries{ { "Item/", "", false } };
    for (int i = 0; i < 7; ++i)
        entries.push_back({ "Item/bin" + std::to_string(i) + ".so",
                            fixtures::payloadBytes((std::size_t)(150000 + 600000 * (i % 3)), (juce::uint32) i), true });
    entries.insert(entries.begin() + 3, { "Item/sample.wav", fixtures::payloadBytes(300000, 99), false });
    entries.insert(entries.begin() + 5, { "Item/readme.txt", "a few bytes", true });
    return entries;
}
} // namespace

// However few threads and however little room they have, the writer gets every entry handed to it whole, in its
// turn, and a damaged one with its fault.
TEST(InflateAhead, EveryEntryComesWholeInTurnWhateverTheThreadsAndTheRoom)
{
    auto entries = bundleEntries();
    auto zip = fixtures::zip64Of(entries);
    const auto directory = zip_directory::readDirectory(zip.data(), zip.bytes.getSize());
    ASSERT_EQ(directory.fault, zip_directory::Fault::none);
    ASSERT_EQ(directory.entries.size(), entries.size());

    struct Case
    {
        const char* name;
        std::size_t threads;
        std::uint64_t budget;
    };
    // No room at all lets one entry through at a time; a buffer is 2 MiB, so 5 MiB holds two.
    for (const auto& c : { Case{ "one thread, no room", 1, 0 }, Case{ "three threads, room for two", 3, 5u << 20 },
                           Case{ "three threads, room for all", 3, 1u << 30 } })
    {
        SCOPED_TRACE(c.name);
        inflate_ahead::InflateAhead ahead(zip.data(), directory.entries, c.threads, c.budget, 1000, 4u << 20);
        for (std::size_t i = 0; i < entries.size(); ++i)
        {
            const bool shouldHandle = entries[i].deflated && entries[i].content.size() >= 1000;
            ASSERT_EQ(ahead.handles(i), shouldHandle) << entries[i].name;
            if (!shouldHandle)
                continue;
            const auto inflated = ahead.take(i);
            EXPECT_EQ(inflated.check.fault, zip_directory::DataFault::none) << entries[i].name;
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(inflated.data), entries[i].content.size()) ==
                        entries[i].content)
                << entries[i].name;
            ahead.done(i);
        }
    }
}

TEST(InflateAhead, ADamagedEntryComesWithItsFaultAndTheOthersStayWhole)
{
    auto entries = bundleEntries();
    auto zip = fixtures::zip64Of(entries);
    // The CRC-32 of the central record of bin2.so, the fourth entry after the folder, sample and bin0/bin1.
    const std::size_t damagedIndex = 4;
    ASSERT_EQ(entries[damagedIndex].name, "Item/bin2.so");
    zip.data()[zip.centralRecords[damagedIndex] + 16] ^= 0x01;
    const auto directory = zip_directory::readDirectory(zip.data(), zip.bytes.getSize());
    ASSERT_EQ(directory.fault, zip_directory::Fault::none);

    inflate_ahead::InflateAhead ahead(zip.data(), directory.entries, 2, 1u << 30, 1000, 4u << 20);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (!ahead.handles(i))
            continue;
        const auto fault = ahead.take(i).check.fault;
        EXPECT_EQ(fault, i == damagedIndex ? zip_directory::DataFault::crcMismatch : zip_directory::DataFault::none)
            << entries[i].name;
        ahead.done(i);
    }

    // Through the unpack: the damaged entry names itself, whichever thread inflated it.
    const fixtures::TempFolder folder;
    const auto result = payload_archive::unpackItem(zip.data(), zip.bytes.getSize(), "Item", folder / "Item");
    EXPECT_EQ(result.getErrorMessage(), "CRC-32 mismatch in Item/bin2.so");
}

// A writer that stops early (a failed write, a stop asked for) leaves entries inflated or waiting: the threads end
// all the same.
TEST(InflateAhead, AWriterThatStopsEarlyLeavesNoThreadBehind)
{
    const auto outcome = fixtures::runInChild(
        []
        {
            auto zip = fixtures::zip64Of(bundleEntries());
            const auto directory = zip_directory::readDirectory(zip.data(), zip.bytes.getSize());
            for (const std::uint64_t budget : { std::uint64_t{ 0 }, std::uint64_t{ 1 } << 30 })
            {
                inflate_ahead::InflateAhead ahead(zip.data(), directory.entries, 3, budget, 1000, 4u << 20);
                ahead.take(1); // held, never handed back
            }
            return std::string("ended");
        },
        20);
    EXPECT_TRUE(outcome.finished) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.answer, "ended");
}

// Binaries large enough to be inflated ahead, between stored samples: the item unpacks byte for byte.
TEST(InflateAhead, AnItemOfLargeBinariesUnpacksByteForByte)
{
    std::vector<fixtures::Zip64Entry> entries{ { "Item/", "", false } };
    for (int i = 0; i < 5; ++i)
    {
        entries.push_back({ "Item/lib" + std::to_string(i) + ".so",
                            fixtures::payloadBytes((std::size_t)((1u << 20) + 70000 * i), (juce::uint32)(i + 7)),
                            true });
        entries.push_back({ "Item/s" + std::to_string(i) + ".wav", fixtures::payloadBytes(5000, 50), false });
    }
    auto zip = fixtures::zip64Of(entries);
    const fixtures::TempFolder folder;
    const auto result = payload_archive::unpackItem(zip.data(), zip.bytes.getSize(), "Item", folder / "Item");
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    for (const auto& entry : entries)
    {
        if (entry.name.back() != '/')
        {
            EXPECT_TRUE(fixtures::readFile(folder / juce::String(entry.name)) == entry.content) << entry.name;
        }
    }
}
