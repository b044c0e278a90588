#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Makes sure the X events that Xlib has already read are handled without waiting for another one.
//
// The framework's message loop handles X events when the X connection has new data to read. Xlib also
// reads events while it waits for the reply to some other request (painting does that), and those events
// then sit in Xlib's queue with nothing left on the connection to wake the loop: a click could wait for
// the next pointer move. Whenever the window paints or the pointer moves over it, a short timer looks at the
// queue for a little while and, only when it holds events, sends the window a message of its own, whose
// arrival wakes the loop to handle the whole queue. A window at rest makes no requests that could strand
// an event, and the timer stays stopped.
class QueuedXEventWake : private juce::Timer, private juce::MouseListener
{
public:
    explicit QueuedXEventWake(juce::Component& windowToWake);
    ~QueuedXEventWake() override;

    // Called as the window paints: the paint's requests are about to wait on the server.
    void windowPainted();
    // Called right after a request of the program's own has waited for the server's reply.
    void replyReceived();
    // Whether the queue is being looked at now; false while the window is at rest.
    bool isWatching() const
    {
        return isTimerRunning();
    }

private:
    void timerCallback() override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void watchForAWhile();
    // True when the queue held events and the window was sent its wake.
    bool wakeIfEventsQueued();

    juce::Component& window;
    unsigned long wakeMessageType = 0;
    int quietChecksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE(QueuedXEventWake)
};
