/*
 * Checks how the plug-in folders are read at start-up from an XML settings file, and how single
 * settings are written back to it. The tests that need a settings file build a SettingsHome, a
 * temporary home with the settings folder in it, and put a file there or leave it absent. They
 * then call read() or writeSetting and compare the folders returned, the file's text, or snapshots
 * of the home taken before and after. The snapshots matter as much as the results, since many of
 * the rules are about what must not be written or created.
 */
#include "installer/SettingsFile.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

using fixtures::TempFolder;

namespace
{
// The colon belongs to the attribute's name as it stands in the file.
constexpr const char* noteAttribute = "Important_Note:";

// Members are initialised in the order they are declared, and the later ones use the earlier: home
// needs temp, folder needs home, file needs folder. Moving one above what it reads from would use
// it before it is built. Going out of scope runs the other way, so scopedHome ends before temp.
struct SettingsHome
{
    TempFolder temp;
    fixtures::ScopedHome scopedHome{ temp.get() };
    juce::File home = temp.get();
    juce::File folder = home.getChildFile("Music/Brannock");
    juce::File file = settings_file::settingsFileIn(folder);
    // Indexed by format: 0 is VST3, 1 is VST2, 2 is CLAP and 3 is LV2. The attributes in the file
    // stand in another order.
    std::array<juce::File, numFormats> defaults = formats::defaultFolders(home);

    SettingsHome()
    {
        // The folder has to exist first: without it a start writes no settings file.
        folder.createDirectory();
    }

    // Writes the text as it is, for content that need not be XML.
    void write(const std::string& content) const
    {
        fixtures::writeFile(file, content);
    }

    // A file as an older installer wrote it: the note and the given attributes.
    void writeAttributes(const std::vector<std::pair<juce::String, juce::String>>& attributes,
                         const juce::String& rootName = "Plugin_Manager_Settings") const
    {
        juce::XmlElement element(rootName);
        // Set before the others because a new attribute goes to the end, and the tests compare the
        // order of names.
        element.setAttribute(noteAttribute, settings_file::importantNote);
        for (const auto& [key, value] : attributes)
            element.setAttribute(juce::Identifier(key), value);
        settings_file::writeElement(element, file);
    }

    // Not a plain query: it can write the file and create folders, so take any "before" state
    // ahead of calling it.
    std::array<juce::File, numFormats> read() const
    {
        return settings_file::readAtStartup(file, defaults);
    }
};

// Keeps the order of the file, so a test can tell where an attribute was added as well as that it
// is there.
juce::StringArray attributeNames(const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add(element.getAttributeName(i));
    return names;
}
} // namespace

TEST(SettingsFile, FirstStartWritesTheNoteAndTheDefaultsAndCreatesNoFolder)
{
    SettingsHome s;
    const auto before = fixtures::snapshot(s.home);

    EXPECT_EQ(s.read(), s.defaults);

    const auto text = fixtures::readFile(s.file);
    // Searching backwards from position 0 can match only at the very start, so 0 means the text
    // begins with this declaration and its CR LF.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << text;
    const auto element = juce::XmlDocument::parse(s.file);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getTagName(), "Plugin_Manager_Settings");
    EXPECT_EQ(attributeNames(*element),
              juce::StringArray({ noteAttribute, "CLAP_Path", "VST3_Path", "VST2_Path", "LV2_Path" }));
    EXPECT_EQ(element->getStringAttribute(noteAttribute), settings_file::importantNote);
    EXPECT_EQ(element->getStringAttribute("CLAP_Path"), s.home.getChildFile(".clap").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("VST3_Path"), s.home.getChildFile(".vst3").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("VST2_Path"), s.home.getChildFile(".vst").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("LV2_Path"), s.home.getChildFile(".lv2").getFullPathName());

    auto after = fixtures::snapshot(s.home);
    // With the one expected entry taken out, a default folder such as .clap would show up as a
    // difference.
    after.erase("Music/Brannock/PluginManagerSettings.txt");
    EXPECT_EQ(after, before) << "only the file itself is new";
}

TEST(SettingsFile, WithoutTheSettingsFolderNothingIsWrittenOrCreated)
{
    SettingsHome s;
    s.folder.deleteRecursively();
    const auto before = fixtures::snapshot(s.home);

    EXPECT_EQ(s.read(), s.defaults);
    EXPECT_EQ(fixtures::snapshot(s.home), before);
}

