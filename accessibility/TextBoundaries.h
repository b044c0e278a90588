#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace accessibility
{
// The character, word or line of `text` around `offset`, for the text interface's "at", "before" and "after"
// requests. `boundary` is AT-SPI's boundary type (0 character, 1-2 word, 3-4 sentence, 5-6 line); sentences
// are read as lines. Offsets count characters; the range is empty where there is none.
juce::Range<int> textUnitAt(const std::u32string& text, int offset, std::uint32_t boundary);
juce::Range<int> textUnitBefore(const std::u32string& text, int offset, std::uint32_t boundary);
juce::Range<int> textUnitAfter(const std::u32string& text, int offset, std::uint32_t boundary);
std::u32string toUtf32(const juce::String& text);
// Characters [start, end) of `text` in UTF-8, clamped to the text.
std::string utf8Of(const std::u32string& text, int start, int end);

// AT-SPI's granularity (0 character, 1 word, 2 sentence, 3 line, 4 paragraph) as a boundary type.
std::uint32_t boundaryOfGranularity(std::uint32_t granularity);
} // namespace accessibility
