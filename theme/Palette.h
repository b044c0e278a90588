/*
 * Builds the colours once, when the program starts, by putting the alpha byte FF in front of six
 * hex digits: "FF" + "111111" parses as opaque with red, green and blue at 0x11. Each source file
 * that includes it gets its own constants.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The program's eleven colours. Translucent variants are never stored: callers apply
// withAlpha() where they draw.
const juce::String ff = "FF";

// The prefix has to stay above the colours, because constants in one source file are initialised
// from top to bottom.
const juce::Colour colorDark1 = juce::Colour::fromString(ff + "111111");
const juce::Colour colorDark2 = juce::Colour::fromString(ff + "171717");
const juce::Colour colorLight1 = juce::Colour::fromString(ff + "F5F5F5");
const juce::Colour colorLight2 = juce::Colour::fromString(ff + "AAA6A6");
const juce::Colour colorHighlight1 = juce::Colour::fromString(ff + "86cf7a");
const juce::Colour colorHighlight2 = juce::Colour::fromString(ff + "0094d8");
const juce::Colour colorHighlight3 = juce::Colour::fromString(ff + "D3C55F");
const juce::Colour colorHighlight4 = juce::Colour::fromString(ff + "E08A2A");
const juce::Colour shadow1 = juce::Colour::fromString(ff + "393E44");
const juce::Colour shadow2 = juce::Colour::fromString(ff + "101316");
const juce::Colour shadow3 = juce::Colour::fromString(ff + "21272C");
