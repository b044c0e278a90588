/*
 * Writes a file in sequence while steering its pages out of the cache. write() advances the offset
 * and, after each step's worth of bytes, startWriteback() queues the new range and drops an older
 * one.
 */
#include "installer/FileOutput.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace payload_archive
{
bool FileOutput::write(const std::uint8_t* data, std::size_t n)
{
    while (n > 0)
    {
        const auto written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A zero return sets no errno, yet callers are promised one.
        if (written == 0)
            return errno = ENOSPC, false;
        data += written;
        n -= (std::size_t) written;
        offset += (std::uint64_t) written;
    }
    if (offset - writebackFrom >= writebackStep)
        startWriteback();
    return true;
}

void FileOutput::finishWriteback()
{
    // Still zero means that no step was ever reached.
    if (writebackFrom > 0)
        startWriteback();
}

void FileOutput::startWriteback()
{
    if (offset > writebackFrom)
        sync_file_range(fd, (off64_t) writebackFrom, (off64_t) (offset - writebackFrom), SYNC_FILE_RANGE_WRITE);
    writebackFrom = offset;

    // With writes that land on 8 MiB steps, the first drop comes at 72 MiB and covers the first 8.
    if (writebackFrom >= droppedUpTo + cachedBehind + writebackStep)
    {
        const auto upTo = writebackFrom - cachedBehind;
        const auto from = (off64_t) droppedUpTo, length = (off64_t) (upTo - droppedUpTo);
        // Dirty pages are not discarded by the advice below, so their writeback is waited for.
        sync_file_range(fd, from, length,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        posix_fadvise(fd, from, length, POSIX_FADV_DONTNEED);
        droppedUpTo = upTo;
    }
}
} // namespace payload_archive
