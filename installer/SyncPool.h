#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Puts written files and folders on disk several at a time. One fsync after another waits for the disk once per
// file; a few in flight together let the file system gather them into one journal commit and the disk take them
// as one queue, which makes a bundle of thousands of small files durable in about the time of a plain copy.
namespace sync_pool
{
class SyncPool
{
public:
    // `threads` flush at once: they mostly wait on the disk, so more of them than cores pays. A bundle of 6,000
    // files went durable fastest with about 16 on 15 cores (8 or 12 took a third longer); on 2 cores 8 to 24 came
    // out alike within the noise and 4 took a third longer. At most `maxWaiting` descriptors wait for a thread,
    // which bounds the open files.
    explicit SyncPool(std::size_t threads = defaultThreads, std::size_t maxWaiting = defaultMaxWaiting);
    // Waits for what was handed over.
    ~SyncPool();

    SyncPool(const SyncPool&) = delete;
    SyncPool& operator=(const SyncPool&) = delete;

    // Takes `fd`, open on `path`: it is synced and closed on one of the threads (here, when no thread can be had).
    // Waits while the pool is full. False once a sync has failed: the caller may stop writing. A failure reads
    // "<what> <path>: <reason>".
    bool add(int fd, std::string path, const char* what = "cannot write");

    // Waits until everything handed over is synced and closed; the first failure, naming its path.
    juce::Result finish();

    static constexpr std::size_t defaultThreads = 16;
    static constexpr std::size_t defaultMaxWaiting = 256;

private:
    struct Pending
    {
        int fd;
        std::string path;
        const char* what;
    };

    void serve();
    // Syncs and closes one; records the first failure. Called without the lock held.
    void flush(const Pending& pending);

    const std::size_t maxThreads;
    const std::size_t maxWaiting;
    std::mutex lock;
    std::condition_variable work;    // something waits for a thread
    std::condition_variable room;    // a place in the queue came free
    std::condition_variable allDone; // nothing waits, nothing in flight
    std::deque<Pending> waiting;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t inFlight = 0; // taken by a thread, not yet closed
    bool ending = false;
    bool failed = false;
    juce::String firstFailure;
};
} // namespace sync_pool
