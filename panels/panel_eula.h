#pragma once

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

    float unit = 9.0f;

    // The licence as it first shows: the whole text laid out once and drawn from that layout, in the
    // place, font and colour of the text box. The framework's text box measures and shapes every word on
    // its own, at each opening and again at each paint (a licence's worth took a few hundred ms a frame);
    // it takes over only when the user clicks into the text to place a caret.
    class ReadingView : public juce::Viewport
    {
    public:
        // `textOrigin` and `wrapWidth` are the text box's own (its indents, and the width it wraps at in a
        // viewport `viewWidth` wide with its scroll bar shown), so that the text wraps and lies as the box
        // will show it.
        ReadingView(const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Point<int> textOrigin,
                    int viewWidth, int wrapWidth);

        std::function<void(juce::Point<int> inViewport)> onClick;

    private:
        class Page : public juce::Component
        {
        public:
            void paint(juce::Graphics& g) override;
            void mouseDown(const juce::MouseEvent& event) override;

            std::shared_ptr<const juce::TextLayout> layout;
            juce::Point<int> origin;
            ReadingView* owner = nullptr;
        };
        Page page;
    };

    // Lays the licence out ahead of the first opening, which then only draws it.
    static void prepare(const juce::String& text);

private:
    void layOutChildren();
    void startEditing(juce::Point<int> inViewport);

    // The licence until the text box takes it over; the reading view keeps only its layout.
    juce::String pendingText;
    std::unique_ptr<ReadingView> readingView;
    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(panel_eula)
};
