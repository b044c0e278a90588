#pragma once

#include <cstddef>
#include <cstdint>

namespace payload_archive
{
// A file being written. A large one's writeback starts every few megabytes, so that the disk writes while the
// next bytes are inflated and the sync at the end has little left to wait for; what is on disk a little way
// behind the writing leaves the page cache again, so that a file of gigabytes reuses the same few pages instead
// of filling the memory with pages touched once (on a virtual machine, each fresh page costs as much again).
class FileOutput
{
public:
    explicit FileOutput(int descriptor) : fd(descriptor) {}

    // All of the bytes, or false with errno set.
    bool write(const std::uint8_t* data, std::size_t n);

    // The tail of a large file; a small one waits for the sync of the whole item.
    void finishWriteback();

private:
    void startWriteback();

    static constexpr std::uint64_t writebackStep = std::uint64_t{ 8 } << 20;
    // How much of the file stays in the page cache behind the writing, its writeback under way.
    static constexpr std::uint64_t cachedBehind = std::uint64_t{ 64 } << 20;

    int fd;
    std::uint64_t offset = 0;
    std::uint64_t writebackFrom = 0;
    std::uint64_t droppedUpTo = 0;
};
} // namespace payload_archive
