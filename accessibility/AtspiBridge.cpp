#include "accessibility/AtspiBridge.h"

#include "accessibility/AtspiServer.h"
#include "accessibility/DBusLibrary.h"

#include <chrono>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace accessibility
{
// What the message thread hands the bus thread: the newest tree, and the request to stop.
struct AtspiBridge::Mailbox
{
    std::mutex lock;
    std::shared_ptr<const AccessibleTree> tree;
    bool stopping = false;
    int wake = -1;

    void post(std::shared_ptr<const AccessibleTree> newer)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            tree = std::move(newer);
        }
        ring();
    }
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        ring();
    }
    void ring() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }
};

// Message thread: takes the tree when focus moves, after a client's request, and otherwise ten times a second
// (reading it takes a few microseconds), and hands it over when it differs from the last one.
class AtspiBridge::Publisher : private juce::Timer, private juce::FocusChangeListener
{
public:
    Publisher(juce::String applicationName, std::shared_ptr<Mailbox> box)
        : reader(std::move(applicationName)), mailbox(std::move(box))
    {
    }
    ~Publisher() override
    {
        stop();
    }

    void begin()
    {
        if (running)
            return;
        running = true;
        juce::Desktop::getInstance().addFocusChangeListener(this);
        startTimer(100);
        publish();
    }
    void stop()
    {
        if (!running)
            return;
        running = false;
        stopTimer();
        juce::Desktop::getInstance().removeFocusChangeListener(this);
    }
    void perform(const WindowRequest& request)
    {
        publish();
        auto* handler = reader.handlerFor(request.id);
        if (handler == nullptr)
            return;
        switch (request.kind)
        {
        case WindowRequest::Kind::action:
            handler->getActions().invoke(request.action);
            break;
        case WindowRequest::Kind::focus:
            handler->grabFocus();
            break;
        case WindowRequest::Kind::value:
            if (auto* value = handler->getValueInterface(); value != nullptr && !value->isReadOnly())
                value->setValue(request.value);
            break;
        }
        publish();
    }

private:
    void timerCallback() override
    {
        publish();
    }
    void globalFocusChanged(juce::Component*) override
    {
        publish();
    }

    void publish()
    {
        auto tree = reader.read();
        if (last != nullptr && *tree == *last)
            return;
        last = tree;
        mailbox->post(std::move(tree));
    }

    TreeReader reader;
    std::shared_ptr<Mailbox> mailbox;
    std::shared_ptr<const AccessibleTree> last;
    bool running = false;
};

