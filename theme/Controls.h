#pragma once

#include "theme/CommandButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// What the main screen and the panels both draw their controls with: a control is a shape painted by its
// owner under a transparent button that only supplies clicks, hover and press.
namespace controls
{
// A transparent button named `name`, its command, that only supplies clicks and hover state to `listener`;
// the keyboard reaches it too (CommandButton).
std::unique_ptr<CommandButton> makeInvisibleButton(juce::Component& owner, const juce::String& name,
                                                   juce::Button::Listener& listener);

// Held down with the pointer still on it.
bool isPressed(const juce::Button& button);

// A rounded tile under `button`: green while pressed, brighter under the pointer, dim at rest. A tile that is
// not `live` (its command is not taken now) stays at rest whatever the pointer does.
void fillTile(juce::Graphics& g, const juce::Button& button, float cornerSize, bool live = true);

// The tile with `caption` centred on it in the dark ink, in the current font.
void fillCaptionedTile(juce::Graphics& g, const juce::Button& button, float cornerSize, const juce::String& caption,
                       bool live = true);

// `drawable` fitted into `area` as `placement` puts it, drawn only within that area. The framework rasterises
// each of a drawable's shapes over the whole height of the clip region it is given, which for a full paint is
// the window: clipped to its own area, a drawable costs a fraction of that and its pixels are the same.
void drawWithinArea(juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area,
                    juce::RectanglePlacement placement);

// An embedded SVG icon with its black drawn in `ink`; null when the data is no picture.
std::unique_ptr<juce::Drawable> loadIcon(const char* data, int size, juce::Colour ink);
} // namespace controls
