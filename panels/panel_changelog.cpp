/*
 * Shows a changelog as formatted, scrolling text in an overlay panel. The constructor turns the
 * Markdown into blocks once; every resized() then has ChangelogContent wrap and stack them for the
 * view's width, and paint only draws the stored result. The height that the layout arrives at
 * decides whether a scroll bar is needed. Sizes come from the panel's unit, which is handed on
 * with each layout.
 */
#include "panels/panel_changelog.h"

#include "panels/PanelAccessibility.h"
#include "panels/PanelChrome.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

namespace
{
// How one kind of block is set; lengths in units.
struct BlockStyle
{
    float fontHeight;
    // juce::Font style flags for a block's plain, bold and italic runs.
    int regularStyle;
    int boldStyle;
    int italicStyle;
    juce::Colour colour;
    float spaceBefore;
    float spaceAfter;
    float indent;
};

// Paragraphs take the default case. Spacers never get here, as layoutForWidth deals with them
// first.
BlockStyle styleFor(int kind)
{
    constexpr int plain = juce::Font::plain;
    constexpr int bold = juce::Font::bold;
    constexpr int italic = juce::Font::italic;

    // In headings bold adds nothing, so an italic run there is bold and italic.
    switch (kind)
    {
    case panel_changelog::Block::heading1:
        return { 5.0f, bold, bold, bold | italic, colorLight1, 1.5f, 0.6f, 0.0f };
    case panel_changelog::Block::heading2:
        return { 4.0f, bold, bold, bold | italic, colorLight1, 1.0f, 0.5f, 0.0f };
    case panel_changelog::Block::heading3:
        return { 3.5f, bold, bold, bold | italic, colorLight1, 0.8f, 0.4f, 0.0f };
    case panel_changelog::Block::bullet:
        return { 3.0f, plain, bold, italic, colorLight2, 0.0f, 0.3f, 4.0f };
    default:
        return { 3.0f, plain, bold, italic, colorLight2, 0.0f, 0.3f, 0.0f };
    }
}
} // namespace

panel_changelog::ChangelogContent::ChangelogContent(const std::vector<Block>& blocksToShow) : blocks(blocksToShow) {}

panel_changelog::ChangelogContent::~ChangelogContent() = default;

// Rebuilds laidBlocks from the blocks each time, so it can be called again for another width.
// nextTop is the running lower edge; it starts one unit down, and setSize adds one unit below the
// last block.
void panel_changelog::ChangelogContent::layoutForWidth(int newWidth, float newUnit)
{
    width = newWidth;
    unit = newUnit;
    const float u = unit;
    float nextTop = u;
    laidBlocks.clear();

    for (const auto& block : blocks)
    {
        LaidBlock laid;
        laid.kind = block.kind;

        // A spacer takes up height but keeps its text empty, which the accessibility handler
        // relies on to pass over it.
        if (block.kind == Block::spacer)
        {
            laid.y = nextTop;
            laid.height = 1.5f * u;
            nextTop += 1.5f * u;
            laidBlocks.push_back(std::move(laid));
            continue;
        }

        const auto style = styleFor(block.kind);
        const auto height = style.fontHeight * u;
        const auto indent = style.indent * u;

        laid.text.clear();
        laid.text.setJustification(juce::Justification(juce::Justification::left | juce::Justification::top));
        laid.text.setWordWrap(juce::AttributedString::byWord);
        appendInlineRuns(laid.text, block.text, juce::Font(juce::FontOptions(height, style.regularStyle)),
                         juce::Font(juce::FontOptions(height, style.boldStyle)),
                         juce::Font(juce::FontOptions(height, style.italicStyle)), style.colour);

        juce::TextLayout measure;
        // Must be the width that paint draws in, or lines would break elsewhere than measured and
        // blocks would overlap or gape. At unit 9 and width 828 a bullet gets 828 - 36 - 9 = 783.
        measure.createLayout(laid.text, (float) width - indent - u);

        laid.height = measure.getHeight();
        laid.indent = indent;
        // At unit 9 a heading2 that comes first lies at 9 + 9 = 18; if it measures 40 high, the
        // next block starts from 18 + 40 + 4.5 = 62.5. The space after one block and before the
        // next add up.
        laid.y = nextTop + style.spaceBefore * u;
        nextTop = laid.y + laid.height + style.spaceAfter * u;
        laidBlocks.push_back(std::move(laid));
    }

    setSize(width, juce::roundToInt(u + nextTop));
}

