#include "BinaryData.h"
#include "installer/ZipDirectory.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace
{
struct ExpectedEntry
{
    const char* name;
    std::uint32_t mode;
};

struct Archive
{
    const char* resource;
    const char* data;
    int size;
    std::vector<ExpectedEntry> entries;
};

const std::vector<Archive>& archives()
{
    static const std::vector<Archive> table{
        { "vst3_zip",
          BinaryData::vst3_zip,
          BinaryData::vst3_zipSize,
          { { "Splintwood3.vst3/", 0755 },
            { "Splintwood3.vst3/Contents/", 0755 },
            { "Splintwood3.vst3/Contents/x86_64-linux/", 0755 },
            { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", 0755 },
            { "Splintwood3.vst3/Contents/Resources/", 0755 },
            { "Splintwood3.vst3/Contents/Resources/moduleinfo.json", 0644 } } },
        { "vst_zip", BinaryData::vst_zip, BinaryData::vst_zipSize, { { "Splintwood3.so", 0755 } } },
        { "clap_zip", BinaryData::clap_zip, BinaryData::clap_zipSize, { { "Splintwood3.clap", 0755 } } },
        { "lv2_zip",
          BinaryData::lv2_zip,
          BinaryData::lv2_zipSize,
          { { "Splintwood3.lv2/", 0755 },
            { "Splintwood3.lv2/libSplintwood3.so", 0755 },
            { "Splintwood3.lv2/ui.ttl", 0644 },
            { "Splintwood3.lv2/manifest.ttl", 0644 },
            { "Splintwood3.lv2/dsp.ttl", 0644 } } },
    };
    return table;
}

// The compression method of each entry (the framework's zip reader does not tell stored from deflated).
std::vector<std::uint32_t> compressionMethods(const char* data, int size)
{
    const auto directory =
        zip_directory::readDirectory(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
    std::vector<std::uint32_t> methods;
    for (const auto& entry : directory.entries)
        methods.push_back(entry.method);
    return methods;
}

// Unpacks an archive the way the install does: copied into a memory block, opened as a ZipFile.
juce::Result unpack(const char* data, int size, const juce::File& folder)
{
    juce::MemoryBlock block(data, static_cast<size_t>(size));
    juce::MemoryInputStream stream(block, false);
    juce::ZipFile zip(stream);
    return zip.uncompressTo(folder);
}

struct TemporaryFolder
{
    TemporaryFolder()
    {
        folder.createDirectory();
    }
    ~TemporaryFolder()
    {
        folder.deleteRecursively();
    }
    const juce::File folder = juce::File::createTempFile("payload");
};

struct ProcessResult
{
    juce::String output;
    juce::uint32 exitCode;
};

ProcessResult runProcess(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return { "could not start " + command[0] + " " + command[1], 127 };
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(30000);
    return { output, process.getExitCode() };
}
} // namespace

TEST(PayloadArchives, EntriesOrderKindsAndModes)
{
    for (const auto& archive : archives())
    {
        SCOPED_TRACE(archive.resource);
        juce::MemoryBlock block(archive.data, static_cast<size_t>(archive.size));
        juce::MemoryInputStream stream(block, false);
        juce::ZipFile zip(stream);
        ASSERT_EQ(zip.getNumEntries(), static_cast<int>(archive.entries.size()));

        const auto methods = compressionMethods(archive.data, archive.size);
        ASSERT_EQ(methods.size(), archive.entries.size());

        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto& expected = archive.entries[static_cast<size_t>(i)];
            const auto* entry = zip.getEntry(i);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->filename, expected.name);
            EXPECT_FALSE(entry->isSymbolicLink);

            const bool isFolder = entry->filename.endsWithChar('/');
            const auto unixMode = entry->externalFileAttributes >> 16;
            EXPECT_EQ(unixMode & 0170000u, isFolder ? 0040000u : 0100000u) << expected.name << ": file type";
            EXPECT_EQ(unixMode & 07777u, expected.mode) << expected.name << ": permissions";
            EXPECT_EQ(methods[static_cast<size_t>(i)], isFolder ? 0u : 8u) << expected.name << ": stored or deflated";
        }
    }
}

TEST(PayloadArchives, UnpackIntoTheirSingleItem)
{
    const std::pair<const char*, const char*> items[] = { { "vst3_zip", "Splintwood3.vst3" },
                                                          { "vst_zip", "Splintwood3.so" },
                                                          { "clap_zip", "Splintwood3.clap" },
                                                          { "lv2_zip", "Splintwood3.lv2" } };
    for (const auto& [resource, item] : items)
    {
        SCOPED_TRACE(resource);
        const TemporaryFolder temporary;
        int size = 0;
        const auto* data = BinaryData::getNamedResource(resource, size);
        ASSERT_TRUE(unpack(data, size, temporary.folder).wasOk());

        const auto children = temporary.folder.findChildFiles(juce::File::findFilesAndDirectories, false);
        ASSERT_EQ(children.size(), 1);
        EXPECT_EQ(children[0].getFileName(), item);
    }
}

TEST(PayloadArchives, Vst3ModuleInfoCarriesTheVersionAsTheSdkWritesIt)
{
    const TemporaryFolder temporary;
    ASSERT_TRUE(unpack(BinaryData::vst3_zip, BinaryData::vst3_zipSize, temporary.folder).wasOk());
    const auto text =
        temporary.folder.getChildFile("Splintwood3.vst3/Contents/Resources/moduleinfo.json").loadFileAsString();

    juce::var info;
    ASSERT_TRUE(juce::JSON::parse(text, info).wasOk());
    EXPECT_EQ(info.getProperty("Version", {}).toString(), "3.3.0");
    // The SDK's writer leaves a comma after the last member of objects and arrays.
    EXPECT_TRUE(text.removeCharacters(" \t\r\n").contains(",}")) << text;
}

TEST(PayloadArchives, Lv2BundleIsListedAndDescribedByLilv)
{
    const TemporaryFolder temporary;
    ASSERT_TRUE(unpack(BinaryData::lv2_zip, BinaryData::lv2_zipSize, temporary.folder).wasOk());
    const auto lv2Path = "LV2_PATH=" + temporary.folder.getFullPathName();

    const auto listed = runProcess({ "env", lv2Path, "lv2ls" });
    ASSERT_EQ(listed.exitCode, 0u) << listed.output;
    auto uris = juce::StringArray::fromLines(listed.output.trim());
    uris.removeEmptyStrings();
    ASSERT_EQ(uris.size(), 1) << listed.output;

    const auto described = runProcess({ "env", lv2Path, "lv2info", uris[0] });
    ASSERT_EQ(described.exitCode, 0u) << described.output;
    const auto lines = juce::StringArray::fromLines(described.output);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const juce::String& line)
                            {
                                const auto trimmed = line.trim();
                                return trimmed.startsWith("Name:") &&
                                       trimmed.fromFirstOccurrenceOf(":", false, false).trim() == "Splintwood3";
                            }))
        << described.output;
    EXPECT_TRUE(described.output.contains(temporary.folder.getChildFile("Splintwood3.lv2").getFullPathName()))
        << described.output;
    EXPECT_TRUE(described.output.contains("Port 0:")) << described.output;
}
