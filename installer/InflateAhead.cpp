/*
 * Inflates deflated zip entries on worker threads while a writer consumes the results. The threads
 * claim suitable entries in archive order, inflate each into a pooled buffer without holding the
 * lock, and publish the buffer and the check's result in the entry's slot. The writer calls take()
 * for an entry, reads the bytes, then calls done() once to return the buffer. One mutex guards the
 * claim position, the pool, the counts and the slots.
 */
#include "installer/InflateAhead.h"

#include "zip_reader/EntryInflater.h"

#include <algorithm>
#include <sched.h>
#include <sys/mman.h>
#include <system_error>

namespace inflate_ahead
{
namespace
{
// A power of two, which the rounding and alignment masks rely on.
constexpr std::size_t hugePage = std::size_t{ 2 } << 20;
}

InflateBuffer::~InflateBuffer()
{
    release();
}

std::size_t InflateBuffer::roomFor(std::size_t size)
{
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB, while 4 MiB and 0 stay as they are.
    return (size + hugePage - 1) & ~(hugePage - 1);
}

bool InflateBuffer::hold(std::size_t size)
{
    if (size <= room)
        return true;
    // The old mapping goes first, so its contents are lost and a failed mmap leaves the buffer
    // empty.
    release();

    // A huge page needs an aligned start: map one more and start at the first boundary.
    const auto rounded = roomFor(size);
    void* start = mmap(nullptr, rounded + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return false;
    mapping = static_cast<std::uint8_t*>(start);
    mappingSize = rounded + hugePage;
    // A start 4096 bytes past a boundary gives 2 MiB - 4096; the outer mask turns the 2 MiB of an
    // aligned start into 0.
    const auto offset = (hugePage - (reinterpret_cast<std::uintptr_t>(start) & (hugePage - 1))) & (hugePage - 1);
    bytes = mapping + offset;
    room = rounded;
    // Only a hint: if the kernel declines, the mapping still works with ordinary pages.
    madvise(bytes, room, MADV_HUGEPAGE);
    return true;
}

void InflateBuffer::release()
{
    if (mapping != nullptr)
        munmap(mapping, mappingSize);
    mapping = bytes = nullptr;
    mappingSize = room = 0;
}

InflateAhead::InflateAhead(const std::uint8_t* archiveBytes, const std::vector<zip_directory::Entry>& archiveEntries,
                           std::size_t threadCount, std::uint64_t bytesAhead, std::uint64_t smallest,
                           std::uint64_t largest)
    : archive(archiveBytes), entries(archiveEntries), budget(bytesAhead), slots(archiveEntries.size())
{
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry.method == zip_directory::methodDeflated && entry.uncompressedSize >= smallest &&
            entry.uncompressedSize <= largest)
        {
            slots[i].handled = true;
            order.push_back(i);
        }
    }
    // One entry gains nothing from a thread of its own.
    if (order.size() < 2)
        return;
    // Set before the threads start, because bufferFor() reads it: three threads and ten entries
    // give 4.
    maxInUse = std::min(threadCount, order.size()) + 1;
    for (std::size_t t = 0; t < std::min(threadCount, order.size()); ++t)
    {
        try
        {
            threads.emplace_back([this] { inflateInTurn(); });
        }
        catch (const std::system_error&)
        {
            // The threads that did start share the whole order between them.
            break;
        }
    }
}

InflateAhead::~InflateAhead()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Set under the lock so that a thread about to sleep cannot miss it; one that is inflating
        // finishes its entry before it is joined.
        stopping = true;
    }
    changed.notify_all();
    for (auto& thread : threads)
        thread.join();
}

std::size_t InflateAhead::threadsBesideTheWriter()
{
    cpu_set_t cores;
    const auto available = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? (std::size_t) CPU_COUNT(&cores) : 1;
    // Eight usable cores give 3, two give 1, and a failed query counts as one core.
    return std::clamp<std::size_t>(available > 1 ? available - 1 : 1, 1, 3);
}

// Call with the lock held; null means wait. A new buffer comes back unmapped but already charged
// to heldBytes, so the mapping can happen outside the lock.
std::unique_ptr<InflateBuffer> InflateAhead::bufferFor(std::size_t size)
{
    // A buffer for each thread and one for the writer: more would only wait, and each new one costs the first
    // touch of its pages.
    if (inUse >= maxInUse)
        return nullptr;
    // The smallest free buffer that holds it.
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it)
        if ((*it)->capacity() >= size && (best == free.end() || (*it)->capacity() < (*best)->capacity()))
            best = it;
    if (best != free.end())
    {
        auto buffer = std::move(*best);
        free.erase(best);
        return buffer;
    }

    // A new one, once free ones make room for it; one entry alone is always let through.
    const auto needed = InflateBuffer::roomFor(size);
    while (!free.empty() && heldBytes + needed > budget)
    {
        heldBytes -= free.back()->capacity();
        free.pop_back();
    }
    // Without the inUse test, an entry larger than the whole budget would wait forever.
    if (heldBytes + needed > budget && inUse > 0)
        return nullptr;
    heldBytes += needed;
    return std::make_unique<InflateBuffer>();
}

void InflateAhead::inflateInTurn()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        std::unique_ptr<InflateBuffer> buffer;
        changed.wait(hold,
                     [&]
                     {
                         if (stopping || next >= order.size())
                             return true;
                         buffer = bufferFor((std::size_t) entries[order[next]].uncompressedSize);
                         return buffer != nullptr;
                     });
        if (stopping || next >= order.size())
        {
            if (buffer != nullptr)
                free.push_back(std::move(buffer));
            return;
        }
        const auto index = order[next++];
        ++inUse;
        const auto& entry = entries[index];
        hold.unlock();

        const auto size = (std::size_t) entry.uncompressedSize;
        const bool fresh = buffer->capacity() == 0;
        const bool held = buffer->hold(size);
        const auto check = held ? entry_inflater::inflate(archive, entry, buffer->data())
                                : zip_directory::DataCheck{ zip_directory::DataFault::cannotInflate, 0 };

        hold.lock();
        // The mapping failed, so the charge made by bufferFor() is taken back.
        if (fresh && !held)
            heldBytes -= InflateBuffer::roomFor(size);
        slots[index].buffer = std::move(buffer);
        slots[index].check = check;
        slots[index].ready = true;
        // Wakes everyone, since the writer and idle threads wait on the same condition.
        changed.notify_all();
    }
}

// Take entries in archive order: with maxInUse at 4, waiting for the fifth before any done() would
// never end. The returned pointer is good until done().
InflateAhead::Inflated InflateAhead::take(std::size_t index)
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return slots[index].ready; });
    return { slots[index].buffer->data(), slots[index].check };
}

void InflateAhead::done(std::size_t index)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        auto& slot = slots[index];
        if (slot.buffer != nullptr)
            free.push_back(std::move(slot.buffer));
        --inUse;
    }
    changed.notify_all();
}
} // namespace inflate_ahead
