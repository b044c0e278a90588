/*
 * Reads Markdown in two separate steps that share no state. appendBlocks sorts each line by the
 * marker it opens with, and splitInlineRuns cuts one block's text at its asterisks. A marker
 * without a partner is no error: its asterisks stay in the text as plain characters.
 */
#include "panels/ChangelogMarkdown.h"

#include <algorithm>
#include <cwctype>

namespace changelog_markdown
{
namespace
{
bool isSpace(juce::juce_wchar c)
{
    return std::iswspace((wint_t) c) != 0;
}

// Unpacked once so that the run scanner can look ahead by index and use the standard searches;
// indexing a String would walk it from its start each time.
std::vector<juce::juce_wchar> codePoints(const juce::String& text)
{
    std::vector<juce::juce_wchar> result;
    result.reserve((size_t) text.length());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        result.push_back(p.getAndAdvance());
    return result;
}

juce::String textBetween(const std::vector<juce::juce_wchar>& chars, size_t start, size_t end)
{
    return juce::String(juce::CharPointer_UTF32(chars.data() + start), end - start);
}
} // namespace

juce::String trimRight(const juce::String& text)
{
    // One forward pass: UTF-8 strings cannot be indexed backwards by character cheaply.
    auto p = text.getCharPointer();
    auto keptEnd = p;
    // keptEnd moves only past a character that is not white space, so inner spaces survive; a text
    // of white space alone comes back empty.
    while (!p.isEmpty())
        if (!isSpace(p.getAndAdvance()))
            keptEnd = p;
    return juce::String(text.getCharPointer(), keptEnd);
}

void appendBlocks(const juce::String& markdown, std::vector<Block>& target)
{
    juce::StringArray lines;
    lines.addLines(markdown);

    // The document's first line names it; the panel draws its own title instead.
    bool titleSeen = false;

    for (const auto& line : lines)
    {
        const auto trimmed = trimRight(line).trimStart();

        if (trimmed.isEmpty())
        {
            // Blank lines in a row give one spacer, and an empty target never starts with one.
            if (titleSeen && !target.empty() && target.back().kind != Block::spacer)
                target.push_back({ Block::spacer, {} });
            continue;
        }

        // The first non-empty line is dropped whatever it begins with, once per call.
        if (!titleSeen)
        {
            titleSeen = true;
            continue;
        }

        // The space belongs to the marker: "###Text" and "#### Text" become paragraphs, and so
        // does a lone "-", whose space was trimmed away.
        if (trimmed.startsWith("### "))
            target.push_back({ Block::heading3, trimmed.substring(4) });
        else if (trimmed.startsWith("## "))
            target.push_back({ Block::heading2, trimmed.substring(3) });
        else if (trimmed.startsWith("# "))
            target.push_back({ Block::heading1, trimmed.substring(2) });
        else if (trimmed.startsWith("- ") || trimmed.startsWith("* "))
            target.push_back({ Block::bullet, trimmed.substring(2) });
        else
            target.push_back({ Block::paragraph, trimmed });
    }
}

std::vector<InlineRun> splitInlineRuns(const juce::String& text)
{
    const auto chars = codePoints(text);
    const auto n = chars.size();
    const auto begin = chars.begin();
    std::vector<InlineRun> runs;

    // Plain characters always form one contiguous stretch up to the next styled run.
    size_t plainStart = 0;
    // Leaves plainStart alone: after each styled run the caller must move it past the closing
    // marker.
    const auto flushPlain = [&](size_t end)
    {
        if (end > plainStart)
            runs.push_back({ textBetween(chars, plainStart, end), RunStyle::regular });
    };

    const juce::juce_wchar boldMarker[] = { '*', '*' };
    size_t i = 0;

    while (i < n)
    {
        // Pairs are tried before single asterisks; the other way round, "**a**" would give an
        // italic "a" between two stray asterisks.
        if (i + 1 < n && chars[i] == '*' && chars[i + 1] == '*')
        {
            const auto found = std::search(begin + (std::ptrdiff_t)(i + 2), chars.end(), boldMarker, boldMarker + 2);
            const auto close = (size_t) (found - begin);
            // In "a **b** c" i is 2 and close is 5, so the run is [4, 5) and scanning resumes at
            // 7. An empty pair, "****", is refused and stays plain.
            if (found != chars.end() && close > i + 2)
            {
                flushPlain(i);
                runs.push_back({ textBetween(chars, i + 2, close), RunStyle::bold });
                i = close + 2;
                plainStart = i;
                continue;
            }
        }

        if (chars[i] == '*')
        {
            // The next asterisk closes the run, even one that begins a pair, so runs never nest.
            const auto found = std::find(begin + (std::ptrdiff_t)(i + 1), chars.end(), (juce::juce_wchar) '*');
            const auto close = (size_t) (found - begin);
            if (found != chars.end() && close > i + 1)
            {
                flushPlain(i);
                runs.push_back({ textBetween(chars, i + 1, close), RunStyle::italic });
                i = close + 1;
                plainStart = i;
                continue;
            }
        }

        ++i;
    }

    flushPlain(n);
    return runs;
}
} // namespace changelog_markdown
