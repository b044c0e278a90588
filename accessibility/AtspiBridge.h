#pragma once

#include "accessibility/AccessibleTree.h"
#include "accessibility/BusAddresses.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <thread>

namespace accessibility
{
struct WindowRequest;

// The application on the desktop's accessibility bus (AT-SPI 2): a thread of its own speaks D-Bus, answering
// from copies of the framework's accessibility tree that the message thread takes while the bridge is
// connected; what a client asks of the window is done on the message thread.
class AtspiBridge
{
public:
    // Starts the bridge, or returns nullptr where no bus address is known (then nothing runs at all).
    static std::unique_ptr<AtspiBridge> start(const BusAddresses& addresses, juce::String applicationName);
    ~AtspiBridge();

    struct Mailbox;
    class Publisher;

private:
    AtspiBridge() = default;

    std::shared_ptr<Mailbox> mailbox;
    std::shared_ptr<Publisher> publisher;
    std::thread thread;
};
} // namespace accessibility
