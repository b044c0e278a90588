#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>

// The XML file in ~/Music/Brannock that every installer of the maker shares for its destination folders.
namespace settings_file
{
// The shared file inside the settings folder.
juce::File settingsFileIn(const juce::File& settingsFolder);

// Rewrites one attribute of an existing, parseable settings file; anything else (no file, not XML) is
// left alone, and the file is never created here.
void writeSetting(const juce::File& settingsFile, const juce::String& key, const juce::String& value);

// Every write of the file uses the framework's default format: UTF-8 declaration, CRLF line ends.
bool writeElement(const juce::XmlElement& element, const juce::File& settingsFile);

// The folder a stored path stands for. An empty or relative value would resolve against the root or the
// working directory, so `fallback` serves instead; a leading "~" means the home folder.
juce::File folderFromSetting(const juce::String& value, const juce::File& fallback);

// Reads the file once at start-up and returns the four destination folders in format order, starting from
// `defaults`. Writes the file with the note and the defaults when it is missing, adds a missing "VST2_Path"
// (older installers did not write it) and creates the stored folders that do not exist yet. A file that
// does not parse is neither used nor touched.
std::array<juce::File, numFormats> readAtStartup(const juce::File& settingsFile,
                                                 const std::array<juce::File, numFormats>& defaults);

// The note that heads a newly written file; the installer never reads it back.
extern const char* const importantNote;
} // namespace settings_file
