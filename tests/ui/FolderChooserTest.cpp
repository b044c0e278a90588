#include "FileFixtures.h"
#include "panels/ZenityFolderChooser.h"

#include <gtest/gtest.h>

TEST(FolderChooser, ZenityOpensAtTheFoldersParentWithTheFolderSelected)
{
    fixtures::TempFolder temp;
    const auto home = temp / "home";
    const auto folder = home.getChildFile("Audio Plugins/CLAP");
    ASSERT_TRUE(folder.createDirectory());
    const fixtures::ScopedHome scopedHome(home);

    struct Case
    {
        const char* what;
        juce::File start;
        juce::String filename;
    };
    const Case cases[] = {
        // A full path without a trailing separator: zenity opens its parent and selects it.
        { "an existing folder", folder, folder.getFullPathName() },
        // With a trailing separator zenity only opens the folder: the home folder, nothing selected.
        { "no folder", juce::File(), home.getFullPathName() + "/" },
        { "a folder that does not exist", home.getChildFile("gone"), home.getFullPathName() + "/" },
        { "the root folder, which has no parent", juce::File("/"), home.getFullPathName() + "/" },
    };

    for (const auto& c : cases)
    {
        const auto command = ZenityFolderChooser::commandFor("Choose the CLAP install folder", c.start);
        const juce::StringArray expected{ juce::String("zenity"), "--file-selection",
                                          "--title=Choose the CLAP install folder", "--directory",
                                          "--filename=" + c.filename };
        EXPECT_EQ(command, expected) << c.what;
    }
}

TEST(FolderChooser, ZenityWithoutAHomeOpensWhereItLikes)
{
    // A HOME that is not UTF-8 is no home to the installer; the framework's home would be another path.
    const fixtures::ScopedHome scopedHome("/tmp/h\xff");
    const auto command = ZenityFolderChooser::commandFor("Choose the VST3 install folder", juce::File());
    EXPECT_EQ(command, juce::StringArray(
                           { "zenity", "--file-selection", "--title=Choose the VST3 install folder", "--directory" }));
}

TEST(FolderChooser, TheAnswerIsThePathZenityWroteByteForByte)
{
    struct Case
    {
        std::string output;
        const char* expected; // empty: no folder chosen
    };
    const Case cases[] = {
        { "/home/someone/Plugins\n", "/home/someone/Plugins" },
        // Only zenity's line feed is dropped: spaces belong to the name.
        { "/home/someone/Plugins \n", "/home/someone/Plugins " },
        { " /home/someone\n", "" },
        { "/home/caf\xc3\xa9\n", "/home/caf\xc3\xa9" },
        { "/home/someone/Plugins", "/home/someone/Plugins" },
        { "/home/someone/two\nlines\n", "/home/someone/two\nlines" },
        // A name that is not UTF-8 cannot be kept by the framework, which would make another path of it.
        { "/home/someone/caf\xe9\n", "" },
        { "/home/someone/h\xff\n", "" },
        { std::string("/home/a\0b\n", 10), "" },
        { "\n", "" },
        { "", "" },
        { "relative/folder\n", "" },
    };
    for (const auto& c : cases)
    {
        const juce::MemoryBlock answer(c.output.data(), c.output.size());
        EXPECT_EQ(ZenityFolderChooser::folderFromAnswer(answer).getFullPathName(), juce::String::fromUTF8(c.expected))
            << c.output;
    }
}
