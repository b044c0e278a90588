#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Asks the X11 window manager to keep the window square while the user resizes it by its frame.
void requestSquareAspect(juce::ComponentPeer& peer);
