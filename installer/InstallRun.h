#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>

// The one real action: for each selected format, replace (or, under Shift, remove) the product's item in the
// format's destination folder. An earlier item is never lost: a new one is unpacked beside it under a hidden
// name and swapped in only once it is complete and sound.
namespace install_run
{
enum class Mode
{
    install,
    uninstall
};

// A payload archive in memory, as the executable carries it.
struct Archive
{
    const void* data = nullptr;
    std::size_t size = 0;
};

struct Outcome
{
    bool hasRun = false;
    Mode mode = Mode::install;
    std::array<bool, numFormats> selected{};
    std::array<bool, numFormats> failed{};

    bool allSucceeded() const;
    // The names of the formats that failed, in format order ("VST3", "VST2", "CLAP", "LV2").
    juce::StringArray failedFormatNames() const;
};

// The hidden names beside the item that a run uses while it works; a killed run can leave them behind.
juce::File stagingItem(const juce::File& folder, const juce::String& itemName);
juce::File backupItem(const juce::File& folder, const juce::String& itemName);

// Puts the archive's item into `folder`, creating the folder if needed. On success the item is exactly the
// archive's; on failure an earlier item is left as it was.
juce::Result installItem(const juce::File& folder, const juce::String& itemName, Archive archive);

// Removes the item (links inside it are removed, never followed); ok when it is gone.
juce::Result uninstallItem(const juce::File& folder, const juce::String& itemName);

// Every selected format in format order; the outcome tells which ones failed.
Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const juce::String& productName, const std::array<Archive, numFormats>& archives);
} // namespace install_run
