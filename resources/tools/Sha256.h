#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nettle/sha2.h>

namespace resource_tool
{
// The SHA-256 of data fed piece by piece, as lower-case hex: Nettle's, as the installer checks it.
class Sha256
{
public:
    Sha256()
    {
        sha256_init(&context);
    }

    void update(const std::uint8_t* data, std::size_t size)
    {
        sha256_update(&context, size, data);
    }

    std::string hex()
    {
        std::uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context, sizeof digest, digest);
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto byte : digest)
        {
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        }
        return text;
    }

private:
    sha256_ctx context;
};
} // namespace resource_tool
