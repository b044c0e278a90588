/*
 * Finds the character, word or line at, before or after an offset in a text of whole code points,
 * and converts framework strings to such text and ranges of it to UTF-8. The lookups before and
 * after first find the unit at the offset, then ask again one character before its start or at its
 * end.
 */
#include "accessibility/TextBoundaries.h"

namespace accessibility
{
namespace
{
bool isWordCharacter(char32_t c)
{
    return !juce::CharacterFunctions::isWhitespace((juce::juce_wchar) c);
}

// A word runs from its first character to the start of the next word (the spaces after it belong to it).
juce::Range<int> wordAt(const std::u32string& text, int offset)
{
    // In "ab  cd", offsets 0 to 3 all give [0, 4): start walks back to the beginning of a word or
    // of the text, and end passes the word, then the spaces.
    const int length = (int) text.size();
    int start = offset;
    while (start > 0 &&
           !(isWordCharacter(text[(std::size_t) start]) && !isWordCharacter(text[(std::size_t) start - 1])))
        --start;
    int end = offset;
    while (end < length && isWordCharacter(text[(std::size_t) end]))
        ++end;
    while (end < length && !isWordCharacter(text[(std::size_t) end]))
        ++end;
    return { start, end };
}

// A line runs to and with its line feed.
juce::Range<int> lineAt(const std::u32string& text, int offset)
{
    const int length = (int) text.size();
    int start = offset;
    while (start > 0 && text[(std::size_t) start - 1] != '\n')
        --start;
    int end = offset;
    while (end < length && text[(std::size_t) end] != '\n')
        ++end;
    // The last line may have no line feed, and end + 1 would then lie past the text.
    return { start, juce::jmin(length, end + 1) };
}
} // namespace

juce::Range<int> textUnitAt(const std::u32string& text, int offset, std::uint32_t boundary)
{
    const int length = (int) text.size();
    if (offset < 0 || offset > length || length == 0)
        return {};
    if (offset == length)
    {
        if (boundary == 0)
            return { length, length };
        // An offset just after the last character counts as being in the last word or line.
        offset = length - 1;
    }
    if (boundary == 0)
        return { offset, offset + 1 };
    if (boundary <= 2)
        return wordAt(text, offset);
    return lineAt(text, offset);
}

juce::Range<int> textUnitBefore(const std::u32string& text, int offset, std::uint32_t boundary)
{
    const auto at = textUnitAt(text, offset, boundary);
    if (at.getStart() <= 0)
        return {};
    return textUnitAt(text, at.getStart() - 1, boundary);
}

juce::Range<int> textUnitAfter(const std::u32string& text, int offset, std::uint32_t boundary)
{
    // Checked here because textUnitAt answers a bad offset with [0, 0), and the unit at that end
    // would be the first one.
    if (offset < 0 || offset > (int) text.size())
        return {};
    const auto at = textUnitAt(text, offset, boundary);
    if (at.getEnd() >= (int) text.size())
        return { (int) text.size(), (int) text.size() };
    return textUnitAt(text, at.getEnd(), boundary);
}

std::u32string toUtf32(const juce::String& text)
{
    std::u32string characters;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        characters.push_back((char32_t) p.getAndAdvance());
    return characters;
}

std::string utf8Of(const std::u32string& text, int start, int end)
{
    const int length = (int) text.size();
    start = juce::jlimit(0, length, start);
    // A reversed range becomes empty, as end is never put below start.
    end = juce::jlimit(start, length, end);
    std::string out;
    for (int i = start; i < end; ++i)
    {
        char bytes[8] = {};
        juce::CharPointer_UTF8 writer(bytes);
        writer.write((juce::juce_wchar) text[(std::size_t) i]);
        out.append(bytes, (std::size_t)(writer.getAddress() - bytes));
    }
    return out;
}

std::uint32_t boundaryOfGranularity(std::uint32_t granularity)
{
    switch (granularity)
    {
    case 0:
        return 0;
    case 1:
        return 1;
    // Sentence, line, paragraph and unknown values are all read as lines.
    default:
        return 5;
    }
}
} // namespace accessibility
