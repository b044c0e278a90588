#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nettle/sha2.h>

// The payload archives' SHA-256, which the build's resource tool records and the installer checks: Nettle's,
// in one place for both.
namespace payload_digest
{
// The digest of data fed piece by piece.
class Sha256
{
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // The digest of everything fed so far, as 64 lower-case hex digits; the hash starts again after it.
    std::string hex();

private:
    sha256_ctx context;
};

// The SHA-256 of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Hex(const void* data, std::size_t size);

// Told of each window once it has been hashed, so that the pages of a mapped file can be dropped.
using WindowDone = std::function<void(const void* window, std::size_t size)>;

// The same digest, read in windows of `windowSize` bytes; "" when `stop` is set before the last window.
std::string sha256Hex(const void* data, std::size_t size, std::size_t windowSize, const WindowDone& windowDone,
                      const std::atomic<bool>& stop);
} // namespace payload_digest
