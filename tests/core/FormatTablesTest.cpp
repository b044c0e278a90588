/*
 * Checks the names and default folders of each format, the product's name and page, the packed
 * version number, the embedded licence and the choice of the home folder. Most rules about the
 * home folder are tested with both candidates passed in as arguments, so those tables depend on
 * neither the environment nor the machine's accounts. The last test joins the parts: it changes
 * the real HOME and compares the outcome with the real password database.
 */
#include "installer/FormatTables.h"
#include "ProjectInfo.h"
#include "TestBuildPaths.h"

#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

TEST(FormatTables, ItemNamesAndDefaultFolders)
{
    // Both lists run in the order of the format index, so a reordering of the formats shows up
    // here.
    const juce::StringArray items{ "Splintwood3.vst3", "Splintwood3.so", "Splintwood3.clap", "Splintwood3.lv2" };
    const juce::StringArray folders{ ".vst3", ".vst", ".clap", ".lv2" };
    const juce::File home("/home/someone");
    const auto defaults = formats::defaultFolders(home);

    for (int i = 0; i < numFormats; ++i)
    {
        // Comparing whole arrays also checks that a format has exactly one item.
        EXPECT_EQ(product::itemNames(i), juce::StringArray(items[i]));
        EXPECT_EQ(defaults[(size_t) i], home.getChildFile(folders[i]));
    }
}

TEST(FormatTables, ProductNameTurnsOnlyTheFirstUnderscoreIntoASpace)
{
    struct Case
    {
        const char* constant;
        const char* expected;
    };
    // A leading underscore counts as the first one, so "_x_" becomes " x_" and the trailing one
    // stays.
    for (const auto& c :
         { Case{ "Splintwood3", "Splintwood3" }, Case{ "A_B_C", "A B_C" }, Case{ "_x_", " x_" }, Case{ "", "" } })
        EXPECT_EQ(product::nameFromConstant(c.constant), juce::String(c.expected)) << c.constant;
}

TEST(FormatTables, ProductPageIsASecurePageOnTheMakersSite)
{
    const auto url = product::productPageUrl();
    // The false leaves any query parameters out of the text.
    EXPECT_TRUE(url.toString(false).startsWith("https://"));
    EXPECT_EQ(url.getSubPath(), "pages/free-and-legacy");
    EXPECT_FALSE(url.getDomain().isEmpty());
}

// Both come from the one version the build is given; the number packs major, minor and patch in bytes 2, 1, 0.
TEST(ProjectInfo, TheVersionNumberPacksTheVersionString)
{
    const auto parts = juce::StringArray::fromTokens(ProjectInfo::versionString, ".", "");
    // Stops the test here, since the packed number has a meaning only for three parts.
    ASSERT_EQ(parts.size(), 3);
    // Version 1.2.3 gives 0x010203, or 66051. Each part has to stay below 256: a minor of 256
    // would land in the lowest bit of the major byte.
    EXPECT_EQ(ProjectInfo::versionNumber,
              (parts[0].getIntValue() << 16) | (parts[1].getIntValue() << 8) | parts[2].getIntValue());
}

// The build embeds the configured licence file whole, UTF-8 included, without the line feeds it ends with.
TEST(LicenceText, IsTheConfiguredFileWithoutItsFinalLineFeeds)
{
    const auto file = juce::File(BK_LICENCE_FILE_PATH).loadFileAsString();
    // The trim removes every line feed at the end, not just one, so blank lines closing the file
    // make no difference.
    EXPECT_EQ(bk_eula, file.trimCharactersAtEnd("\n"));
    EXPECT_FALSE(bk_eula.endsWith("\n"));
}

