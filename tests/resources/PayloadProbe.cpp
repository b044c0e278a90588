// Prints, for each format, where its archive comes from, its size and its CRC-32, as the installer's own lookup
// finds them in this executable (linked in, or appended after it): the resource step's test compares them with
// the archive files.
#include "installer/EmbeddedPayloads.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

int main()
{
    for (std::size_t format = 0; format < 4; ++format)
    {
        const auto payload = embedded_payloads::formatPayload(format);
        if (payload.data == nullptr)
        {
            std::printf("%zu failed %s\n", format, payload.failure.c_str());
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        for (std::uint64_t done = 0; done < payload.size;)
        {
            const auto piece = std::min<std::uint64_t>(payload.size - done, 1u << 30);
            crc = crc32(crc, payload.data + done, static_cast<uInt>(piece));
            done += piece;
        }
        std::printf("%zu %s %llu %08lx\n", format, payload.appended ? "appended" : "linked",
                    static_cast<unsigned long long>(payload.size), crc);
    }
    return 0;
}
