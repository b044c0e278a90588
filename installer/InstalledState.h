#pragma once

#include "installer/InstallRecord.h"

#include <juce_core/juce_core.h>

#include <string>

// Whether a format's items are in its destination folder and whether any is missing or older than ours.
namespace installed_state
{
struct FormatState
{
    bool present = false;     // any of the items is there
    bool needsUpdate = false; // present, and one is missing or older than ours
    // The oldest version known of the items there: a VST3 bundle's module information, else the record's.
    juce::String installedVersion;
    juce::String stateText; // "NOT INSTALLED", "[vX ]INSTALLED" or "[vX ]NEEDS UPDATE"
};

// Read straight from the file system at every call; nothing is cached. `record` gives the versions of the
// items it lists in `folder`; a later version than ours is never an update.
FormatState detect(int formatIndex, const juce::File& folder, const juce::StringArray& items,
                   const juce::String& productVersion, const install_record::Record& record = {});

// Whether any of the items is in `folder`, as a file, a folder or a link; never for an empty folder path,
// which the framework would resolve at the root.
bool isPresent(const juce::File& folder, const juce::StringArray& items);

// The top-level "Version" of a VST3 module information file, or empty when it cannot be read.
juce::String readManifestVersion(const juce::File& manifest);

// Manifests beyond this size are not read: detection runs at every paint of the rows.
constexpr juce::int64 maxManifestBytes = 1024 * 1024;

// The framework's JSON reader recurses once per level and builds a name for every new member; a manifest
// beyond these limits (real ones nest four levels and hold a few dozen members) is not given to it.
constexpr int maxManifestNesting = 64;
constexpr int maxManifestMembers = 4096;

// Whether the JSON text stays within the limits above; strings are skipped as the framework's reader
// skips them, so brackets inside them do not count.
bool withinJsonLimits(const std::string& text);
} // namespace installed_state
