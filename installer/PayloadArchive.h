#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The payload zips, read from memory. The framework's zip reader neither checks an entry's CRC-32 nor
// restores its Unix mode, so the central directory is read here and entries are inflated with zlib.
namespace payload_archive
{
struct Entry
{
    juce::String path; // "/"-separated, as stored
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::size_t dataOffset = 0;
    bool hasUnixMode = false;
    std::uint32_t unixMode = 0; // permission bits, when a Unix zip recorded them
    bool isFolder = false;
    bool isSymbolicLink = false;
};

// Every entry of the archive, or a failure when any part of the directory is unreadable or unsupported.
juce::Result readEntries(const void* data, std::size_t size, std::vector<Entry>& entries);

// Unpacks the archive's single top-level item `itemName` to `target`, which must not exist yet. Each entry is
// checked against its recorded size and CRC-32 and gets its recorded mode (0755 for folders and 0644 for
// files where none is recorded). An entry outside the item, a damaged entry or any failed write fails the
// whole unpack; what was written so far is left for the caller to remove.
juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target);
} // namespace payload_archive
