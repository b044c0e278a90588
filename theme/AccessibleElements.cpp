/*
 * Gives components the accessibility handlers through which a screen reader reads them as static
 * text, a progress bar, a read-only text box or a dialog. The components create their handlers on
 * request, and dialog() and textBlock() build one for a component passed in. Texts and fractions
 * are fetched through functions at each query, so answers follow the current state without being
 * pushed. Static texts and progress bars also drop out of the tree when they have nothing to say
 * or an overlay covers them.
 */
#include "theme/AccessibleElements.h"

namespace accessible_elements
{
namespace
{
// Left out of the tree while `shown` says so, or while there is nothing to read.
juce::AccessibleState shownOrIgnored(const juce::Component& component, juce::AccessibleState state,
                                     const std::function<bool()>& shown, const juce::String& title)
{
    // An empty `shown` function counts as no condition, so only the title and the overlay decide
    // then. The ignored state also makes accessibility_events::Watch leave the component out of
    // its reading, so hiding or showing one there is reported as a structure change.
    const bool hidden = (shown && !shown()) || title.isEmpty() || isCoveredByOverlay(component);
    return hidden ? state.withIgnored() : state;
}

class TextHandler : public juce::AccessibilityHandler
{
public:
    // The base class is built before `element`, so its arguments have to use the parameter and not
    // the member.
    explicit TextHandler(Text& textToWrap)
        : juce::AccessibilityHandler(textToWrap, juce::AccessibilityRole::staticText, {},
                                     { std::make_unique<ReadOnlyText>(textToWrap.text) }),
          element(textToWrap)
    {
    }

    juce::String getTitle() const override
    {
        // The title is the same string that the text interface returns, so a change of text
        // reaches a Watch as both a changed title and a changed text.
        return element.text();
    }

    juce::AccessibleState getCurrentState() const override
    {
        return shownOrIgnored(getComponent(), juce::AccessibilityHandler::getCurrentState(), element.shown, getTitle());
    }

private:
    Text& element;
};

class ProgressValue : public juce::AccessibilityRangedNumericValueInterface
{
public:
    explicit ProgressValue(std::function<double()> fractionToRead) : fraction(std::move(fractionToRead)) {}

    bool isReadOnly() const override
    {
        return true;
    }
    double getCurrentValue() const override
    {
        // Keeps the value inside the range given below whatever the function returns: 1.3 reads as
        // 1.0 and -0.2 as 0.0.
        return juce::jlimit(0.0, 1.0, fraction());
    }
    // Does nothing, in keeping with isReadOnly(): progress is reported here, not set.
    void setValue(double) override {}
    AccessibleValueRange getRange() const override
    {
        // Minimum, maximum and step: the bar counts from 0 to 1 in hundredths.
        return { { 0.0, 1.0 }, 0.01 };
    }

private:
    std::function<double()> fraction;
};

class ProgressHandler : public juce::AccessibilityHandler
{
public:
    explicit ProgressHandler(Progress& progressToWrap)
        : juce::AccessibilityHandler(progressToWrap, juce::AccessibilityRole::progressBar, {},
                                     { std::make_unique<ProgressValue>(progressToWrap.fraction) }),
          element(progressToWrap)
    {
    }

    juce::String getTitle() const override
    {
        // Doubles as the visibility test: shownOrIgnored() hides a bar whose title is empty, even
        // while its fraction is moving.
        return element.title();
    }

    juce::AccessibleState getCurrentState() const override
    {
        return shownOrIgnored(getComponent(), juce::AccessibilityHandler::getCurrentState(), element.shown, getTitle());
    }

private:
    Progress& element;
};

class LabelHandler : public juce::AccessibilityHandler
{
public:
    // The lambda captures the label by reference, so the handler must not outlive it. The
    // component owns the handler it creates, which keeps that order.
    explicit LabelHandler(juce::Label& labelToWrap)
        : juce::AccessibilityHandler(
              labelToWrap, juce::AccessibilityRole::staticText, {},
              { std::make_unique<ReadOnlyText>([&labelToWrap] { return labelToWrap.getText(); }) }),
          label(labelToWrap)
    {
    }

    juce::String getTitle() const override
    {
        return label.getText();
    }

    juce::AccessibleState getCurrentState() const override
    {
        // No condition of its own is passed, so a label is hidden by an empty text or an overlay.
        return shownOrIgnored(getComponent(), juce::AccessibilityHandler::getCurrentState(), {}, getTitle());
    }

private:
    juce::Label& label;
};

// Keeps the editable text role but answers through ReadOnlyText, so a screen reader can read the
// content and not change it or select in it. The state is not overridden: unlike a label, an empty
// or covered box is not marked as ignored here.
class ReadOnlyTextBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit ReadOnlyTextBoxHandler(juce::TextEditor& box)
        : juce::AccessibilityHandler(box, juce::AccessibilityRole::editableText, {},
                                     { std::make_unique<ReadOnlyText>([&box] { return box.getText(); }) })
    {
    }
};

// The title is a copy fixed when the handler is made, so a later change of wording needs a new
// handler.
class DialogHandler : public juce::AccessibilityHandler
{
public:
    DialogHandler(juce::Component& panel, juce::String dialogTitle)
        : juce::AccessibilityHandler(panel, juce::AccessibilityRole::dialogWindow), title(std::move(dialogTitle))
    {
    }

