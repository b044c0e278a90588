#include "zip_reader/EntryInflater.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#if BK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace entry_inflater
{
using zip_directory::DataCheck;
using zip_directory::DataFault;

namespace
{
// The raw deflate stream into exactly `size` bytes: a stream that ends early or would go on is a fault.
DataFault inflateRaw(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* out, std::size_t size)
{
#if BK_HAVE_LIBDEFLATE
    struct Decompressor
    {
        libdeflate_decompressor* state = libdeflate_alloc_decompressor();
        ~Decompressor()
        {
            libdeflate_free_decompressor(state);
        }
    } decompressor;
    if (decompressor.state == nullptr)
        return DataFault::cannotInflate;

    // Known-size mode: fewer bytes than `size` is a fault of its own, more cannot fit.
    std::uint8_t none = 0;
    switch (
        libdeflate_deflate_decompress(decompressor.state, source, sourceSize, size > 0 ? out : &none, size, nullptr))
    {
    case LIBDEFLATE_SUCCESS:
        return DataFault::none;
    case LIBDEFLATE_SHORT_OUTPUT:
        return DataFault::shorterThanRecorded;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return DataFault::longerThanRecorded;
    case LIBDEFLATE_BAD_DATA:
        break;
    }
    return DataFault::corrupt;
#else
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return DataFault::cannotInflate;

    // zlib counts in 32 bits; entries that large are read piece by piece (zip_directory::readData) instead.
    if (sourceSize > 0xffffffffu || size > 0xffffffffu)
        return DataFault::cannotInflate;
    std::uint8_t none = 0;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(sourceSize);
    stream.next_out = size > 0 ? out : &none;
    stream.avail_out = static_cast<uInt>(size);
    int status = inflate(&stream, Z_FINISH);

    // With the buffer full, one more byte tells a stream that only has its end left from one that goes on.
    if (status != Z_STREAM_END && status != Z_DATA_ERROR && status != Z_MEM_ERROR && stream.avail_out == 0)
    {
        std::uint8_t extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
        if (stream.avail_out == 0)
        {
            inflateEnd(&stream);
            return DataFault::longerThanRecorded;
        }
    }
    const auto left = stream.avail_out;
    inflateEnd(&stream);

    if (status == Z_MEM_ERROR)
        return DataFault::cannotInflate;
    if (status != Z_STREAM_END)
        return DataFault::corrupt;
    return left == 0 ? DataFault::none : DataFault::shorterThanRecorded;
#endif
}
} // namespace

const char* libraryName()
{
#if BK_HAVE_LIBDEFLATE
    return "libdeflate";
#else
    return "zlib";
#endif
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
#if BK_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    // zlib counts in uInt: a size past 4 GiB goes in slices.
    for (std::size_t done = 0; done < size;)
    {
        const auto n = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, data + done, n));
        done += n;
    }
    return crc;
#endif
}

DataCheck inflate(const std::uint8_t* archive, const zip_directory::Entry& entry, std::uint8_t* out)
{
    const auto* source = archive + entry.dataOffset;
    if (entry.method == zip_directory::methodStored)
    {
        if (entry.uncompressedSize > 0)
            std::memcpy(out, source, entry.uncompressedSize);
    }
    else if (const auto fault = inflateRaw(source, entry.compressedSize, out, entry.uncompressedSize);
             fault != DataFault::none)
    {
        return { fault, 0 };
    }

    const auto crc = crc32(out, entry.uncompressedSize);
    return { crc == entry.crc ? DataFault::none : DataFault::crcMismatch, crc };
}
} // namespace entry_inflater
