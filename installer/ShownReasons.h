#pragma once

#include <juce_core/juce_core.h>

namespace install_run
{
// The user is shown the destination folder and the item; the hidden names beside the item ("." + item +
// ".bk-" and a suffix) stay in the full text for stderr.
juce::String withoutHiddenNames(const juce::String& text, const juce::File& folder, const juce::String& itemName);
} // namespace install_run
