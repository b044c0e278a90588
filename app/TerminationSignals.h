#pragma once

#include <functional>

// A logout (SIGHUP, SIGTERM) or Ctrl+C in the terminal (SIGINT) ends the installer as its close button does: a run
// in progress finishes or rolls back its current item first. The handler only writes the signal's number into a
// pipe; the message loop reads it and calls `onSignal` there, with that number.
class TerminationSignals
{
public:
    explicit TerminationSignals(std::function<void(int signalNumber)> onSignal);
    // The handlers stay: a second signal while the run winds down must not end the process half way either.
    ~TerminationSignals();

private:
    void readPendingSignals();

    std::function<void(int)> onSignal;
    int readEnd = -1;
};
