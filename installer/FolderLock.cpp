/*
 * Takes an exclusive flock on a folder and records how the attempt ended. The constructor does all
 * the work, polling until it gets the lock, runs out of time, is told to stop or meets an error;
 * callers then read `state`. The descriptor is kept open for the object's lifetime, because
 * closing it gives up the lock.
 */
#include "installer/FolderLock.h"

#include "installer/ErrnoText.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace install_run
{
FolderLock::FolderLock(const juce::File& folder, std::chrono::milliseconds wait, Progress* progress)
    : descriptor(open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (descriptor < 0)
    {
        failure = errno;
        return;
    }
    // The deadline is tested only after an attempt, so a wait of zero still tries once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        // A blocking flock could not notice a stop or the deadline.
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            state = State::held;
            break;
        }
        // The state keeps its initial value, unavailable, for this and for a failed open.
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            failure = errno;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            state = State::busy;
            break;
        }
        if (progress != nullptr && progress->stopRequested)
        {
            state = State::stopped;
            break;
        }
        if (progress != nullptr)
            progress->waitingForFolder = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each way out of the loop passes here, so the waiting notice does not linger.
    if (progress != nullptr)
        progress->waitingForFolder = false;
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        close(descriptor); // releases the lock
}

void sayIfUnlocked(const FolderLock& lock, const juce::File& folder, const char* doing)
{
    if (lock.state == FolderLock::State::unavailable)
        std::fprintf(stderr,
                     "bk_installer: %s cannot be locked (%s); %s without a lock, so another installer "
                     "writing there at the same moment is not kept out\n",
                     folder.getFullPathName().toRawUTF8(), errno_text::describe(lock.failure), doing);
}

juce::Result busyFolder(const juce::File& folder)
{
    return juce::Result::fail("another installer is writing in " + folder.getFullPathName() +
                              "; try again when it has finished");
}
} // namespace install_run
