/*
 * Checks the functions that find the character, word or line at an offset, and the units before
 * and after it, as half-open ranges over one sample text. It also checks the conversions between
 * that UTF-32 text and UTF-8.
 */
#include "accessibility/TextBoundaries.h"

#include <gtest/gtest.h>

// The units a screen reader reads a text in (a character, a word, a line) around an offset, and the ones before
// and after it; offsets count characters, not bytes.
namespace
{
using accessibility::textUnitAfter;
using accessibility::textUnitAt;
using accessibility::textUnitBefore;

constexpr std::uint32_t character = 0, wordStart = 1, lineStart = 5;
// Words start at 0, 4, 10, 15 and 22, lines at 0, 10, 21 and 22, and the length is 25. A word runs
// up to the next word's start, so "alles" takes both line feeds after it: 15 to 22.
const std::u32string text = U"Two words\nÜber alles\n\nend";

struct Case
{
    const char* what;
    int offset;
    std::uint32_t boundary;
    juce::Range<int> at, before, after;
};

TEST(TextBoundaries, CharactersWordsAndLinesAroundAnOffset)
{
    const Case cases[] = {
        { "a character", 1, character, { 1, 2 }, { 0, 1 }, { 2, 3 } },
        { "the first word, with its space", 1, wordStart, { 0, 4 }, {}, { 4, 10 } },
        { "a word at its first character", 4, wordStart, { 4, 10 }, { 0, 4 }, { 10, 15 } },
        // The second line starts with a character of two bytes; offsets stay in characters.
        { "a word after a line feed", 12, wordStart, { 10, 15 }, { 4, 10 }, { 15, 22 } },
        { "a line, with its line feed", 12, lineStart, { 10, 21 }, { 0, 10 }, { 21, 22 } },
        { "an empty line", 21, lineStart, { 21, 22 }, { 10, 21 }, { 22, 25 } },
        { "the last line, which has no line feed", 23, lineStart, { 22, 25 }, { 21, 22 }, { 25, 25 } },
        { "the end of the text reads as its last line", 25, lineStart, { 22, 25 }, { 21, 22 }, { 25, 25 } },
        { "the end of the text has no character", 25, character, { 25, 25 }, { 24, 25 }, { 25, 25 } },
        { "an offset past the end", 26, lineStart, {}, {}, {} },
        { "a negative offset", -1, wordStart, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Ranges are equal only if both ends match, so the empty range at the end, 25 to 25, is
        // not the same as {}, which is 0 to 0.
        EXPECT_EQ(textUnitAt(text, c.offset, c.boundary), c.at);
        EXPECT_EQ(textUnitBefore(text, c.offset, c.boundary), c.before);
        EXPECT_EQ(textUnitAfter(text, c.offset, c.boundary), c.after);
    }
}

TEST(TextBoundaries, AnEmptyTextHasNoUnits)
{
    for (std::uint32_t boundary : { character, wordStart, lineStart })
    {
        // Any empty range passes here, wherever it lies.
        EXPECT_TRUE(textUnitAt({}, 0, boundary).isEmpty());
        EXPECT_TRUE(textUnitBefore({}, 0, boundary).isEmpty());
        EXPECT_TRUE(textUnitAfter({}, 0, boundary).isEmpty());
    }
}

TEST(TextBoundaries, UnitsComeOutAsUtf8)
{
    // Four characters but five bytes in UTF-8, so a range counted in bytes would cut the word
    // short.
    EXPECT_EQ(accessibility::utf8Of(text, 10, 14), "Über");
    // Ends outside the text are pulled back to it: 99 becomes 25 here, and -5 becomes 0 below.
    EXPECT_EQ(accessibility::utf8Of(text, 20, 99), "\n\nend");
    EXPECT_EQ(accessibility::utf8Of(text, -5, 3), "Two");
    EXPECT_EQ(accessibility::toUtf32(juce::String::fromUTF8("Über")), U"Über");
}
} // namespace
