#pragma once

#include "installer/ArchivePages.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The payload zips, read from memory. The framework's zip reader neither checks an entry's CRC-32 nor
// restores its Unix mode, so the archive is read with the zip reader the build's resource tool uses as well.
namespace payload_archive
{
// What the archive's item takes once unpacked, from its directory alone.
struct UnpackedSize
{
    bool known = false;      // false when the directory cannot be read: the unpack then fails with its reason
    std::uint64_t bytes = 0; // the files' data
    // On a file system of `blockSize`-byte blocks: each file rounded up to whole blocks, a block per folder.
    std::uint64_t onDisk = 0;
};
UnpackedSize unpackedSize(const void* data, std::size_t size, std::uint64_t blockSize,
                          const ArchivePages* pages = nullptr);

// Told of the bytes written so far, after each piece; false abandons the unpack.
using WrittenSoFar = std::function<bool(std::uint64_t bytesWritten)>;

// Unpacks the archive's single top-level item `itemName` to `target`, which must not exist yet. Each entry is
// checked against its recorded size and CRC-32 and gets its recorded mode (0755 for folders and 0644 for
// files where none is recorded). An entry outside the item, an entry that is neither a folder nor a plain file
// (a link, device or FIFO, or a setuid, setgid or sticky bit), a damaged entry or any failed write fails the
// whole unpack; names and kinds fail it before anything is written, the rest leaves what was written so far
// for the caller to remove. The archive is read in bounded windows, each dropped through `pages` once read.
// On success the item is on disk (its file system synced), so it can be renamed into place durably. The
// entries of `otherItems`, the archive's other top-level items, are left for their own unpack.
juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target,
                        const ArchivePages* pages = nullptr, const WrittenSoFar& writtenSoFar = {},
                        const juce::StringArray& otherItems = {});
} // namespace payload_archive
