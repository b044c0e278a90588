#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard focus as the screen shows it: a thin yellow ring, in the style of the rows' selection outline,
// a little outside the drawn control that holds the focus. A control holds it only after a key put it there
// (CommandButton), so a pointer user never sees one.
namespace focus_ring
{
constexpr float gap = 0.6f;       // units between the drawn control and the ring
constexpr float thickness = 0.3f; // units

// The ring round whichever of `owner`'s command buttons holds the focus; nothing when none does. Painted
// over the owner's children, which are transparent.
void paint(juce::Graphics& g, const juce::Component& owner);
} // namespace focus_ring
