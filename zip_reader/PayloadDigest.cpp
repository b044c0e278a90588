/*
 * Hashes archive bytes with SHA-256, in one go or window by window, and spells the digest as hex.
 * Both free functions feed a local hash object, so calls share no state and the window size does
 * not change the result.
 */
#include "zip_reader/PayloadDigest.h"

#include <algorithm>

namespace payload_digest
{
// Nettle rather than the framework's SHA-256: every install hashes its whole archive, and the framework's
// byte-wise version costs about seven times as long as the unpacking's own inflate.
Sha256::Sha256()
{
    sha256_init(&context);
}

void Sha256::update(const void* data, std::size_t size)
{
    if (data != nullptr && size > 0)
        sha256_update(&context, size, static_cast<const std::uint8_t*>(data));
}

std::string Sha256::hex()
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof(digest), digest);

    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof(digest));
    for (const auto byte : digest)
    {
        // High half first: byte 0xa7 becomes "a7".
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 15];
    }
    return text;
}

std::string sha256Hex(const void* data, std::size_t size)
{
    Sha256 hash;
    hash.update(data, size);
    return hash.hex();
}

std::string sha256Hex(const void* data, std::size_t size, std::size_t windowSize, const WindowDone& windowDone,
                      const std::atomic<bool>& stop)
{
    Sha256 hash;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A window of 0 would never advance the loop, so it becomes 1.
    windowSize = std::max<std::size_t>(windowSize, 1);
    for (std::size_t done = 0; bytes != nullptr && done < size;)
    {
        // Looked at only before a window: a stop set during the last one still yields the digest.
        if (stop.load(std::memory_order_relaxed))
            return {};
        const auto n = std::min(windowSize, size - done);
        hash.update(bytes + done, n);
        if (windowDone)
            windowDone(bytes + done, n);
        done += n;
    }
    return hash.hex();
}
} // namespace payload_digest
