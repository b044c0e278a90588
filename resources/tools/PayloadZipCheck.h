#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resource_tool
{
struct ArchiveDigest
{
    std::string sha256; // lower-case hex
    std::uint64_t size = 0;
};

// Fails with one line naming the archive and the entry when an entry is not under one of the
// top-level items, is absolute, has a ".." component or fails its CRC-32, or when an item or a
// required entry is missing. Reads the archive in windows, whose pages it drops behind it, and gives
// the archive's SHA-256, taken in the same pass.
ArchiveDigest checkPayloadZip(const std::string& archivePath, const std::vector<std::string>& topLevelItems,
                              const std::vector<std::string>& requiredEntries);
} // namespace resource_tool
