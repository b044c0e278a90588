/*
 * Checks how the state line of one format is derived from what lies in its folder: whether the
 * item is there, which version its manifest names and whether that calls for an update. The tests
 * build throwaway folders, put an item or a manifest into them and compare what the helper
 * `detect` gives back. That helper fixes the item names and the version offered, 3.3.0, so the
 * folder's content is what varies. Manifests that can't be used must still leave the bundle
 * present, as plain INSTALLED; those that could crash or hang a reader are read in a child
 * process.
 */
#include "installer/InstalledState.h"
#include "FileFixtures.h"
#include "installer/FormatTables.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::TempFolder;

namespace
{

installed_state::FormatState detect(int format, const juce::File& folder)
{
    return installed_state::detect(format, folder, fixtures::itemsNamedAfter("Splintwood3")[(size_t) format], "3.3.0");
}

// Only builds the path. The bundle counts as present once something is created here, because that
// also creates the folder Splintwood3.vst3 above it.
juce::File manifestIn(const juce::File& folder)
{
    return folder.getChildFile("Splintwood3.vst3/Contents/Resources/moduleinfo.json");
}

// For pieces of several characters, which the count-and-character constructor of std::string can't
// repeat.
std::string repeatedText(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The module information as the SDK writes it, trailing commas included.
std::string moduleInfo(const std::string& versionValue)
{
    // The value goes in as raw JSON, so a caller brings its own quotes and can also pass null, a
    // number or an object. The 9.9.9 inside Classes is a decoy: a reader that took it instead of
    // the outer Version would never ask for an update.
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
    // Parts compare as numbers: 3.10.0 is newer than 3.3.0 because 10 > 3, though as text it would
    // sort before it. A missing part counts as older, so 3.3 needs the update to 3.3.0. The suffix
    // of 4.0.0-Beta stays in the text shown. true takes the text form 1 and so counts as an old
    // version, while empty, null, object and array values give no version at all.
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
        // A new folder for each case, so no manifest of an earlier one can be read.
        TempFolder folder;
        fixtures::writeFile(manifestIn(folder.get()), moduleInfo(c.versionValue));

        const auto state = detect(formats::vst3, folder.get());
        EXPECT_TRUE(state.present) << c.versionValue;
        EXPECT_EQ(state.stateText, juce::String(c.text)) << c.versionValue;
        EXPECT_EQ(state.needsUpdate, c.needsUpdate) << c.versionValue;
    }
}

TEST(InstalledState, UnreadableManifestsLeaveTheBundleInstalledWithoutVersion)
{
    // Several entries carry 3.2.0, which would show as NEEDS UPDATE if it were picked up, so plain
    // INSTALLED proves it was not. The binary text gets its length spelled out because it begins
    // with a zero byte, where a plain C string would end. The very large one is a readable
    // manifest followed by 2 MiB of blanks, so its size alone rules it out.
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

        const auto state = detect(formats::vst3, folder.get());
        EXPECT_TRUE(state.present) << name;
        EXPECT_FALSE(state.needsUpdate) << name;
        EXPECT_EQ(state.stateText, "INSTALLED") << name;
    }

    // The bundle without any manifest, then one with a folder where the manifest file belongs.
    TempFolder missing;
    missing.get().getChildFile("Splintwood3.vst3/Contents").createDirectory();
    EXPECT_EQ(detect(formats::vst3, missing.get()).stateText, "INSTALLED");

    TempFolder asFolder;
    manifestIn(asFolder.get()).createDirectory();
    EXPECT_EQ(detect(formats::vst3, asFolder.get()).stateText, "INSTALLED");
}

TEST(InstalledState, PresenceOfEachFormat)
{
    TempFolder folder;
    for (int format : { formats::vst3, formats::vst2, formats::clap, formats::lv2 })
        EXPECT_EQ(detect(format, folder.get()).stateText, "NOT INSTALLED") << format;
    // A folder that doesn't exist gives the same answer as an empty one.
    EXPECT_EQ(detect(formats::vst3, folder / "missing folder").stateText, "NOT INSTALLED");

    // Only the VST3 row ever reads a version; presence does not look at the kind of item.
    fixtures::writeFile(folder / "Splintwood3.so", "elf");
    // An LV2 item with a manifest at the VST3 place inside it: if this row read versions, 1.0
    // would ask for an update.
    fixtures::writeFile(folder / "Splintwood3.lv2/Contents/Resources/moduleinfo.json", moduleInfo("\"1.0\""));
    (folder / "Splintwood3.clap").createDirectory();
    // VST3 is left out because its bundle isn't in the folder until further down.
    for (int format : { formats::vst2, formats::clap, formats::lv2 })
    {
        const auto state = detect(format, folder.get());
        EXPECT_TRUE(state.present) << format;
        EXPECT_FALSE(state.needsUpdate) << format;
        EXPECT_EQ(state.stateText, "INSTALLED") << format;
    }

    // Read afresh each time: an item deleted meanwhile is reported gone.
    fixtures::writeFile(manifestIn(folder.get()), moduleInfo("\"3.3.0\""));
    EXPECT_EQ(detect(formats::vst3, folder.get()).stateText, "v3.3.0 INSTALLED");
    (folder / "Splintwood3.vst3").deleteRecursively();
    EXPECT_EQ(detect(formats::vst3, folder.get()).stateText, "NOT INSTALLED");
}