namespace
{
using Clock = std::chrono::steady_clock;

// Waits on the connection and the mailbox's bell; false once the bridge is to stop or the bus has gone.
bool waitForTraffic(const DBusLibrary& dbus, DBusConnection* connection, int wake, int timeoutMs)
{
    int fd = -1;
    if (!dbus.dbus_connection_get_unix_fd(connection, &fd))
        return false;
    pollfd watched[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
    if (dbus.dbus_connection_has_messages_to_send(connection))
        watched[0].events |= POLLOUT;
    if (::poll(watched, 2, timeoutMs) < 0 && errno != EINTR)
        return false;
    if ((watched[1].revents & POLLIN) != 0)
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
    }
    dbus.dbus_connection_read_write(connection, 0);
    while (dbus.dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS)
    {
    }
    return dbus.dbus_connection_get_is_connected(connection);
}

bool stopping(AtspiBridge::Mailbox& mailbox)
{
    const std::lock_guard<std::mutex> hold(mailbox.lock);
    return mailbox.stopping;
}

// The reply to `call`, waited for without blocking a stop; nullptr on error, timeout or stop.
DBusMessage* callAndWait(const DBusLibrary& dbus, DBusConnection* connection, DBusMessage* call,
                         AtspiBridge::Mailbox& mailbox, std::chrono::milliseconds timeout)
{
    DBusPendingCall* pending = nullptr;
    const bool sent = dbus.dbus_connection_send_with_reply(connection, call, &pending, -1) && pending != nullptr;
    dbus.dbus_message_unref(call);
    if (!sent)
        return nullptr;
    const auto deadline = Clock::now() + timeout;
    DBusMessage* reply = nullptr;
    while (!stopping(mailbox) && Clock::now() < deadline)
    {
        dbus.dbus_connection_flush(connection);
        if (dbus.dbus_pending_call_get_completed(pending))
        {
            reply = dbus.dbus_pending_call_steal_reply(pending);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!waitForTraffic(dbus, connection, mailbox.wake, (int) std::max<long long>(1, left)))
            break;
    }
    dbus.dbus_pending_call_unref(pending);
    if (reply != nullptr && dbus.dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
    {
        dbus.dbus_message_unref(reply);
        reply = nullptr;
    }
    return reply;
}

DBusConnection* connect(const DBusLibrary& dbus, const std::string& address)
{
    DBusError error;
    dbus.dbus_error_init(&error);
    DBusConnection* connection = dbus.dbus_connection_open_private(address.c_str(), &error);
    if (connection != nullptr && !dbus.dbus_bus_register(connection, &error))
    {
        dbus.dbus_connection_close(connection);
        dbus.dbus_connection_unref(connection);
        connection = nullptr;
    }
    dbus.dbus_error_free(&error);
    if (connection != nullptr)
        dbus.dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

void disconnect(const DBusLibrary& dbus, DBusConnection* connection)
{
    dbus.dbus_connection_close(connection);
    dbus.dbus_connection_unref(connection);
}

// The accessibility bus's address as the session bus's org.a11y.Bus gives it (starting the bus if need be).
std::string askSessionBus(const DBusLibrary& dbus, const std::string& session, AtspiBridge::Mailbox& mailbox)
{
    DBusConnection* connection = connect(dbus, session);
    if (connection == nullptr)
        return {};
    std::string address;
    if (auto* call = dbus.dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"))
        if (auto* reply = callAndWait(dbus, connection, call, mailbox, std::chrono::seconds(25)))
        {
            MessageReader in(dbus, reply);
            address = in.string();
            dbus.dbus_message_unref(reply);
        }
    disconnect(dbus, connection);
    return address;
}

void serve(const BusAddresses& addresses, const std::shared_ptr<AtspiBridge::Mailbox>& mailbox,
           const std::weak_ptr<AtspiBridge::Publisher>& publisher)
{
    // Named, so that a look at the process shows whether the bridge runs.
    pthread_setname_np(pthread_self(), "bk-atspi");
    const auto* dbus = DBusLibrary::load();
    if (dbus == nullptr || !dbus->dbus_threads_init_default())
        return;
    const std::string address =
        !addresses.accessibility.empty() ? addresses.accessibility : askSessionBus(*dbus, addresses.session, *mailbox);
    if (address.empty() || stopping(*mailbox))
        return;
    DBusConnection* connection = connect(*dbus, address);
    if (connection == nullptr)
        return;

    AtspiServer server(*dbus, connection,
                       [publisher](const WindowRequest& request)
                       {
                           juce::MessageManager::callAsync(
                               [publisher, request]
                               {
                                   if (auto running = publisher.lock())
                                       running->perform(request);
                               });
                       });
    if (server.registerObjects())
    {
        juce::MessageManager::callAsync(
            [publisher]
            {
                if (auto running = publisher.lock())
                    running->begin();
            });

        DBusPendingCall* embedding = nullptr;
        bool haveTree = false, embedded = false;
        while (!stopping(*mailbox))
        {
            std::shared_ptr<const AccessibleTree> tree;
            {
                const std::lock_guard<std::mutex> hold(mailbox->lock);
                tree = std::move(mailbox->tree);
            }
            if (tree != nullptr)
            {
                server.update(std::move(tree));
                haveTree = true;
            }

            // The registry is told of the application once there is a tree to show.
            if (haveTree && !embedded && embedding == nullptr)
            {
                if (auto* call = dbus->dbus_message_new_method_call("org.a11y.atspi.Registry", AtspiServer::rootPath,
                                                                    "org.a11y.atspi.Socket", "Embed"))
                {
                    MessageWriter out(*dbus, call);
                    const char* name = dbus->dbus_bus_get_unique_name(connection);
                    out.reference(name != nullptr ? name : "", AtspiServer::rootPath);
                    if (!dbus->dbus_connection_send_with_reply(connection, call, &embedding, -1))
                        embedding = nullptr;
                    dbus->dbus_message_unref(call);
                }
                embedded = embedding == nullptr; // not to be tried again
            }
            if (embedding != nullptr && dbus->dbus_pending_call_get_completed(embedding))
            {
                if (auto* reply = dbus->dbus_pending_call_steal_reply(embedding))
                {
                    if (dbus->dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                    {
                        MessageReader in(*dbus, reply);
                        in.enter();
                        auto name = in.string();
                        auto path = in.string();
                        if (in.ok)
                            server.setParent(std::move(name), std::move(path));
                    }
                    dbus->dbus_message_unref(reply);
                }
                dbus->dbus_pending_call_unref(embedding);
                embedding = nullptr;
                embedded = true;
            }
            dbus->dbus_connection_flush(connection);
            if (!waitForTraffic(*dbus, connection, mailbox->wake, -1))
                break;
        }
        if (embedding != nullptr)
            dbus->dbus_pending_call_unref(embedding);
    }
    disconnect(*dbus, connection);
}
} // namespace

std::unique_ptr<AtspiBridge> AtspiBridge::start(const BusAddresses& addresses, juce::String applicationName)
{
    if (!addresses.any())
        return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return nullptr;
    std::unique_ptr<AtspiBridge> bridge(new AtspiBridge());
    bridge->mailbox = std::make_shared<Mailbox>();
    bridge->mailbox->wake = wake;
    bridge->publisher = std::make_shared<Publisher>(std::move(applicationName), bridge->mailbox);
    try
    {
        bridge->thread = std::thread(serve, addresses, bridge->mailbox, std::weak_ptr<Publisher>(bridge->publisher));
    }
    catch (const std::system_error&)
    {
        ::close(wake);
        return nullptr;
    }
    return bridge;
}

AtspiBridge::~AtspiBridge()
{
    publisher.reset();
    mailbox->stop();
    if (thread.joinable())
        thread.join();
    ::close(mailbox->wake);
}
} // namespace accessibility
