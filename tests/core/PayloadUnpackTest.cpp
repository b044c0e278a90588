#include "FileFixtures.h"
#include "installer/PayloadArchive.h"

#include <gtest/gtest.h>

// Entries up to 64 MiB are inflated whole; a larger one is inflated and written piece by piece, with the same
// checks. No payload has one, so only this test takes that path.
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
