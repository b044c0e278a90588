#include "FileFixtures.h"
#include "installer/PayloadArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Entries up to 32 MiB are inflated whole; a larger one is inflated and written piece by piece, with the same
// checks, as the large files of a sample library are.
TEST(PayloadUnpack, AnEntryTooLargeToInflateWholeIsWrittenInPiecesAndCheckedAlike)
{
    std::string large((65u << 20) + 123, '\0');
    const std::string tail = "the last bytes of a large entry";
    large.replace(large.size() - tail.size(), tail.size(), tail);
    const auto zip = fixtures::zipOfEntries({ { "Item/large.bin", large } });

    // The CRC-32 of the central record, past the name in the local header and the data.
    auto damaged = zip;
    const auto crcOffset = damaged.getSize() - 22 - 46 - 14 + 16;
    static_cast<char*>(damaged.getData())[crcOffset] ^= 0x01;

    struct Case
    {
        const char* name;
        const juce::MemoryBlock& zip;
        const char* error;
    };
    for (const auto& c : { Case{ "intact", zip, "" }, Case{ "other CRC recorded", damaged, "CRC-32 mismatch in" } })
    {
        SCOPED_TRACE(c.name);
        const fixtures::TempFolder folder;
        const auto result = payload_archive::unpackItem(c.zip.getData(), c.zip.getSize(), "Item", folder / "Item");
        EXPECT_EQ(result.getErrorMessage(), juce::String(c.error) + (*c.error != 0 ? " Item/large.bin" : ""));
        if (result.wasOk())
        {
            EXPECT_TRUE(fixtures::readFile(folder / "Item/large.bin") == large);
        }
    }
}

// A link entry could point anywhere, and a later entry would then be written through it. However its target
// points out of the item, the archive is refused before a single entry, not even the one before the link, is
// written.
TEST(PayloadUnpack, ALinkEntryPointingOutOfTheItemIsRefusedBeforeAnythingIsWritten)
{
    for (const bool absolute : { true, false })
    {
        const fixtures::TempFolder folder;
        const auto outside = folder / "outside";
        fixtures::writeFile(outside.getChildFile("kept.txt"), "someone else's");
        const auto outsideBefore = fixtures::snapshot(outside);
        const auto linkTarget = absolute ? outside.getFullPathName().toStdString() : std::string("../outside");
        SCOPED_TRACE(linkTarget);
        const auto zip = fixtures::withUnixMode(fixtures::zipOfEntries({ { "Item/", "" },
                                                                         { "Item/first.txt", "written first" },
                                                                         { "Item/link", linkTarget },
                                                                         { "Item/link/planted.txt", "planted" } }),
                                                "Item/link", 0120777);
        const auto unpacked = folder / "Item";

        const auto result = payload_archive::unpackItem(zip.getData(), zip.getSize(), "Item", unpacked);

        EXPECT_EQ(result.getErrorMessage(), "not a folder or a plain file: Item/link");
        EXPECT_FALSE(unpacked.exists() || unpacked.isSymbolicLink());
        EXPECT_EQ(fixtures::snapshot(outside), outsideBefore);
    }
}

TEST(PayloadUnpack, AZip64ArchiveUnpacksWithItsModesAndCountsWhatItWrites)
{
    const auto zip = fixtures::zip64Of({ { "Item/", "" },
                                         { "Item/a/stored.bin", fixtures::payloadBytes(300000, 4) },
                                         { "Item/deflated.txt", std::string(70000, 'd'), true },
                                         { "Item/empty", "" } });
    const fixtures::TempFolder folder;
    std::vector<std::uint64_t> counts;

    const auto result =
        payload_archive::unpackItem(zip.bytes.getData(), zip.bytes.getSize(), "Item", folder / "Item", nullptr,
                                    [&](std::uint64_t written)
                                    {
                                        counts.push_back(written);
                                        return true;
                                    });

    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE(fixtures::readFile(folder / "Item/a/stored.bin") == fixtures::payloadBytes(300000, 4));
    EXPECT_EQ(fixtures::readFile(folder / "Item/deflated.txt"), std::string(70000, 'd'));
    EXPECT_EQ(fixtures::readFile(folder / "Item/empty"), "");
    EXPECT_EQ(fixtures::modeOf(folder / "Item/deflated.txt"), 0644);
    EXPECT_EQ(fixtures::modeOf(folder / "Item"), 0755);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), 370000u);
}

