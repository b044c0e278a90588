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
