// The X11 headers are wanted only here: their macros would clash with the rest of the program.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "framework_workarounds/FirstFrame.h"

void paintAndSendNow(juce::ComponentPeer& peer)
{
    peer.performAnyPendingRepaintsNow();
    sendToDisplayNow();
}

void sendToDisplayNow()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xFlush(display);
    }
}
