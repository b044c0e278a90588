#pragma once

#include <cstddef>
#include <string>

namespace payload_digest
{
// The SHA-256 of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Hex(const void* data, std::size_t size);
} // namespace payload_digest
