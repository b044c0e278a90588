/*
 * Checks how the settings file is read at start-up, repaired, changed and cleaned up, working on
 * real files below a temporary home. A test usually puts a file in place, runs the start-up read
 * or a single-setting write, and then compares the returned folders, the stored XML and a snapshot
 * of the disk taken beforehand. The snapshots matter as much as the results, since many cases
 * assert that nothing was created or rewritten. The home and the working directory are state of
 * the process, so both are replaced only for a limited scope. Input that could crash or block the
 * reader is read in a child process.
 */
#include "installer/SettingsFile.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixtures::namesIn;
using fixtures::TempFolder;

namespace
{
// The colon belongs to the name. The tests that list a document's attributes expect exactly this
// spelling in first place.
constexpr const char* noteAttribute = "Important_Note:";

// A temporary home with a settings folder and, at first, no settings file. The members initialise
// each other in the order they are declared: `temp` must come first, and `file` needs `folder`,
// which needs `home`. Reordering them would read members that are not yet built.
struct SettingsHome
{
    // Destroyed last, after `scopedHome`, because members go in reverse order; the replaced home
    // therefore never outlives the folder it names.
    TempFolder temp;
    fixtures::ScopedHome scopedHome{ temp.get() };
    juce::File home = temp.get();
    juce::File folder = home.getChildFile("Music/Brannock");
    juce::File file = settings_file::settingsFileIn(folder);
    std::array<juce::File, numFormats> defaults = formats::defaultFolders(home);

    // Makes only the folder, so a read() straight after construction is a first start. The test
    // for a missing folder deletes it again.
    SettingsHome()
    {
        folder.createDirectory();
    }

    // Stores the bytes as they are, for content that is no valid XML or whose exact text matters.
    void write(const std::string& content) const
    {
        fixtures::writeFile(file, content);
    }

    // A file as an older installer wrote it: the note and the given attributes.
    void writeAttributes(const std::vector<std::pair<juce::String, juce::String>>& attributes,
                         const juce::String& rootName = "Plugin_Manager_Settings") const
    {
        juce::XmlElement element(rootName);
        // Set before the loop because attributes keep the order in which they are added, and the
        // tests compare that order.
        element.setAttribute(noteAttribute, settings_file::importantNote);
        for (const auto& [key, value] : attributes)
            element.setAttribute(juce::Identifier(key), value);
        settings_file::writeElement(element, file);
    }

    // Runs the start-up step and returns one folder per format, indexed by the formats constants.
    // It can also write the settings file and create folders, so a "before" state has to be
    // captured ahead of this call.
    std::array<juce::File, numFormats> read() const
    {
        return settings_file::readAtStartup(file, defaults);
    }
};

// Returns the names in document order, so comparing the list also checks where an attribute was
// inserted.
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
    // rfind with position 0 can match only at the very start, so 0 means "begins with" and a
    // declaration further on gives npos.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << text;
    const auto element = juce::XmlDocument::parse(s.file);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getTagName(), "Plugin_Manager_Settings");
    // The file lists CLAP first, while the folder array starts with VST3; the two orders are
    // independent.
    EXPECT_EQ(attributeNames(*element),
              juce::StringArray({ noteAttribute, "CLAP_Path", "VST3_Path", "VST2_Path", "LV2_Path" }));
    EXPECT_EQ(element->getStringAttribute(noteAttribute), settings_file::importantNote);
    EXPECT_EQ(element->getStringAttribute("CLAP_Path"), s.home.getChildFile(".clap").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("VST3_Path"), s.home.getChildFile(".vst3").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("VST2_Path"), s.home.getChildFile(".vst").getFullPathName());
    EXPECT_EQ(element->getStringAttribute("LV2_Path"), s.home.getChildFile(".lv2").getFullPathName());

    auto after = fixtures::snapshot(s.home);
    // With the one expected newcomer taken out, the snapshots must be equal, which also proves
    // that none of the default plug-in folders was created.
    after.erase("Music/Brannock/PluginManagerSettings.txt");
    EXPECT_EQ(after, before) << "only the file itself is new";
}

