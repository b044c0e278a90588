#pragma once

// The payload archives too large to link in travel after the executable's end, where the resource tool's
// `embed` puts them once the executable is linked (and again once the release is stripped):
//
//   [the executable as linked][zeros up to a page boundary][archive][0, 0][zeros up to a page boundary]...
//   [one record per archive][footer]
//
// Each archive starts at a page boundary, so that the installer maps it straight from its own file, and is
// followed by the two zero bytes that BinaryData puts after binary kinds. All numbers are little-endian.
//   record (80 bytes): the resource name (e.g. "vst3_zip"), zero-padded to 64 bytes; offset, 8 bytes; size, 8
//   footer (24 bytes): the executable's size before the first archive, 8 bytes; the number of records, 4;
//                      the layout's version (1), 4; "BKPAYLDS"
// The trailer only says where the bytes are: the installer checks each archive's size and SHA-256 against the
// ones compiled into it. Plain C++ and POSIX: the resource tool and the installer's core both read it.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace payload_trailer
{
constexpr std::uint64_t alignment = 4096;
constexpr std::size_t nameSize = 64;
constexpr std::size_t recordSize = nameSize + 16;
constexpr std::size_t footerSize = 24;
constexpr char magic[8] = { 'B', 'K', 'P', 'A', 'Y', 'L', 'D', 'S' };
constexpr std::uint32_t layoutVersion = 1;
constexpr std::uint32_t mostRecords = 16;
constexpr std::size_t terminatorBytes = 2;

struct Record
{
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Trailer
{
    std::uint64_t executableSize = 0; // where the appended bytes start
    std::vector<Record> records;
};

enum class Found
{
    none,    // the file does not end in a footer
    trailer, // a footer, and records that lie inside the file
    damaged, // a footer whose numbers do not hold
    unreadable,
};

inline std::uint64_t load(const unsigned char* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

inline void store(unsigned char* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        p[i] = static_cast<unsigned char>(value);
}

// Reads all `size` bytes at `offset` of the open file; false at its end or on an error.
inline bool readAt(int descriptor, unsigned char* into, std::size_t size, std::uint64_t offset)
{
    while (size > 0)
    {
        const auto got = pread(descriptor, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Reads the trailer of the open file of `fileSize` bytes.
inline Found readTrailer(int descriptor, std::uint64_t fileSize, Trailer& trailer)
{
    unsigned char footer[footerSize];
    if (fileSize < footerSize)
        return Found::none;
    if (!readAt(descriptor, footer, footerSize, fileSize - footerSize))
        return Found::unreadable;
    if (std::memcmp(footer + 16, magic, sizeof magic) != 0)
        return Found::none;

    trailer.executableSize = load(footer, 8);
    const auto count = static_cast<std::uint32_t>(load(footer + 8, 4));
    if (load(footer + 12, 4) != layoutVersion || count > mostRecords ||
        fileSize - footerSize < std::uint64_t{ count } * recordSize)
        return Found::damaged;
    const auto recordsStart = fileSize - footerSize - std::uint64_t{ count } * recordSize;
    if (trailer.executableSize > recordsStart)
        return Found::damaged;

    std::vector<unsigned char> records(count * recordSize);
    if (!readAt(descriptor, records.data(), records.size(), recordsStart))
        return Found::unreadable;
    trailer.records.clear();
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* record = records.data() + i * recordSize;
        const auto* end = static_cast<const unsigned char*>(std::memchr(record, 0, nameSize));
        Record read{ std::string(reinterpret_cast<const char*>(record),
                                 end != nullptr ? static_cast<std::size_t>(end - record) : nameSize),
                     load(record + nameSize, 8), load(record + nameSize + 8, 8) };
        if (end == nullptr || read.offset < trailer.executableSize || read.size > recordsStart ||
            read.offset > recordsStart - read.size)
            return Found::damaged;
        trailer.records.push_back(std::move(read));
    }
    return Found::trailer;
}
} // namespace payload_trailer
