/*
 * Follows changelog text through three stages: lines become blocks, a string is split into
 * regular, bold and italic runs, and those runs are appended to an attributed string, each in the
 * font of its style. The helpers parse() and runsAre() bring the results into forms that compare
 * by value and print readably, so a failure shows both sides. The first non-blank line of a text
 * counts as its title and gives no block, so a block input needs a line to spend before the one
 * under test.
 */
#include "panels/panel_changelog.h"

#include <gtest/gtest.h>

#include <ostream>

using changelog_markdown::Block;
using changelog_markdown::RunStyle;

namespace
{
struct ExpectedBlock
{
    Block::Kind kind;
    std::string text;
};

// Starts from a fresh vector on each call, so blocks of one text cannot mix with those of another,
// and keeps only the kind and the text, the two things the tests compare.
std::vector<ExpectedBlock> parse(const juce::String& markdown)
{
    std::vector<Block> blocks;
    changelog_markdown::appendBlocks(markdown, blocks);
    std::vector<ExpectedBlock> result;
    for (const auto& block : blocks)
        result.push_back({ block.kind, block.text.toStdString() });
    return result;
}

bool operator==(const ExpectedBlock& a, const ExpectedBlock& b)
{
    return a.kind == b.kind && a.text == b.text;
}

// Googletest finds this operator and the == above through the namespace of ExpectedBlock, so both
// must stay in the same namespace as the struct. Without this one a failed comparison would print
// raw bytes. The kind appears as its enum number.
std::ostream& operator<<(std::ostream& out, const ExpectedBlock& block)
{
    return out << "{" << (int) block.kind << ", '" << block.text << "'}";
}

// The shipped changelog's text, kept here so that a maker's own changelog leaves these tests alone.
const char* const releaseNotes =
    "# Splintwood3 Changelog\n\n## v3.3.0\n\n- Modernized build system and preset manager.\n";

} // namespace

