/*
 * Runs a D-Bus thread beside the message thread and passes work both ways: trees reach the bus
 * thread through a mailbox, and steps for the message thread are queued asynchronously on the
 * publisher. `serve` finds the bus address, connects and runs a session, whose loop takes the
 * newest tree, settles outstanding calls, decides how often trees are needed and sleeps until the
 * socket or the mailbox's bell wakes it. A posted tree is no longer changed, so both threads can
 * read the same one. The loops look at the stop flag on each pass, because the bridge's destructor
 * joins the thread.
 */
#include "accessibility/AtspiBridge.h"

#include "accessibility/AtspiServer.h"
#include "accessibility/DBusLibrary.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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
    std::condition_variable arrived;
    std::shared_ptr<const AccessibleTree> tree;
    bool stopping = false;
    // An eventfd, so that `poll` can wait for the mailbox and the D-Bus socket together.
    int wake = -1;

    void post(std::shared_ptr<const AccessibleTree> newer)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            // Replaces a tree not yet taken. The bus thread then compares its last tree with the
            // newest one, and the steps between them merge into one set of changes.
            tree = std::move(newer);
        }
        // The bus thread may be waiting in either of two places: `awaitTree` sleeps on the
        // condition variable, `waitForTraffic` on the bell. Both are woken, here and in `stop`.
        arrived.notify_all();
        ring();
    }
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        arrived.notify_all();
        ring();
    }
    std::shared_ptr<const AccessibleTree> take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Moving out leaves the mailbox empty, so each tree is taken once and nullptr means
        // nothing new has come.
        return std::move(tree);
    }
    // The next tree, waited for a little while (the message thread is asked for it just before).
    std::shared_ptr<const AccessibleTree> awaitTree(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(lock);
        // Stopping ends the wait too; otherwise a destructor joining the thread would be held up
        // until the timeout, as the message thread could not deliver a tree meanwhile. The result
        // is nullptr on a timeout, and may be on a stop.
        arrived.wait_for(hold, timeout, [this] { return tree != nullptr || stopping; });
        return std::move(tree);
    }
    void ring() const
    {
        // The write adds to the eventfd's counter, which stays readable until it is read. A ring
        // before the bus thread starts to poll is therefore not lost, and several rings collapse
        // into one wake-up.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }
};

