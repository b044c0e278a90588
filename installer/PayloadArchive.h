#pragma once

#include <juce_core/juce_core.h>

// The payload zips, read from memory. The framework's zip reader neither checks an entry's CRC-32 nor
// restores its Unix mode, so the archive is read with the zip reader the build's resource tool uses as well.
namespace payload_archive
{
// Unpacks the archive's single top-level item `itemName` to `target`, which must not exist yet. Each entry is
// checked against its recorded size and CRC-32 and gets its recorded mode (0755 for folders and 0644 for
// files where none is recorded). An entry outside the item, an entry that is neither a folder nor a plain file
// (a link, device or FIFO, or a setuid, setgid or sticky bit), a damaged entry or any failed write fails the
// whole unpack; names and kinds fail it before anything is written, the rest leaves what was written so far
// for the caller to remove. On success every file and folder of the item has been fsync'ed, so the item can be
// renamed into place durably.
juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target);
} // namespace payload_archive