TEST(SettingsFile, WithoutTheSettingsFolderNothingIsWrittenOrCreated)
{
    SettingsHome s;
    // Only the innermost folder goes; "Music" stays, so the equal snapshots show that the read
    // does not rebuild the missing level.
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
    // All four paths are present, so there is nothing to repair. LV2_Path names the home itself, a
    // folder that already exists and has to be accepted as it is.
    s.writeAttributes({ { "CLAP_Path", clap.getFullPathName() },
                        { "VST3_Path", "~/vst three" },
                        { "Other_Maker_Key", "kept" },
                        { "VST2_Path", vst2.getFullPathName() },
                        { "LV2_Path", s.home.getFullPathName() } },
                      "Some_Other_Root");
    const auto textBefore = fixtures::readFile(s.file);

    const auto folders = s.read();

    EXPECT_EQ(folders[formats::vst3], s.home.getChildFile("vst three"));
    EXPECT_EQ(folders[formats::vst2], vst2);
    EXPECT_EQ(folders[formats::clap], clap);
    EXPECT_EQ(folders[formats::lv2], s.home);
    for (const auto& folder : folders)
        EXPECT_TRUE(folder.isDirectory()) << folder.getFullPathName();
    EXPECT_EQ(fixtures::readFile(s.file), textBefore) << "a complete file is not rewritten";
    // A format with a usable stored path must not get its default folder created as well.
    EXPECT_FALSE(s.home.getChildFile(".vst3").exists());
}

TEST(SettingsFile, MissingVst2PathIsAddedLastAndEverythingElseKept)
{
    SettingsHome s;
    const auto clap = s.home.getChildFile("c");
    s.writeAttributes({ { "CLAP_Path", clap.getFullPathName() },
                        { "VST3_Path", s.home.getChildFile("v3").getFullPathName() },
                        { "LV2_Path", s.home.getChildFile("l").getFullPathName() } });
    // Parsed before read(), which rewrites the file; afterwards the original attributes could no
    // longer be compared.
    const auto original = juce::XmlDocument::parse(s.file);

    const auto folders = s.read();

    const auto repaired = juce::XmlDocument::parse(s.file);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(attributeNames(*repaired),
              juce::StringArray({ noteAttribute, "CLAP_Path", "VST3_Path", "LV2_Path", "VST2_Path" }));
    // Walks the names of the original only, so the added VST2_Path is left to the separate check
    // below.
    for (const auto& name : attributeNames(*original))
        EXPECT_EQ(repaired->getStringAttribute(name), original->getStringAttribute(name)) << name;
    EXPECT_EQ(repaired->getStringAttribute("VST2_Path"), s.defaults[formats::vst2].getFullPathName());
    EXPECT_EQ(folders[formats::vst2], s.defaults[formats::vst2]);
    // The default that the repair stores is also created, unlike the default used in place of an
    // unusable path in the next test.
    EXPECT_TRUE(s.defaults[formats::vst2].isDirectory());
    EXPECT_EQ(folders[formats::clap], clap);
}

// Every case leaves VST3 without a usable absolute folder. The default is then returned but not
// created, and the bad value stays in the file for the user to see.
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
        // A missing VST2_Path makes read() rewrite the file, as the test above shows, which would
        // spoil the comparison with `textBefore`. CLAP_Path and LV2_Path can be absent without
        // causing a rewrite.
        attributes.push_back({ "VST2_Path", s.defaults[formats::vst2].getFullPathName() });
        s.writeAttributes(attributes);
        const auto textBefore = fixtures::readFile(s.file);

        // Relative paths would land in the working directory: make it one we can watch.
        TempFolder workingDirectory;
        const auto previous = juce::File::getCurrentWorkingDirectory();
        workingDirectory.get().setAsCurrentWorkingDirectory();
        const auto folders = s.read();
        // Restored before the checks and before `workingDirectory` leaves scope, so the process is
        // not left in a folder that belongs to this one case.
        previous.setAsCurrentWorkingDirectory();

        EXPECT_EQ(folders[formats::vst3], s.defaults[formats::vst3]) << c.name;
        EXPECT_FALSE(s.defaults[formats::vst3].exists()) << c.name;
        EXPECT_EQ(fixtures::readFile(s.file), textBefore) << c.name;
        // An empty folder's snapshot has one entry; a relative path such as "plugins/vst3" created
        // here would raise the count.
        EXPECT_EQ(fixtures::snapshot(workingDirectory.get()).size(), 1u) << c.name;
    }
}

