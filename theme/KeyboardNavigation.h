#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// Tab and Shift+Tab through a screen's controls, round and round, and Escape out of a panel. It listens to the keys
// that reach its owner: those that the control holding the focus leaves (a command button takes Space and Return
// itself). With `atTopLevel` it listens at the owner's window instead, so that it hears the keys before any
// control holds the focus, and follows the owner into whatever window it joins.
class KeyboardNavigation : private juce::KeyListener, private juce::ComponentListener
{
public:
    // The controls in their keyboard order; those hidden or unavailable now are passed over.
    using Order = std::function<std::vector<juce::Component*>()>;

    KeyboardNavigation(juce::Component& owner, Order order, bool atTopLevel);
    ~KeyboardNavigation() override;

    // The focus to the next control (or the previous one), the first (or the last) when none holds it.
    void move(bool forwards);
    // The focus to the first control that can take it; false when there is none.
    bool focusFirst();

    // A panel laid over the owner. While it is shown the keys move through its controls alone and Escape
    // clicks its close control ("X"). Opened from the keyboard, it takes the focus at once, and once it
    // leaves the screen the focus goes back to the control that opened it; opened with the pointer, it leaves
    // the focus where it was.
    void overlayOpened(juce::Component& overlay);

    // The command buttons of `container` in reading order (top to bottom, left to right), its close control
    // ("X") last: what a panel offers the keyboard.
    static std::vector<juce::Component*> commandButtonsOf(juce::Component& container);

private:
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void componentParentHierarchyChanged(juce::Component& component) override;
    void componentBeingDeleted(juce::Component& component) override;
    void listen();
    void stopFollowingOverlay();
    juce::Component* shownOverlay() const;
    std::vector<juce::Component*> reachable() const;

    juce::Component& owner;
    Order order;
    bool atTopLevel;
    juce::Component::SafePointer<juce::Component> keySource;
    juce::Component::SafePointer<juce::Component> overlay;
    juce::Component::SafePointer<juce::Component> opener;
};
