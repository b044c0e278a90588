#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The changelog's own small Markdown reader: three heading levels, bullets, paragraphs, blank-line spacers,
// and bold and italic runs. Text in, plain values out, so that it builds and is fuzzed with juce_core alone;
// the changelog panel sets the runs in its fonts.
namespace changelog_markdown
{
// One non-empty line of the changelog, without its block marker.
struct Block
{
    enum Kind : std::int32_t
    {
        heading1 = 0,
        heading2 = 1,
        heading3 = 2,
        paragraph = 3,
        bullet = 4,
        spacer = 5
    };

    Kind kind = paragraph;
    juce::String text;
};

// How a piece of a block's text is set; the markers that made it are not part of it.
enum class RunStyle
{
    regular,
    bold,
    italic
};

struct InlineRun
{
    juce::String text;
    RunStyle style = RunStyle::regular;
};

// Appends the blocks of `markdown` to `target`. The document's first line is its title and gives no block.
void appendBlocks(const juce::String& markdown, std::vector<Block>& target);

// Splits a block's text into plain, bold ("**") and italic ("*") runs, in order.
std::vector<InlineRun> splitInlineRuns(const juce::String& text);

// `text` without trailing white space of any script.
juce::String trimRight(const juce::String& text);
} // namespace changelog_markdown