TEST(SettingsFile, FilesThatAreNotSettingsAreNeitherUsedNorTouched)
{
    std::string garbage;
    // The fixed seed gives the same 4096 bytes on every run, so a failure can be repeated.
    juce::Random random(7);
    for (int i = 0; i < 4096; ++i)
        garbage += (char) random.nextInt(256);

    const std::vector<std::pair<const char*, std::string>> contents{
        { "empty", "" },
        { "binary garbage", garbage },
        { "plain text", "CLAP_Path=/tmp/clap\n" },
        { "unclosed XML", "<Plugin_Manager_Settings CLAP_Path=\"/tmp/x\"><" },
    };

    for (const auto& [name, content] : contents)
    {
        SettingsHome s;
        s.write(content);
        const auto before = fixtures::snapshot(s.home);

        EXPECT_EQ(s.read(), s.defaults) << name;
        // A single-setting write must refuse the file too; otherwise it would replace content it
        // could not read with a new document.
        settings_file::writeSetting(s.file, "CLAP_Path", "/somewhere");

        EXPECT_EQ(fixtures::snapshot(s.home), before) << name;
    }
}

TEST(SettingsFile, PathNamingAFileOrASettingsFileThatIsAFolder)
{
    SettingsHome s;
    const auto regularFile = s.home.getChildFile("not a folder");
    fixtures::writeFile(regularFile, "data");
    s.writeAttributes({ { "CLAP_Path", regularFile.getFullPathName() },
                        { "VST2_Path", s.defaults[formats::vst2].getFullPathName() } });

    // The stored path is returned although a file occupies it and no folder can be made there; it
    // does not fall back to the default, and the file keeps its data.
    EXPECT_EQ(s.read()[formats::clap], regularFile);
    EXPECT_EQ(fixtures::readFile(regularFile), "data");

    SettingsHome asFolder;
    // Puts a folder where the settings file belongs. The read has to treat that as unusable and
    // leave the folder in place.
    asFolder.file.createDirectory();
    const auto before = fixtures::snapshot(asFolder.home);
    EXPECT_EQ(asFolder.read(), asFolder.defaults);
    EXPECT_EQ(fixtures::snapshot(asFolder.home), before);
}

TEST(SettingsFile, WriteSettingRewritesOneAttributeAndNeverCreatesTheFile)
{
    SettingsHome s;
    // Without a file the call has no effect; creating one is left to the start-up read.
    settings_file::writeSetting(s.file, "CLAP_Path", "/x");
    EXPECT_FALSE(s.file.exists());

    s.writeAttributes({ { "CLAP_Path", "/a" }, { "VST3_Path", "/b" } });
    settings_file::writeSetting(s.file, "CLAP_Path", "/changed");
    // LV2_Path is not in the file yet, so it is appended last, whereas the changed CLAP_Path keeps
    // its position.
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
    fixtures::ScopedHome home(temp.get());
    // A path no valid input here resolves to, so getting it back can only mean that the value was
    // refused.
    const juce::File fallback("/fallback");

    EXPECT_EQ(settings_file::folderFromSetting("/opt/plug ins", fallback), juce::File("/opt/plug ins"));
    EXPECT_EQ(settings_file::folderFromSetting("~/.clap", fallback), temp.get().getChildFile(".clap"));
    EXPECT_EQ(settings_file::folderFromSetting("~", fallback), temp.get());
    for (const auto* unusable : { "", "relative", "./x", "../x", "~no-such-user-bk" })
        EXPECT_EQ(settings_file::folderFromSetting(unusable, fallback), fallback) << unusable;
}

