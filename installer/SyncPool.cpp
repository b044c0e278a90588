/*
 * Syncs and closes file descriptors on background threads while the caller goes on producing more.
 * add() queues a descriptor, which the pool closes from then on; serve() takes entries off the
 * queue and passes them to flush(), and finish() waits for the last one and reports the first
 * failure. The lock guards the queue, the counters and the failure, and is released around
 * flush(), which takes it itself to record an error.
 */
#include "installer/SyncPool.h"

#include "installer/ErrnoText.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace sync_pool
{
SyncPool::SyncPool(std::size_t threadCount, std::size_t waitingAtMost)
    : maxThreads(threadCount), maxWaiting(waitingAtMost > 0 ? waitingAtMost : 1)
{
}

SyncPool::~SyncPool()
{
    finish();
    {
        // Set under the lock, or a thread between its check and its sleep could miss the wake-up
        // and join() would hang.
        const std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    work.notify_all();
    for (auto& thread : threads)
        thread.join();
}

bool SyncPool::add(int fd, std::string path, const char* what)
{
    std::unique_lock<std::mutex> hold(lock);
    // A full queue blocks the caller here, which bounds the descriptors waiting open.
    room.wait(hold, [this] { return waiting.size() < maxWaiting; });
    waiting.push_back({ fd, std::move(path), what });

    // Threads start as the work comes: an item of three files never starts them all.
    if (idle == 0 && threads.size() < maxThreads)
    {
        try
        {
            threads.emplace_back([this] { serve(); });
        }
        catch (const std::system_error&)
        {
        }
    }
    if (threads.empty())
    {
        // No thread to be had: synced here, one after another.
        const auto pending = std::move(waiting.front());
        waiting.pop_front();
        hold.unlock();
        flush(pending);
        hold.lock();
    }
    else
    {
        work.notify_one();
    }
    // False means that some sync has failed so far, not necessarily this one.
    return !failed;
}

juce::Result SyncPool::finish()
{
    std::unique_lock<std::mutex> hold(lock);
    allDone.wait(hold, [this] { return waiting.empty() && inFlight == 0; });
    return failed ? juce::Result::fail(firstFailure) : juce::Result::ok();
}

void SyncPool::serve()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        ++idle;
        work.wait(hold, [this] { return ending || !waiting.empty(); });
        --idle;
        if (waiting.empty())
            return;
        const auto pending = std::move(waiting.front());
        waiting.pop_front();
        // Counted before the lock is released, so finish() cannot see an empty queue while this
        // entry is still being synced.
        ++inFlight;
        hold.unlock();
        room.notify_one();
        flush(pending);
        hold.lock();
        --inFlight;
        if (waiting.empty() && inFlight == 0)
            allDone.notify_all();
    }
}

void SyncPool::flush(const Pending& pending)
{
    const bool synced = fsync(pending.fd) == 0;
    auto error = synced ? 0 : errno;
    // A delayed write error (disk full on some file systems) shows only at the close.
    if (close(pending.fd) != 0 && synced)
        error = errno;
    if (error == 0)
        return;

    const std::lock_guard<std::mutex> hold(lock);
    if (!failed)
    {
        failed = true;
        firstFailure =
            juce::String(pending.what) + " " + juce::String(pending.path) + ": " + errno_text::describe(error);
    }
}
} // namespace sync_pool
