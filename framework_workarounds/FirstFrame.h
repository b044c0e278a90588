#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Paints what the window has waiting and hands the image to the X server at once.
//
// The framework paints a shown window at the next tick of its refresh timer, up to a frame's time later, and the
// image then waits in Xlib's output buffer until the message loop next talks to the server. The first frame is
// painted and sent as soon as the window is shown instead. Where a window manager has yet to map the window,
// that frame is not seen: the framework paints again when the window is exposed, and finds its glyphs and
// shaping already cached by this first paint.
void paintAndSendNow(juce::ComponentPeer& peer);

// Hands whatever the window has asked of the X server (a hide, say) to it at once, rather than when the message
// loop next talks to the server: a loop that is about to wait would leave the request in Xlib's buffer.
void sendToDisplayNow();
