#pragma once

#include "zip_reader/ZipDirectory.h"

#include <cstddef>
#include <cstdint>

// Inflates a whole zip entry in one call into a buffer of its recorded size. Built with libdeflate where the
// build found it (several times faster than zlib's stream interface on plug-in binaries), with zlib otherwise;
// both give the same verdict on every archive. Plain C++, like the zip reader it builds on.
namespace entry_inflater
{
// "libdeflate" or "zlib": what this build inflates with.
const char* libraryName();

// CRC-32 as zip records it; `crc` is the CRC-32 of the bytes before these, to go on from.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Unpacks `entry` of `archive` (stored or deflated) into `out`, which holds entry.uncompressedSize bytes, and
// checks its size and CRC-32. Nothing is written past the recorded size, so an entry cannot grow into a bomb.
// The fault is never DataFault::stoppedBySink.
zip_directory::DataCheck inflate(const std::uint8_t* archive, const zip_directory::Entry& entry, std::uint8_t* out);
} // namespace entry_inflater
