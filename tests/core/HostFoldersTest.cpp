#include "installer/HostFolders.h"

#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
const juce::File home("/home/someone");

const host_folders::Host& hostNamed(const juce::String& name)
{
    for (const auto& host : host_folders::knownHosts())
        if (name == host.name)
            return host;
    throw std::runtime_error("no such host in the table");
}

std::array<juce::File, numFormats> defaultFolders()
{
    return formats::defaultFolders(home);
}

constexpr std::array<bool, numFormats> allFormats{ true, true, true, true };
} // namespace

// Whether one host finds a plug-in put directly in a folder, and what hides the folder from it.
TEST(HostFolders, WhetherAHostSearchesAFolder)
{
    struct Case
    {
        const char* host;
        int format;
        const char* folder;
        host_folders::Environment environment;
        bool found;
        const char* variable; // the variable named as the reason, when not found
    };
    const Case cases[]{
        // The default folders, as the hosts' own lists have them.
        { "Ardour", formats::vst3, "/home/someone/.vst3", {}, true, "" },
        { "Ardour", formats::vst2, "/home/someone/.vst", {}, false, "" },
        { "Ardour", formats::lv2, "/home/someone/.lv2", {}, true, "" },
        { "Ardour", formats::vst2, "/usr/lib/vst", {}, true, "" },
        { "qtractor", formats::vst2, "/home/someone/.vst", {}, true, "" },
        { "qtractor", formats::clap, "/home/someone/.clap", {}, true, "" },
        { "CLAP hosts", formats::clap, "/home/someone/.clap/Brannock", {}, true, "" },
        // A folder below a searched one: VST3 hosts look inside, lilv does not.
        { "Ardour", formats::vst3, "/home/someone/.vst3/Brannock", {}, true, "" },
        { "Ardour", formats::lv2, "/home/someone/.lv2/Brannock", {}, false, "" },
        // Spelled another way, still the same folder.
        { "Ardour", formats::vst3, "/home/someone/x/../.vst3/", {}, true, "" },
        // A variable that replaces the defaults hides them; one that adds does not.
        { "Ardour", formats::lv2, "/home/someone/.lv2", { { "LV2_PATH", "/opt/lv2" } }, false, "LV2_PATH" },
        { "Ardour", formats::lv2, "/home/someone/.lv2", { { "LV2_PATH", "/opt/lv2:~/.lv2" } }, true, "" },
        { "Ardour", formats::lv2, "/opt/lv2", { { "LV2_PATH", "/opt/lv2" } }, true, "" },
        { "Ardour", formats::vst2, "/home/someone/.vst", { { "LXVST_PATH", "~/.vst" } }, true, "" },
        // Of two variables that replace one list, the first that is set wins.
        { "Ardour", formats::vst2, "/home/someone/.vst", { { "LXVST_PLUGINS", "~/.vst" } }, true, "" },
        { "Ardour",
          formats::vst2,
          "/home/someone/.vst",
          { { "LXVST_PATH", "/opt" }, { "LXVST_PLUGINS", "~/.vst" } },
          false,
          "" },
        // qtractor always adds its LV2 presets folder, ~/.lv2, to the list LV2_PATH gives it.
        { "qtractor", formats::lv2, "/home/someone/.lv2", { { "LV2_PATH", "/opt/lv2" } }, true, "" },
        // Each of qtractor's three VST lists has a variable of its own.
        { "qtractor", formats::vst2, "/home/someone/.vst", { { "VST2_PATH", "/opt/vst2" } }, true, "" },
        { "qtractor", formats::vst2, "/home/someone/.vst", { { "VST_PATH", "/opt/vst" } }, false, "VST_PATH" },
        { "Ardour", formats::vst3, "/home/someone/.vst3", { { "VST3_PATH", "/opt/vst3" } }, true, "" },
        { "Ardour", formats::vst3, "/opt/vst3/sub", { { "VST3_PATH", "/opt/vst3" } }, true, "" },
        // An empty variable is as good as none; relative entries are ignored, as the hosts ignore them.
        { "Ardour", formats::lv2, "/home/someone/.lv2", { { "LV2_PATH", "" } }, true, "" },
        { "Ardour", formats::lv2, "/home/someone/.lv2", { { "LV2_PATH", ".lv2" } }, false, "LV2_PATH" },
        // JUCE's VST list takes either separator.
        { "JUCE-based hosts", formats::vst2, "/opt/b", { { "VST_PATH", "/opt/a;/opt/b" } }, true, "" },
        { "JUCE-based hosts",
          formats::vst2,
          "/home/someone/.vst",
          { { "VST_PATH", "/opt/a;/opt/b" } },
          false,
          "VST_PATH" },
    };
    for (const auto& c : cases)
    {
        const auto miss = host_folders::missOf(hostNamed(c.host), c.format, juce::File(c.folder), home, c.environment);
        const auto what = juce::String(c.host) + " " + format_names[c.format] + " " + c.folder;
        EXPECT_EQ(!miss.has_value(), c.found) << what;
        if (miss)
        {
            EXPECT_EQ(miss->variable, juce::String(c.variable)) << what;
        }
    }
}

// A host that does not host the format never misses it, and no folder is never searched.
TEST(HostFolders, FormatsAHostDoesNotHostAndMissingFoldersGiveNoMiss)
{
    EXPECT_FALSE(host_folders::missOf(hostNamed("Ardour"), formats::clap, juce::File("/opt/clap"), home, {}));
    EXPECT_FALSE(host_folders::missOf(hostNamed("Ardour"), formats::vst2, juce::File(), home, {}));
    // Without a home folder "~" names no folder: the home's VST3 folder is then searched by nobody.
    EXPECT_TRUE(host_folders::missOf(hostNamed("Ardour"), formats::vst3, juce::File("/.vst3"), juce::File(), {}));
}

