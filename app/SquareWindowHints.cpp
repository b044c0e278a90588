// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/SquareWindowHints.h"

#include <algorithm>

namespace
{
::Window nativeWindowOf(juce::ComponentPeer& peer)
{
    return (::Window) reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle());
}
} // namespace

void requestSquareAspect(juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = nativeWindowOf(peer);
    if (display == nullptr || window == 0)
        return;

    // The framework sets only size limits, and rewrites them on every move or resize, so this is
    // asked again each time.
    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (auto* hints = symbols->xAllocSizeHints())
    {
        hints->flags = PMinSize | PMaxSize | PAspect;
        hints->min_width = hints->min_height = minimumWindowSide;
        hints->max_width = hints->max_height = 0x3fffffff;
        hints->min_aspect.x = hints->min_aspect.y = 1;
        hints->max_aspect.x = hints->max_aspect.y = 1;
        symbols->xSetWMNormalHints(display, window, hints);
        symbols->xFree(hints);
    }
}

bool windowManagerImposesSize(juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = nativeWindowOf(peer);
    if (display == nullptr || window == 0)
        return false;

    using juce::XWindowSystemUtilities::Atoms;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto stateAtom = Atoms::getIfExists(display, "_NET_WM_STATE");
    if (stateAtom == None)
        return false;

    juce::XWindowSystemUtilities::GetXProperty state(display, window, stateAtom, 0, 64, false, XA_ATOM);
    if (!state.success || state.actualType != XA_ATOM || state.actualFormat != 32 || state.data == nullptr)
        return false;

    const Atom imposing[] = { Atoms::getIfExists(display, "_NET_WM_STATE_MAXIMIZED_VERT"),
                              Atoms::getIfExists(display, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                              Atoms::getIfExists(display, "_NET_WM_STATE_FULLSCREEN") };
    // Xlib hands 32-bit properties over as longs.
    const auto* atoms = reinterpret_cast<const long*>(state.data);
    for (unsigned long i = 0; i < state.numItems; ++i)
        if (atoms[i] != None &&
            std::find(std::begin(imposing), std::end(imposing), (Atom) atoms[i]) != std::end(imposing))
            return true;
    return false;
}
