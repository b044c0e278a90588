#pragma once

#include <juce_core/juce_core.h>

// Whether a format's item is in its destination folder and, for VST3, whether it is older than ours.
namespace installed_state
{
struct FormatState
{
    bool present = false;
    bool needsUpdate = false;
    juce::String installedVersion; // only ever read from a VST3 bundle's module information
    juce::String stateText;        // "NOT INSTALLED", "[vX ]INSTALLED" or "[vX ]NEEDS UPDATE"
};

// Read straight from the file system at every call; nothing is cached.
FormatState detect(int formatIndex, const juce::File& folder, const juce::String& productName,
                   const juce::String& productVersion);

// The top-level "Version" of a VST3 module information file, or empty when it cannot be read.
juce::String readManifestVersion(const juce::File& manifest);

// Manifests beyond this size are not read: detection runs at every paint of the rows.
constexpr juce::int64 maxManifestBytes = 1024 * 1024;
} // namespace installed_state
