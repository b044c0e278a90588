#include "panels/panel_eula.h"

#include "panels/PanelChrome.h"
#include "panels/TextEditorInternals.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

#include <cmath>
#include <memory>
#include <utility>

namespace
{
// The text box is laid out once, as at the start size (u = 6: the framework's 14 px font in a box 552 px
// wide), and drawn scaled with the unit: the text grows and shrinks with the window and wraps the same way
// at every size, and a resize lays out nothing again.
constexpr float startUnit = 6.0f;

juce::Rectangle<int> textBoxAtStartSize()
{
    return juce::Rectangle<float>(4.0f * startUnit, 12.0f * startUnit, 92.0f * startUnit, 80.0f * startUnit)
        .toNearestInt();
}

// The licence as laid out for the reading view. Every opening lays out the same text in the same font at the
// same width, so the layout is made once per run (ahead of the first opening, see panel_eula::prepare) and
// shared; laying it out took most of an opening's time.
class LaidOutLicence : public juce::DeletedAtShutdown
{
public:
    ~LaidOutLicence() override
    {
        clearSingletonInstance();
    }

    std::shared_ptr<const juce::TextLayout> get(const juce::String& text, const juce::Font& font, juce::Colour colour,
                                                float wrapWidth)
    {
        if (layout == nullptr || text != laidText || font != laidFont || colour != laidColour ||
            !juce::approximatelyEqual(wrapWidth, laidWidth))
        {
            juce::AttributedString attributed;
            attributed.setJustification(juce::Justification::topLeft);
            attributed.setWordWrap(juce::AttributedString::byWord);
            attributed.append(text, font, colour);
            auto made = std::make_shared<juce::TextLayout>();
            made->createLayout(attributed, wrapWidth);
            layout = std::move(made);
            laidText = text;
            laidFont = font;
            laidColour = colour;
            laidWidth = wrapWidth;
        }
        return layout;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(LaidOutLicence)

private:
    std::shared_ptr<const juce::TextLayout> layout;
    juce::String laidText;
    juce::Font laidFont{ juce::FontOptions() };
    juce::Colour laidColour;
    float laidWidth = 0.0f;
};

// The text box's border and its text's indents, given to the box and to the reading view alike, so that the
// reading view draws the text exactly where the box will. The border is the same on all sides: the
// framework's default is wider on the right, which would move the scroll bar and the wrap as the box takes
// over.
const juce::BorderSize<int> textBoxBorder{ 1 };
constexpr int textIndent = 4;

juce::Rectangle<int> readingViewArea()
{
    return textBoxBorder.subtractedFrom(textBoxAtStartSize());
}

void setUpTextBoxGeometry(juce::TextEditor& editor)
{
    editor.setBorder(textBoxBorder);
    editor.setIndents(textIndent, textIndent);
}

// The width the box wraps the licence at: its viewport shows the vertical scroll bar, since the licence is
// longer than the box.
int wrapWidth(int scrollBarThickness)
{
    juce::TextEditor probe;
    probe.setMultiLine(true, true);
    setUpTextBoxGeometry(probe);
    return text_editor_internals::wrapWidth(probe, readingViewArea().getWidth() - scrollBarThickness);
}
} // namespace

panel_eula::ReadingView::ReadingView(const juce::String& text, const juce::Font& font, juce::Colour colour,
                                     juce::Point<int> textOrigin, int viewWidth, int wrapWidth)
{
    setScrollBarsShown(true, false);
    setSingleStepSizes(16, juce::roundToInt(font.getHeight()));

    page.layout = LaidOutLicence::getInstance()->get(text, font, colour, (float) wrapWidth);
    page.origin = textOrigin;
    page.owner = this;
    page.setSize(viewWidth - getScrollBarThickness(), textOrigin.y + (int) std::ceil(page.layout->getHeight()));
    setViewedComponent(&page, false);
}

void panel_eula::ReadingView::Page::paint(juce::Graphics& g)
{
    layout->draw(g,
                 juce::Rectangle<float>((float) origin.x, (float) origin.y, layout->getWidth(), layout->getHeight()));
}

void panel_eula::ReadingView::Page::mouseDown(const juce::MouseEvent& event)
{
    if (owner != nullptr && owner->onClick)
        owner->onClick(event.getEventRelativeTo(owner).getPosition());
}

namespace
{
std::unique_ptr<panel_eula::ReadingView> makeReadingView(const juce::String& text, juce::LookAndFeel& lookAndFeel)
{
    return std::make_unique<panel_eula::ReadingView>(
        text, panel_chrome::textBoxFont(lookAndFeel, startUnit), colorLight2, juce::Point<int>(textIndent, textIndent),
        readingViewArea().getWidth(), wrapWidth(lookAndFeel.getDefaultScrollbarWidth()));
}
} // namespace

void panel_eula::prepare(const juce::String& text)
{
    makeReadingView(text, juce::LookAndFeel::getDefaultLookAndFeel());
}

panel_eula::panel_eula(juce::String text)
{
    unit = 9.0f;

    readingView = makeReadingView(text, getLookAndFeel());
    addAndMakeVisible(*readingView);
    readingView->onClick = [this](juce::Point<int> inViewport) { startEditing(inViewport); };

    // The framework's text box is made when the user first clicks into the text: measuring every word of
    // the licence alone costs it a few frames' time, which opening the panel does not wait for.
    pendingText = std::move(text);

    closeButton = controls::makeInvisibleButton(*this, "X", *this);
    layOutChildren();
}

panel_eula::~panel_eula() = default;

void panel_eula::startEditing(juce::Point<int> inViewport)
{
    if (textEditor != nullptr)
        return;

    textEditor = std::make_unique<juce::TextEditor>();
    addAndMakeVisible(*textEditor, 0);
    textEditor->setMultiLine(true, true);
    setUpTextBoxGeometry(*textEditor);
    // The box gets its size before its text: laid out at no width, every word is wider than a line and
    // the framework breaks each one up letter by letter, shaping each letter alone (most of a second for
    // the licence).
    layOutChildren();
    textEditor->setText(std::exchange(pendingText, {}), true);
    textEditor->applyColourToAllText(colorLight2, true);
    // The box's edge disappears into the panel, focused or not.
    textEditor->setColour(juce::TextEditor::outlineColourId, colorDark1);
    textEditor->setColour(juce::TextEditor::focusedOutlineColourId, colorDark1);

    // It shows the text where the reading view had scrolled it, with the caret where the click was; the
    // caret is placed without scrolling, so the text stays where it was.
    text_editor_internals::setViewPositionY(*textEditor, readingView->getViewPositionY());
    textEditor->setScrollToShowCursor(false);
    textEditor->setCaretPosition(
        textEditor->getTextIndexAt(inViewport + juce::Point<int>(textBoxBorder.getLeft(), textBoxBorder.getTop())));
    textEditor->setScrollToShowCursor(true);
    textEditor->grabKeyboardFocus();
    readingView->setVisible(false);
}

void panel_eula::resized()
{
    layOutChildren();
}

void panel_eula::layOutChildren()
{
    const auto scale = juce::AffineTransform::scale(unit / startUnit);
    if (textEditor != nullptr)
    {
        textEditor->setBounds(textBoxAtStartSize());
        textEditor->setTransform(scale);
    }
    readingView->setBounds(readingViewArea());
    readingView->setTransform(scale);
    if (closeButton != nullptr)
        closeButton->setBounds(panel_chrome::closeButtonBounds(unit));
}

void panel_eula::paint(juce::Graphics& g)
{
    g.fillAll(colorDark1);
    panel_chrome::drawTitle(g, "LICENSE AGREEMENT", unit);
    panel_chrome::drawCloseControl(g, *closeButton, unit);
}

void panel_eula::buttonClicked(juce::Button*)
{
    panel_chrome::close(*this);
}
