#pragma once

#include "installer/FormatTables.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where the main screen's clickable areas and help line sit for a given component width. Every
// length is a multiple of `unit`, one hundredth of the width, built in float and then rounded
// per coordinate, so the painted shapes (drawn at the buttons' bounds) scale with the window.
struct MainLayout
{
    float unit = 0.0f;
    std::array<juce::Rectangle<int>, 6> extras;
    std::array<juce::Rectangle<int>, numFormats> formats;
    juce::Rectangle<int> install;
    juce::Rectangle<int> selectAll;
    juce::Rectangle<int> help;

    static MainLayout forWidth(int width);
};