TEST(InstalledState, AnEmptyFolderPathIsNeverResolvedAgainstTheRoot)
{
    // Appending an item name to an empty path would give a path directly below the root, so an
    // unset folder has to be caught before the item is looked for.
    EXPECT_FALSE(detect(formats::vst3, juce::File()).present);
    EXPECT_EQ(detect(formats::lv2, juce::File()).stateText, "NOT INSTALLED");
}

// Read in a child process: a manifest nested 100,000 deep crashed the framework's reader at every paint, and a
// FIFO or a link to /dev/zero would hang it.
TEST(InstalledState, HostileManifestsLeaveTheBundleInstalledWithoutVersion)
{
    const auto nested = [](int levels, const std::string& innermost)
    { return std::string((size_t) levels, '[') + innermost + std::string((size_t) levels, ']'); };
    // Well-formed JSON with the version in front, so a reader that merely stopped early would
    // still report 3.2.0.
    std::string manyMembers = "{ \"Version\": \"3.2.0\"";
    for (int i = 0; i < 100000; ++i)
        manyMembers += ", \"k" + std::to_string(i) + "\": 0";
    manyMembers += " }";

    struct Case
    {
        const char* name;
        // A function rather than a text, since a FIFO or a link has to be created and can't be
        // written as content.
        std::function<void(const juce::File& manifest)> make;
    };
    // The inner lambda holds its own copy of the text, because it runs after this call has
    // returned and the parameter is gone.
    const auto content = [](std::string text)
    { return [text](const juce::File& manifest) { fixtures::writeFile(manifest, text); }; };
    const auto linkTo = [](const char* target)
    {
        return [target](const juce::File& manifest)
        {
            // symlink creates no folders, so the Resources folder must exist first; the same goes
            // for mkfifo below.
            manifest.getParentDirectory().createDirectory();
            ASSERT_EQ(symlink(target, manifest.getFullPathName().toRawUTF8()), 0);
        };
    };
    // The limit counts the outer object too: maxManifestNesting arrays inside it make one level
    // too many. In the broken UTF-8 case, \xc3 opens a two-byte character but \x28 can't continue
    // it. Where a version is given it is 3.2.0, so using it would show up as NEEDS UPDATE.
    const std::vector<Case> cases{
        { "100,000 nested arrays", content(std::string(100000, '[')) },
        { "nested one past the limit",
          content("{ \"Version\": \"3.2.0\", \"Classes\": " + nested(installed_state::maxManifestNesting, "") + " }") },
        { "deep objects", content("{ \"Version\": \"3.2.0\", \"a\": " + repeatedText("{\"a\": ", 70000) + "0" +
                                  std::string(70000, '}') + " }") },
        { "100,000 members", content(manyMembers) },
        { "broken UTF-8", content("{ \"Version\": \"3.2.0\xc3\x28\" }") },
        { "FIFO",
          [](const juce::File& manifest)
          {
              manifest.getParentDirectory().createDirectory();
              // Opening a FIFO for plain reading blocks until somebody opens it for writing, and
              // here nobody does.
              ASSERT_EQ(mkfifo(manifest.getFullPathName().toRawUTF8(), 0644), 0);
          } },
        { "link to /dev/zero", linkTo("/dev/zero") },
    };

    for (const auto& c : cases)
    {
        TempFolder folder;
        c.make(manifestIn(folder.get()));

        const auto child =
            fixtures::runInChild([&] { return detect(formats::vst3, folder.get()).stateText.toStdString(); });
        // Checked apart from the answer, so a child that crashed is told from one that gave a
        // wrong text, and the remaining cases still run.
        EXPECT_TRUE(child.finished) << c.name << ": ended by signal " << child.signal;
        EXPECT_EQ(child.answer, "INSTALLED") << c.name;
    }
}

TEST(InstalledState, ManifestsWithinTheLimitsAreRead)
{
    // The counterpart of the case one past the limit: maxManifestNesting - 1 arrays plus the outer
    // object make exactly the limit. In the second manifest, 1000 brackets that are never closed
    // stand inside a string, followed by an escaped quote that must not end it and by a
    // single-quoted string with more brackets.
    const std::vector<std::pair<const char*, std::string>> manifests{
        { "nested to the limit",
          "{ \"Version\": \"3.2.0\", \"Classes\": " + std::string(installed_state::maxManifestNesting - 1, '[') +
              std::string(installed_state::maxManifestNesting - 1, ']') + " }" },
        { "brackets inside strings do not count",
          "{ \"Name\": \"" + std::string(1000, '[') + "\\\"[{\", \"x\": '[[{', \"Version\": \"3.2.0\" }" },
    };
    for (const auto& [name, content] : manifests)
    {
        TempFolder folder;
        fixtures::writeFile(manifestIn(folder.get()), content);
        // This text proves the version was really read, since a manifest turned down would show
        // plain INSTALLED.
        EXPECT_EQ(detect(formats::vst3, folder.get()).stateText, "v3.2.0 NEEDS UPDATE") << name;
    }
}
