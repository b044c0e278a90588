// Fuzz target of the changelog's Markdown reader: any bytes, read as the changelog panel reads its
// resource, must give well-formed blocks, and every text must split into runs that, with the markers they
// consumed put back, give the text itself.

#include "installer/SmallFile.h"
#include "panels/ChangelogMarkdown.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
using changelog_markdown::Block;
using changelog_markdown::RunStyle;

// Writes the broken rule and the offending text to stderr, then aborts: the abort is what makes
// the fuzzer count the input as a crash and keep it.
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

// Splits the text and undoes the split. For example, runs of regular "a ", bold "b" and regular "
// c" rebuild to "a **b** c", which must equal the input. An empty text must give no runs, since an
// empty run fails.
void checkRuns(const juce::String& text)
{
    const auto runs = changelog_markdown::splitInlineRuns(text);

    // Put back the markers each run consumed: that must give the text itself.
    juce::String rebuilt;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& run = runs[i];
        check(run.text.isNotEmpty(), "empty run", text);
        switch (run.style)
        {
        case RunStyle::bold:
            // A single '*' is allowed inside bold; only the pair would have ended the run earlier.
            check(!run.text.contains("**"), "bold run holds its closing marker", text);
            rebuilt << "**" << run.text << "**";
            break;
        case RunStyle::italic:
            check(!run.text.containsChar('*'), "italic run holds its closing marker", text);
            rebuilt << "*" << run.text << "*";
            break;
        case RunStyle::regular:
            // Two neighbouring regular runs would still rebuild to the same text, so the
            // comparison at the end cannot catch them.
            check(i == 0 || runs[i - 1].style != RunStyle::regular, "plain text split into two runs", text);
            rebuilt << run.text;
            break;
        }
    }
    check(rebuilt == text, "runs do not account for every character", text);
}

void checkBlocks(const juce::String& markdown)
{
    std::vector<Block> blocks;
    changelog_markdown::appendBlocks(markdown, blocks);

    juce::StringArray lines;
    lines.addLines(markdown);
    check(blocks.size() <= (size_t) lines.size(), "more blocks than lines", markdown);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& block = blocks[i];
        // The range test relies on heading1 being the first enumerator and spacer the last; a kind
        // added outside them would fail here.
        check(block.kind >= Block::heading1 && block.kind <= Block::spacer, "unknown kind", markdown);
        if (block.kind == Block::spacer)
        {
            check(block.text.isEmpty(), "spacer with text", markdown);
            // Testing i first keeps blocks[i - 1] inside the vector.
            check(i > 0 && blocks[i - 1].kind != Block::spacer, "spacer first or after a spacer", markdown);
            continue;
        }
        check(block.text.isNotEmpty(), "empty block", markdown);
        check(changelog_markdown::trimRight(block.text) == block.text, "trailing whitespace kept", markdown);
        checkRuns(block.text);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const auto text = small_file::decodeUtf8Replacing(reinterpret_cast<const char*>(data), size);
    checkBlocks(text);
    // The text is also split as a whole, so that the splitter meets trailing whitespace, which
    // checkBlocks rules out in a block's text.
    checkRuns(text);
    return 0;
}
