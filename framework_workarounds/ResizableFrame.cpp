/*
 * Adds one style flag for resizable windows; other flags pass through unchanged.
 */
#include "framework_workarounds/ResizableFrame.h"

int withResizableNativeFrame(const juce::ResizableWindow& window, int styleFlags)
{
    if (window.isResizable())
        styleFlags |= juce::ComponentPeer::windowIsResizable;
    return styleFlags;
}