TEST(HostFolders, LinksAreFollowedAsTheHostsFollowThem)
{
    const fixtures::TempFolder temp;
    const auto realHome = temp / "home";
    const auto elsewhere = temp / "disk/vst3";
    ASSERT_TRUE(elsewhere.createDirectory());
    ASSERT_TRUE(realHome.createDirectory());
    // ~/.vst3 is a link to another disk, and the user chose the folder on that disk.
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(),
                        realHome.getChildFile(".vst3").getFullPathName().toRawUTF8()),
              0);
    EXPECT_FALSE(host_folders::missOf(hostNamed("Ardour"), formats::vst3, elsewhere, realHome, {}));
    EXPECT_TRUE(host_folders::missOf(hostNamed("Ardour"), formats::vst3, temp / "disk", realHome, {}));
}

TEST(HostFolders, LinesAfterARun)
{
    struct Case
    {
        const char* what;
        std::array<bool, numFormats> installed;
        std::array<juce::File, numFormats> folders;
        host_folders::Environment environment;
        juce::StringArray expected;
    };
    auto lv2Elsewhere = defaultFolders();
    lv2Elsewhere[formats::lv2] = juce::File("/home/someone/.lv2/Brannock");
    auto vst2WhereArdourLooks = defaultFolders();
    vst2WhereArdourLooks[formats::vst2] = juce::File("/usr/lib/vst");
    const std::array<juce::File, numFormats> nowhere{ juce::File("/opt/a"), juce::File("/opt/b"), juce::File("/opt/c"),
                                                      juce::File("/opt/d") };
    const Case cases[]{
        { "every format in the default folders",
          allFormats,
          defaultFolders(),
          {},
          { "Ardour does not look in ~/.vst: add it in Ardour's plug-in settings" } },
        { "VST3, CLAP and LV2 in the default folders", { true, false, true, true }, defaultFolders(), {}, {} },
        { "nothing installed", {}, nowhere, {}, {} },
        { "VST2 where Ardour looks", { false, true, false, false }, vst2WhereArdourLooks, {}, {} },
        { "LV2_PATH set elsewhere",
          { false, false, false, true },
          defaultFolders(),
          { { "LV2_PATH", "/opt/lv2" } },
          { "LV2_PATH is set and leaves out ~/.lv2" } },
        { "an LV2 folder below ~/.lv2",
          { false, false, false, true },
          lv2Elsewhere,
          {},
          { "Ardour, JUCE-based hosts and qtractor do not look in ~/.lv2/Brannock: add it in their settings" } },
        // Four folders that nobody searches: the three lines of the most used host first, in format order.
        { "no format where a host looks",
          allFormats,
          nowhere,
          {},
          { "Ardour, JUCE-based hosts and qtractor do not look in /opt/a: add it in their settings",
            "Ardour, JUCE-based hosts and qtractor do not look in /opt/b: add it in their settings",
            "Ardour, JUCE-based hosts and qtractor do not look in /opt/d: add it in their settings" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_folders::afterRunLines(c.installed, c.folders, home, c.environment), c.expected) << c.what;
}

TEST(HostFolders, TheSettingsPanelLine)
{
    const auto folders = defaultFolders();
    EXPECT_EQ(host_folders::folderLine(formats::vst2, folders[formats::vst2], home, {}), "Ardour does not look here");
    EXPECT_EQ(host_folders::folderLine(formats::vst3, folders[formats::vst3], home, {}),
              "Every host we know of looks here");
    EXPECT_EQ(host_folders::folderLine(formats::lv2, folders[formats::lv2], home, { { "LV2_PATH", "/opt" } }),
              "LV2_PATH is set and leaves this folder out");
    EXPECT_EQ(host_folders::folderLine(formats::vst2, folders[formats::vst2], home, { { "VST_PATH", "/opt" } }),
              "Ardour does not look here; VST_PATH is set and leaves this folder out");
    EXPECT_EQ(host_folders::folderLine(formats::clap, juce::File("/opt/clap"), home, {}),
              "CLAP hosts and qtractor do not look here");
    EXPECT_EQ(host_folders::folderLine(formats::vst3, juce::File(), home, {}), "");
}

TEST(HostFolders, ShownPaths)
{
    EXPECT_EQ(host_folders::shownPath(juce::File("/home/someone/.vst"), home), "~/.vst");
    EXPECT_EQ(host_folders::shownPath(home, home), "~");
    EXPECT_EQ(host_folders::shownPath(juce::File("/home/someoneelse/.vst"), home), "/home/someoneelse/.vst");
    // A home at the root would make every folder look like one of its own.
    EXPECT_EQ(host_folders::shownPath(juce::File("/opt/vst"), juce::File("/")), "/opt/vst");
}

// The variables are read from the installer's own environment.
TEST(HostFolders, TheEnvironmentHoldsTheVariablesTheHostsRead)
{
    ::setenv("LV2_PATH", "/opt/lv2", 1);
    ::unsetenv("VST3_PATH");
    const auto environment = host_folders::currentEnvironment();
    ::unsetenv("LV2_PATH");
    ASSERT_EQ(environment.count("LV2_PATH"), 1u);
    EXPECT_EQ(environment.at("LV2_PATH"), "/opt/lv2");
    EXPECT_EQ(environment.count("VST3_PATH"), 0u);
}
