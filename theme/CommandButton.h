#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The transparent button every drawn control lies under. Besides the pointer, the keyboard reaches it: Tab
// hands it the focus (a click never does, so that a pointer user never holds an unseen focus), Space or
// Return then clicks it, and its owner draws a ring round it while it holds the focus (focus_ring). What a
// screen reader is told about it comes from describe().
class CommandButton : public juce::TextButton
{
public:
    struct Accessibility
    {
        juce::AccessibilityRole role = juce::AccessibilityRole::button;
        // Read each time they are asked for, so that they follow the screen; empty: the component's own
        // title and description.
        std::function<juce::String()> title;
        std::function<juce::String()> description;
        // Set for a control that is on or off: it is checkable, checked while this is true.
        std::function<bool()> checked;
    };

    // The ring round the drawn control, in layout units from the button's bounds.
    struct RingShape
    {
        // How far the drawn control lies inside the button (the close control's circle does).
        float inset = 0.0f;
        float cornerSize = 1.0f;
        bool round = false;
    };

    CommandButton();

    void describe(Accessibility accessibility);
    const Accessibility& getAccessibility() const noexcept
    {
        return accessibility;
    }

    RingShape ring;
    // The unit the owner lays out in: the main screen and the panels are all 100 units wide.
    float layoutUnit() const;

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Where the ring is drawn, in the parent's coordinates.
    juce::Rectangle<float> ringBounds() const;

private:
    void repaintRing();

    Accessibility accessibility;
};
