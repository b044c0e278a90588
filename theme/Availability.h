#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A control that is shown but cannot be used now (a format the product does not come in). The framework's
// accessibility tree leaves disabled components out altogether, and such a row must still be read out, and
// still explain itself under the pointer: it stays enabled for the framework and is marked here instead. A
// bridge to the desktop's accessibility bus reports a marked control as neither enabled nor sensitive.
namespace availability
{
inline const juce::Identifier unavailableProperty{ "unavailable" };

inline void setUnavailable(juce::Component& control, bool unavailable)
{
    control.getProperties().set(unavailableProperty, unavailable);
}

// False for a disabled component too.
inline bool isAvailable(const juce::Component& control)
{
    return control.isEnabled() && !(bool) control.getProperties()[unavailableProperty];
}
} // namespace availability
