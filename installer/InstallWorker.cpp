/*
 * Runs install_run::run() on a thread and hands its Outcome back through a join, which is why
 * `outcome` needs no lock. Each start() must be followed by takeOutcome() before the next one,
 * since assigning to a thread that is still joinable ends the program.
 */
#include "installer/InstallWorker.h"

#include <system_error>

InstallWorker::~InstallWorker()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

void InstallWorker::start(Request request, std::function<void()> whenDone)
{
    jassert(!running);
    running = true;
    startedAt = std::chrono::steady_clock::now();
    runMode = request.mode;

    auto work = [this, request = std::move(request), whenDone = std::move(whenDone)]
    {
        if (request.after.valid())
            request.after.wait();
        // Written here, read only once the thread is joined.
        outcome = install_run::run(request.mode, request.selected, request.folders, request.items, request.archives,
                                   request.lockWait, &runProgress, &request.keeping);
        if (whenDone)
            whenDone();
    };

    try
    {
        // `work` is copied, not moved, so that the handler can still call it when no thread could
        // be made.
        thread = std::thread(work);
    }
    catch (const std::system_error&)
    {
        work();
    }
}

void InstallWorker::stopAndWait()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

install_run::Outcome InstallWorker::takeOutcome()
{
    if (thread.joinable())
        thread.join();
    running = false;
    return std::move(outcome);
}
