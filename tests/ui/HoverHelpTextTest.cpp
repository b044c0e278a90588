/*
 * Checks the wording hover_help::formatText() picks for a format row. The caller passes a callback
 * that says whether a text fits the line, so the choice can be tested without any font or window.
 */
#include "main_screen/HoverHelp.h"

#include <gtest/gtest.h>

// A format row's help line: the default product's one item as always, a maker's items by name while the line
// holds them, else their count and folder.
TEST(HoverHelpText, NamesTheItemsOrTheirCountAndFolder)
{
    const juce::StringArray suite{ "RoomReverb.lv2", "HallReverb.lv2" };
    const auto anyLength = [](const juce::String&) { return true; };
    // The suite's full text has 53 characters, so it fails this limit and the count is used. That
    // shorter text has 43 and is expected all the same: the fallback is not held to the limit.
    const auto upTo40 = [](const juce::String& text) { return text.length() <= 40; };
    struct Case
    {
        const char* name;
        bool present;
        juce::StringArray items;
        std::function<bool(const juce::String&)> fits;
        const char* text;
    };
    const Case cases[] = {
        { "the product's own item", false, { "Splintwood3.lv2" }, anyLength, "Select to install LV2" },
        { "the product's own item, there", true, { "Splintwood3.lv2" }, upTo40, "Select to update LV2 to 2.0.0" },
        { "one item of another name", false, { "Hall.lv2" }, anyLength, "Select to install LV2: Hall.lv2" },
        { "a suite that fits", false, suite, anyLength, "Select to install LV2: RoomReverb.lv2, HallReverb.lv2" },
        { "a suite that fits, there", true, suite, anyLength,
          "Select to update LV2 to 2.0.0: RoomReverb.lv2, HallReverb.lv2" },
        { "a suite too long for the line", false, suite, upTo40, "Select to install LV2: 2 plug-ins in ~/.lv2" },
        { "one item too long for the line",
          true,
          { "AVeryLongNameOfAReverb.lv2" },
          upTo40,
          "Select to update LV2 to 2.0.0: 1 plug-in in ~/.lv2" },
    };
    // Only the update wording, chosen by present, shows the version. A single item equal to the
    // fifth argument is left unnamed.
    for (const auto& c : cases)
        EXPECT_EQ(hover_help::formatText("LV2", c.present, "2.0.0", c.items, "Splintwood3.lv2", "~/.lv2", c.fits),
                  juce::String(c.text))
            << c.name;
}
