#pragma once

#include "zip_reader/ZipDirectory.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace inflate_ahead
{
// Room for one inflated entry, reused for the next. Mapped directly, so that it goes back to the system as soon
// as the unpack ends instead of staying in the heap, and in huge pages where the system allows them: faulting in
// tens of megabytes page by page costs as much as inflating them on some virtual machines.
class InflateBuffer
{
public:
    InflateBuffer() = default;
    InflateBuffer(const InflateBuffer&) = delete;
    InflateBuffer& operator=(const InflateBuffer&) = delete;
    ~InflateBuffer();

    // Room for `size` bytes; false when it cannot be had.
    bool hold(std::size_t size);
    std::uint8_t* data()
    {
        return bytes != nullptr ? bytes : &none;
    }
    std::size_t capacity() const
    {
        return room;
    }
    // What holding `size` bytes takes.
    static std::size_t roomFor(std::size_t size);

private:
    void release();

    std::uint8_t* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::uint8_t* bytes = nullptr;
    std::size_t room = 0;
    std::uint8_t none = 0;
};

// Inflates the archive's larger deflated entries on a few threads, in order and ahead of the one thread that writes
// them, so that inflating the next binaries overlaps writing this one. The inflated bytes waiting for the writer
// never take more than `budget` (one entry alone may, when nothing else waits).
class InflateAhead
{
public:
    // Entries that are inflated here: deflated, at least `smallest` and at most `largest` bytes once inflated.
    InflateAhead(const std::uint8_t* archive, const std::vector<zip_directory::Entry>& entries, std::size_t threads,
                 std::uint64_t budget, std::uint64_t smallest, std::uint64_t largest);
    // Stops the threads after the entry each is inflating.
    ~InflateAhead();

    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // Whether entry `index` is inflated here; the writer then takes it with take() and hands it back with done(),
    // in index order.
    bool handles(std::size_t index) const
    {
        return !threads.empty() && index < slots.size() && slots[index].handled;
    }

    struct Inflated
    {
        const std::uint8_t* data;
        zip_directory::DataCheck check;
    };
    // Waits for entry `index`; its bytes stay until done(index).
    Inflated take(std::size_t index);
    void done(std::size_t index);

    // Threads worth running beside the writer: the cores this process may run on, less the writer's, at most 3.
    static std::size_t threadsBesideTheWriter();

private:
    struct Slot
    {
        bool handled = false;
        bool ready = false;
        std::unique_ptr<InflateBuffer> buffer;
        zip_directory::DataCheck check;
    };

    void inflateInTurn();
    // A buffer for `size` bytes under the budget, a free one where it fits; null while the budget is spent.
    std::unique_ptr<InflateBuffer> bufferFor(std::size_t size);

    const std::uint8_t* archive;
    const std::vector<zip_directory::Entry>& entries;
    const std::uint64_t budget;
    std::vector<Slot> slots;
    std::vector<std::size_t> order; // the entries handled here, in index order
    std::size_t next = 0;           // in `order`: the next to be inflated
    std::vector<std::unique_ptr<InflateBuffer>> free;
    std::uint64_t heldBytes = 0; // all buffers', free ones included
    std::size_t inUse = 0;       // buffers taken by a thread or waiting for the writer
    std::size_t maxInUse = 0;
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::thread> threads;
};
} // namespace inflate_ahead
