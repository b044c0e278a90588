#pragma once

#include "installer/PayloadArchive.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace install_run
{
// The nearest folder on the way to `folder` that exists already, `folder` itself included.
juce::File nearestExistingFolder(const juce::File& folder);

// Every byte of the item is written beside the earlier item, which stays until the swap: the item must fit into
// what is free now. Nothing is written, and no folder is created, when it does not fit.
juce::Result checkSpace(const juce::File& folder, const payload_archive::UnpackedSize& unpacked,
                        std::uint64_t freeBytes);
} // namespace install_run
