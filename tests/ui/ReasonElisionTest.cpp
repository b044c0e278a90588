#include "main_screen/MainComponent.h"
#include "theme/CustomLookAndFeel.h"

#include <gtest/gtest.h>

// The failure view's reason line: a reason wider than its box keeps its start and its end (what went wrong),
// loses its middle to one ellipsis, fits the box, and keeps as much as fits.
TEST(ReasonElision, TheMiddleGoesAndAsMuchAsFitsStays)
{
    CustomLookAndFeel lookAndFeel;
    auto font = juce::Font(juce::FontOptions(lookAndFeel.getFont(0)));
    font.setHeight(18.0f);
    const juce::String ellipsis(juce::CharPointer_UTF8("\xe2\x80\xa6"));
    const auto widthOf = [&](const juce::String& text) { return juce::GlyphArrangement::getStringWidth(font, text); };

    juce::String longPath("cannot create /home/someone");
    for (int component = 0; component < 16; ++component)
        longPath << "/" << juce::String::repeatedString(juce::String::charToString('a' + component), 250);
    longPath << ": File name too long";

    struct Case
    {
        const char* name;
        juce::String reason;
        float width;
    };
    const Case cases[] = {
        { "a short reason", "/home/someone/.clap is not a folder", 552.0f },
        { "a 4,000-character path", longPath, 552.0f },
        { "the same in a narrow box", longPath, 150.0f },
        { "one long word", juce::String::repeatedString("W", 3000), 300.0f },
        // Glyphs that do not pair up with characters are measured as whole strings instead.
        { "combining marks", juce::String::repeatedString(juce::CharPointer_UTF8("e\xcc\x81/"), 1500), 300.0f },
    };
    for (const auto& c : cases)
    {
        const auto shown = MainComponent::elidedInTheMiddle(c.reason, font, c.width);
        EXPECT_LE(widthOf(shown), c.width) << c.name;
        if (widthOf(c.reason) <= c.width)
        {
            EXPECT_EQ(shown, c.reason) << c.name;
            continue;
        }

        ASSERT_TRUE(shown.contains(ellipsis)) << c.name;
        const auto head = shown.upToFirstOccurrenceOf(ellipsis, false, false);
        const auto tail = shown.fromFirstOccurrenceOf(ellipsis, false, false);
        EXPECT_TRUE(c.reason.startsWith(head)) << c.name;
        EXPECT_TRUE(c.reason.endsWith(tail)) << c.name;
        EXPECT_LE(std::abs(head.length() - tail.length()), 1) << c.name;
        // As much as fits: keeping one character more, split as the halves are, would not.
        const auto kept = head.length() + tail.length() + 1;
        const auto oneMore =
            c.reason.substring(0, kept / 2) + ellipsis + c.reason.substring(c.reason.length() - (kept - kept / 2));
        EXPECT_GT(widthOf(oneMore), c.width) << c.name << ": " << shown;
    }
    EXPECT_TRUE(MainComponent::elidedInTheMiddle(longPath, font, 552.0f).endsWith(": File name too long"));
}

// A line that names a folder loses the folder's middle: the host's name before it, the folder's last component and
// the advice after it stay whole. Where those alone are too wide, the line's middle goes as above.
TEST(ReasonElision, ALongFolderLosesItsOwnMiddle)
{
    CustomLookAndFeel lookAndFeel;
    auto font = juce::Font(juce::FontOptions(lookAndFeel.getFont(0)));
    font.setHeight(18.0f);
    const juce::String ellipsis(juce::CharPointer_UTF8("\xe2\x80\xa6"));
    const auto widthOf = [&](const juce::String& text) { return juce::GlyphArrangement::getStringWidth(font, text); };
    const juce::String deep("/srv/tests/bk-test4-a1b2c3d4/home/someone/plugins/test4/plugins");

    struct Case
    {
        const char* name;
        juce::String line;
        float width;
        juce::String kept; // stays whole at the start
        juce::String last; // stays whole at the end
    };
    const Case cases[] = {
        { "a host line", "Ardour does not look in ~" + deep + "/vst3-plugins: add it in Ardour's plug-in settings",
          552.0f, "Ardour does not look in ~/", "/vst3-plugins: add it in Ardour's plug-in settings" },
        { "many hosts before the folder",
          "Ardour, qtractor and the hosts that follow the CLAP rule do not look in ~" + deep + "/clap-plugins", 552.0f,
          "Ardour, qtractor and the hosts that follow the CLAP rule do not look in ~/", "/clap-plugins" },
        { "long advice after it",
          "qtractor does not look in ~" + deep + "/vst: add it in qtractor's View > Options > Plugins", 552.0f,
          "qtractor does not look in ~/", "/vst: add it in qtractor's View > Options > Plugins" },
        { "a variable's line", "LV2_PATH is set and leaves out ~" + deep + "/lv2", 300.0f,
          "LV2_PATH is set and leaves out ~/", "/lv2" },
        { "a reason that starts with its folder", deep + "/.clap is not a folder", 300.0f, "/",
          "/.clap is not a folder" },
        { "a reason with a file's path", "cannot write " + deep + "/Splintwood3.clap: No space left on device", 552.0f,
          "cannot write /", "/Splintwood3.clap: No space left on device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(widthOf(c.line), c.width);
        const auto shown = MainComponent::elidedInThePath(c.line, font, c.width);
        EXPECT_LE(widthOf(shown), c.width) << shown;
        const auto head = shown.upToFirstOccurrenceOf(ellipsis, false, false);
        const auto tail = shown.fromFirstOccurrenceOf(ellipsis, false, false);
        ASSERT_NE(head, shown) << "no ellipsis in " << shown;
        EXPECT_TRUE(head.startsWith(c.kept)) << shown;
        EXPECT_TRUE(c.line.startsWith(head)) << shown;
        EXPECT_TRUE(tail.endsWith(c.last)) << shown;
        EXPECT_TRUE(c.line.endsWith(tail)) << shown;
    }

    // A line that fits stays as it is; one whose ends alone are too wide loses its middle wherever it falls.
    const juce::String fitting("Ardour does not look in ~/.vst: add it in Ardour's plug-in settings");
    EXPECT_EQ(MainComponent::elidedInThePath(fitting, font, 552.0f), fitting);
    const auto longAdvice = "Ardour does not look in ~" + deep + "/vst: " + juce::String::repeatedString("advice ", 80);
    EXPECT_EQ(MainComponent::elidedInThePath(longAdvice, font, 552.0f),
              MainComponent::elidedInTheMiddle(longAdvice, font, 552.0f));
}
