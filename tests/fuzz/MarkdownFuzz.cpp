// Fuzz target of the changelog's Markdown reader: any bytes, read as the changelog panel reads its
// resource, must give well-formed blocks, and every text must split into runs that account for each
// of its characters except the markers they consumed.

#include "panels/panel_changelog.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
using Block = panel_changelog::Block;
using RunStyle = panel_changelog::RunStyle;

[[noreturn]] void fail(const char* what, const juce::String& text)
{
    std::fprintf(stderr, "markdown fuzz: %s\ntext: '%s'\n", what, text.toRawUTF8());
    std::abort();
}

void check(bool condition, const char* what, const juce::String& text)
{
    if (!condition)
        fail(what, text);
}

void checkRuns(const juce::String& text)
{
    const auto runs = panel_changelog::splitInlineRuns(text);

    // Put back the markers each run consumed: that must give the text itself.
    juce::String rebuilt, withoutMarkers;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& run = runs[i];
        check(run.text.isNotEmpty(), "empty run", text);
        switch (run.style)
        {
        case RunStyle::bold:
            check(!run.text.contains("**"), "bold run holds its closing marker", text);
            rebuilt << "**" << run.text << "**";
            break;
        case RunStyle::italic:
            check(!run.text.containsChar('*'), "italic run holds its closing marker", text);
            rebuilt << "*" << run.text << "*";
            break;
        case RunStyle::regular:
            check(i == 0 || runs[i - 1].style != RunStyle::regular, "plain text split into two runs", text);
            rebuilt << run.text;
            break;
        }
        withoutMarkers << run.text;
    }
    check(rebuilt == text, "runs do not account for every character", text);

    // The attributed text holds exactly the runs, in the font of each style.
    const juce::Font regular(juce::FontOptions(10.0f)), bold(juce::FontOptions(11.0f, juce::Font::bold)),
        italic(juce::FontOptions(12.0f, juce::Font::italic));
    juce::AttributedString attributed;
    panel_changelog::appendInlineRuns(attributed, text, regular, bold, italic, juce::Colours::white);
    check(attributed.getText() == withoutMarkers, "attributed text differs from the runs", text);
    int covered = 0;
    for (int i = 0; i < attributed.getNumAttributes(); ++i)
    {
        const auto& attribute = attributed.getAttribute(i);
        check(attribute.range.getStart() == covered, "attributes leave a gap", text);
        covered = attribute.range.getEnd();
    }
    check(covered == withoutMarkers.length(), "attributes do not cover the text", text);
}

void checkBlocks(const juce::String& markdown)
{
    std::vector<Block> blocks;
    panel_changelog::appendMarkdownBlocks(markdown, blocks);

    juce::StringArray lines;
    lines.addLines(markdown);
    check(blocks.size() <= (size_t) lines.size(), "more blocks than lines", markdown);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& block = blocks[i];
        check(block.kind >= Block::heading1 && block.kind <= Block::spacer, "unknown kind", markdown);
        if (block.kind == Block::spacer)
        {
            check(block.text.isEmpty(), "spacer with text", markdown);
            check(i > 0 && blocks[i - 1].kind != Block::spacer, "spacer first or after a spacer", markdown);
            continue;
        }
        check(block.text.isNotEmpty(), "empty block", markdown);
        check(panel_changelog::trimRight(block.text) == block.text, "trailing whitespace kept", markdown);
        checkRuns(block.text);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const auto text = juce::String::createStringFromData(data, (int) size);
    checkBlocks(text);
    checkRuns(text);
    return 0;
}
