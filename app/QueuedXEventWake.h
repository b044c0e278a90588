#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Makes sure the X events that Xlib has already read are handled without waiting for another one.
//
// The framework's message loop handles X events when the X connection has new data to read. Xlib also
// reads events while it waits for the reply to some other request (painting does that), and those events
// then sit in Xlib's queue with nothing left on the connection to wake the loop: a click could wait for
// the next pointer move. A short timer looks at the queue and, only when it holds events, sends the window
// a message of its own, whose arrival wakes the loop to handle the whole queue.
class QueuedXEventWake : private juce::Timer
{
public:
    explicit QueuedXEventWake(juce::Component& windowToWake);

private:
    void timerCallback() override;

    juce::Component& window;
    unsigned long wakeMessageType = 0;

    JUCE_DECLARE_NON_COPYABLE(QueuedXEventWake)
};
