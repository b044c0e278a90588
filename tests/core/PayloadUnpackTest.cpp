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
