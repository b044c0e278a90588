#include "installer/EmbeddedPayloads.h"
#include "FileFixtures.h"
#include "TestBuildPaths.h"
#include "zip_reader/PayloadTrailer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The archives appended after an executable: laid out by the resource tool's `embed` (run here as the build runs
// it), found and mapped by the installer, and every way a damaged or missing trailer is told apart.
namespace
{
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::string pseudoRandom(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
    {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Runs the build's own tool; its error line, when it fails.
std::string embed(const juce::File& executable, const juce::File& list)
{
    juce::ChildProcess tool;
    if (!tool.start(
            juce::StringArray{ BK_RESOURCE_TOOL, "embed", executable.getFullPathName(), list.getFullPathName() },
            juce::ChildProcess::wantStdErr))
        return "the tool did not start";
    const auto said = tool.readAllProcessOutput();
    // Its output can end before the process does; the exit code is only known once it has.
    if (!tool.waitForProcessToFinish(30000))
        return "the tool did not finish";
    return tool.getExitCode() == 0 ? std::string() : said.toStdString();
}

struct Appended : ::testing::Test
{
    fixtures::TempFolder temp;
    juce::File executable = temp / "installer";
    juce::File list = temp / "appended-payloads.txt";
    // Not a multiple of the page size, so that the first archive's offset is rounded up.
    std::string linked = pseudoRandom(10'001, 1);
    std::string vst3 = pseudoRandom(70'000, 2);
    std::string lv2 = pseudoRandom(4'096, 3);

    void SetUp() override
    {
        fixtures::writeFile(executable, linked, 0755);
        fixtures::writeFile(temp / "vst3.zip", vst3);
        fixtures::writeFile(temp / "lv2.zip", lv2);
        fixtures::writeFile(list, "vst3_zip " + (temp / "vst3.zip").getFullPathName().toStdString() + "\nlv2_zip " +
                                      (temp / "lv2.zip").getFullPathName().toStdString() + "\n");
        ASSERT_EQ(embed(executable, list), "");
    }

    embedded_payloads::Payload map(const std::string& name, std::uint64_t size)
    {
        return embedded_payloads::mapAppended(executable.getFullPathName().toStdString(), name, size);
    }

    embedded_payloads::Wholeness check(const std::string& name, std::uint64_t size)
    {
        return embedded_payloads::checkAppended(executable.getFullPathName().toStdString(), { { name, size } });
    }
};

TEST_F(Appended, EachArchiveIsMappedFromItsPageAlignedPlaceAndEmbeddingAgainGivesTheSameBytes)
{
    const auto file = bytesOf(executable);
    EXPECT_EQ(file.substr(0, linked.size()), linked);
    const auto whole = embedded_payloads::checkAppended(executable.getFullPathName().toStdString(),
                                                        { { "vst3_zip", vst3.size() }, { "lv2_zip", lv2.size() } });
    EXPECT_EQ(whole.state, embedded_payloads::Wholeness::State::whole) << whole.reason;
    EXPECT_EQ(whole.reason, "");
    const struct
    {
        const char* name;
        const std::string& bytes;
    } archives[] = { { "vst3_zip", vst3 }, { "lv2_zip", lv2 } };
    for (const auto& archive : archives)
    {
        SCOPED_TRACE(archive.name);
        const auto payload = map(archive.name, archive.bytes.size());
        ASSERT_NE(payload.data, nullptr) << payload.failure;
        EXPECT_EQ(payload.failure, "");
        EXPECT_TRUE(payload.appended);
        ASSERT_EQ(payload.size, archive.bytes.size());
        EXPECT_EQ(std::memcmp(payload.data, archive.bytes.data(), archive.bytes.size()), 0);
        // In the file: at a page boundary, and followed by the two zero bytes BinaryData puts after binary kinds.
        const auto offset = file.find(archive.bytes);
        ASSERT_NE(offset, std::string::npos);
        EXPECT_EQ(offset % payload_trailer::alignment, 0u);
        EXPECT_EQ(file.substr(offset + archive.bytes.size(), 2), std::string(2, '\0'));
    }

    // Idempotent: a second embed (a relink's, or the release's after stripping) replaces the trailer.
    ASSERT_EQ(embed(executable, list), "");
    EXPECT_EQ(bytesOf(executable), file);
    // With nothing to append, the executable is as the linker left it.
    fixtures::writeFile(list, "");
    ASSERT_EQ(embed(executable, list), "");
    EXPECT_EQ(bytesOf(executable), linked);
}

TEST_F(Appended, AMissingDamagedOrWrongTrailerIsExplainedAndNothingIsMapped)
{
    using State = embedded_payloads::Wholeness::State;
    const auto intact = bytesOf(executable);
    const auto footer = intact.size() - payload_trailer::footerSize;
    const auto firstRecord = footer - 2 * payload_trailer::recordSize;
    const auto patched = [&intact](std::size_t at, std::uint64_t value, int bytes)
    {
        auto copy = intact;
        payload_trailer::store(reinterpret_cast<unsigned char*>(&copy[at]), value, bytes);
        return copy;
    };
    const struct
    {
        const char* what;
        std::function<void()> spoil;
        const char* name;
        std::uint64_t size;
        std::string said;
        // What the check at start-up tells, from the trailer alone.
        State told = State::damaged;
    } cases[] = {
        { "stripped: no trailer", [&] { fixtures::writeFile(executable, linked); }, "vst3_zip", vst3.size(),
          "carries no appended archives" },
        { "cut short by a byte", [&] { fixtures::writeFile(executable, intact.substr(0, intact.size() - 1)); },
          "vst3_zip", vst3.size(), "carries no appended archives" },
        { "an archive of another size than the build made", [] {}, "vst3_zip", vst3.size() + 1,
          "has 70000 bytes where the build made 70001" },
        { "an archive the trailer does not list", [] {}, "clap_zip", 100, "does not carry clap_zip" },
        { "more records than a trailer holds", [&] { fixtures::writeFile(executable, patched(footer + 8, 17, 4)); },
          "vst3_zip", vst3.size(), "damaged list of its appended archives" },
        { "an executable said to end past the records",
          [&] { fixtures::writeFile(executable, patched(footer, intact.size(), 8)); }, "vst3_zip", vst3.size(),
          "damaged list" },
        { "an unknown layout version", [&] { fixtures::writeFile(executable, patched(footer + 12, 2, 4)); }, "vst3_zip",
          vst3.size(), "damaged list" },
        { "an archive said to run past the records",
          [&] { fixtures::writeFile(executable, patched(firstRecord + payload_trailer::nameSize, intact.size(), 8)); },
          "vst3_zip", vst3.size(), "damaged list" },
        { "an archive said to start inside the executable",
          [&] { fixtures::writeFile(executable, patched(firstRecord + payload_trailer::nameSize, 0, 8)); }, "vst3_zip",
          vst3.size(), "damaged list" },
        { "no file", [&] { executable.deleteFile(); }, "vst3_zip", vst3.size(), "cannot open", State::unreadable },
    };
    for (const auto& each : cases)
    {
        SCOPED_TRACE(each.what);
        fixtures::writeFile(executable, intact);
        each.spoil();
        const auto payload = map(each.name, each.size);
        EXPECT_EQ(payload.data, nullptr);
        EXPECT_EQ(payload.size, each.size);
        EXPECT_NE(payload.failure.find(each.said), std::string::npos) << payload.failure;
        EXPECT_NE(payload.failure.find(executable.getFullPathName().toStdString()), std::string::npos)
            << payload.failure;

        const auto checked = check(each.name, each.size);
        EXPECT_EQ(checked.state, each.told) << checked.reason;
        EXPECT_NE(checked.reason.find(each.said), std::string::npos) << checked.reason;
        EXPECT_NE(checked.reason.find(executable.getFullPathName().toStdString()), std::string::npos) << checked.reason;
    }
    // A build that appended nothing has nothing to look for: not even a missing file counts.
    executable.deleteFile();
    EXPECT_EQ(embedded_payloads::checkAppended(executable.getFullPathName().toStdString(), {}).state, State::whole);

    // The tool refuses to build on a trailer it cannot read rather than append after it.
    fixtures::writeFile(executable, patched(footer + 12, 2, 4));
    EXPECT_NE(embed(executable, list).find("damaged payload trailer"), std::string::npos);
}

// This executable's own archives, linked in or appended as its build decided, asked for from several threads at
// once (the install runs on a worker thread): each is the file the build embedded, byte for byte.
TEST(EmbeddedPayloads, ThisExecutablesArchivesAreTheFilesTheBuildEmbedded)
{
    juce::StringArray files;
    juce::File(BK_RESOURCE_LIST_FILE).readLines(files);
    // Table order: lv2, clap, vst3, ..., vst.
    const juce::String byFormat[] = { files[2], files[23], files[1], files[0] };
    std::vector<embedded_payloads::Payload> seen(4 * 4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back(
            [&seen, t]
            {
                for (std::size_t format = 0; format < 4; ++format)
                    seen[t * 4 + format] = embedded_payloads::formatPayload(format);
            });
    for (auto& thread : threads)
        thread.join();

    for (std::size_t format = 0; format < 4; ++format)
    {
        SCOPED_TRACE(byFormat[format]);
        const auto expected = bytesOf(juce::File(byFormat[format]));
        const auto& payload = seen[format];
        ASSERT_EQ(payload.failure, "");
        ASSERT_EQ(payload.size, expected.size());
        if (!expected.empty())
        {
            EXPECT_EQ(std::memcmp(payload.data, expected.data(), expected.size()), 0);
        }
        for (std::size_t t = 1; t < 4; ++t)
            EXPECT_EQ(seen[t * 4 + format].data, payload.data);
    }
}
} // namespace
