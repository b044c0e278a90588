#include "app/TerminationSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Written by the handler alone once set; a signal before that takes its default action.
volatile std::sig_atomic_t signalPipeWriteEnd = -1;

extern "C" void writeSignalToPipe(int signalNumber)
{
    // Only write(2) here, which may be called from a handler; errno is the interrupted code's.
    const int savedErrno = errno;
    const auto byte = (unsigned char) signalNumber;
    [[maybe_unused]] const auto written = write((int) signalPipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

constexpr int handledSignals[] = { SIGTERM, SIGHUP, SIGINT };
} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> callback) : onSignal(std::move(callback))
{
    int ends[2];
    // Non-blocking: a full pipe drops a signal instead of stopping the thread it interrupted; one is enough.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    signalPipeWriteEnd = ends[1];

    juce::LinuxEventLoop::registerFdCallback(readEnd, [this](int) { readPendingSignals(); });

    struct sigaction action
    {
    };
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    // Calls that the signal interrupts on any thread go on; an exec'd child starts with the default action.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (readEnd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(readEnd);
}

void TerminationSignals::readPendingSignals()
{
    unsigned char bytes[16];
    const auto count = read(readEnd, bytes, sizeof(bytes));
    for (ssize_t i = 0; i < count; ++i)
        if (onSignal)
            onSignal((int) bytes[i]);
}