void panel_changelog::ChangelogContent::paint(juce::Graphics& g)
{
    const float u = unit;

    for (const auto& laid : laidBlocks)
    {
        if (laid.kind == Block::spacer)
            continue;

        // The sign stands in the indent, from 0.5 to 3.5 units, clear of the text at 4. It is
        // drawn once per block, so wrapped lines hang beside it.
        if (laid.kind == Block::bullet)
        {
            g.setColour(colorLight2);
            g.setFont(juce::Font(juce::FontOptions(3.0f * u, juce::Font::bold)));
            g.drawText(juce::String::charToString((juce::juce_wchar) 0x2022),
                       juce::Rectangle<float>(0.5f * u, laid.y, 3.0f * u, 3.5f * u).toNearestInt(),
                       juce::Justification::topLeft, false);
        }

        // The text is aligned to the top, so the extra unit of height does not move it.
        laid.text.draw(g, { laid.indent, laid.y, (float) width - laid.indent - u, laid.height + u });
    }
}

panel_changelog::panel_changelog(const juce::String& markdown, const juce::String& productNameToShow)
{
    unit = 9.0f;
    productName = productNameToShow;

    parseMarkdown(markdown);

    content = std::make_unique<ChangelogContent>(blocks);

    viewport = std::make_unique<juce::Viewport>();
    addAndMakeVisible(*viewport);
    // The false leaves ownership with content; otherwise the viewport would delete it as well.
    viewport->setViewedComponent(content.get(), false);
    viewport->setScrollBarsShown(true, false, false, false);
    // The view scrolls with the wheel and its bar only; it takes no keyboard focus.
    viewport->setWantsKeyboardFocus(false);

    closeButton = controls::makeInvisibleButton(*this, "X", *this);
    // Has to follow the making of the button, since setUp only finds children that exist.
    panel_accessibility::setUp(*this);
}

panel_changelog::~panel_changelog() = default;

void panel_changelog::resized()
{
    const float u = unit;
    viewport->setBounds(juce::Rectangle<float>(4.0f * u, 12.0f * u, 92.0f * u, 80.0f * u).toNearestInt());
    // The bar shows only once the text is taller than the view, and then takes its width from the text:
    // a text that needs it is laid out again for the width that remains beside it.
    const int fullWidth = viewport->getWidth();
    content->layoutForWidth(fullWidth, u);
    // At unit 9 the view is 828 by 720: a text 900 high beside a bar 8 wide is set again at 820.
    if (content->getHeight() > viewport->getHeight())
        content->layoutForWidth(fullWidth - viewport->getScrollBarThickness(), u);
    closeButton->setBounds(panel_chrome::closeButtonBounds(u));
}

void panel_changelog::paint(juce::Graphics& g)
{
    g.fillAll(colorDark1);
    panel_chrome::drawTitle(g, "CHANGELOG - " + productName.toUpperCase(), unit);
    panel_chrome::drawCloseControl(g, *closeButton, unit);
}

// The sender is not checked, because the constructor registers this listener with the close button
// alone; a second button would need a test here.
void panel_changelog::buttonClicked(juce::Button*)
{
    panel_chrome::close(*this);
}

void panel_changelog::parseMarkdown(const juce::String& markdown)
{
    // Adds to blocks without clearing them, so a second call would lengthen the changelog, not
    // replace it.
    changelog_markdown::appendBlocks(markdown, blocks);
}

void panel_changelog::appendInlineRuns(juce::AttributedString& target, const juce::String& text,
                                       const juce::Font& regular, const juce::Font& bold, const juce::Font& italic,
                                       juce::Colour colour)
{
    for (const auto& run : changelog_markdown::splitInlineRuns(text))
    {
        // In headings the regular and bold fonts are the same, so a bold run there loses its
        // asterisks and looks no different.
        const auto& font = run.style == RunStyle::bold ? bold : run.style == RunStyle::italic ? italic : regular;
        target.append(run.text, font, colour);
    }
}
