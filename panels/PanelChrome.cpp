#include "panels/PanelChrome.h"

#include "theme/Palette.h"

namespace panel_chrome
{
std::unique_ptr<juce::TextButton> makeInvisibleButton(juce::Component& owner, const juce::String& name,
                                                      juce::Button::Listener& listener)
{
    auto button = std::make_unique<juce::TextButton>();
    owner.addAndMakeVisible(*button);
    button->setName(name);
    button->setAlpha(0.0f);
    // An invisible control must not hold the keyboard focus: Return or Space would click it unseen.
    button->setWantsKeyboardFocus(false);
    button->addListener(&listener);
    return button;
}

void drawTitle(juce::Graphics& g, const juce::String& title, float unit)
{
    g.setColour(colorLight1);
    g.setFont(4.0f * unit);
    g.drawSingleLineText(title, (int) (4.0f * unit), (int) (6.0f * unit), juce::Justification::left);
}

void drawCloseControl(juce::Graphics& g, const juce::Button& closeButton, float unit)
{
    const auto ring = closeButton.getBounds().toFloat().reduced(2.0f * unit);
    g.setColour(closeButton.isMouseOver(false) ? colorLight2 : colorLight2.withAlpha(0.5f));
    g.drawEllipse(ring, 0.25f * unit);
    g.setFont(3.0f * unit);
    g.drawText("X", ring, juce::Justification::centred, true);
}

void fillTile(juce::Graphics& g, const juce::Button& button, float cornerSize)
{
    // The button's own pressed state, not the mouse's: a press dragged off the tile and released
    // there must not leave the tile green, and the button does not repaint again after such a release.
    if (button.isDown())
        g.setColour(colorHighlight1);
    else if (button.isMouseOver(false))
        g.setColour(colorLight2.withAlpha(0.75f));
    else
        g.setColour(colorLight2.withAlpha(0.5f));
    g.fillRoundedRectangle(button.getBounds().toFloat(), cornerSize);
}

void close(juce::Component& panel)
{
    if (auto* parent = panel.getParentComponent())
        parent->removeChildComponent(&panel);
}
} // namespace panel_chrome
