#pragma once

#include "installer/InstallRun.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace install_run
{
// Another installer's run (of this maker's product or another) that writes into the same folder takes the
// same lock, so two runs never interleave their renames or clear each other's staging copy. It is an
// advisory lock on the folder itself: nothing is left on disk, and the kernel releases it when the process
// dies, however it dies.
class FolderLock
{
public:
    enum class State
    {
        held,
        busy,
        // The run was asked to stop while it waited.
        stopped,
        // The file system (or the folder's permissions) gives no lock; the run goes on without one, as
        // installers always did there.
        unavailable
    };

    // While it waits for another installer, `progress` says so, and a stop asked for there ends the wait.
    FolderLock(const juce::File& folder, std::chrono::milliseconds wait, Progress* progress = nullptr);
    ~FolderLock();

    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state = State::unavailable;
    // Why the lock is unavailable (an errno value).
    int failure = 0;

private:
    int descriptor;
};

// The program shows no log, but whoever started it from a terminal learns why two installers at once could
// still interleave in a folder it could not lock (a home on NFS, where flock needs a file open for writing,
// is the usual case): one line per folder and run.
void sayIfUnlocked(const FolderLock& lock, const juce::File& folder, const char* doing);

juce::Result busyFolder(const juce::File& folder);
} // namespace install_run
