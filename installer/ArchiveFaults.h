#pragma once

#include "zip_reader/ZipDirectory.h"

#include <juce_core/juce_core.h>

// What a damaged payload archive is reported as: the entry's name as far as it can be shown, and the fault.
namespace payload_archive
{
// Entry names are bytes; the framework's UTF-8 decoding trusts its input and overruns its buffer on a broken
// sequence, so only valid names are decoded.
juce::String shownName(const zip_directory::Entry& entry);

juce::Result directoryFailure(const zip_directory::Directory& directory);
juce::Result dataFailure(zip_directory::DataFault fault, const zip_directory::Entry& entry);
} // namespace payload_archive
