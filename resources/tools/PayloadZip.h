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

// Every file and folder of the `items` inside `parent` (each a folder, or a single file), as archive entries in
// byte order of their paths, each folder before what it holds: folders 0755, files 0755 where any execute bit is
// set and 0644 otherwise. Fails with one line naming the file and saying what is wrong in words for whatever the
// installer would not unpack as it is (a link, a special file, a setuid, setgid or sticky bit, a name with a
// control character, a backslash or bytes that are not UTF-8), and when an entry of `requiredEntries` (paths
// below `parent`) is missing.
std::vector<PayloadEntry> bundleEntries(const std::string& parent, const std::vector<std::string>& items,
                                        const std::vector<std::string>& requiredEntries);

// A make-style dependency file for `target`: every file and folder of the entries, so that a changed file, or a
// file added to or removed from any folder of the bundle, makes the archive again.
std::string dependencyFile(const std::string& target, const std::string& parent,
                           const std::vector<PayloadEntry>& entries);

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
