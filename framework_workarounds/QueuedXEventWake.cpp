// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "framework_workarounds/QueuedXEventWake.h"

namespace
{
// Short enough that a stranded click is not felt; the check itself reads no data from the server.
constexpr int checkIntervalMs = 20;
// How long the queue is watched after the last paint or pointer event: the requests a paint or an input sets
// off (the next frames, the replies they wait for) are over well within it.
constexpr int quietChecksBeforeRest = 25;
} // namespace

QueuedXEventWake::QueuedXEventWake(juce::Component& windowToWake) : window(windowToWake)
{
    // The window's own listener, not the desktop's global one: that one polls the pointer's position, a round trip
    // to the server every 100 ms that could itself leave events in the queue.
    window.addMouseListener(this, true);
    watchForAWhile();
}

QueuedXEventWake::~QueuedXEventWake()
{
    window.removeMouseListener(this);
}

void QueuedXEventWake::windowPainted()
{
    watchForAWhile();
}

void QueuedXEventWake::replyReceived()
{
    // Watched on from there: the wake itself can be read into the queue by the next request that waits.
    if (wakeIfEventsQueued())
        watchForAWhile();
}

void QueuedXEventWake::mouseMove(const juce::MouseEvent&)
{
    watchForAWhile();
}

void QueuedXEventWake::mouseDrag(const juce::MouseEvent&)
{
    watchForAWhile();
}

void QueuedXEventWake::mouseDown(const juce::MouseEvent&)
{
    watchForAWhile();
}

void QueuedXEventWake::mouseUp(const juce::MouseEvent&)
{
    watchForAWhile();
}

void QueuedXEventWake::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    watchForAWhile();
}

void QueuedXEventWake::watchForAWhile()
{
    quietChecksLeft = quietChecksBeforeRest;
    if (!isTimerRunning() && juce::XWindowSystem::getInstance()->getDisplay() != nullptr)
        startTimer(checkIntervalMs);
}

void QueuedXEventWake::timerCallback()
{
    if (wakeIfEventsQueued())
        quietChecksLeft = quietChecksBeforeRest;
    else if (--quietChecksLeft <= 0)
        stopTimer();
}

bool QueuedXEventWake::wakeIfEventsQueued()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = window.getPeer();
    if (display == nullptr || peer == nullptr)
        return false;

    const auto windowHandle = (::Window) reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
    auto* symbols = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    if (symbols->xEventsQueued(display, QueuedAlready) == 0)
        return false;

    // Asked for the first time it is needed: asking waits for the server's answer, which the window's start
    // (made just before its first frame) should not wait for.
    if (wakeMessageType == 0)
        wakeMessageType = symbols->xInternAtom(display, "BK_INSTALLER_WAKE", False);

    // A message type the framework does not know is read and dropped; reading it drains the queue.
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = windowHandle;
    wake.xclient.message_type = (Atom) wakeMessageType;
    wake.xclient.format = 32;
    symbols->xSendEvent(display, windowHandle, False, NoEventMask, &wake);
    symbols->xFlush(display);
    return true;
}
