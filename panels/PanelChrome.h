#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// What the four overlay panels share: their invisible command buttons, the title line, the round
// close control at the top right, the three-state tiles, and closing by leaving the parent.
namespace panel_chrome
{
// A transparent button named `name` that only supplies clicks and hover state to `listener`.
std::unique_ptr<juce::TextButton> makeInvisibleButton(juce::Component& owner, const juce::String& name,
                                                      juce::Button::Listener& listener);

// The panel title, 4 units high with its baseline at (4u, 6u).
void drawTitle(juce::Graphics& g, const juce::String& title, float unit);

// Ring and "X" inside the close button's area, bright only while the pointer is over it.
void drawCloseControl(juce::Graphics& g, const juce::Button& closeButton, float unit);

// A rounded tile under `button`: green while pressed, brighter under the pointer, dim at rest.
void fillTile(juce::Graphics& g, const juce::Button& button, float cornerSize);

// A closed panel only leaves the screen: its owner keeps it until the next opening replaces it.
void close(juce::Component& panel);
} // namespace panel_chrome
