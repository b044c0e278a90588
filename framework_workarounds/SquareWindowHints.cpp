// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "framework_workarounds/SquareWindowHints.h"

#include <algorithm>
#include <cmath>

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

    // The framework writes hints of its own whenever it places the window, so this is asked again after
    // each move or resize, but written only when the hints differ: a window manager may answer every
    // change of the hints with a configure event, and the window must not keep it busy.
    // The hints are in the screen's pixels: on a desktop at scale 2 the smallest side is twice as many.
    const auto minimumSide = (long) std::ceil(minimumWindowSide * peer.getPlatformScaleFactor());
    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* hints = symbols->xAllocSizeHints();
    if (hints == nullptr)
        return;
    hints->flags = PMinSize | PMaxSize | PAspect;
    hints->min_width = hints->min_height = (int) minimumSide;
    hints->max_width = hints->max_height = 0x3fffffff;
    hints->min_aspect.x = hints->min_aspect.y = 1;
    hints->max_aspect.x = hints->max_aspect.y = 1;

    // The property as Xlib writes these hints: 18 values, the unused ones zero.
    const long written[] = {
        hints->flags, 0, 0, 0, 0, minimumSide, minimumSide, 0x3fffffff, 0x3fffffff, 0, 0, 1, 1, 1, 1, 0, 0, 0
    };
    juce::XWindowSystemUtilities::GetXProperty current(display, window, XA_WM_NORMAL_HINTS, 0, 18, false,
                                                       XA_WM_SIZE_HINTS);
    const bool alreadySet =
        current.success && current.actualFormat == 32 && current.numItems == 18 && current.data != nullptr &&
        std::equal(std::begin(written), std::end(written), reinterpret_cast<const long*>(current.data));
    if (!alreadySet)
        symbols->xSetWMNormalHints(display, window, hints);
    symbols->xFree(hints);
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
