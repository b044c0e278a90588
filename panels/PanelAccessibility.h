#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the four panels share for a screen reader and the keyboard.
namespace panel_accessibility
{
// The panel holds its controls as a dialog does, and its close control ("X") reads "Close" and takes a round
// focus ring; called once the panel's children are made.
void setUp(juce::Component& panel);
} // namespace panel_accessibility
