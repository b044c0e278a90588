#include "installer/ArchivePages.h"

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace payload_archive
{
namespace
{
// The kernel maps up to this much around a faulting page of a file mapping; a release reaches as far on each
// side (within the archive), so that the pages mapped next to a window go with it.
constexpr std::uintptr_t faultAroundReach = std::uintptr_t{ 64 } << 10;

std::uintptr_t pageSize()
{
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}
} // namespace

ArchivePages::ArchivePages(const void* archiveData, std::size_t archiveSize) : data(archiveData), size(archiveSize)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto end = begin + size;
    if (data == nullptr || size == 0)
        return;

    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return;
    char line[512];
    while (std::fgets(line, sizeof(line), maps) != nullptr)
    {
        unsigned long mappingLow = 0, mappingHigh = 0, inode = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %lu", &mappingLow, &mappingHigh, permissions, &inode) != 4)
            continue;
        if (mappingLow <= begin && end <= mappingHigh)
        {
            // Only the archive's own pages, never its neighbours': a mapping can hold pages that were written
            // before it was made read-only (relocated data), which a drop would lose.
            if (permissions[0] == 'r' && permissions[1] == '-' && permissions[3] == 'p' && inode != 0)
            {
                const auto page = pageSize();
                low = begin & ~(page - 1);
                high = (end + page - 1) & ~(page - 1);
            }
            break;
        }
    }
    std::fclose(maps);
}

void ArchivePages::release(const void* from, std::size_t length) const
{
    if (!releasable() || length == 0)
        return;
    const auto page = pageSize();
    const auto reach = std::max(faultAroundReach, page);
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    auto begin = (start > reach ? start - reach : 0) & ~(page - 1);
    auto end = (start + length + reach + page - 1) & ~(page - 1);
    begin = std::max(begin, low);
    end = std::min(end, high);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void ArchivePages::Batch::release(const void* from, std::size_t size)
{
    if (!pages.releasable() || size == 0)
        return;
    constexpr std::uintptr_t hugePage = std::uintptr_t{ 2 } << 20;
    constexpr std::uintptr_t batchSize = std::uintptr_t{ 4 } << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    // A stretch apart from those gathered so far: they go first.
    if (end > begin && (start + size < begin || start > end + hugePage))
        flush();
    if (end > begin)
    {
        begin = std::min(begin, start);
        end = std::max(end, start + size);
    }
    else
    {
        begin = start;
        end = start + size;
    }
    if (end - begin >= batchSize)
    {
        const auto cut = end & ~(hugePage - 1);
        if (cut > begin)
        {
            pages.release(reinterpret_cast<const void*>(begin), cut - begin);
            begin = cut;
        }
    }
}

void ArchivePages::Batch::flush()
{
    if (end > begin)
        pages.release(reinterpret_cast<const void*>(begin), end - begin);
    begin = end = 0;
}

void ArchivePages::releaseAll() const
{
    release(data, size);
}
} // namespace payload_archive
