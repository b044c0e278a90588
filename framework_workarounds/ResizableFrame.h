#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework marks a resizable window's native frame as resizable only on desktops that resize borderless
// windows themselves, which X11 does not: its size hints pin the window, its Motif hints and allowed actions
// leave out resizing, and the window manager offers neither the frame's resize grips nor maximising.
// `styleFlags` are the framework's own for `window`; the result asks for a resizable frame when the window is.
int withResizableNativeFrame(const juce::ResizableWindow& window, int styleFlags);
