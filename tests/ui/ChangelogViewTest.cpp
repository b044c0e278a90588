#include "panels/panel_changelog.h"
#include "theme/Palette.h"

#include <gtest/gtest.h>

using Block = panel_changelog::Block;

namespace
{
// The shipped changelog's text, kept here so that a maker's own changelog leaves these tests alone.
const char* const releaseNotes =
    "# Splintwood3 Changelog\n\n## v3.3.0\n\n- Modernized build system and preset manager.\n";

// A panel as the main screen opens it at its start size.
std::unique_ptr<panel_changelog> openAtUnitSix(const juce::String& markdown)
{
    auto panel = std::make_unique<panel_changelog>(markdown, "Splintwood3");
    panel->unit = 6.0f;
    panel->setBounds(0, 0, 600, 600);
    return panel;
}

juce::Viewport& viewportOf(panel_changelog& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            return *viewport;
    throw std::runtime_error("the changelog panel has no viewport");
}
} // namespace

TEST(ChangelogView, ReleaseNotesAtUnitSix)
{
    auto panel = openAtUnitSix(releaseNotes);
    const auto& content = panel->getContent();
    const auto& laid = content.getLaidBlocks();
    ASSERT_EQ(laid.size(), 4u);

    // The heading: 6 top margin + 6 space before, one line of a 24-pixel bold font in the bright colour.
    EXPECT_EQ(laid[0].kind, Block::heading2);
    EXPECT_FLOAT_EQ(laid[0].y, 12.0f);
    EXPECT_NEAR(laid[0].height, 24.0f, 0.5f);
    EXPECT_FLOAT_EQ(laid[0].indent, 0.0f);
    EXPECT_EQ(laid[0].text.getText(), "v3.3.0");
    ASSERT_EQ(laid[0].text.getNumAttributes(), 1);
    EXPECT_TRUE(laid[0].text.getAttribute(0).font.isBold());
    EXPECT_FLOAT_EQ(laid[0].text.getAttribute(0).font.getHeight(), 24.0f);
    EXPECT_EQ(laid[0].text.getAttribute(0).colour, colorLight1);

    // A 9-pixel spacer after the heading's 3 pixels of space.
    EXPECT_EQ(laid[1].kind, Block::spacer);
    EXPECT_FLOAT_EQ(laid[1].y, laid[0].y + laid[0].height + 3.0f);
    EXPECT_FLOAT_EQ(laid[1].height, 9.0f);

    // The bullet's text starts at 4 units, one line of the 18-pixel plain font.
    EXPECT_EQ(laid[2].kind, Block::bullet);
    EXPECT_FLOAT_EQ(laid[2].y, laid[1].y + 9.0f);
    EXPECT_FLOAT_EQ(laid[2].indent, 24.0f);
    EXPECT_NEAR(laid[2].height, 18.0f, 0.5f);
    EXPECT_FALSE(laid[2].text.getAttribute(0).font.isBold());
    EXPECT_EQ(laid[2].text.getAttribute(0).colour, colorLight2);
    EXPECT_EQ(laid[2].text.getWordWrap(), juce::AttributedString::byWord);
    EXPECT_EQ(laid[2].text.getJustification(), juce::Justification::topLeft);

    EXPECT_EQ(laid[3].kind, Block::spacer);
    EXPECT_FLOAT_EQ(laid[3].y, laid[2].y + laid[2].height + 1.8f);

    // One unit of bottom margin; the content fills the viewport's width, which shows no scroll bar.
    EXPECT_EQ(content.getHeight(), juce::roundToInt(laid[3].y + 9.0f + 6.0f));
    EXPECT_EQ(content.getWidth(), 552);
    auto& viewport = viewportOf(*panel);
    EXPECT_EQ(viewport.getBounds(), juce::Rectangle<int>(24, 72, 552, 480));
    EXPECT_FALSE(viewport.getVerticalScrollBar().isVisible());
}

TEST(ChangelogView, EmptyChangelogGivesTwoUnitsOfMargin)
{
    for (const char* markdown : { "", "# Only a title\n\n" })
    {
        auto panel = openAtUnitSix(markdown);
        EXPECT_TRUE(panel->getContent().getLaidBlocks().empty()) << markdown;
        EXPECT_EQ(panel->getContent().getHeight(), 12) << markdown;
    }
}

TEST(ChangelogView, LongBulletsWrapAndLongChangelogsScrollVerticallyOnly)
{
    const juce::String longBullet = "- " + juce::String::repeatedString("word ", 60);
    juce::String markdown = "# T\n" + longBullet + "\n";
    for (int i = 0; i < 40; ++i)
        markdown << "- item " << i << "\n";

    auto panel = openAtUnitSix(markdown);
    const auto& laid = panel->getContent().getLaidBlocks();
    ASSERT_GE(laid.size(), 2u);

    // The wrapped bullet keeps its hanging indent on every line.
    juce::TextLayout layout;
    layout.createLayout(laid[0].text, 552.0f - 24.0f - 6.0f);
    EXPECT_GE(layout.getNumLines(), 2);
    EXPECT_FLOAT_EQ(laid[0].indent, 24.0f);

    auto& viewport = viewportOf(*panel);
    EXPECT_GT(panel->getContent().getHeight(), viewport.getHeight());
    EXPECT_TRUE(viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible());

    // Laid out at the first opening for the width beside the bar, so the bar covers no text: every line
    // of the long bullet ends left of the bar.
    const int besideTheBar = viewport.getMaximumVisibleWidth();
    EXPECT_EQ(besideTheBar, 552 - viewport.getScrollBarThickness());
    EXPECT_EQ(panel->getContent().getWidth(), besideTheBar);
    juce::TextLayout shown;
    shown.createLayout(laid[0].text, (float) besideTheBar - 24.0f - 6.0f);
    EXPECT_NEAR(laid[0].height, shown.getHeight(), 0.01f);
    for (int line = 0; line < shown.getNumLines(); ++line)
        EXPECT_LE(laid[0].indent + shown.getLine(line).getLineBoundsX().getEnd(), (float) besideTheBar) << line;

    // Laid out again with the bar showing, the text keeps clear of it.
    panel->setBounds(0, 0, 500, 500);
    panel->unit = 6.0f;
    panel->setBounds(0, 0, 600, 600);
    EXPECT_EQ(panel->getContent().getWidth(), viewport.getMaximumVisibleWidth());
    EXPECT_LT(panel->getContent().getWidth(), 552);
}
