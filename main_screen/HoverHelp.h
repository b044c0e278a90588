#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace hover_help
{
// The help line of a format's row: what a click offers and, unless the format's one item is named after the
// product (`productItem`), which items: by name where `fits` says the line holds them, else their count and
// `shownFolder`.
juce::String formatText(const juce::String& formatName, bool present, const juce::String& productVersion,
                        const juce::StringArray& items, const juce::String& productItem,
                        const juce::String& shownFolder, const std::function<bool(const juce::String&)>& fits);
} // namespace hover_help