    juce::String getTitle() const override
    {
        return title;
    }

private:
    juce::String title;
};

// Unlike TextHandler, keeps a fixed title apart from the text, which is still read afresh at each
// query. Neither an empty text nor an overlay hides the block.
class TextBlockHandler : public juce::AccessibilityHandler
{
public:
    TextBlockHandler(juce::Component& block, juce::String blockTitle, std::function<juce::String()> text)
        : juce::AccessibilityHandler(block, juce::AccessibilityRole::staticText, {},
                                     { std::make_unique<ReadOnlyText>(std::move(text)) }),
          title(std::move(blockTitle))
    {
    }

    juce::String getTitle() const override
    {
        return title;
    }

private:
    juce::String title;
};
} // namespace

bool isCoveredByOverlay(const juce::Component& component)
{
    const auto* parent = component.getParentComponent();
    // A component that is itself always on top is never taken as covered, even by another such
    // sibling.
    if (parent == nullptr || component.isAlwaysOnTop())
        return false;
    // Both bounds are relative to the same parent, so they compare directly. An overlay at (0, 0)
    // sized 400 x 300 covers a 100 x 20 component at (10, 10), but not one at (390, 10), which
    // reaches to x = 490. Only siblings are checked: a component nested inside a covered panel
    // gets false here.
    for (const auto* sibling : parent->getChildren())
        if (sibling != &component && sibling->isVisible() && sibling->isAlwaysOnTop() &&
            sibling->getBounds().contains(component.getBounds()))
            return true;
    return false;
}

ReadOnlyText::ReadOnlyText(std::function<juce::String()> textToRead) : text(std::move(textToRead)) {}

bool ReadOnlyText::isDisplayingProtectedText() const
{
    return false;
}

bool ReadOnlyText::isReadOnly() const
{
    return true;
}

int ReadOnlyText::getTotalNumCharacters() const
{
    // Calls the function again, as getText() does, so a length obtained earlier may no longer
    // match the text.
    return text().length();
}

juce::Range<int> ReadOnlyText::getSelection() const
{
    return {};
}

void ReadOnlyText::setSelection(juce::Range<int>) {}

int ReadOnlyText::getTextInsertionOffset() const
{
    return 0;
}

juce::String ReadOnlyText::getText(juce::Range<int> range) const
{
    // The end is exclusive: {1, 3} of "Hello" gives "el". substring() cuts a range that runs past
    // the end, so a text that has shrunk since its length was asked gives a shorter result.
    return text().substring(range.getStart(), range.getEnd());
}

void ReadOnlyText::setText(const juce::String&) {}

juce::RectangleList<int> ReadOnlyText::getTextBounds(juce::Range<int>) const
{
    // Only a function returning a string is held, with no layout, so there are no positions to
    // give.
    return {};
}

int ReadOnlyText::getOffsetAtPoint(juce::Point<int>) const
{
    // Lies outside the valid offsets, which start at 0, so it can't be mistaken for the first
    // character.
    return -1;
}

Text::Text(std::function<juce::String()> textToRead, std::function<bool()> isShown)
    : text(std::move(textToRead)), shown(std::move(isShown))
{
    // Neither the element nor its children take the mouse, so clicks reach whatever lies beneath
    // it.
    setInterceptsMouseClicks(false, false);
}

std::unique_ptr<juce::AccessibilityHandler> Text::createAccessibilityHandler()
{
    return std::make_unique<TextHandler>(*this);
}

Progress::Progress(std::function<juce::String()> titleToRead, std::function<double()> fractionToRead,
                   std::function<bool()> isShown)
    : title(std::move(titleToRead)), fraction(std::move(fractionToRead)), shown(std::move(isShown))
{
    setInterceptsMouseClicks(false, false);
}

std::unique_ptr<juce::AccessibilityHandler> Progress::createAccessibilityHandler()
{
    // The handler keeps a reference to this object and reads its title and condition through it.
    return std::make_unique<ProgressHandler>(*this);
}

std::unique_ptr<juce::AccessibilityHandler> Label::createAccessibilityHandler()
{
    return std::make_unique<LabelHandler>(*this);
}

std::unique_ptr<juce::AccessibilityHandler> ReadOnlyTextBox::createAccessibilityHandler()
{
    return std::make_unique<ReadOnlyTextBoxHandler>(*this);
}

std::unique_ptr<juce::AccessibilityHandler> dialog(juce::Component& panel, const juce::String& title)
{
    // Ownership passes to the caller, and `panel` has to outlive the handler, which refers to it.
    return std::make_unique<DialogHandler>(panel, title);
}

std::unique_ptr<juce::AccessibilityHandler> textBlock(juce::Component& component, const juce::String& title,
                                                      std::function<juce::String()> text)
{
    return std::make_unique<TextBlockHandler>(component, title, std::move(text));
}
} // namespace accessible_elements
