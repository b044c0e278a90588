#pragma once

#include "panels/RecordedGlyphs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The overlay that shows the licence agreement in a scrolling text box.
class panel_eula : public juce::Component, public juce::Button::Listener
{
public:
    explicit panel_eula(juce::String text);
    ~panel_eula() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    // The keyboard's focus ring, and the panel as a dialog for a screen reader (PanelAccessibility.cpp).
    void paintOverChildren(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    float unit = 9.0f;

    // The licence as it first shows: the glyphs the framework's text box draws for it, recorded once per run
    // and drawn again in a box of the same geometry, so that the text box, which takes over only when the user
    // clicks into the text to place a caret, shows the very same pixels. The text box measures and shapes
    // every word on its own as its text goes in, and shapes each visible word again at every paint (a few
    // frames' time at each opening).
    class ReadingView : public juce::Component
    {
    public:
        // The recorded licence: its glyphs, the size of the box's scrolling text, the box's line height (its
        // scroll step) and where the text's origin lies seen from the scrolling text's top left.
        struct Text
        {
            RecordedGlyphs glyphs;
            juce::Point<int> size;
            int lineHeight = 0;
            juce::Point<int> origin;
        };

        explicit ReadingView(std::shared_ptr<const Text> text);

        void resized() override;
        int getViewPositionY() const;
        // Read out as the licence's text (PanelAccessibility.cpp).
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        std::function<juce::String()> accessibleText;

        // Where a click landed, in the text box's own coordinates.
        std::function<void(juce::Point<int> inBox)> onClick;

    private:
        class Page : public juce::Component
        {
        public:
            void paint(juce::Graphics& g) override;
            void mouseDown(const juce::MouseEvent& event) override;

            const Text* text = nullptr;
            ReadingView* owner = nullptr;
        };
        // Scrolled, it has the whole panel painted again (see panel_eula::repaintWhole).
        class ScrollingArea : public juce::Viewport
        {
        public:
            void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;
        };
        std::shared_ptr<const Text> text;
        ScrollingArea viewport;
        Page page;
    };

    // Records the licence ahead of the first opening, which then only draws it.
    static void prepare(const juce::String& text);

private:
    void layOutChildren();
    void startEditing(juce::Point<int> inBox);

    // The licence until the text box takes it over; the reading view keeps only its glyphs.
    juce::String pendingText;
    std::unique_ptr<ReadingView> readingView;
    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(panel_eula)
};
