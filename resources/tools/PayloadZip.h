#pragma once

#include "FileBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace resource_tool
{
// One entry of a payload archive: a path relative to the payload's folder tree, ending in '/'
// for a folder, and the Unix permission bits it records.
struct PayloadEntry
{
    std::string name;
    std::uint32_t mode = 0644;
};

// Writes the entries in the given order: folders stored, files deflated, a fixed timestamp and
// "made by Unix" with the permission bits, so that the same tree always gives the same bytes.
Bytes makePayloadZip(const std::string& treeRoot, const std::vector<PayloadEntry>& entries);

// Fails with one line naming the archive and the entry when an entry is not under the single
// top-level item, is absolute, has a ".." component or fails its CRC-32, or when a required
// entry is missing.
void checkPayloadZip(const std::string& archivePath, const std::string& topLevelItem,
                     const std::vector<std::string>& requiredEntries);
} // namespace resource_tool
