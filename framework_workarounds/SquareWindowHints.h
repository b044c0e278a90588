#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The smallest side the window may have: below about half its start size nothing on it is readable.
constexpr int minimumWindowSide = 300;

// Asks the X11 window manager to keep the window square, and no smaller than minimumWindowSide, while
// the user resizes it by its frame.
void requestSquareAspect(juce::ComponentPeer& peer);

// Whether the window manager holds the window at a size of its own choosing: maximised in either
// direction or fullscreen (_NET_WM_STATE). Such a size is accepted as it is.
bool windowManagerImposesSize(juce::ComponentPeer& peer);
