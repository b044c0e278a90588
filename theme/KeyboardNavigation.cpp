/*
 * Moves the keyboard focus among a screen's controls on Tab and closes an overlay on Escape. Keys
 * arrive through a listener on the owner or on its top-level component, and each Tab builds the
 * list of reachable controls afresh, from the overlay while one is showing and otherwise from the
 * order callback. Opening an overlay records the control that held the focus, and taking the
 * overlay out of its parent gives the focus back to that control.
 */
#include "theme/KeyboardNavigation.h"

#include "theme/Availability.h"
#include "theme/CommandButton.h"

#include <algorithm>

KeyboardNavigation::KeyboardNavigation(juce::Component& ownerToServe, Order orderToFollow, bool listenAtTopLevel)
    : owner(ownerToServe), order(std::move(orderToFollow)), atTopLevel(listenAtTopLevel)
{
    owner.addComponentListener(this);
    // An owner that has no parent yet is its own top-level component, so the listener may start
    // there; componentParentHierarchyChanged calls this again to move it.
    listen();
}

KeyboardNavigation::~KeyboardNavigation()
{
    stopFollowingOverlay();
    owner.removeComponentListener(this);
    if (keySource != nullptr)
        keySource->removeKeyListener(this);
}

void KeyboardNavigation::componentParentHierarchyChanged(juce::Component& component)
{
    if (&component == &owner)
    {
        listen();
        return;
    }
    // The overlay left the screen (its close control takes it out of its parent): the focus, which the
    // framework has handed to the owner, goes back to where it was before the overlay came.
    if (&component == overlay.getComponent() && component.getParentComponent() == nullptr)
    {
        // Read first, because stopFollowingOverlay clears the opener.
        auto* returnTo = opener.getComponent();
        stopFollowingOverlay();
        if (returnTo != nullptr && returnTo->isShowing())
            returnTo->grabKeyboardFocus();
    }
}

void KeyboardNavigation::componentBeingDeleted(juce::Component& component)
{
    if (&component == overlay.getComponent())
        stopFollowingOverlay();
}

void KeyboardNavigation::overlayOpened(juce::Component& newOverlay)
{
    stopFollowingOverlay();
    // Only a key puts the focus on a control, so a focused control means the keyboard opened the overlay.
    const auto controls = order();
    const auto focused = std::find_if(controls.begin(), controls.end(),
                                      [](const juce::Component* control)
                                      { return control != nullptr && control->hasKeyboardFocus(false); });
    overlay = &newOverlay;
    newOverlay.addComponentListener(this);
    if (focused != controls.end())
    {
        opener = *focused;
        // The overlay must already be showing by now: otherwise reachable() falls back to the
        // owner's controls and the focus stays outside the overlay.
        focusFirst();
    }
}

void KeyboardNavigation::stopFollowingOverlay()
{
    if (overlay != nullptr)
        overlay->removeComponentListener(this);
    overlay = nullptr;
    opener = nullptr;
}

juce::Component* KeyboardNavigation::shownOverlay() const
{
    return overlay != nullptr && overlay->isShowing() ? overlay.getComponent() : nullptr;
}

void KeyboardNavigation::listen()
{
    auto* source = atTopLevel ? owner.getTopLevelComponent() : &owner;
    if (source == keySource.getComponent())
        return;
    if (keySource != nullptr)
        keySource->removeKeyListener(this);
    keySource = source;
    keySource->addKeyListener(this);
}

std::vector<juce::Component*> KeyboardNavigation::reachable() const
{
    auto controls = shownOverlay() != nullptr ? commandButtonsOf(*shownOverlay()) : order();
    controls.erase(std::remove_if(controls.begin(), controls.end(),
                                  [](const juce::Component* control)
                                  {
                                      // Availability is checked apart from the framework's own
                                      // state, since a control marked unavailable stays enabled
                                      // and would otherwise still be a Tab stop.
                                      return control == nullptr || !control->isShowing() ||
                                             !control->getWantsKeyboardFocus() || !availability::isAvailable(*control);
                                  }),
                   controls.end());
    return controls;
}

void KeyboardNavigation::move(bool forwards)
{
    const auto controls = reachable();
    if (controls.empty())
        return;

    const auto focused = std::find_if(controls.begin(), controls.end(),
                                      [](const juce::Component* control) { return control->hasKeyboardFocus(false); });
    const auto count = (long) controls.size();
    // With nothing focused, Tab starts at the first control and Shift+Tab at the last. Stepping
    // back adds count - 1 so that the remainder is never negative: of 4 controls, index 0 goes
    // back to (0 + 3) % 4 = 3, and index 3 goes forward to (3 + 1) % 4 = 0.
    long next = forwards ? 0 : count - 1;
    if (focused != controls.end())
        next = ((focused - controls.begin()) + (forwards ? 1 : count - 1)) % count;
    controls[(size_t) next]->grabKeyboardFocus();
}

bool KeyboardNavigation::focusFirst()
{
    const auto controls = reachable();
    if (controls.empty())
        return false;
    controls.front()->grabKeyboardFocus();
    return true;
}

bool KeyboardNavigation::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();
    if (key.isKeyCode(juce::KeyPress::tabKey) && !modifiers.isCtrlDown() && !modifiers.isAltDown())
    {
        move(!modifiers.isShiftDown());
        // Taken even when no control could be reached, so the key does not go on to the
        // framework's own focus traversal.
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::escapeKey))
    {
        if (auto* shown = shownOverlay())
        {
            // triggerClick posts its click as a message, so the overlay is not closed while this
            // loop is still walking its buttons.
            for (auto* control : commandButtonsOf(*shown))
                if (control->getName() == "X")
                    if (auto* closer = dynamic_cast<juce::Button*>(control))
                        closer->triggerClick();
            // Escape is used up while an overlay shows, whether or not it has a button named X;
            // without an overlay it passes on.
            return true;
        }
    }
    return false;
}

// Looks at direct children only. Buttons run from top to bottom, then left to right, by exact
// pixel position: one at y 10, x 50 comes before one at y 11, x 5. Those named X go last, so
// focusFirst picks one only when no other button is reachable.
std::vector<juce::Component*> KeyboardNavigation::commandButtonsOf(juce::Component& container)
{
    std::vector<juce::Component*> buttons, closers;
    for (auto* child : container.getChildren())
        if (dynamic_cast<CommandButton*>(child) != nullptr)
            (child->getName() == "X" ? closers : buttons).push_back(child);

    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const juce::Component* a, const juce::Component* b)
                     { return std::make_pair(a->getY(), a->getX()) < std::make_pair(b->getY(), b->getX()); });
    buttons.insert(buttons.end(), closers.begin(), closers.end());
    return buttons;
}