TEST(SettingsFile, StoredFoldersAreUsedAndMissingOnesCreated)
{
    SettingsHome s;
    // Spaces and non-ASCII characters, another root name, an attribute of someone else's, and "~".
    const auto clap = s.home.getChildFile(juce::CharPointer_UTF8("my plug ins/Klänge \xe2\x99\xab/clap"));
    const auto vst2 = s.home.getChildFile("elsewhere/vst2");
    // LV2_Path names the home itself, a folder that already exists, while the other three have to
    // be created.
    s.writeAttributes({ { "CLAP_Path", clap.getFullPathName() },
                        { "VST3_Path", "~/vst three" },
                        { "Other_Maker_Key", "kept" },
                        { "VST2_Path", vst2.getFullPathName() },
                        { "LV2_Path", s.home.getFullPathName() } },
                      "Some_Other_Root");
    const auto textBefore = fixtures::readFile(s.file);

    const auto folders = s.read();

    // Index 0 is VST3, stored as "~/vst three", so the tilde has become the temporary home.
    EXPECT_EQ(folders[0], s.home.getChildFile("vst three"));
    EXPECT_EQ(folders[1], vst2);
    EXPECT_EQ(folders[2], clap);
    EXPECT_EQ(folders[3], s.home);
    for (const auto& folder : folders)
        EXPECT_TRUE(folder.isDirectory()) << folder.getFullPathName();
    EXPECT_EQ(fixtures::readFile(s.file), textBefore) << "a complete file is not rewritten";
    // The default must not be created when a stored folder takes its place.
    EXPECT_FALSE(s.home.getChildFile(".vst3").exists());
}

TEST(SettingsFile, MissingVst2PathIsAddedLastAndEverythingElseKept)
{
    SettingsHome s;
    const auto clap = s.home.getChildFile("c");
    s.writeAttributes({ { "CLAP_Path", clap.getFullPathName() },
                        { "VST3_Path", s.home.getChildFile("v3").getFullPathName() },
                        { "LV2_Path", s.home.getChildFile("l").getFullPathName() } });
    // Parsed before the read, which rewrites the file; later there would be nothing to compare
    // with.
    const auto original = juce::XmlDocument::parse(s.file);

    const auto folders = s.read();

    const auto repaired = juce::XmlDocument::parse(s.file);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(attributeNames(*repaired),
              juce::StringArray({ noteAttribute, "CLAP_Path", "VST3_Path", "LV2_Path", "VST2_Path" }));
    for (const auto& name : attributeNames(*original))
        EXPECT_EQ(repaired->getStringAttribute(name), original->getStringAttribute(name)) << name;
    EXPECT_EQ(repaired->getStringAttribute("VST2_Path"), s.defaults[1].getFullPathName());
    EXPECT_EQ(folders[1], s.defaults[1]);
    // Here the default is created as well as written to the file, unlike the default for a missing
    // VST3_Path in the next test.
    EXPECT_TRUE(s.defaults[1].isDirectory());
    EXPECT_EQ(folders[2], clap);
}

TEST(SettingsFile, UnusablePathsFallBackToTheDefaultWithoutCreatingOrRewriting)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::String>> attributes; // VST3 is the format under test
    };
    const std::vector<Case> cases{
        { "missing", {} },
        { "empty", { { "VST3_Path", "" } } },
        { "relative", { { "VST3_Path", "plugins/vst3" } } },
        { "dot", { { "VST3_Path", "." } } },
        { "leading space", { { "VST3_Path", " /tmp/x" } } },
        { "unknown user", { { "VST3_Path", "~no-such-user-bk/vst3" } } },
    };

    for (const auto& c : cases)
    {
        SettingsHome s;
        auto attributes = c.attributes;
        // A missing VST2_Path is added to the file at the read, which would change the text
        // compared below. With it present, the paths still missing, CLAP and LV2 among them, cause
        // no rewrite.
        attributes.push_back({ "VST2_Path", s.defaults[1].getFullPathName() });
        s.writeAttributes(attributes);
        const auto textBefore = fixtures::readFile(s.file);

        // Relative paths would land in the working directory: make it one we can watch.
        TempFolder workingDirectory;
        const auto previous = juce::File::getCurrentWorkingDirectory();
        workingDirectory.get().setAsCurrentWorkingDirectory();
        const auto folders = s.read();
        // Put back before the checks, so that neither the next case nor a later test runs in this
        // case's folder.
        previous.setAsCurrentWorkingDirectory();

        EXPECT_EQ(folders[0], s.defaults[0]) << c.name;
        EXPECT_FALSE(s.defaults[0].exists()) << c.name;
        EXPECT_EQ(fixtures::readFile(s.file), textBefore) << c.name;
        // The folder itself is the one entry; a relative path such as "plugins/vst3" created here
        // would add more.
        EXPECT_EQ(fixtures::snapshot(workingDirectory.get()).size(), 1u) << c.name;
    }
}

