#include "panels/panel_eula.h"

#include "framework_workarounds/TextEditorInternals.h"
#include "panels/PanelAccessibility.h"
#include "panels/PanelChrome.h"
#include "panels/RecordedGlyphs.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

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

// The text box's border and its text's indents. The border is the same on all sides: the framework's default
// is wider on the right, which would move the scroll bar as the box takes over from the reading view.
const juce::BorderSize<int> textBoxBorder{ 1 };
constexpr int textIndent = 4;

// The licence's text box, as the reading view shows it and as the user edits it.
void setUpTextBox(juce::TextEditor& editor)
{
    editor.setMultiLine(true, true);
    editor.setBorder(textBoxBorder);
    editor.setIndents(textIndent, textIndent);
    // No edge, focused or not: the framework draws a focused box's edge two pixels wide, over the first and
    // last rows of its text.
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
}

void fillTextBox(juce::TextEditor& editor, const juce::String& text)
{
    editor.setText(text, false);
    editor.applyColourToAllText(colorLight2, true);
}

// The rows of the box's line through a point: the caret's, which spans the line.
juce::Range<int> lineAt(const juce::TextEditor& box, juce::Point<int> point)
{
    const auto caret = box.getCaretRectangleForCharIndex(box.getTextIndexAt(point));
    return { caret.getY(), caret.getBottom() };
}

// The licence as the framework's text box draws it, for the reading view. Every opening shows the same text
// in the same box, so it is recorded once per run (ahead of the first opening, see panel_eula::prepare) and
// shared.
class RecordedLicence : public juce::DeletedAtShutdown
{
public:
    ~RecordedLicence() override
    {
        clearSingletonInstance();
    }

    std::shared_ptr<const panel_eula::ReadingView::Text> get(const juce::String& text, int scrollBarThickness)
    {
        if (recorded == nullptr || text != recordedText || scrollBarThickness != recordedThickness)
        {
            recorded = record(text, scrollBarThickness);
            recordedText = text;
            recordedThickness = scrollBarThickness;
        }
        return recorded;
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(RecordedLicence)

private:
    // The box itself lays the text out and draws it: a box as wide as the panel's box less its vertical scroll
    // bar (which the licence, longer than the box, always shows) wraps alike, and without scroll bars and as
    // tall as its text it draws every line at once.
    static std::shared_ptr<const panel_eula::ReadingView::Text> record(const juce::String& text, int scrollBarThickness)
    {
        juce::TextEditor box;
        setUpTextBox(box);
        box.setScrollbarsShown(false);
        const auto area = textBoxAtStartSize();
        // The box gets its width before its text: laid out at no width, every word is wider than a line and
        // the framework breaks each one up letter by letter, shaping each letter alone (most of a second for
        // the licence).
        box.setSize(area.getWidth() - scrollBarThickness, area.getHeight());
        fillTextBox(box, text);
        box.setSize(box.getWidth(), box.getTextHeight() + textBoxBorder.getTopAndBottom());

        auto made = std::make_shared<panel_eula::ReadingView::Text>();
        made->glyphs = RecordedGlyphs::of(box, [&box](juce::Point<int> glyph) { return lineAt(box, glyph); });
        made->size = { box.getTextWidth(), box.getTextHeight() };
        made->lineHeight = juce::roundToInt(box.getFont().getHeight());
        // Seen from the box's scrolling area, inside its border.
        made->origin = { -textBoxBorder.getLeft(), -textBoxBorder.getTop() };
        return made;
    }

    std::shared_ptr<const panel_eula::ReadingView::Text> recorded;
    juce::String recordedText;
    int recordedThickness = 0;
};
} // namespace

panel_eula::ReadingView::ReadingView(std::shared_ptr<const Text> textToShow) : text(std::move(textToShow))
{
    addAndMakeVisible(viewport);
    // Read out as one text (its handler): the scrolling parts inside are no elements of their own.
    viewport.setAccessible(false);
    viewport.setScrollBarsShown(true, false);
    viewport.setSingleStepSizes(16, text->lineHeight);
    page.text = text.get();
    page.owner = this;
    page.setSize(text->size.x, text->size.y);
    viewport.setViewedComponent(&page, false);
}

void panel_eula::ReadingView::ScrollingArea::visibleAreaChanged(const juce::Rectangle<int>&)
{
    // The framework places a scaled glyph on the nearest row counted from the corner of the area being
    // repainted, and a glyph exactly between two rows goes to one or the other with that corner (at 700 x 700
    // every third line of the licence lies so). Every picture of the licence, scrolled or not, before the text
    // box takes over and as it does, is therefore painted from the panel's corner: the text box then draws
    // the same rows.
    if (auto* panel = findParentComponentOfClass<panel_eula>())
        panel->repaint();
}

void panel_eula::ReadingView::resized()
{
    viewport.setBounds(textBoxBorder.subtractedFrom(getLocalBounds()));
}

int panel_eula::ReadingView::getViewPositionY() const
{
    return viewport.getViewPositionY();
}

void panel_eula::ReadingView::Page::paint(juce::Graphics& g)
{
    text->glyphs.draw(g, text->origin);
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
        RecordedLicence::getInstance()->get(text, lookAndFeel.getDefaultScrollbarWidth()));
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
    readingView->onClick = [this](juce::Point<int> inBox) { startEditing(inBox); };

    // The framework's text box is made when the user first clicks into the text: measuring every word of
    // the licence alone costs it a few frames' time, which opening the panel does not wait for.
    pendingText = std::move(text);

    readingView->accessibleText = [this] { return pendingText; };

    closeButton = controls::makeInvisibleButton(*this, "X", *this);
    panel_accessibility::setUp(*this);
    layOutChildren();
}

panel_eula::~panel_eula() = default;

void panel_eula::startEditing(juce::Point<int> inBox)
{
    if (textEditor != nullptr)
        return;

    textEditor = std::make_unique<juce::TextEditor>();
    textEditor->setTitle("LICENSE AGREEMENT");
    addAndMakeVisible(*textEditor, 0);
    setUpTextBox(*textEditor);
    // Sized before its text goes in (see RecordedLicence::record).
    layOutChildren();
    fillTextBox(*textEditor, std::exchange(pendingText, {}));

    // It shows the text where the reading view had scrolled it, with the caret where the click was; the
    // caret is placed without scrolling, so the text stays where it was.
    text_editor_internals::setViewPositionY(*textEditor, readingView->getViewPositionY());
    textEditor->setScrollToShowCursor(false);
    textEditor->setCaretPosition(textEditor->getTextIndexAt(inBox));
    textEditor->setScrollToShowCursor(true);
    textEditor->grabKeyboardFocus();
    readingView->setVisible(false);
    // Painted from the panel's corner, as the reading view was (see ReadingView::ScrollingArea).
    repaint();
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
    readingView->setBounds(textBoxAtStartSize());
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
