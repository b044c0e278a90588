// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "framework_workarounds/LostWindowWatch.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace
{
// Often enough that a window destroyed during a run stops it at once for a person; one round trip each time.
constexpr int checkIntervalMs = 250;

std::function<void()> displayGone;

using IOErrorExitHandler = void (*)(::Display*, void*);
using SetIOErrorExitHandler = void (*)(::Display*, IOErrorExitHandler, void*);

extern "C" void finishThenExit(::Display*, void*)
{
    std::fputs("bk_installer: the connection to the X11 display was lost.\n", stderr);
    if (displayGone)
        displayGone();
    std::fflush(stderr);
    std::_Exit(1);
}

// Xlib 1.7 and later let a program choose what follows a broken connection (otherwise exit(), at once). The
// library is the one the framework has loaded; an older one keeps its own way.
void handleBrokenConnection(::Display* display)
{
    if (void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD))
    {
        if (auto setExitHandler = reinterpret_cast<SetIOErrorExitHandler>(dlsym(library, "XSetIOErrorExitHandler")))
            setExitHandler(display, finishThenExit, nullptr);
        dlclose(library);
    }
}
} // namespace

LostWindowWatch::LostWindowWatch(juce::Component& windowToWatch, std::function<void()> onWindowGone,
                                 std::function<void()> onDisplayGone)
    : window(windowToWatch), windowGone(std::move(onWindowGone))
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    displayGone = std::move(onDisplayGone);
    handleBrokenConnection(display);
    startTimer(checkIntervalMs);
}

LostWindowWatch::~LostWindowWatch()
{
    // What stays to do once the window is gone is the application's; the handler stays and only reports.
    displayGone = nullptr;
}

void LostWindowWatch::timerCallback()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = window.getPeer();
    if (display == nullptr || peer == nullptr || reported)
        return;

    const auto windowHandle = (::Window) reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    bool exists = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // A window that is gone answers with an error, which the framework's handler drops.
        exists = juce::X11Symbols::getInstance()->xGetGeometry(display, (::Drawable) windowHandle, &root, &x, &y,
                                                               &width, &height, &border, &depth) != 0;
    }
    if (replyReceived)
        replyReceived();
    if (!exists)
    {
        reported = true;
        stopTimer();
        if (windowGone)
            windowGone();
    }
}
