/*
 * Checks the zip payloads the installer carries against one table of their items, entries and
 * modes. One test unpacks each payload with the installer's own unpacker and compares the result
 * on disk; another reads the zip directory for order and compression. For the first, the helpers
 * bring the table and a snapshot of the disk into the same form, a map from path to mode and kind.
 * The last two tests look into the unpacked items, at the VST3 module information and, through the
 * lilv command line tools, at the LV2 bundle.
 */
#include "FileFixtures.h"
#include "TestBuildPaths.h"
#include "installer/EmbeddedPayloads.h"
#include "installer/PayloadArchive.h"
#include "zip_reader/ZipDirectory.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace
{
struct ExpectedEntry
{
    // A trailing slash marks a folder, and the tests rely on it to tell the two kinds apart.
    const char* name;
    std::uint32_t mode;
};

struct Archive
{
    // Finds the archive in `archiveOf` and labels failures; the bytes are found by `format`.
    const char* resource;
    std::size_t format; // its index, which finds its bytes: linked in, or appended after the executable
    const char* item;
    std::vector<ExpectedEntry> entries;

    embedded_payloads::Payload bytes() const
    {
        return embedded_payloads::formatPayload(format);
    }
};

const std::vector<Archive>& archives()
{
    // Static, so the references handed out here and by `archiveOf` stay valid. The order of the
    // entries matters: it is the order expected in the zip directory, except for a maker's bundle.
    static const std::vector<Archive> table{
        { "vst3_zip",
          0,
          "Splintwood3.vst3",
          { { "Splintwood3.vst3/", 0755 },
            { "Splintwood3.vst3/Contents/", 0755 },
            { "Splintwood3.vst3/Contents/x86_64-linux/", 0755 },
            { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", 0755 },
            { "Splintwood3.vst3/Contents/Resources/", 0755 },
            { "Splintwood3.vst3/Contents/Resources/moduleinfo.json", 0644 } } },
        { "vst_zip", 1, "Splintwood3.so", { { "Splintwood3.so", 0755 } } },
        { "clap_zip", 2, "Splintwood3.clap", { { "Splintwood3.clap", 0755 } } },
        { "lv2_zip",
          3,
          "Splintwood3.lv2",
          { { "Splintwood3.lv2/", 0755 },
            { "Splintwood3.lv2/libSplintwood3.so", 0755 },
            { "Splintwood3.lv2/ui.ttl", 0644 },
            { "Splintwood3.lv2/manifest.ttl", 0644 },
            { "Splintwood3.lv2/dsp.ttl", 0644 } } },
    };
    return table;
}

const Archive& archiveOf(const char* resource)
{
    const auto& table = archives();
    // The name must be one in the table, as the search result is dereferenced directly. Comparing
    // as juce::String compares the text and not the pointers.
    return *std::find_if(table.begin(), table.end(),
                         [resource](const Archive& a) { return juce::String(a.resource) == resource; });
}

// Unpacks an embedded payload with the installer's unpacker, into `folder` under its item's name.
juce::Result unpack(const Archive& archive, const juce::File& folder)
{
    const auto bytes = archive.bytes();
    return payload_archive::unpackItem(bytes.data, static_cast<std::size_t>(bytes.size), archive.item,
                                       folder.getChildFile(archive.item));
}

// Path below the item ("." for the item itself) -> permission bits and kind, from a snapshot.
std::map<std::string, std::string> modesAndKinds(const fixtures::Snapshot& snapshot)
{
    std::map<std::string, std::string> result;
    for (const auto& [path, value] : snapshot)
    {
        // Cuts at the second space: a value that starts with "644 file" and goes on with more
        // keeps just those two words. Without a second space find gives npos, and substr keeps the
        // whole value.
        const auto kindEnd = value.find(' ', value.find(' ') + 1);
        result[path] = value.substr(0, kindEnd);
    }
    return result;
}

std::map<std::string, std::string> expectedModesAndKinds(const Archive& archive)
{
    const std::string item = archive.item;
    std::map<std::string, std::string> result;
    for (const auto& entry : archive.entries)
    {
        // For example, Splintwood3.vst3/Contents/ is a folder; without its slash and the first 16
        // + 1 characters, it becomes Contents. The slash has to go before the comparison, or the
        // item's own folder would not equal the item name and not become ".".
        std::string path = entry.name;
        const bool isFolder = path.back() == '/';
        if (isFolder)
            path.pop_back();
        path = path == item ? "." : path.substr(item.size() + 1);
        std::ostringstream value;
        // Octal without a leading zero, so 0755 on a folder gives "755 folder", the form the
        // snapshot values are cut to.
        value << std::oct << entry.mode << (isFolder ? " folder" : " file");
        result[path] = value.str();
    }
    return result;
}

struct ProcessResult
{
    juce::String output;
    juce::uint32 exitCode;
};

ProcessResult runProcess(const juce::StringArray& command)
{
    juce::ChildProcess process;
    // 127 is what a shell returns for a command it can't find, so callers see a failed start as a
    // nonzero exit code, with the reason as output.
    if (!process.start(command))
        return { "could not start " + command[0] + " " + command[1], 127 };
    // Read before waiting: a process that fills its output pipe would otherwise stall and never
    // finish. The 30 seconds apply only to the wait after the output has ended.
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(30000);
    return { output, process.getExitCode() };
}
} // namespace

// Unpacked as the install unpacks them, each payload gives its one item and exactly the entries listed, each
// with its recorded mode.
TEST(PayloadArchives, UnpackIntoTheirSingleItemWithTheirEntriesAndModes)
{
    for (const auto& archive : archives())
    {
        SCOPED_TRACE(archive.resource);
        const fixtures::TempFolder folder;
        const auto result = unpack(archive, folder.get());
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

        // Direct children only, hidden ones included, so a leftover beside the item would fail the
        // count.
        const auto children = folder.get().findChildFiles(juce::File::findFilesAndDirectories, false);
        ASSERT_EQ(children.size(), 1);
        EXPECT_EQ(children[0].getFileName(), archive.item);
        // Whole maps are compared, so an entry too many fails just like a missing one or a wrong
        // mode.
        EXPECT_EQ(modesAndKinds(fixtures::snapshot(folder / archive.item)), expectedModesAndKinds(archive));
    }
}

// Files are deflated, which keeps the executable small; folders, which have no data, are stored. Listed in
// order: each folder before what it holds. The default plug-in's archives keep the order of their listing; a
// bundle from the maker's folder goes in in byte order of its paths.
TEST(PayloadArchives, EntriesInOrderWithFilesDeflated)
{
    for (const auto& archive : archives())
    {
        SCOPED_TRACE(archive.resource);
        const auto bytes = archive.bytes();
        const auto directory = zip_directory::readDirectory(bytes.data, static_cast<std::size_t>(bytes.size));
        ASSERT_EQ(directory.fault, zip_directory::Fault::none);
        // Has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(directory.entries.size(), archive.entries.size());
        // Only items that are folders can count as a maker's bundle here; the single-file formats
        // keep the order of the table.
        const auto makersBundle = juce::String(BK_RESOURCE_OVERRIDE_DIR).isNotEmpty() &&
                                  juce::File(BK_RESOURCE_OVERRIDE_DIR).getChildFile(archive.item).isDirectory();
        std::vector<std::string> expected;
        for (const auto& entry : archive.entries)
            expected.push_back(entry.name);
        // Byte order changes the VST3 list: Contents/Resources/ comes before
        // Contents/x86_64-linux/, since capitals sort before small letters. A folder still
        // precedes what it holds, because its name is the beginning of theirs.
        if (makersBundle)
            std::sort(expected.begin(), expected.end());
        for (std::size_t i = 0; i < directory.entries.size(); ++i)
        {
            const auto& entry = directory.entries[i];
            EXPECT_EQ(entry.name, expected[i]);
            EXPECT_EQ(entry.method,
                      entry.name.back() == '/' ? zip_directory::methodStored : zip_directory::methodDeflated)
                << entry.name;
        }
    }
}

TEST(PayloadArchives, Vst3ModuleInfoCarriesTheVersionAsTheSdkWritesIt)
{
    const fixtures::TempFolder folder;
    ASSERT_TRUE(unpack(archiveOf("vst3_zip"), folder.get()).wasOk());
    const auto text = (folder / "Splintwood3.vst3/Contents/Resources/moduleinfo.json").loadFileAsString();

    juce::var info;
    // The parser has to accept the trailing commas checked for below.
    ASSERT_TRUE(juce::JSON::parse(text, info).wasOk());
    EXPECT_EQ(info.getProperty("Version", {}).toString(), "3.3.0");
    // The SDK's writer leaves a comma after the last member of objects and arrays.
    EXPECT_TRUE(text.removeCharacters(" \t\r\n").contains(",}")) << text;
}

TEST(PayloadArchives, Lv2BundleIsListedAndDescribedByLilv)
{
    const fixtures::TempFolder folder;
    ASSERT_TRUE(unpack(archiveOf("lv2_zip"), folder.get()).wasOk());
    // Replaces the search path of lilv, so plug-ins installed on the machine can't add to the list
    // and exactly one URI is expected.
    const auto lv2Path = "LV2_PATH=" + folder.get().getFullPathName();

    const auto listed = runProcess({ "env", lv2Path, "lv2ls" });
    ASSERT_EQ(listed.exitCode, 0u) << listed.output;
    // lv2ls prints one URI per line; without the blank lines, the count is the number of plug-ins
    // found.
    auto uris = juce::StringArray::fromLines(listed.output.trim());
    uris.removeEmptyStrings();
    ASSERT_EQ(uris.size(), 1) << listed.output;

    const auto described = runProcess({ "env", lv2Path, "lv2info", uris[0] });
    ASSERT_EQ(described.exitCode, 0u) << described.output;
    const auto lines = juce::StringArray::fromLines(described.output);
    // The value after the first colon must match in full, so a longer name that merely contains
    // Splintwood3 doesn't pass.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const juce::String& line)
                            {
                                const auto trimmed = line.trim();
                                return trimmed.startsWith("Name:") &&
                                       trimmed.fromFirstOccurrenceOf(":", false, false).trim() == "Splintwood3";
                            }))
        << described.output;
    // The path shows that the bundle described is the one just unpacked.
    EXPECT_TRUE(described.output.contains((folder / "Splintwood3.lv2").getFullPathName())) << described.output;
    EXPECT_TRUE(described.output.contains("Port 0:")) << described.output;
}
