#include "installer/PayloadDigest.h"

#include <nettle/sha2.h>

#include <algorithm>

namespace payload_digest
{
namespace
{
std::string hexOf(sha256_ctx& context)
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof(digest), digest);

    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof(digest));
    for (const auto byte : digest)
    {
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 15];
    }
    return hex;
}
} // namespace

// Nettle rather than the framework's SHA-256: every install hashes its whole archive, and the framework's
// byte-wise version costs about seven times as long as the unpacking's own inflate.
std::string sha256Hex(const void* data, std::size_t size)
{
    sha256_ctx context;
    sha256_init(&context);
    if (data != nullptr && size > 0)
        sha256_update(&context, size, static_cast<const std::uint8_t*>(data));
    return hexOf(context);
}

std::string sha256Hex(const void* data, std::size_t size, std::size_t windowSize, const WindowDone& windowDone,
                      const std::atomic<bool>& stop)
{
    sha256_ctx context;
    sha256_init(&context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    windowSize = std::max<std::size_t>(windowSize, 1);
    for (std::size_t done = 0; bytes != nullptr && done < size;)
    {
        if (stop.load(std::memory_order_relaxed))
            return {};
        const auto n = std::min(windowSize, size - done);
        sha256_update(&context, n, bytes + done);
        if (windowDone)
            windowDone(bytes + done, n);
        done += n;
    }
    return hexOf(context);
}
} // namespace payload_digest
