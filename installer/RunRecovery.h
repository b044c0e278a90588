#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace install_run
{
// The recovery of a folder that may hold a killed swap of several items, before that of each item in `names`
// and in the journal. A copy under a retired name outlives its journal only when the swap was complete: it
// goes. A failure is worded in full and in `shown` for the user.
// Takes a folder whose lock this run holds (or that gives no lock: then a staging copy whose process still runs
// is left to it). With `toDelete`, copies are only renamed aside and listed there, to be deleted later.
juce::Result recoverSetWhileLocked(const juce::File& folder, juce::StringArray names, bool lockHeld,
                                   juce::StringArray& left, juce::String* shown = nullptr,
                                   std::vector<juce::File>* toDelete = nullptr);
} // namespace install_run