TEST(SettingsFile, FilesThatAreNotSettingsAreNeitherUsedNorTouched)
{
    std::string tenMegabytes = "<a>";
    while (tenMegabytes.size() < 10 * 1024 * 1024)
        tenMegabytes += "<b x=\"1234567890\">text</b>";
    // Unclosed at the end: a huge document that is not XML after all.

    std::string garbage;
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random random(7);
    for (int i = 0; i < 4096; ++i)
        garbage += (char) random.nextInt(256);

    // An empty file is not the same as none: a missing file is written with the defaults, an empty
    // one is left as it is.
    const std::vector<std::pair<const char*, std::string>> contents{
        { "empty", "" },
        { "binary garbage", garbage },
        { "plain text", "CLAP_Path=/tmp/clap\n" },
        { "unclosed XML", "<Plugin_Manager_Settings CLAP_Path=\"/tmp/x\"><" },
        { "10 MB unclosed", tenMegabytes },
    };

    for (const auto& [name, content] : contents)
    {
        SettingsHome s;
        s.write(content);
        const auto before = fixtures::snapshot(s.home);

        EXPECT_EQ(s.read(), s.defaults) << name;
        // Writing a setting has to refuse these files too; the snapshot below covers both the read
        // and this call.
        settings_file::writeSetting(s.file, "CLAP_Path", "/somewhere");

        EXPECT_EQ(fixtures::snapshot(s.home), before) << name;
    }
}

TEST(SettingsFile, AFileJustUnderTheSizeLimitIsRead)
{
    SettingsHome s;
    juce::XmlElement element("Plugin_Manager_Settings");
    element.setAttribute("VST2_Path", s.defaults[1].getFullPathName());
    element.setAttribute("CLAP_Path", s.home.getChildFile("big").getFullPathName());
    // 10 characters times 102,400 makes 1,024,000 bytes of padding, which brings the file close to
    // the limit.
    element.setAttribute("Padding", juce::String::repeatedString("0123456789", 100 * 1024));
    settings_file::writeElement(element, s.file);
    // If the limit is lowered below this size, the test stops here instead of failing on the
    // folder.
    ASSERT_LT(s.file.getSize(), (juce::int64) settings_file::maxFileBytes);

    EXPECT_EQ(s.read()[2], s.home.getChildFile("big"));
    EXPECT_TRUE(s.home.getChildFile("big").isDirectory());
}

TEST(SettingsFile, PathNamingAFileOrASettingsFileThatIsAFolder)
{
    SettingsHome s;
    const auto regularFile = s.home.getChildFile("not a folder");
    fixtures::writeFile(regularFile, "data");
    s.writeAttributes(
        { { "CLAP_Path", regularFile.getFullPathName() }, { "VST2_Path", s.defaults[1].getFullPathName() } });

    // A path to a regular file is returned as stored, not swapped for the default, and the file
    // keeps its data.
    EXPECT_EQ(s.read()[2], regularFile);
    EXPECT_EQ(fixtures::readFile(regularFile), "data");

    SettingsHome asFolder;
    // Puts a folder where the settings file should be: the defaults are used and the folder stays.
    asFolder.file.createDirectory();
    const auto before = fixtures::snapshot(asFolder.home);
    EXPECT_EQ(asFolder.read(), asFolder.defaults);
    EXPECT_EQ(fixtures::snapshot(asFolder.home), before);
}

// An existing attribute keeps its place and a new one goes last. VST2_Path stays absent, so adding
// it belongs to the start-up read and not to writeSetting.
TEST(SettingsFile, WriteSettingRewritesOneAttributeAndNeverCreatesTheFile)
{
    SettingsHome s;
    settings_file::writeSetting(s.file, "CLAP_Path", "/x");
    EXPECT_FALSE(s.file.exists());

    s.writeAttributes({ { "CLAP_Path", "/a" }, { "VST3_Path", "/b" } });
    settings_file::writeSetting(s.file, "CLAP_Path", "/changed");
    settings_file::writeSetting(s.file, "LV2_Path", "/new");

    const auto element = juce::XmlDocument::parse(s.file);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(attributeNames(*element), juce::StringArray({ noteAttribute, "CLAP_Path", "VST3_Path", "LV2_Path" }));
    EXPECT_EQ(element->getStringAttribute("CLAP_Path"), "/changed");
    EXPECT_EQ(element->getStringAttribute("LV2_Path"), "/new");
}

TEST(SettingsFile, FolderFromSetting)
{
    TempFolder temp;
    // Makes "~" stand for the temporary folder, so the results do not depend on who runs the test.
    fixtures::ScopedHome home(temp.get());
    const juce::File fallback("/fallback");

    EXPECT_EQ(settings_file::folderFromSetting("/opt/plug ins", fallback), juce::File("/opt/plug ins"));
    EXPECT_EQ(settings_file::folderFromSetting("~/.clap", fallback), temp.get().getChildFile(".clap"));
    EXPECT_EQ(settings_file::folderFromSetting("~", fallback), temp.get());
    for (const auto* unusable : { "", "relative", "./x", "../x", "~no-such-user-bk" })
        EXPECT_EQ(settings_file::folderFromSetting(unusable, fallback), fallback) << unusable;
}