namespace
{
// A settings document that would be used, and repaired (it lacks "VST2_Path"), if it were read: the
// CLAP folder is stored, with `inner` inside the root element.
std::string settingsWith(const juce::File& clap, const std::string& inner, const std::string& prolog = {})
{
    // Nothing is escaped, so `inner` can carry markup, broken UTF-8 or a NUL. The folder's path
    // goes in raw as well and must not contain characters that are special in XML.
    return prolog + "<Plugin_Manager_Settings CLAP_Path=\"" + clap.getFullPathName().toStdString() + "\">" + inner +
           "</Plugin_Manager_Settings>";
}

// Opens all elements before closing them: 2 gives "<a><a></a></a>". Inside a root element the
// depth is therefore `levels` + 1.
std::string nestedElements(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

// One element with `count` attributes: 2 gives <a k0="" k1=""/>. The number keeps the names
// distinct, since XML forbids repeating an attribute within an element.
std::string manyAttributes(int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " k" + std::to_string(i) + "=\"\"";
    return text + "/>";
}

// A settings document of exactly `size` bytes, brought there with a comment: valid, and within every limit
// but perhaps the size.
std::string settingsOfSize(const juce::File& clap, std::size_t size)
{
    // Measured with an empty comment in it, so only the filling is missing: if this has 100 bytes,
    // a size of 1000 needs 900 times 'x'. `size` must not be smaller than this, because the
    // unsigned subtraction would wrap.
    const auto bare = settingsWith(clap, "<!---->");
    return settingsWith(clap, "<!--" + std::string(size - bare.size(), 'x') + "-->");
}

// Adds whole pieces until the minimum is reached, so the result can be longer than asked. "<a>"
// has 3 bytes, so a minimum of 3 * n gives exactly n of them. `piece` must not be empty, or the
// loop would not end.
std::string repeated(const std::string& piece, std::size_t minimumSize)
{
    std::string text;
    while (text.size() < minimumSize)
        text += piece;
    return text;
}
} // namespace

// Each case is read in a child process: before these limits a deep file crashed the reader, a FIFO hung it
// and a link to /dev/zero or an external DTD ate memory until it aborted.
TEST(SettingsFile, HostileFilesAreUnusableAndLeftAlone)
{
    struct Case
    {
        const char* name;
        // Creates the object to be read at `file`; `clap` is the folder a document should store,
        // so that using the document would show in the result.
        std::function<void(const juce::File& file, const juce::File& clap)> make;
    };
    // Turns a function that builds text into one that writes it to the file. `text` is captured by
    // value because the returned function outlives this call.
    const auto content = [](std::function<std::string(const juce::File& clap)> text)
    { return [text](const juce::File& file, const juce::File& clap) { fixtures::writeFile(file, text(clap)); }; };
    const auto linkTo = [](const char* target)
    {
        // ASSERT_EQ needs a function returning void and leaves only this lambda when it fails, not
        // the whole test.
        return [target](const juce::File& file, const juce::File&)
        { ASSERT_EQ(symlink(target, file.getFullPathName().toRawUTF8()), 0); };
    };

    // The limits are passed by exactly one. The root is a level of its own, so maxNesting elements
    // inside it are maxNesting + 1 deep; three names plus maxNames - 2 attributes make maxNames +
    // 1.
    const std::vector<Case> cases{
        { "35,000 nested elements", content([](auto& c) { return settingsWith(c, nestedElements(35000)); }) },
        { "one level past the nesting limit",
          content([](auto& c) { return settingsWith(c, nestedElements(settings_file::maxNesting)); }) },
        { "self-closing innermost element past the limit",
          content([](auto& c) { return settingsWith(c, repeated("<a>", 3 * settings_file::maxNesting) + "<b/>"); }) },
        // The root element, its CLAP_Path and the element <a> are three names.
        { "one element or attribute past the limit",
          content([](auto& c) { return settingsWith(c, manyAttributes(settings_file::maxNames - 2)); }) },
        { "one byte past the size limit",
          content([](auto& c) { return settingsOfSize(c, settings_file::maxFileBytes + 1); }) },
        { "DOCTYPE naming /dev/zero",
          content(
              [](auto& c)
              {
                  // Only the external DTD could define "&e;", so a reader that tries to resolve it
                  // would have to open /dev/zero, which has no end.
                  return "<!DOCTYPE x SYSTEM \"/dev/zero\"><Plugin_Manager_Settings CLAP_Path=\"" +
                         c.getFullPathName().toStdString() + "&e;\"/>";
              }) },
        { "DOCTYPE with a public identifier",
          content([](auto& c) { return settingsWith(c, "", "<!DOCTYPE x PUBLIC \"-//x\" \"/dev/zero\">"); }) },
        { "entity declared in the DOCTYPE",
          content(
              [](auto& c)
              {
                  // Here the entity is defined in the document itself. Expanding it would append
                  // "/x" to the stored path and yield a usable folder, so the expected defaults
                  // show that the document was refused.
                  return "<!DOCTYPE x [<!ENTITY e \"/x\">]><Plugin_Manager_Settings CLAP_Path=\"" +
                         c.getFullPathName().toStdString() + "&e;\"/>";
              }) },
        { "parameter entity naming /dev/zero",
          content([](auto& c)
                  { return settingsWith(c, "", "<!doctype x [<!entity % p system \"/dev/zero\"> %p;]>"); }) },
        { "broken UTF-8", content([](auto& c) { return settingsWith(c, "\xc3\x28\xff"); }) },
        { "NUL inside", content([](auto& c) { return settingsWith(c, std::string("x\0y", 3)); }) },
        { "FIFO", [](const juce::File& file, const juce::File&)
          { ASSERT_EQ(mkfifo(file.getFullPathName().toRawUTF8(), 0644), 0); } },
        { "link to /dev/zero", linkTo("/dev/zero") },
        { "link to /dev/null", linkTo("/dev/null") },
        { "dangling link", linkTo("/nonexistent-bk-target") },
    };

    for (const auto& c : cases)
    {
        SettingsHome s;
        const auto clap = s.home.getChildFile("stored-clap");
        c.make(s.file, clap);
        // Taken after the hostile object is in place, so it is part of what must stay unchanged.
        const auto before = fixtures::snapshot(s.home);

        const auto child = fixtures::runInChild(
            [&]
            {
                // The comparison is made in the child and returned as text, because its memory is
                // separate from the parent's. The disk is shared, so the parent's snapshot below
                // sees whatever the child wrote.
                const auto folders = s.read();
                settings_file::writeSetting(s.file, "CLAP_Path", "/somewhere");
                return std::string(folders == s.defaults ? "defaults" : "stored folders");
            });

        EXPECT_TRUE(child.finished) << c.name << ": ended by signal " << child.signal;
        EXPECT_EQ(child.answer, "defaults") << c.name;
        EXPECT_EQ(fixtures::snapshot(s.home), before) << c.name << ": the file is neither rewritten nor touched";
    }
}

TEST(SettingsFile, DocumentsWithinTheLimitsAreUsed)
{
    // Counterparts of the cases above, each just inside a limit: the root plus maxNesting - 1
    // elements is maxNesting deep, and three names plus maxNames - 4 attributes leave room for the
    // one that the repair adds.
    const std::vector<std::pair<const char*, std::function<std::string(const juce::File&)>>> cases{
        { "nested to the limit",
          [](auto& c) { return settingsWith(c, nestedElements(settings_file::maxNesting - 1)); } },
        // At the limit once the repair has added VST2_Path.
        { "elements and attributes to the limit",
          [](auto& c) { return settingsWith(c, manyAttributes(settings_file::maxNames - 4)); } },
        { "as large as the limit", [](auto& c) { return settingsOfSize(c, settings_file::maxFileBytes); } },
        { "comments, CDATA and quoted brackets",
          [](auto& c)
          {
              // Brackets in a comment, a quoted value or CDATA must not count as elements. XML
              // itself does not allow a bare "<" in an attribute value, yet this case expects it
              // to be read.
              return "<?xml version=\"1.0\"?><!-- <a><a><a> --><Plugin_Manager_Settings Other=\"<<<>\" CLAP_Path=\"" +
                     c.getFullPathName().toStdString() + "\"><![CDATA[<a><a>]]></Plugin_Manager_Settings>";
          } },
        { "a DOCTYPE without entities",
          [](auto& c) { return settingsWith(c, "", "<!DOCTYPE Plugin_Manager_Settings>"); } },
        { "UTF-8 byte-order mark", [](auto& c) { return "\xef\xbb\xbf" + settingsWith(c, ""); } },
    };

    for (const auto& [name, text] : cases)
    {
        SettingsHome s;
        const auto clap = s.home.getChildFile("stored-clap");
        s.write(text(clap));

        EXPECT_EQ(s.read()[formats::clap], clap) << name;
        EXPECT_TRUE(clap.isDirectory()) << name;
        // Read with the module's own parser, so a repair that wrote a document which the next
        // start would refuse is noticed here.
        const auto repaired = settings_file::parse(s.file);
        ASSERT_NE(repaired, nullptr) << name;
        EXPECT_EQ(repaired->getStringAttribute("VST2_Path"), s.defaults[formats::vst2].getFullPathName()) << name;
    }
}

TEST(SettingsFile, DotDotAfterTheHomeOrTheRootResolvesAsAShellWould)
{
    TempFolder temp;
    // One level below `temp`, so that "~/.." still ends inside the temporary folder.
    const auto home = temp / "home";
    home.createDirectory();
    fixtures::ScopedHome scopedHome(home);
    const juce::File fallback("/fallback");
    // Looked up instead of written as a literal, because the location of root's home depends on
    // the system.
    const auto rootHome = formats::homeOfUser("root");

    // Each ".." removes one level and at the root does nothing: "/tmp/../../clapdir" goes from
    // /tmp to /, stays at / and ends as /clapdir. The folders a and b do not exist, so
    // "~/a/b/../../.." has to be resolved from the text alone.
    const std::vector<std::pair<juce::String, juce::File>> resolved{
        { "~/../shared/vst3", temp / "shared/vst3" },
        { "/../opt-vst", juce::File("/opt-vst") },
        { "/tmp/../../clapdir", juce::File("/clapdir") },
        { "/..", juce::File("/") },
        { "~/a/b/../../..", temp.get() },
        { "//a///b/./c/", juce::File("/a/b/c") },
        { "~root/../x", rootHome.getParentDirectory().getChildFile("x") },
        { "~root", rootHome },
    };
    // Full path names are compared as text, so a leftover "..", "." or doubled slash would show.
    for (const auto& [value, expected] : resolved)
        EXPECT_EQ(settings_file::folderFromSetting(value, fallback).getFullPathName(), expected.getFullPathName())
            << value;

    // Without a leading "/" or "~" a value is relative, whatever follows: the "~" in "./~/x" is an
    // ordinary name, and the space in " /x" makes that path relative too.
    for (const auto* unusable : { "../x", "a/../../b", "./~/x", "~no-such-user-bk/../x", " /x" })
        EXPECT_EQ(settings_file::folderFromSetting(unusable, fallback), fallback) << unusable;
}

TEST(SettingsFile, StoredPathsWithDotDotNeverLandInTheWorkingDirectory)
{
    TempFolder temp;
    const auto home = temp / "home";
    fixtures::ScopedHome scopedHome(home);
    const auto file = settings_file::settingsFileIn(home.getChildFile("Music/Brannock"));
    // With `temp` at /tmp/t, VST2_Path reads /tmp/t/home/../../t/vst2: two levels up from home is
    // /tmp, which gives /tmp/t/vst2. The LV2 value names an unknown user, so its ".." must not be
    // resolved against anything.
    fixtures::writeFile(file, "<Plugin_Manager_Settings VST3_Path=\"~/../shared/vst3\" VST2_Path=\"" +
                                  home.getFullPathName().toStdString() + "/../../" +
                                  temp.get().getFileName().toStdString() +
                                  "/vst2\" CLAP_Path=\"~/x/../../clap\" LV2_Path=\"~no-such-user-bk/../lv2\"/>");
    const auto defaults = formats::defaultFolders(home);

    TempFolder workingDirectory;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.get().setAsCurrentWorkingDirectory();
    const auto folders = settings_file::readAtStartup(file, defaults);
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ(folders[formats::vst3], temp / "shared/vst3");
    EXPECT_EQ(folders[formats::vst2], temp / "vst2");
    EXPECT_EQ(folders[formats::clap], temp / "clap");
    EXPECT_EQ(folders[formats::lv2], defaults[formats::lv2]);
    // Indexes 0 to 2 are VST3, VST2 and CLAP, the formats with a usable stored path. LV2 at index
    // 3 fell back to its default and is left out.
    for (int format = 0; format < 3; ++format)
        EXPECT_TRUE(folders[(size_t) format].isDirectory()) << format;
    EXPECT_EQ(fixtures::snapshot(workingDirectory.get()).size(), 1u) << "nothing below the working directory";
}

TEST(SettingsFile, AReportedFolderReplacesThatFormatsFolderOnly)
{
    // In array order: VST3, VST2, CLAP, LV2. The indexes in the cases below depend on it.
    const std::array<juce::File, numFormats> start{ juce::File("/a/vst3"), juce::File("/a/vst"), juce::File("/a/clap"),
                                                    juce::File("/a/lv2") };
    struct Case
    {
        const char* key;
        int changedFormat; // -1: none
    };
    // Keys match exactly, including case: "clap_path", the note's name and an empty key leave all
    // four folders as they were.
    for (const auto& c :
         { Case{ "VST3_Path", 0 }, Case{ "VST2_Path", 1 }, Case{ "CLAP_Path", 2 }, Case{ "LV2_Path", 3 },
           Case{ "clap_path", -1 }, Case{ "Important_Note:", -1 }, Case{ "", -1 } })
    {
        auto folders = start;
        settings_file::applyFolderSetting(folders, c.key, "/new/place");
        // Looks at every format, so a key that also changed a second folder would fail.
        for (int format = 0; format < numFormats; ++format)
            EXPECT_EQ(folders[(size_t) format],
                      format == c.changedFormat ? juce::File("/new/place") : start[(size_t) format])
                << c.key << " format " << format;
    }

    // A value that names no absolute folder gives the format its default, as a stored one does at start-up.
    for (const char* value : { "", "relative/place" })
    {
        auto folders = start;
        settings_file::applyFolderSetting(folders, "CLAP_Path", value);
        EXPECT_EQ(folders[2], formats::defaultFolders(formats::userHome())[2]) << "'" << value << "'";
        EXPECT_EQ(folders[0], start[0]) << "'" << value << "'";
    }
}

namespace
{
// Returns the id of a process that has already ended, to stand for a writer that was killed.
pid_t deadProcess()
{
    const pid_t child = fork();
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    if (child == 0)
        _exit(0);
    // Until it is waited for, an ended child remains as a zombie and its id still counts as
    // existing.
    waitpid(child, nullptr, 0);
    return child;
}
} // namespace

// Dotfile managers keep the settings file as a relative link into their own folder: a change goes into the
// link's target, with the target's permissions, and the link stays as it was.
TEST(SettingsFile, ASettingsFileKeptAsALinkStaysALink)
{
    SettingsHome s;
    const auto dotfiles = s.home.getChildFile("dotfiles/brannock");
    const auto target = dotfiles.getChildFile("settings.txt");
    // Mode 0600 differs from the usual 0644, so a replacement file that did not take over the
    // permissions is caught below.
    fixtures::writeFile(target, "<Plugin_Manager_Settings CLAP_Path=\"/old\" VST3_Path=\"/v\" LV2_Path=\"/l\"/>", 0600);
    // Relative to the folder that holds the link: two levels up from Music/Brannock is the home.
    // Resolved against the working directory it would miss the target.
    const std::string linkText = "../../dotfiles/brannock/settings.txt";
    ASSERT_EQ(symlink(linkText.c_str(), s.file.getFullPathName().toRawUTF8()), 0);

    s.read(); // adds the missing VST2_Path through the link
    settings_file::writeSetting(s.file, "CLAP_Path", "/chosen/clap");

    ASSERT_TRUE(s.file.isSymbolicLink());
    // readlink adds no terminating NUL; the zeroed array and the length reduced by one provide it.
    char stored[256] = {};
    ASSERT_GT(readlink(s.file.getFullPathName().toRawUTF8(), stored, sizeof(stored) - 1), 0);
    EXPECT_EQ(std::string(stored), linkText);
    const auto element = juce::XmlDocument::parse(target);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getStringAttribute("CLAP_Path"), "/chosen/clap");
    EXPECT_EQ(element->getStringAttribute("VST2_Path"), s.defaults[formats::vst2].getFullPathName());
    EXPECT_EQ(fixtures::modeOf(target), 0600);
    // The folder listings show that no temporary file is left behind, neither beside the target
    // nor beside the link.
    EXPECT_EQ(namesIn(dotfiles), juce::StringArray("settings.txt")) << "no temporary file left";
    EXPECT_EQ(namesIn(s.folder), juce::StringArray("PluginManagerSettings.txt"));
}

