#pragma once

#include "installer/InstallRun.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

// Runs one install or uninstall run on a thread of its own, so that the window goes on painting, showing how
// far the run is, and can be closed while items are unpacked or another installer's folder is waited for.
// Everything the run needs is copied in at the start; the run shares nothing with the window but its progress.
class InstallWorker
{
public:
    struct Request
    {
        install_run::Mode mode = install_run::Mode::install;
        std::array<bool, numFormats> selected{};
        std::array<juce::File, numFormats> folders;
        std::array<juce::StringArray, numFormats> items;
        install_record::Keeping keeping; // no file: no record
        std::array<install_run::Archive, numFormats> archives{};
        std::chrono::milliseconds lockWait = install_run::defaultLockWait;
        // Waited for on the run's thread before the run starts (the start-up's deletion of set-aside copies).
        std::shared_future<void> after;
    };

    InstallWorker() = default;
    // Asks a run in progress to stop and waits for it: its current item is finished or rolled back first.
    ~InstallWorker();

    // Starts the run; `whenDone` is called on the run's thread as its last step. Where no thread can be had,
    // the run happens here and now, and the window waits for it.
    void start(Request request, std::function<void()> whenDone);

    // From start() until the outcome is taken.
    bool isRunning() const
    {
        return running;
    }
    install_run::Mode mode() const
    {
        return runMode;
    }
    const install_run::Progress& progress() const
    {
        return runProgress;
    }
    std::chrono::steady_clock::duration elapsed() const
    {
        return std::chrono::steady_clock::now() - startedAt;
    }

    void requestStop()
    {
        runProgress.stopRequested = true;
    }

    // Asks a run in progress to stop and waits for its thread; the outcome is still to be taken.
    void stopAndWait();

    // Waits for the run's thread (once `whenDone` has been called, only for its last instructions) and hands
    // over what the run did.
    install_run::Outcome takeOutcome();

private:
    install_run::Progress runProgress;
    install_run::Outcome outcome;
    std::thread thread;
    std::chrono::steady_clock::time_point startedAt;
    install_run::Mode runMode = install_run::Mode::install;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE(InstallWorker)
};
