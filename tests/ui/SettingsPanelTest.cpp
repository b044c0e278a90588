#include "FileFixtures.h"
#include "panels/panel_settings.h"

#include <gtest/gtest.h>

namespace
{
// A settings file as an installer of the maker writes it, in a folder of its own.
class SettingsPanelTest : public ::testing::Test
{
protected:
    fixtures::TempFolder temp;
    const juce::File& folder = temp.get();
    const juce::File settingsFile = folder.getChildFile("PluginManagerSettings.txt");

    void writeSettings(const juce::String& text)
    {
        ASSERT_TRUE(settingsFile.replaceWithText(text));
    }

    static juce::String makerFile()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
               "<Plugin_Manager_Settings Important_Note:=\"note\" CLAP_Path=\"/home/u/.clap\" "
               "VST3_Path=\"/home/u/.vst3\" VST2_Path=\"/home/u/.vst\" LV2_Path=\"/home/u/.lv2\" Other=\"kept\"/>\r\n";
    }

    struct Report
    {
        juce::String key, path, boxAtReport, fileAtReport;
    };

    std::unique_ptr<panel_settings> makePanel()
    {
        return std::make_unique<panel_settings>(
            settingsFile,
            [this](const juce::String& key, const juce::String& path) {
                reports.push_back({ key, path, panel->getPathText(2), settingsFile.loadFileAsString() });
            });
    }

    std::unique_ptr<panel_settings> panel;
    std::vector<Report> reports;
};
} // namespace

TEST_F(SettingsPanelTest, BoxesShowTheFileAsItIsWhenThePanelIsBuilt)
{
    writeSettings(makerFile());
    panel = makePanel();
    EXPECT_EQ(panel->getPathText(0), "/home/u/.vst3");
    EXPECT_EQ(panel->getPathText(1), "/home/u/.vst");
    EXPECT_EQ(panel->getPathText(2), "/home/u/.clap");
    EXPECT_EQ(panel->getPathText(3), "/home/u/.lv2");

    // A missing attribute leaves its box empty; a file that is not XML, or no file, leaves all empty.
    writeSettings("<Plugin_Manager_Settings VST3_Path=\"/a\"/>");
    panel = makePanel();
    EXPECT_EQ(panel->getPathText(0), "/a");
    EXPECT_EQ(panel->getPathText(2), "");

    for (const juce::String broken : { "not xml at all", "" })
    {
        writeSettings(broken);
        panel = makePanel();
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(panel->getPathText(row), "") << row;
    }
}

TEST_F(SettingsPanelTest, AChosenFolderIsShownThenWrittenThenReported)
{
    writeSettings(makerFile());
    panel = makePanel();
    const auto chosen = folder.getChildFile("My Plugins/CLAP");

    panel->folderChosen(2, chosen);

    EXPECT_EQ(panel->getPathText(2), chosen.getFullPathName());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, "CLAP_Path");
    EXPECT_EQ(reports[0].path, chosen.getFullPathName());
    // By the time the main screen hears of it, the box and the file already hold the new folder.
    EXPECT_EQ(reports[0].boxAtReport, chosen.getFullPathName());
    EXPECT_TRUE(reports[0].fileAtReport.contains("CLAP_Path=\"" + chosen.getFullPathName() + "\""));

    // Only that attribute changed; the others, the unknown one included, keep their order and values.
    const auto written = juce::XmlDocument::parse(settingsFile);
    ASSERT_NE(written, nullptr);
    const juce::StringArray expectedNames{
        "Important_Note:", "CLAP_Path", "VST3_Path", "VST2_Path", "LV2_Path", "Other"
    };
    const juce::StringArray expectedValues{ "note",         chosen.getFullPathName(), "/home/u/.vst3",
                                            "/home/u/.vst", "/home/u/.lv2",           "kept" };
    ASSERT_EQ(written->getNumAttributes(), expectedNames.size());
    for (int i = 0; i < expectedNames.size(); ++i)
    {
        EXPECT_EQ(written->getAttributeName(i), expectedNames[i]);
        EXPECT_EQ(written->getAttributeValue(i), expectedValues[i]);
    }
    EXPECT_EQ(panel->getPathText(0), "/home/u/.vst3");
}

TEST_F(SettingsPanelTest, ACancelledChooserTouchesNothing)
{
    writeSettings(makerFile());
    panel = makePanel();
    panel->folderChosen(2, juce::File());

    EXPECT_EQ(panel->getPathText(2), "/home/u/.clap");
    EXPECT_EQ(settingsFile.loadFileAsString(), makerFile());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SettingsPanelTest, WithoutAReadableFileTheChoiceIsStillShownAndReportedButNoFileIsMade)
{
    panel = makePanel();
    panel->folderChosen(0, folder);

    EXPECT_EQ(panel->getPathText(0), folder.getFullPathName());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, "VST3_Path");
    EXPECT_FALSE(settingsFile.exists());

    writeSettings("not xml");
    panel->folderChosen(3, folder);
    EXPECT_EQ(settingsFile.loadFileAsString(), "not xml");
    EXPECT_EQ(reports.size(), 2u);
}

// Under each box, which hosts will not look in its folder: an empty box stands for the default folder, which
// the next install uses, and a chosen folder changes the line.
TEST_F(SettingsPanelTest, EachRowSaysWhichHostsWillNotLookInItsFolder)
{
    const fixtures::ScopedHome home(folder);
    writeSettings("<Plugin_Manager_Settings VST3_Path=\"" + folder.getChildFile(".vst3").getFullPathName() + "\"/>");
    panel = makePanel();
    EXPECT_EQ(panel->getHostLine(0), "Every host we know of looks here");
    EXPECT_EQ(panel->getHostLine(1), "Ardour does not look here");
    EXPECT_EQ(panel->getHostLine(3), "Every host we know of looks here");

    panel->folderChosen(3, folder.getChildFile(".lv2/Brannock"));
    EXPECT_EQ(panel->getHostLine(3), "Ardour, JUCE-based hosts and qtractor do not look here");
    panel->folderChosen(1, juce::File("/usr/lib/vst"));
    EXPECT_EQ(panel->getHostLine(1), "Every host we know of looks here");
}
