#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace payload_digest
{
// The SHA-256 of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Hex(const void* data, std::size_t size);

// Told of each window once it has been hashed, so that the pages of a mapped file can be dropped.
using WindowDone = std::function<void(const void* window, std::size_t size)>;

// The same digest, read in windows of `windowSize` bytes; "" when `stop` is set before the last window.
std::string sha256Hex(const void* data, std::size_t size, std::size_t windowSize, const WindowDone& windowDone,
                      const std::atomic<bool>& stop);
} // namespace payload_digest
