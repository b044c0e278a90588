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
