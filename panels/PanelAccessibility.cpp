/*
 * Gives the four panels their screen-reader names and their visible keyboard focus. setUp prepares
 * a panel whose children already exist; afterwards the framework calls the overrides, asking for a
 * handler when one is needed and painting the focus ring after the children. The two text views
 * pass a function that collects their text, not a finished string.
 */
#include "panels/PanelAccessibility.h"

#include "panels/panel_changelog.h"
#include "panels/panel_eula.h"
#include "panels/panel_settings.h"
#include "panels/panel_support.h"
#include "theme/AccessibleElements.h"
#include "theme/CommandButton.h"
#include "theme/FocusRing.h"

namespace panel_accessibility
{
void setUp(juce::Component& panel)
{
    // Its controls are the dialog's children, not the window's.
    panel.setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    // Looks at direct children only, and only at those present now: a close button added after
    // this call would get neither title nor ring.
    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<CommandButton*>(child); button != nullptr && button->getName() == "X")
        {
            button->setTitle("Close");
            // Round the drawn ring, which lies 2 units inside the button (panel_chrome::drawCloseControl).
            button->ring = { 2.0f, 0.0f, true };
        }
}
} // namespace panel_accessibility

// The ring has to be painted here: children paint after paint(), so one drawn there would lie
// beneath the focused control.
void panel_eula::paintOverChildren(juce::Graphics& g)
{
    focus_ring::paint(g, *this);
}

std::unique_ptr<juce::AccessibilityHandler> panel_eula::createAccessibilityHandler()
{
    return accessible_elements::dialog(*this, "LICENSE AGREEMENT");
}

std::unique_ptr<juce::AccessibilityHandler> panel_eula::ReadingView::createAccessibilityHandler()
{
    // With no accessibleText set the view reads as empty text, instead of an empty function being
    // called.
    return accessible_elements::textBlock(*this, "LICENSE AGREEMENT",
                                          [this] { return accessibleText ? accessibleText() : juce::String(); });
}

void panel_settings::paintOverChildren(juce::Graphics& g)
{
    focus_ring::paint(g, *this);
}

std::unique_ptr<juce::AccessibilityHandler> panel_settings::createAccessibilityHandler()
{
    return accessible_elements::dialog(*this, "SETTINGS");
}

void panel_support::paintOverChildren(juce::Graphics& g)
{
    focus_ring::paint(g, *this);
}

std::unique_ptr<juce::AccessibilityHandler> panel_support::createAccessibilityHandler()
{
    return accessible_elements::dialog(*this, "SUPPORT");
}

void panel_changelog::paintOverChildren(juce::Graphics& g)
{
    focus_ring::paint(g, *this);
}

std::unique_ptr<juce::AccessibilityHandler> panel_changelog::createAccessibilityHandler()
{
    // The same words that panel_changelog::paint draws as the title; change both together.
    return accessible_elements::dialog(*this, "CHANGELOG - " + productName.toUpperCase());
}

std::unique_ptr<juce::AccessibilityHandler> panel_changelog::ChangelogContent::createAccessibilityHandler()
{
    return accessible_elements::textBlock(*this, "Release notes",
                                          [this]
                                          {
                                              // Reads the blocks as last laid out, so it is empty
                                              // until layoutForWidth has run. Spacers carry no
                                              // text and drop out, and the drawn bullet signs are
                                              // not part of any block's text.
                                              juce::StringArray lines;
                                              for (const auto& block : laidBlocks)
                                                  if (block.text.getText().isNotEmpty())
                                                      lines.add(block.text.getText());
                                              return lines.joinIntoString("\n");
                                          });
}
