// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/SquareWindowHints.h"

void requestSquareAspect(juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle());
    if (display == nullptr || window == 0)
        return;

    // The framework sets only size limits, and rewrites them on every move or resize, so this is
    // asked again each time.
    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (auto* hints = symbols->xAllocSizeHints())
    {
        hints->flags = PMinSize | PMaxSize | PAspect;
        hints->min_width = hints->min_height = 1;
        hints->max_width = hints->max_height = 0x3fffffff;
        hints->min_aspect.x = hints->min_aspect.y = 1;
        hints->max_aspect.x = hints->max_aspect.y = 1;
        symbols->xSetWMNormalHints(display, window, hints);
        symbols->xFree(hints);
    }
}
