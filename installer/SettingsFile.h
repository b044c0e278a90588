#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>

// The XML file in ~/Music/<maker> that every installer of the maker shares for its destination folders.
namespace settings_file
{
// The shared file inside the settings folder; none when there is no settings folder (no home folder).
juce::File settingsFileIn(const juce::File& settingsFolder);

// The file's element, or null when it is unusable: not a regular file (a FIFO is never waited on), larger
// than `maxFileBytes`, not text, nested deeper than `maxNesting`, more than `maxNames` elements and
// attributes, a DOCTYPE that declares an entity or names an external file, or not XML. The framework's
// reader recurses once per level, slows down with every new attribute name and would load a file that a
// DOCTYPE names, so only a document within these limits reaches it.
std::unique_ptr<juce::XmlElement> parse(const juce::File& settingsFile);

// The checks of parse() on text already read; an empty string when the text may be parsed, else why not.
juce::String whyUnusable(const juce::String& text);

// Generous for five attributes.
constexpr std::size_t maxFileBytes = 1024 * 1024;
constexpr int maxNesting = 64;
constexpr int maxNames = 4096;

// Rewrites one attribute of an existing, parseable settings file; anything else (no file, not XML) is
// left alone, and the file is never created here.
void writeSetting(const juce::File& settingsFile, const juce::String& key, const juce::String& value);

// Every write of the file uses the framework's default format: UTF-8 declaration, CRLF line ends. The write
// goes through a temporary file beside the file it replaces, which for a link is the link's target: the link
// stays. False when the file could not be written; it is then as it was.
bool writeElement(const juce::XmlElement& element, const juce::File& settingsFile);

// Removes the temporary files that writes killed before their last step left beside the settings file (and
// beside its link's target); a write that another installer is making now is left alone.
void removeLeftoversOfKilledWrites(const juce::File& settingsFile);

// The folder a stored path stands for, with "." and ".." resolved as a shell would and a leading "~" or
// "~user" standing for that home folder. An empty or relative value, or a "~" whose home folder is
// unknown, would resolve against the root or the working directory, so `fallback` serves instead.
juce::File folderFromSetting(const juce::String& value, const juce::File& fallback);

// Reads the file once at start-up and returns the four destination folders in format order, starting from
// `defaults`, after removing what killed writes left. Writes the file with the note and the defaults when it is
// missing, adds a missing "VST2_Path" (older installers did not write it) and creates the stored folders that do not
// exist yet. A file that does not parse is neither used nor touched.
std::array<juce::File, numFormats> readAtStartup(const juce::File& settingsFile,
                                                 const std::array<juce::File, numFormats>& defaults);

// A folder newly chosen for the setting `key` (as the settings panel reports it) applied to the destination
// folders: the format whose key it is gets the folder `value`, resolved as a stored one is at start-up (with
// that format's default as the fallback); any other key changes nothing.
void applyFolderSetting(std::array<juce::File, numFormats>& folders, const juce::String& key,
                        const juce::String& value);

// The note that heads a newly written file; the installer never reads it back.
extern const juce::String importantNote;
} // namespace settings_file
