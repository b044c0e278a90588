/*
 * Draws and places what the panels have in common, with every length a multiple of the unit, so
 * that one number scales it all. The close button and its picture are separate: drawCloseControl
 * takes the ring from the button's actual bounds, so the two stay aligned.
 */
#include "panels/PanelChrome.h"

#include "theme/Palette.h"

namespace panel_chrome
{
void drawTitle(juce::Graphics& g, const juce::String& title, float unit)
{
    g.setColour(colorLight1);
    g.setFont(4.0f * unit);
    g.drawSingleLineText(title, (int) (4.0f * unit), (int) (6.0f * unit), juce::Justification::left);
}

juce::Rectangle<int> closeButtonBounds(float unit)
{
    return juce::Rectangle<float>(88.0f * unit, 1.5f * unit, 8.0f * unit, 8.0f * unit).toNearestInt();
}

void drawCloseControl(juce::Graphics& g, const juce::Button& closeButton, float unit)
{
    // At unit 9 the button is 72 pixels wide and the ring 36.
    const auto ring = closeButton.getBounds().toFloat().reduced(2.0f * unit);
    g.setColour(closeButton.isMouseOver(false) ? colorLight2 : colorLight2.withAlpha(0.5f));
    g.drawEllipse(ring, 0.25f * unit);
    g.setFont(3.0f * unit);
    g.drawText("X", ring, juce::Justification::centred, true);
}

void close(juce::Component& panel)
{
    // Without a parent there is nothing to leave, so a second call does nothing.
    if (auto* parent = panel.getParentComponent())
        parent->removeChildComponent(&panel);
}

juce::Font textBoxFont(const juce::LookAndFeel& lookAndFeel, float unit)
{
    // With the look-and-feel's metrics kind, as the framework's default editor font has, so that 14 px is its 14 px.
    return juce::Font(lookAndFeel.withDefaultMetrics(juce::FontOptions(14.0f * unit / 6.0f)));
}
} // namespace panel_chrome