// Message thread: takes the tree when focus moves, after a client's request, when the bus thread asks, and ten
// times a second while a client listens for events or is reading (a read of the tree takes about 0.15 ms);
// hands it over when it differs from the last one, or when asked for it.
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

    // Queued by the session once it is connected and its objects are registered, so no tree is
    // read for a bus that cannot be reached.
    void begin()
    {
        if (running)
            return;
        running = true;
        juce::Desktop::getInstance().addFocusChangeListener(this);
        publish(true);
    }
    void poll(bool often)
    {
        if (!running)
            return;
        // Starting a timer that already runs would restart its interval, so it is left alone.
        if (often && !isTimerRunning())
            startTimer(100);
        else if (!often)
            stopTimer();
    }
    void refresh()
    {
        // Posts even an unchanged tree, because the bus thread is waiting in `awaitTree` and would
        // otherwise sit out its whole timeout.
        if (running)
            publish(true);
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
        // Reading first renews the reader's map of handlers, so the id is looked up among
        // components that exist now. A request for one that has gone finds no handler and is
        // dropped.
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
        // Posts the outcome at once instead of leaving it to the next timer tick, which may not be
        // running.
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

    void publish(bool evenIfUnchanged = false)
    {
        auto tree = reader.read();
        // Only nodes are compared, ids included. The first read has nothing to compare with and is
        // always posted.
        if (!evenIfUnchanged && last != nullptr && *tree == *last)
            return;
        // The publisher and the bus thread share this tree, which both hold as const.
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
    // Asked for only while something is queued. A socket is writable nearly all the time, so
    // watching for it constantly would make `poll` return at once and the loop spin.
    if (dbus.dbus_connection_has_messages_to_send(connection))
        watched[0].events |= POLLOUT;
    // A signal interrupting the wait is no failure: no events are set, and the pass goes on as
    // after a timeout.
    if (::poll(watched, 2, timeoutMs) < 0 && errno != EINTR)
        return false;
    if ((watched[1].revents & POLLIN) != 0)
    {
        // One read sets the counter back to zero however often it was rung. What the ring was for,
        // a tree or a stop, still stands in the mailbox.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
    }
    dbus.dbus_connection_read_write(connection, 0);
    // Dispatches until the queue is empty. Messages already read from the socket no longer make it
    // readable, so any left here could wait until other traffic arrives.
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
    // On a closed connection the send can succeed and still give no pending call, so both are
    // checked. The -1 leaves libdbus's own timeout at its default; the deadline below is the one
    // kept here.
    const bool sent = dbus.dbus_connection_send_with_reply(connection, call, &pending, -1) && pending != nullptr;
    // The connection holds its own reference to a queued message. This function consumes `call`
    // whether or not sending worked, so callers must not release it.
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
        // At least 1 ms, since a negative timeout would make `poll` wait without end. Other
        // messages and bell rings also end the wait early, hence the loop.
        if (!waitForTraffic(dbus, connection, mailbox.wake, (int) std::max<long long>(1, left)))
            break;
    }
    dbus.dbus_pending_call_unref(pending);
    // An error reply completes the call as well; it is released here, so a non-null result is a
    // real answer that the caller must unref.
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
    // A private connection is not shared with other users of libdbus in the process, so it can be
    // closed here without cutting them off. It has to be closed before its last reference is
    // dropped.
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

// Tells the message thread to run `step` on the publisher, if the publisher is still there by then.
void onMessageThread(const std::weak_ptr<AtspiBridge::Publisher>& publisher,
                     std::function<void(AtspiBridge::Publisher&)> step)
{
    // The weak pointer is locked inside the queued step, on the message thread, so the bus thread
    // never owns the publisher and cannot be the one to destroy it. Once it is gone, the step does
    // nothing.
    juce::MessageManager::callAsync(
        [publisher, step = std::move(step)]
        {
            if (auto running = publisher.lock())
                step(*running);
        });
}

// How many event listeners the registry knows of, kept up to date from its signals.
DBusHandlerResult countListeners(DBusConnection*, DBusMessage* message, void* data)
{
    auto& listening = *static_cast<std::pair<const DBusLibrary*, int>*>(data);
    const auto& dbus = *listening.first;
    if (dbus.dbus_message_is_signal(message, "org.a11y.atspi.Registry", "EventListenerRegistered"))
        ++listening.second;
    else if (dbus.dbus_message_is_signal(message, "org.a11y.atspi.Registry", "EventListenerDeregistered"))
        listening.second = std::max(0, listening.second - 1);
    // The message is passed on, so the connection's other handlers still see it.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Once a client has asked something, the tree is kept fresh for this long after its last question.
constexpr auto readingTime = std::chrono::seconds(3);

class BusSession
{
public:
    BusSession(const DBusLibrary& library, DBusConnection* bus, std::shared_ptr<AtspiBridge::Mailbox> box,
               std::weak_ptr<AtspiBridge::Publisher> owner)
        : dbus(library), connection(bus), mailbox(std::move(box)), publisher(std::move(owner)),
          server(
              dbus, connection,
              [this](const WindowRequest& request)
              { onMessageThread(publisher, [request](auto& p) { p.perform(request); }); },
              [this] { freshen(); })
    {
    }

    void run()
    {
        if (!server.registerObjects())
            return;
        listening = { &dbus, 0 };
        // The filter is in place before the match rules ask for the signals, so none arrives
        // uncounted.
        dbus.dbus_connection_add_filter(connection, &countListeners, &listening, nullptr);
        for (const char* member : { "EventListenerRegistered", "EventListenerDeregistered" })
        {
            const std::string rule =
                std::string("type='signal',interface='org.a11y.atspi.Registry',member='") + member + "'";
            // Without an error argument libdbus sends the rule and does not block for the bus's
            // answer.
            dbus.dbus_bus_add_match(connection, rule.c_str(), nullptr);
        }
        onMessageThread(publisher, [](auto& p) { p.begin(); });

        while (!stopping(*mailbox))
        {
            // Taken at the top of each pass. A tree posted after this line has rung the bell, so
            // the wait below returns at once and the next pass picks it up.
            if (auto tree = mailbox->take())
            {
                server.update(std::move(tree));
                // Embedding waits for the first tree, so the application has content to show by
                // the time the registry learns of it.
                if (!embedded && embedding == nullptr)
                    embed();
            }
            finishCalls();
            keepFresh();
            dbus.dbus_connection_flush(connection);
            if (!waitForTraffic(dbus, connection, mailbox->wake, pollTimeout()))
                break;
        }
        // A call still unanswered when the loop ends has its reference dropped here; `replyTo`
        // does that for the answered ones.
        for (auto* pending : { embedding, askingListeners })
            if (pending != nullptr)
                dbus.dbus_pending_call_unref(pending);
    }

private:
    void embed()
    {
        embedded = true; // once: the registry answers or does not
        const char* name = dbus.dbus_bus_get_unique_name(connection);
        if (auto* call = dbus.dbus_message_new_method_call("org.a11y.atspi.Registry", AtspiServer::rootPath,
                                                           "org.a11y.atspi.Socket", "Embed"))
        {
            MessageWriter out(dbus, call);
            out.reference(name != nullptr ? name : "", AtspiServer::rootPath);
            if (!dbus.dbus_connection_send_with_reply(connection, call, &embedding, -1))
                embedding = nullptr;
            dbus.dbus_message_unref(call);
        }
    }

    // Never waits: nullptr means not sent, not answered yet, or answered with an error. A
    // completed call is cleared through the reference, so its reply is handled just once.
    DBusMessage* replyTo(DBusPendingCall*& pending)
    {
        if (pending == nullptr || !dbus.dbus_pending_call_get_completed(pending))
            return nullptr;
        DBusMessage* reply = dbus.dbus_pending_call_steal_reply(pending);
        dbus.dbus_pending_call_unref(pending);
        pending = nullptr;
        if (reply != nullptr && dbus.dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        {
            dbus.dbus_message_unref(reply);
            return nullptr;
        }
        return reply;
    }

    void finishCalls()
    {
        if (auto* reply = replyTo(embedding))
        {
            MessageReader in(dbus, reply);
            // The reply is a struct of bus name and object path, which must be entered before its
            // two strings can be read.
            in.enter();
            auto name = in.string();
            auto path = in.string();
            if (in.ok)
                server.setParent(std::move(name), std::move(path));
            dbus.dbus_message_unref(reply);
            // Which events are listened for already: the registry's signals tell of the ones to come.
            if (auto* call = dbus.dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                               "org.a11y.atspi.Registry", "GetRegisteredEvents"))
            {
                if (!dbus.dbus_connection_send_with_reply(connection, call, &askingListeners, -1))
                    askingListeners = nullptr;
                dbus.dbus_message_unref(call);
            }
        }
        if (auto* reply = replyTo(askingListeners))
        {
            MessageReader in(dbus, reply);
            int count = 0;
            if (in.typeHere() == DBUS_TYPE_ARRAY)
            {
                in.enter();
                // Entries are entered and left unread, as only their number matters: three structs
                // give 3, an empty array gives 0.
                for (; in.typeHere() == DBUS_TYPE_STRUCT; ++count)
                {
                    in.enter();
                    in.leave();
                }
            }
            listening.second = count;
            dbus.dbus_message_unref(reply);
        }
    }

    bool reading() const
    {
        return Clock::now() - lastQuestion < readingTime;
    }

    // The tree is taken often while events are listened for or a client is reading, and not otherwise.
    void keepFresh()
    {
        const bool often = listening.second > 0 || reading();
        // Only a change is passed on, so the message thread is not sent a step on each pass of the
        // loop.
        if (often != polling)
        {
            polling = often;
            onMessageThread(publisher, [often](auto& p) { p.poll(often); });
        }
    }

    int pollTimeout() const
    {
        // With no timer running there is nothing to switch off, and with listeners the end of
        // reading changes nothing, so the wait can be endless.
        if (!polling || listening.second > 0)
            return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(lastQuestion + readingTime - Clock::now());
        // A question asked 1.2 s ago leaves 1800 ms, so the wait is 1801. The extra one makes up
        // for the rounding down, so that on waking `reading` is false and `keepFresh` stops the
        // timer.
        return (int) std::max<long long>(1, left.count() + 1);
    }

    // Before a question is answered: a tree taken now, unless the tree is being kept fresh already.
    void freshen()
    {
        // Noted before `lastQuestion` moves. While polling, a question only extends the reading
        // time and is answered from the tree at hand, so a run of questions does not wait for the
        // message thread each time.
        const bool fresh = polling;
        lastQuestion = Clock::now();
        if (fresh)
            return;
        onMessageThread(publisher, [](auto& p) { p.refresh(); });
        // If no tree comes in time, for instance because the message thread is busy, the question
        // is answered from the previous one.
        if (auto tree = mailbox->awaitTree(std::chrono::milliseconds(500)))
            server.update(std::move(tree));
        // The question just noted counts as reading, so this starts the timer and the next
        // questions take the short way out above.
        keepFresh();
    }

    // The order matters: `server` is built from the members above it, which therefore have to be
    // declared before it.
    const DBusLibrary& dbus;
    DBusConnection* connection;
    std::shared_ptr<AtspiBridge::Mailbox> mailbox;
    std::weak_ptr<AtspiBridge::Publisher> publisher;
    AtspiServer server;
    std::pair<const DBusLibrary*, int> listening{ nullptr, 0 };
    DBusPendingCall* embedding = nullptr;
    DBusPendingCall* askingListeners = nullptr;
    bool embedded = false;
    bool polling = false;
    Clock::time_point lastQuestion{};
};

void serve(const BusAddresses& addresses, const std::shared_ptr<AtspiBridge::Mailbox>& mailbox,
           const std::weak_ptr<AtspiBridge::Publisher>& publisher)
{
    // Named, so that a look at the process shows whether the bridge runs.
    pthread_setname_np(pthread_self(), "bk-atspi");
    const auto* dbus = DBusLibrary::load();
    // Thread support has to be set up before the first connection is made.
    if (dbus == nullptr || !dbus->dbus_threads_init_default())
        return;
    const std::string address =
        !addresses.accessibility.empty() ? addresses.accessibility : askSessionBus(*dbus, addresses.session, *mailbox);
    // The search for the address may have ended because of a stop, so that is checked before
    // connecting again.
    if (address.empty() || stopping(*mailbox))
        return;
    if (DBusConnection* connection = connect(*dbus, address))
    {
        BusSession(*dbus, connection, mailbox, publisher).run();
        disconnect(*dbus, connection);
    }
}
} // namespace

std::unique_ptr<AtspiBridge> AtspiBridge::start(const BusAddresses& addresses, juce::String applicationName)
{
    if (!addresses.any())
        return nullptr;
    // Non-blocking, so that neither a ring nor a read can hang its thread; close-on-exec keeps the
    // descriptor from programs the application starts.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return nullptr;
    std::unique_ptr<AtspiBridge> bridge(new AtspiBridge());
    bridge->mailbox = std::make_shared<Mailbox>();
    bridge->mailbox->wake = wake;
    bridge->publisher = std::make_shared<Publisher>(std::move(applicationName), bridge->mailbox);
    try
    {
        // The thread gets its own copy of the addresses and a share of the mailbox, but only a
        // weak pointer to the publisher, which stays the bridge's to destroy.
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
    // The publisher goes first: its timer and focus listener end, and steps still queued find
    // nothing to run on. Only then is the thread told to stop and joined, and the bell is closed
    // last because the thread polls it until it ends.
    publisher.reset();
    mailbox->stop();
    if (thread.joinable())
        thread.join();
    ::close(mailbox->wake);
}
} // namespace accessibility
