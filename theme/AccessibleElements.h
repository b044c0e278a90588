#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// What the screen paints without a component of its own (the run's progress and its result), told to a screen
// reader: components that draw nothing and take no clicks, read from the painted state each time they are
// asked. Each is left out of the tree while `shown` says the screen does not show it.
namespace accessible_elements
{
// Under a panel laid over the whole screen (an always-on-top sibling that covers it): not on the screen, so
// not in the tree either.
bool isCoveredByOverlay(const juce::Component& component);

// A text read out as it is: the whole of it through the text interface, read-only.
class ReadOnlyText : public juce::AccessibilityTextInterface
{
public:
    explicit ReadOnlyText(std::function<juce::String()> textToRead);

    bool isDisplayingProtectedText() const override;
    bool isReadOnly() const override;
    int getTotalNumCharacters() const override;
    juce::Range<int> getSelection() const override;
    void setSelection(juce::Range<int>) override;
    int getTextInsertionOffset() const override;
    juce::String getText(juce::Range<int> range) const override;
    void setText(const juce::String&) override;
    juce::RectangleList<int> getTextBounds(juce::Range<int>) const override;
    int getOffsetAtPoint(juce::Point<int>) const override;

private:
    std::function<juce::String()> text;
};

// One line of text on the screen, its text its title.
class Text : public juce::Component
{
public:
    Text(std::function<juce::String()> text, std::function<bool()> shown = {});

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const std::function<juce::String()> text;
    const std::function<bool()> shown;
};

// A bar that fills from 0 to 1, titled by the line above it.
class Progress : public juce::Component
{
public:
    Progress(std::function<juce::String()> title, std::function<double()> fraction, std::function<bool()> shown);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const std::function<juce::String()> title;
    const std::function<double()> fraction;
    const std::function<bool()> shown;
};

// A label read as static text, left out while it is empty.
class Label : public juce::Label
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// A text box the user reads but does not type into (a folder's path). The framework reads a read-only box as
// static text; it is a box all the same, labelled by its title, its text read-only through the text interface.
class ReadOnlyTextBox : public juce::TextEditor
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// A panel laid over the screen: a dialog titled `title`, holding its controls.
std::unique_ptr<juce::AccessibilityHandler> dialog(juce::Component& panel, const juce::String& title);

// A block of text read through the text interface, titled `title`.
std::unique_ptr<juce::AccessibilityHandler> textBlock(juce::Component& component, const juce::String& title,
                                                      std::function<juce::String()> text);
} // namespace accessible_elements
