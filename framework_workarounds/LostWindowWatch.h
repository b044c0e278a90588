#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window can end without the user closing it: another program destroys it (`xdotool windowclose`, a
// crashing compositor) or the X server goes away. The framework ignores the first and, for the second, lets Xlib
// end the process wherever it is, an install run's item half written.
//
// A slow timer asks the server whether the window still exists and, once it does not, calls `onWindowGone` on the
// message thread. When the connection to the server breaks, `onDisplayGone` is called where Xlib noticed (on the
// message thread, which alone talks to the server) and the process then ends with status 1: nothing can be
// drawn or asked any more, so it should wait there for what must finish.
class LostWindowWatch : private juce::Timer
{
public:
    LostWindowWatch(juce::Component& window, std::function<void()> onWindowGone, std::function<void()> onDisplayGone);
    ~LostWindowWatch() override;

    // Called after each check, which waits for the server's answer: Xlib may have read events meanwhile.
    void onReplyReceived(std::function<void()> callback)
    {
        replyReceived = std::move(callback);
    }

private:
    void timerCallback() override;

    juce::Component& window;
    std::function<void()> windowGone;
    std::function<void()> replyReceived;
    bool reported = false;

    JUCE_DECLARE_NON_COPYABLE(LostWindowWatch)
};
