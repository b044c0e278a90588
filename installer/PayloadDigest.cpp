#include "installer/PayloadDigest.h"

#include <nettle/sha2.h>

namespace payload_digest
{
// Nettle rather than the framework's SHA-256: every install hashes its whole archive before it writes, and the
// framework's byte-wise version costs about seven times as long as the unpacking's own inflate.
std::string sha256Hex(const void* data, std::size_t size)
{
    sha256_ctx context;
    sha256_init(&context);
    if (data != nullptr && size > 0)
        sha256_update(&context, size, static_cast<const std::uint8_t*>(data));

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
} // namespace payload_digest
