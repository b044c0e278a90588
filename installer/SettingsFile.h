#pragma once

#include <juce_core/juce_core.h>

// The XML file in ~/Music/Brannock that every installer of the maker shares for its destination folders.
namespace settings_file
{
// Rewrites one attribute of an existing, parseable settings file; anything else (no file, not XML) is
// left alone, and the file is never created here.
void writeSetting(const juce::File& settingsFile, const juce::String& key, const juce::String& value);

// Every write of the file uses the framework's default format: UTF-8 declaration, CRLF line ends.
bool writeElement(const juce::XmlElement& element, const juce::File& settingsFile);
} // namespace settings_file
