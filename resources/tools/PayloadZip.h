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

// Writes the entries in the given order to `outputPath` (left as it is when it holds the same bytes already):
// folders stored, files deflated, a fixed timestamp and "made by Unix" with the permission bits, so that the same
// tree always gives the same bytes. Files are read and deflated a piece at a time, so that memory stays low
// whatever their size; a file above 1 MiB whose first MiB deflate does not shrink is stored. Sizes and offsets
// from 4 GiB up go in zip64 fields, and an archive that needs it ends with the zip64 end record.
void makePayloadZip(const std::string& treeRoot, const std::vector<PayloadEntry>& entries,
                    const std::string& outputPath);
} // namespace resource_tool
