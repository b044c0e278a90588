/*
 * Checks what detect reports about a format's folder: whether the item is present, the text shown
 * for it and whether an update is due. The tests lay out items on disk and ask through a helper
 * that fixes the product name and the offered version, 3.3.0. A version is read from the VST3
 * bundle's manifest alone, and one that gives no usable version leaves the plain text INSTALLED.
 */
#include "installer/InstalledState.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

using fixtures::TempFolder;

namespace
{
constexpr int vst3 = 0, vst2 = 1, clap = 2, lv2 = 3;

installed_state::FormatState detect(int format, const juce::File& folder)
{
    return installed_state::detect(format, folder, "Splintwood3", "3.3.0");
}

juce::File manifestIn(const juce::File& folder)
{
    return folder.getChildFile("Splintwood3.vst3/Contents/Resources/moduleinfo.json");
}

// The module information as the SDK writes it, trailing commas included.
std::string moduleInfo(const std::string& versionValue)
{
    // The value is inserted as raw JSON, so callers bring their own quotes: "\"3.3\"" makes a
    // string, "3.2" a number. The nested 9.9.9 under Classes must not be mistaken for the bundle's
    // version.
    return "{\n  \"Name\": \"Splintwood3\",\n  \"Version\": " + versionValue +
           ",\n  \"Factory Info\": {\n    \"Vendor\": \"Brannock\",\n  },\n  \"Classes\": [\n    {\n"
           "      \"Version\": \"9.9.9\",\n    },\n  ],\n}\n";
}
} // namespace

TEST(InstalledState, VersionOfTheInstalledVst3Bundle)
{
    struct Case
    {
        std::string versionValue;
        const char* text;
        bool needsUpdate;
    };
    // Versions compare part by part as numbers: in 3.10.0 the 10 beats the 3 of 3.3.0, where a
    // text comparison would call it older. A missing part counts as older, so 3.3 needs an update,
    // while a newer version does not.
    const std::vector<Case> cases{
        { "\"3.3.0\"", "v3.3.0 INSTALLED", false },
        { "\"3.2.9\"", "v3.2.9 NEEDS UPDATE", true },
        { "\"3.10.0\"", "v3.10.0 INSTALLED", false },
        { "\"3.3\"", "v3.3 NEEDS UPDATE", true },
        { "\"4.0.0-Beta\"", "v4.0.0-Beta INSTALLED", false },
        { "\"\"", "INSTALLED", false },
        { "null", "INSTALLED", false },
        { "3.2", "v3.2 NEEDS UPDATE", true }, // a number is used in its text form
        { "true", "v1 NEEDS UPDATE", true },
        { "{ \"Major\": 3 }", "INSTALLED", false },
        { "[ 3, 2 ]", "INSTALLED", false },
    };

    for (const auto& c : cases)
    {
        TempFolder folder;
        fixtures::writeFile(manifestIn(folder.get()), moduleInfo(c.versionValue));

        const auto state = detect(vst3, folder.get());
        EXPECT_TRUE(state.present) << c.versionValue;
        EXPECT_EQ(state.stateText, juce::String(c.text)) << c.versionValue;
        EXPECT_EQ(state.needsUpdate, c.needsUpdate) << c.versionValue;
    }
}

TEST(InstalledState, UnreadableManifestsLeaveTheBundleInstalledWithoutVersion)
{
    // Where a version appears here it is 3.2.0, older than 3.3.0, so reading it by mistake would
    // show as NEEDS UPDATE. The binary content states its length of 4 because it begins with a
    // zero byte. The very large one is a valid manifest padded with 2,097,152 spaces, so its size
    // alone rules it out.
    const std::vector<std::pair<const char*, std::string>> manifests{
        { "not JSON", "Version: 3.2.0" },
        { "array", "[ { \"Version\": \"3.2.0\" } ]" },
        { "string", "\"3.2.0\"" },
        { "no Version", "{ \"Name\": \"Splintwood3\" }" },
        { "empty", "" },
        { "binary", std::string("\x00\xff\x10{", 4) },
        { "very large", moduleInfo("\"3.2.0\"") + std::string(2 * 1024 * 1024, ' ') },
    };

    for (const auto& [name, content] : manifests)
    {
        TempFolder folder;
        fixtures::writeFile(manifestIn(folder.get()), content);

        const auto state = detect(vst3, folder.get());
        EXPECT_TRUE(state.present) << name;
        EXPECT_FALSE(state.needsUpdate) << name;
        EXPECT_EQ(state.stateText, "INSTALLED") << name;
    }

    TempFolder missing;
    missing.get().getChildFile("Splintwood3.vst3/Contents").createDirectory();
    EXPECT_EQ(detect(vst3, missing.get()).stateText, "INSTALLED");

    TempFolder asFolder;
    // A folder stands where the manifest file belongs, so the path exists but has no content to
    // read.
    manifestIn(asFolder.get()).createDirectory();
    EXPECT_EQ(detect(vst3, asFolder.get()).stateText, "INSTALLED");
}

TEST(InstalledState, PresenceOfEachFormat)
{
    TempFolder folder;
    for (int format : { vst3, vst2, clap, lv2 })
        EXPECT_EQ(detect(format, folder.get()).stateText, "NOT INSTALLED") << format;
    EXPECT_EQ(detect(vst3, folder / "missing folder").stateText, "NOT INSTALLED");

    // Only the VST3 row ever reads a version; presence does not look at the kind of item.
    fixtures::writeFile(folder / "Splintwood3.so", "elf");
    // Version 1.0 would give NEEDS UPDATE if the LV2 row read this manifest.
    fixtures::writeFile(folder / "Splintwood3.lv2/Contents/Resources/moduleinfo.json", moduleInfo("\"1.0\""));
    (folder / "Splintwood3.clap").createDirectory();
    for (int format : { vst2, clap, lv2 })
    {
        const auto state = detect(format, folder.get());
        EXPECT_TRUE(state.present) << format;
        EXPECT_FALSE(state.needsUpdate) << format;
        EXPECT_EQ(state.stateText, "INSTALLED") << format;
    }

    // Read afresh each time: an item deleted meanwhile is reported gone.
    fixtures::writeFile(manifestIn(folder.get()), moduleInfo("\"3.3.0\""));
    EXPECT_EQ(detect(vst3, folder.get()).stateText, "v3.3.0 INSTALLED");
    (folder / "Splintwood3.vst3").deleteRecursively();
    EXPECT_EQ(detect(vst3, folder.get()).stateText, "NOT INSTALLED");
}

TEST(InstalledState, AnEmptyFolderPathIsNeverResolvedAgainstTheRoot)
{
    // Appending the item's name to an empty path could end up at the file system root, so an empty
    // folder has to count as not installed.
    EXPECT_FALSE(detect(vst3, juce::File()).present);
    EXPECT_EQ(detect(lv2, juce::File()).stateText, "NOT INSTALLED");
}
