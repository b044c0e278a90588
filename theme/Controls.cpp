#include "theme/Controls.h"

#include "theme/Palette.h"

namespace controls
{
std::unique_ptr<CommandButton> makeInvisibleButton(juce::Component& owner, const juce::String& name,
                                                   juce::Button::Listener& listener)
{
    auto button = std::make_unique<CommandButton>();
    owner.addAndMakeVisible(*button);
    button->setName(name);
    button->setAlpha(0.0f);
    button->addListener(&listener);
    return button;
}

bool isPressed(const juce::Button& button)
{
    // The button's own pressed state, not the mouse's: a press dragged off the control and released
    // there must not leave it green, and the button does not repaint again after such a release.
    return button.isDown();
}

void fillTile(juce::Graphics& g, const juce::Button& button, float cornerSize, bool live)
{
    if (live && isPressed(button))
        g.setColour(colorHighlight1);
    else if (live && button.isMouseOver(false))
        g.setColour(colorLight2.withAlpha(0.75f));
    else
        g.setColour(colorLight2.withAlpha(0.5f));
    g.fillRoundedRectangle(button.getBounds().toFloat(), cornerSize);
}

void fillCaptionedTile(juce::Graphics& g, const juce::Button& button, float cornerSize, const juce::String& caption,
                       bool live)
{
    fillTile(g, button, cornerSize, live);
    g.setColour(colorDark1);
    g.drawText(caption, button.getBounds().toFloat(), juce::Justification::centred, true);
}

void drawWithinArea(juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area,
                    juce::RectanglePlacement placement)
{
    const juce::Graphics::ScopedSaveState savedState(g);
    // A pixel more on each side than the area: its antialiased edges stay inside whatever the rounding.
    g.reduceClipRegion(area.getSmallestIntegerContainer().expanded(1));
    drawable.drawWithin(g, area, placement, 1.0f);
}

std::unique_ptr<juce::Drawable> loadIcon(const char* data, int size, juce::Colour ink)
{
    auto icon = juce::Drawable::createFromImageData(data, (size_t) size);
    if (icon != nullptr)
        icon->replaceColour(juce::Colours::black, ink);
    return icon;
}
} // namespace controls
