#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the four overlay panels share: the title line, the round close control at the top right, and
// closing by leaving the parent.
namespace panel_chrome
{
// The panel title, 4 units high with its baseline at (4u, 6u).
void drawTitle(juce::Graphics& g, const juce::String& title, float unit);

// Where every panel puts its close button: an 8-unit square at the top right.
juce::Rectangle<int> closeButtonBounds(float unit);

// Ring and "X" inside the close button's area, bright only while the pointer is over it.
void drawCloseControl(juce::Graphics& g, const juce::Button& closeButton, float unit);

// The font of the panels' text boxes: the framework's 14 px at the start size (u = 6), growing and
// shrinking with the unit like every other text.
juce::Font textBoxFont(const juce::LookAndFeel& lookAndFeel, float unit);

// A closed panel only leaves the screen: its owner keeps it until the next opening replaces it.
void close(juce::Component& panel);
} // namespace panel_chrome
