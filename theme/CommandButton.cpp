#include "theme/CommandButton.h"

#include "theme/AccessibleElements.h"
#include "theme/FocusRing.h"

namespace
{
class CommandButtonHandler : public juce::AccessibilityHandler
{
public:
    explicit CommandButtonHandler(CommandButton& buttonToWrap)
        : juce::AccessibilityHandler(buttonToWrap, buttonToWrap.getAccessibility().role, actionsFor(buttonToWrap)),
          button(buttonToWrap)
    {
    }

    juce::String getTitle() const override
    {
        const auto& described = button.getAccessibility();
        return described.title ? described.title() : juce::AccessibilityHandler::getTitle();
    }

    juce::String getDescription() const override
    {
        const auto& described = button.getAccessibility();
        return described.description ? described.description() : juce::AccessibilityHandler::getDescription();
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();
        if (accessible_elements::isCoveredByOverlay(button))
            state = state.withIgnored();
        if (const auto& checked = button.getAccessibility().checked)
        {
            state = state.withCheckable();
            if (checked())
                state = state.withChecked();
        }
        return state;
    }

private:
    static juce::AccessibilityActions actionsFor(CommandButton& button)
    {
        // The same click as the pointer's and the keyboard's; a control that is on or off toggles by it.
        const auto click = [&button]
        {
            if (button.isEnabled())
                button.triggerClick();
        };
        auto actions = juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, click);
        if (button.getAccessibility().checked)
            actions.addAction(juce::AccessibilityActionType::toggle, click);
        return actions;
    }

    CommandButton& button;
};
} // namespace

CommandButton::CommandButton()
{
    setWantsKeyboardFocus(true);
    // An invisible control must not take the keyboard focus from a click: Return or Space would then click it
    // unseen. Only a key moves the focus here, and the ring shows where it is.
    setMouseClickGrabsKeyboardFocus(false);
}

void CommandButton::describe(Accessibility described)
{
    accessibility = std::move(described);
    invalidateAccessibilityHandler();
}

std::unique_ptr<juce::AccessibilityHandler> CommandButton::createAccessibilityHandler()
{
    return std::make_unique<CommandButtonHandler>(*this);
}

bool CommandButton::keyPressed(const juce::KeyPress& key)
{
    const bool plain = !key.getModifiers().isCtrlDown() && !key.getModifiers().isAltDown();
    if (plain && (key.isKeyCode(juce::KeyPress::spaceKey) || key.isKeyCode(juce::KeyPress::returnKey)))
    {
        if (isEnabled())
            triggerClick();
        return true;
    }
    return false;
}

void CommandButton::focusGained(FocusChangeType cause)
{
    juce::TextButton::focusGained(cause);
    repaintRing();
}

void CommandButton::focusLost(FocusChangeType cause)
{
    juce::TextButton::focusLost(cause);
    repaintRing();
}

float CommandButton::layoutUnit() const
{
    const auto* parent = getParentComponent();
    return parent != nullptr ? 0.01f * (float) parent->getWidth() : 1.0f;
}

juce::Rectangle<float> CommandButton::ringBounds() const
{
    return getBounds().toFloat().reduced((ring.inset - focus_ring::gap) * layoutUnit());
}

void CommandButton::repaintRing()
{
    // The ring lies outside the button, which repaints only its own area.
    if (auto* parent = getParentComponent())
        parent->repaint(
            ringBounds().expanded(focus_ring::thickness * layoutUnit() + 1.0f).getSmallestIntegerContainer());
}