// A folder has no data, but its record is checked like a file's: an entry marked as a folder that records data,
// whichever mark it bears, is refused before anything is written, and an empty folder's damaged CRC-32 fails the
// unpack.
TEST(PayloadUnpack, AFolderEntryIsCheckedLikeAFilesEntry)
{
    const auto zip =
        fixtures::zipOfEntries({ { "Item/", "" }, { "Item/sub/", "" }, { "Item/file.txt", "the file's data" } });
    const auto records = fixtures::centralRecords(zip);
    ASSERT_EQ(records.size(), 3u);
    const auto flipped = [&](std::size_t record, std::size_t field, std::uint8_t bits)
    {
        auto copy = zip;
        static_cast<std::uint8_t*>(copy.getData())[records[record] + field] ^= bits;
        return copy;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock zip;
        juce::String error;
    };
    const std::vector<Case> cases{
        { "intact", zip, "" },
        { "a file with the folder bit of its DOS attributes", flipped(2, 38, 0x10),
          "not a folder or a plain file: Item/file.txt" },
        { "a file with a folder's Unix mode", fixtures::withUnixMode(zip, "Item/file.txt", S_IFDIR | 0755),
          "not a folder or a plain file: Item/file.txt" },
        { "a folder with another CRC-32 recorded", flipped(1, 16, 0x01), "CRC-32 mismatch in Item/sub/" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fixtures::TempFolder folder;
        const auto result = payload_archive::unpackItem(c.zip.getData(), c.zip.getSize(), "Item", folder / "Item");
        EXPECT_EQ(result.getErrorMessage(), c.error);
        if (c.error.startsWith("not a folder"))
        {
            EXPECT_FALSE((folder / "Item").exists());
        }
        if (result.wasOk())
        {
            EXPECT_TRUE((folder / "Item/sub").isDirectory());
            EXPECT_EQ(fixtures::readFile(folder / "Item/file.txt"), "the file's data");
        }
    }
}

// What the free-space check compares: each file in whole blocks, and a block for every folder, also one that
// has no entry of its own.
TEST(PayloadUnpack, TheUnpackedSizeComesFromTheDirectoryInWholeBlocks)
{
    const auto zip = fixtures::zip64Of({ { "Item/", "" },
                                         { "Item/a/b.bin", std::string(5000, 'b') },
                                         { "Item/c.txt", "c", true },
                                         { "Item/empty", "" },
                                         { "Item/claimed", "x", true, std::uint64_t{ 1 } << 40 } });
    const auto size = payload_archive::unpackedSize(zip.bytes.getData(), zip.bytes.getSize(), 4096);
    EXPECT_TRUE(size.known);
    EXPECT_EQ(size.bytes, 5001u + (std::uint64_t{ 1 } << 40));
    EXPECT_EQ(size.onDisk, 2 * 4096u + 4096u + (std::uint64_t{ 1 } << 40) + 2 * 4096u);

    const std::string notAZip = "not a zip";
    EXPECT_FALSE(payload_archive::unpackedSize(notAZip.data(), notAZip.size(), 4096).known);
}

namespace
{
// The resident size of the mapping that holds `address`, from /proc/self/smaps.
long residentKilobytesOf(const void* address)
{
    const auto here = reinterpret_cast<std::uintptr_t>(address);
    juce::StringArray lines;
    juce::File("/proc/self/smaps").readLines(lines);
    bool inside = false;
    for (const auto& line : lines)
    {
        const auto range = line.upToFirstOccurrenceOf(" ", false, false);
        if (range.containsChar('-') && range.containsOnly("0123456789abcdef-"))
            inside = (std::uintptr_t) range.upToFirstOccurrenceOf("-", false, false).getHexValue64() <= here &&
                     here < (std::uintptr_t) range.fromFirstOccurrenceOf("-", false, false).getHexValue64();
        else if (inside && line.startsWith("Rss:"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
    }
    return -1;
}
} // namespace

// The archive's pages are dropped once read only where that loses nothing: a read-only private mapping of a
// file, as the executable's own data is. Memory of any other kind keeps its contents, untouched.
TEST(PayloadUnpack, OnlyAReadOnlyFileMappingHasItsPagesDropped)
{
    const fixtures::TempFolder folder;
    const auto file = folder / "archive.bin";
    const auto content = fixtures::payloadBytes(4u << 20, 9);
    fixtures::writeFile(file, content);
    const int fd = open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* readOnly = mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    void* writable = mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    ASSERT_NE(readOnly, MAP_FAILED);
    ASSERT_NE(writable, MAP_FAILED);
    static_cast<char*>(writable)[12345] = '!'; // a change of this process only: dropped, it would be lost
    std::string heap = content;

    struct Case
    {
        const char* name;
        char* bytes;
        bool dropped;
    };
    for (const auto& c : { Case{ "read-only file mapping", static_cast<char*>(readOnly), true },
                           Case{ "writable private file mapping", static_cast<char*>(writable), false },
                           Case{ "heap", heap.data(), false } })
    {
        SCOPED_TRACE(c.name);
        const std::string before(c.bytes, content.size());
        const payload_archive::ArchivePages pages(c.bytes, content.size());
        EXPECT_EQ(pages.releasable(), c.dropped);

        pages.release(c.bytes + 4096, content.size() - 8192);
        EXPECT_TRUE(std::string(c.bytes, content.size()) == before);
        if (c.dropped)
        {
            EXPECT_GT(residentKilobytesOf(c.bytes), 1000) << "read back just now";
            pages.releaseAll();
            EXPECT_LT(residentKilobytesOf(c.bytes), 100);
        }
    }
    munmap(readOnly, content.size());
    munmap(writable, content.size());
}