// A write killed before its rename leaves a temporary file; the next start removes those of writers that are
// gone, and leaves alone the one another installer may be writing right now.
TEST(SettingsFile, TemporaryFilesOfKilledWritesAreRemovedAtTheNextStart)
{
    SettingsHome s;
    // All four paths are stored, so read() has nothing to repair and any change in the folder
    // comes from the clean-up.
    s.writeAttributes({ { "CLAP_Path", "/c" }, { "VST3_Path", "/v" }, { "VST2_Path", "/2" }, { "LV2_Path", "/l" } });
    const auto before = fixtures::readFile(s.file);

    // The name ends in the writer's process id, which is how the clean-up can tell a running
    // writer from one that is gone.
    const auto ours = [&](pid_t pid)
    { return s.folder.getChildFile(".PluginManagerSettings.txt.bk-temp-" + juce::String((int) pid)); };
    const auto killedOurs = ours(deadProcess());
    // The parent of the test process runs throughout the test and is a process other than the one
    // doing the clean-up.
    const auto liveWriter = ours(getppid());
    const auto oldFrameworkTemp = s.folder.getChildFile("PluginManagerSettings_temp1f2e3d4c.txt");
    const auto freshFrameworkTemp = s.folder.getChildFile("PluginManagerSettings_tempa0b1.txt");
    const auto someoneElses = s.folder.getChildFile("PluginManagerSettings_notes.txt");
    for (const auto& file : { killedOurs, liveWriter, oldFrameworkTemp, freshFrameworkTemp, someoneElses })
        fixtures::writeFile(file, "<Plugin_Manager_Settings CLAP_Path=\"/half");
    // These names carry no process id, so age decides: an hour old is removed, just written is
    // kept. The time has to be set after the loop, since writing the file renews it.
    ASSERT_TRUE(oldFrameworkTemp.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));

    s.read();

    EXPECT_FALSE(killedOurs.exists());
    EXPECT_FALSE(oldFrameworkTemp.exists());
    EXPECT_TRUE(liveWriter.exists()) << "its writer still runs";
    EXPECT_TRUE(freshFrameworkTemp.exists()) << "an older installer may be writing it now";
    EXPECT_TRUE(someoneElses.exists());
    EXPECT_EQ(fixtures::readFile(s.file), before);
}

// The bytes on disk are the framework's default XML format; a write where the folder is missing makes nothing.
TEST(SettingsFile, WritesAreWholeAndInTheFrameworksFormat)
{
    SettingsHome s;
    juce::XmlElement element("Plugin_Manager_Settings");
    element.setAttribute("CLAP_Path", "/c");
    ASSERT_TRUE(settings_file::writeElement(element, s.file));
    // Compared byte for byte, including the CRLF line ends and the blank line after the
    // declaration, which parsing the file would not reveal.
    EXPECT_EQ(fixtures::readFile(s.file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Plugin_Manager_Settings CLAP_Path=\"/c\"/>\r\n");

    // No settings folder: nothing is written and no folder is made.
    const auto elsewhere = s.home.getChildFile("Music/Other/PluginManagerSettings.txt");
    // The missing folder is reported as false, so a caller can tell that nothing was stored.
    EXPECT_FALSE(settings_file::writeElement(element, elsewhere));
    EXPECT_FALSE(elsewhere.getParentDirectory().exists());
    EXPECT_EQ(namesIn(s.folder), juce::StringArray("PluginManagerSettings.txt"));
}