TEST(LicenceText, TheDefaultIsElevenAsciiParagraphsOnEighteenLinesOpeningWithAnUpperCaseConsentClause)
{
    const auto licence = juce::File(BK_DEFAULT_LICENCE_FILE_PATH).loadFileAsString().trimCharactersAtEnd("\n");
    // The set is printable ASCII and the line feed, so a tab or a carriage return fails just like
    // an accented letter.
    EXPECT_TRUE(licence.containsOnly(juce::String(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n")));

    juce::StringArray lines;
    // No quote characters are given, so a quotation mark in the text cannot join lines. Empty
    // tokens are kept, which lets blank lines be counted.
    lines.addTokens(licence, "\n", "");
    EXPECT_EQ(lines.size(), 18);

    int paragraphs = 0, blankSeparators = 0;
    // Each line counts once, as a paragraph or as a separator, so the two expected numbers add up
    // to the 18 lines: 11 + 7.
    for (const auto& line : lines)
        line.isEmpty() ? ++blankSeparators : ++paragraphs;
    EXPECT_EQ(paragraphs, 11);
    EXPECT_EQ(blankSeparators, 7);

    EXPECT_EQ(lines[0], lines[0].toUpperCase());
    EXPECT_TRUE(lines[0].contains("AGREE"));
}

TEST(FormatTables, TheHomeFolderIsAbsoluteOrThereIsNone)
{
    struct Case
    {
        const char* homeVariable;
        const char* passwordDatabase;
        const char* expected; // empty: no home folder
    };
    // HOME wins when it is absolute, and its path is tidied: "/home/someone/../other/" gives
    // "/home/other". A "~" is not expanded and counts as relative. In the invalid paths, ff never
    // occurs in UTF-8 and c3 opens a two-byte character that does not follow. The last literal is
    // split because a hex escape swallows every hex digit after it, and "b" is one.
    const std::vector<Case> cases{
        { "/home/someone", "/home/db", "/home/someone" },
        { "/home/someone/../other/", "/home/db", "/home/other" },
        { "/", "/home/db", "/" },
        { nullptr, "/home/db", "/home/db" },
        { "", "/home/db", "/home/db" },
        { "relhome", "/home/db", "/home/db" },
        { "~", "/home/db", "/home/db" },
        { nullptr, nullptr, "" },
        { "", "", "" },
        { "relhome", "relative-db", "" },
        // Not UTF-8: the framework would make another path of it, and the database must not stand in for it.
        { "/tmp/h\xff", "/home/db", "" },
        { "/tmp/caf\xc3", "/home/db", "" },
        { nullptr,
          "/home/d\xff"
          "b",
          "" },
    };
    // An empty File has an empty path, so the empty expected strings stand for no home folder.
    for (const auto& c : cases)
        EXPECT_EQ(formats::homeFrom(c.homeVariable, c.passwordDatabase).getFullPathName(), juce::String(c.expected))
            << (c.homeVariable ? c.homeVariable : "(unset)") << " / "
            << (c.passwordDatabase ? c.passwordDatabase : "(none)");

    // Without a home folder there are no default folders, rather than folders at the root.
    for (const auto& folder : formats::defaultFolders(juce::File()))
        EXPECT_EQ(folder, juce::File());
}

TEST(FormatTables, TheReasonForNoHomeNamesTheCandidateThatFailed)
{
    struct Case
    {
        const char* homeVariable;
        const char* passwordDatabase;
        const char* reason;
    };
    // The reason shows a bad byte as text, ff as \xFF, so the message itself stays readable. A
    // relative path in the database gives the same reason as no entry at all.
    const std::vector<Case> cases{
        { "/tmp/h\xff", "/home/db", "the home folder's path /tmp/h\\xFF is not valid UTF-8" },
        // HOME is taken as it is when absolute: the database is not looked at, and not named.
        { "/tmp/h\xff", "/home/d\xff", "the home folder's path /tmp/h\\xFF is not valid UTF-8" },
        { nullptr, "/home/d\xff",
          "HOME is not an absolute path, and the home folder's path in the password database /home/d\\xFF is not "
          "valid UTF-8" },
        { "relhome", "/home/caf\xc3",
          "HOME is not an absolute path, and the home folder's path in the password database /home/caf\\xC3 is not "
          "valid UTF-8" },
        { nullptr, nullptr, "the home folder is unknown (HOME is not an absolute path)" },
        { "", "relative-db", "the home folder is unknown (HOME is not an absolute path)" },
    };
    for (const auto& c : cases)
    {
        // Each case is one where there is no home.
        EXPECT_EQ(formats::homeFrom(c.homeVariable, c.passwordDatabase), juce::File());
        // The reason is asked for with the same two arguments as the folder, so both answers
        // describe the same choice.
        EXPECT_EQ(formats::whyNoHomeFrom(c.homeVariable, c.passwordDatabase), juce::String(c.reason))
            << (c.homeVariable ? c.homeVariable : "(unset)") << " / "
            << (c.passwordDatabase ? c.passwordDatabase : "(none)");
    }
}

TEST(FormatTables, AnUnsetEmptyOrRelativeHomeVariableGivesWayToThePasswordDatabase)
{
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The entry points to storage that a later password lookup may overwrite, so its folder is
    // turned into a File before userHome is called.
    const auto databaseHome = formats::absoluteFolder(entry->pw_dir);

    // The cast gives all the list's elements one type, const char*, which the loop needs to deduce
    // the list.
    for (const char* value : { (const char*) nullptr, "", "relhome", "./x" })
    {
        // Lives for one pass, so HOME is back to its former value before the next case sets it.
        fixtures::ScopedHome home(value);
        const auto found = formats::userHome();
        EXPECT_EQ(found, databaseHome) << (value ? value : "(unset)");
        // Also holds on a machine whose database has no usable folder: both sides above are then
        // empty.
        EXPECT_TRUE(found == juce::File() || found.getFullPathName().startsWithChar('/'));
    }
}