TEST(ChangelogMarkdown, BlocksOfEachKindOfLine)
{
    struct Case
    {
        const char* name;
        const char* markdown;
        std::vector<ExpectedBlock> blocks;
    };

    // The leading "T" line in many inputs is the title that gets dropped; without it the first
    // line under test would vanish. Whitespace at a line's end goes too, which is why "# " gives
    // the same paragraph "#" as a bare hash: no marker with its space is left. Past the marker and
    // its one space, further spaces stay, so "-   x" keeps two of its three.
    const Case cases[] = {
        { "empty text", "", {} },
        { "only the title and blank lines", "# Title\n\n\n", {} },
        { "a first line that is no heading is the title all the same", "Hello\n# A", { { Block::heading1, "A" } } },
        { "blank lines before the title give nothing", "\n\n  \nT\nx", { { Block::paragraph, "x" } } },
        { "three heading levels, markers tested longest first",
          "T\n### c\n## b\n# a",
          { { Block::heading3, "c" }, { Block::heading2, "b" }, { Block::heading1, "a" } } },
        { "indented bullet with trailing spaces, and a star bullet",
          "T\n  - item  \n* item\n\t- tabbed\t",
          { { Block::bullet, "item" }, { Block::bullet, "item" }, { Block::bullet, "tabbed" } } },
        { "a run of blank lines gives one spacer",
          "T\none\n\n \n\t\ntwo",
          { { Block::paragraph, "one" }, { Block::spacer, "" }, { Block::paragraph, "two" } } },
        { "consecutive paragraph lines are not joined",
          "T\nfirst line\nsecond line",
          { { Block::paragraph, "first line" }, { Block::paragraph, "second line" } } },
        { "four hashes are no heading", "T\n#### x", { { Block::paragraph, "#### x" } } },
        { "a marker with nothing after it shows itself",
          "T\n# \n#\n- \n-",
          { { Block::paragraph, "#" },
            { Block::paragraph, "#" },
            { Block::paragraph, "-" },
            { Block::paragraph, "-" } } },
        { "only the marker's own space is removed",
          "T\n-   x\n#  Title",
          { { Block::bullet, "  x" }, { Block::heading1, " Title" } } },
        { "markers without their space, numbers and quotes are paragraphs",
          "T\n-x\n*x\n1. x\n> x",
          { { Block::paragraph, "-x" },
            { Block::paragraph, "*x" },
            { Block::paragraph, "1. x" },
            { Block::paragraph, "> x" } } },
        { "markers are case- and character-exact",
          "T\n+ x\n#\tx",
          { { Block::paragraph, "+ x" }, { Block::paragraph, "#\tx" } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ(parse(c.markdown), c.blocks) << c.name;
}

TEST(ChangelogMarkdown, TheReleaseNotesGiveFourBlocks)
{
    // The title line and the blank line after it give nothing; the final line feed gives the last spacer.
    const std::vector<ExpectedBlock> expected{ { Block::heading2, "v3.3.0" },
                                               { Block::spacer, "" },
                                               { Block::bullet, "Modernized build system and preset manager." },
                                               { Block::spacer, "" } };
    EXPECT_EQ(parse(releaseNotes), expected);

    // The panel gets the same text through its constructor and must hold the same blocks as the
    // direct call above.
    const panel_changelog panel(releaseNotes, "Splintwood3");
    // Has to be an ASSERT: the lines below index up to block 2, which would read past the end of a
    // shorter list.
    ASSERT_EQ(panel.getBlocks().size(), 4u);
    EXPECT_EQ(panel.getBlocks()[0].kind, Block::heading2);
    EXPECT_EQ(panel.getBlocks()[2].text, "Modernized build system and preset manager.");
}

// In the mixed text at the end, "# T" is the title and the CR LF after it a blank line, so neither
// gives a block. The heading follows, the lone LF gives a spacer, then comes the bullet, and the
// final CR gives the last spacer: four blocks again. The shorter title makes no difference, as
// titles are dropped.
TEST(ChangelogMarkdown, CarriageReturnLineEndsGiveTheSameBlocksAsLineFeeds)
{
    const juce::String withLineFeeds(releaseNotes);
    const auto expected = parse(withLineFeeds);
    // Keeps the comparisons below from passing on two empty lists.
    ASSERT_EQ(expected.size(), 4u);

    EXPECT_EQ(parse(withLineFeeds.replace("\n", "\r\n")), expected);
    EXPECT_EQ(parse(withLineFeeds.replace("\n", "\r")), expected);
    // Mixed in one text, and a CR LF is one line end, not two: no extra spacer appears.
    EXPECT_EQ(parse("# T\r\n\r\n## v3.3.0\r\n\n- Modernized build system and preset manager.\r"), expected);
}

TEST(ChangelogMarkdown, TrimRightRemovesOnlyTrailingWhitespace)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Both sides are decoded with fromUTF8 because juce::String's plain char constructor is meant
    // for ASCII only. The bytes c2 a0 are one no-break space, which must survive between two
    // letters.
    for (const auto& c : { Case{ "", "" }, Case{ " \t\r\n ", "" }, Case{ "a \t\n", "a" }, Case{ "  a", "  a" },
                           Case{ " a b  ", " a b" }, Case{ "x\xc2\xa0y", "x\xc2\xa0y" } })
        EXPECT_EQ(changelog_markdown::trimRight(juce::String::fromUTF8(c.text)), juce::String::fromUTF8(c.expected))
            << "'" << c.text << "'";
}

namespace
{
struct ExpectedRun
{
    const char* text;
    RunStyle style;
};

::testing::AssertionResult runsAre(const char* utf8, std::initializer_list<ExpectedRun> expected)
{
    const auto text = juce::String::fromUTF8(utf8);
    const auto runs = changelog_markdown::splitInlineRuns(text);
    // Both lists are written out as "[style:text]" pieces and compared as one string, so number,
    // order, style and text of the runs must all agree. A run with empty text would still leave
    // its brackets, so an empty expected list matches only when no run came back.
    juce::String actualText, expectedText;
    for (const auto& run : runs)
        actualText << "[" << (int) run.style << ":" << run.text << "]";
    for (const auto& run : expected)
        expectedText << "[" << (int) run.style << ":" << juce::String::fromUTF8(run.text) << "]";
    if (actualText == expectedText)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' gives " << actualText << ", expected " << expectedText;
}

constexpr auto R = RunStyle::regular;
constexpr auto B = RunStyle::bold;
constexpr auto I = RunStyle::italic;
} // namespace

TEST(ChangelogMarkdown, InlineRuns)
{
    EXPECT_TRUE(runsAre("a **b** *c* d", { { "a ", R }, { "b", B }, { " ", R }, { "c", I }, { " d", R } }));
    EXPECT_TRUE(runsAre("**abc", { { "**abc", R } }));
    // No second "**" closes the bold, and the first two stars taken singly enclose nothing, so the
    // first stays literal. The second star then pairs with the last one around "abc".
    EXPECT_TRUE(runsAre("**abc*", { { "*", R }, { "abc", I } }));
    // Bold opens with the first two stars and closes at the nearest "**", right after the x. That
    // leaves the third star inside the run and the seventh over as plain text.
    EXPECT_TRUE(runsAre("***x***", { { "*x", B }, { "*", R } }));
    // The italic run ends at the very next star, although that star begins a "**". The stars then
    // pair up singly: "a ", "b" and " c" become three italic runs and nothing is bold.
    EXPECT_TRUE(runsAre("*a **b** c*", { { "a ", I }, { "b", I }, { " c", I } }));
    EXPECT_TRUE(runsAre("", {}));
    EXPECT_TRUE(runsAre("plain text", { { "plain text", R } }));
    // Empty pairs and unmatched markers stay literal.
    EXPECT_TRUE(runsAre("****", { { "****", R } }));
    EXPECT_TRUE(runsAre("**", { { "**", R } }));
    // Literal stars stay in one regular run with the text around them instead of splitting it.
    EXPECT_TRUE(runsAre("a * b", { { "a * b", R } }));
    // Markers inside a run are not looked at again; the nearest closing marker ends it.
    EXPECT_TRUE(runsAre("**a *b* c**", { { "a *b* c", B } }));
    EXPECT_TRUE(runsAre("*a* *b*", { { "a", I }, { " ", R }, { "b", I } }));
    // Indices count characters, not bytes.
    EXPECT_TRUE(runsAre("\xc3\xa9 **\xc3\xbc** \xe2\x9c\x93*\xf0\x9f\x8e\xb9*",
                        { { "\xc3\xa9 ", R }, { "\xc3\xbc", B }, { " \xe2\x9c\x93", R }, { "\xf0\x9f\x8e\xb9", I } }));
}

TEST(ChangelogMarkdown, AppendInlineRunsSetsEachRunInTheFontOfItsStyle)
{
    // The three fonts share one height and differ only in style, so a mixed-up style is the one
    // thing that can make the font checks fail.
    const juce::Font regular(juce::FontOptions(18.0f)), bold(juce::FontOptions(18.0f, juce::Font::bold)),
        italic(juce::FontOptions(18.0f, juce::Font::italic));
    const auto colour = juce::Colours::orange;

    juce::AttributedString text;
    // Text already there shows that the runs are added behind it. It takes attribute 0 and
    // characters 0 to 6, so the first run starts at 7: "a " covers 7 to 9 with the end excluded,
    // "b" 9 to 10, and so on up to 14.
    text.append("before|");
    panel_changelog::appendInlineRuns(text, "a **b** *c* d", regular, bold, italic, colour);

    EXPECT_EQ(text.getText(), "before|a b c d");
    // One attribute for "before|" plus five runs. The loop below reads attributes 1 to 5, so a
    // smaller count must stop the test here.
    ASSERT_EQ(text.getNumAttributes(), 6);
    const juce::Font expectedFonts[] = { regular, bold, regular, italic, regular };
    const juce::Range<int> expectedRanges[] = { { 7, 9 }, { 9, 10 }, { 10, 11 }, { 11, 12 }, { 12, 14 } };
    for (int i = 0; i < 5; ++i)
    {
        const auto& attribute = text.getAttribute(i + 1);
        EXPECT_EQ(attribute.range, expectedRanges[i]) << i;
        EXPECT_EQ(attribute.font, expectedFonts[i]) << i;
        EXPECT_EQ(attribute.colour, colour) << i;
    }

    juce::AttributedString empty;
    panel_changelog::appendInlineRuns(empty, "", regular, bold, italic, colour);
    EXPECT_EQ(empty.getNumAttributes(), 0);
    EXPECT_TRUE(empty.getText().isEmpty());
}
