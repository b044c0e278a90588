/*
 * Declares a table of libdbus functions filled in at run time, and two classes that write and read
 * message arguments through it. One macro list both declares the pointers and drives their lookup,
 * so the two cannot drift apart. A caller gets the table from load(), checks it for nullptr, and
 * hands it with a message to a writer or reader. Both keep iterators into that message, so it must
 * outlive them; neither releases it.
 */
#pragma once

// The D-Bus client library, loaded when an accessibility bus is to be reached: the release needs only the C
// library at run time, so the installer never links libdbus; its header gives the functions' types alone.
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace accessibility
{
struct DBusLibrary
{
// A function has to be listed here before it can be called through the table. Each name is
// required: if the installed library lacks one, load() gives nullptr.
#define BK_DBUS_FUNCTIONS(X)                                                                                           \
    X(dbus_threads_init_default)                                                                                       \
    X(dbus_error_init)                                                                                                 \
    X(dbus_error_free)                                                                                                 \
    X(dbus_error_is_set)                                                                                               \
    X(dbus_connection_open_private)                                                                                    \
    X(dbus_connection_close)                                                                                           \
    X(dbus_connection_unref)                                                                                           \
    X(dbus_connection_set_exit_on_disconnect)                                                                          \
    X(dbus_connection_send)                                                                                            \
    X(dbus_connection_send_with_reply)                                                                                 \
    X(dbus_connection_send_with_reply_and_block)                                                                       \
    X(dbus_connection_flush)                                                                                           \
    X(dbus_connection_read_write)                                                                                      \
    X(dbus_connection_dispatch)                                                                                        \
    X(dbus_connection_get_unix_fd)                                                                                     \
    X(dbus_connection_get_is_connected)                                                                                \
    X(dbus_connection_has_messages_to_send)                                                                            \
    X(dbus_connection_register_fallback)                                                                               \
    X(dbus_connection_register_object_path)                                                                            \
    X(dbus_bus_register)                                                                                               \
    X(dbus_bus_add_match)                                                                                              \
    X(dbus_connection_add_filter)                                                                                      \
    X(dbus_message_is_signal)                                                                                          \
    X(dbus_bus_get_unique_name)                                                                                        \
    X(dbus_pending_call_get_completed)                                                                                 \
    X(dbus_pending_call_steal_reply)                                                                                   \
    X(dbus_pending_call_unref)                                                                                         \
    X(dbus_message_new_method_call)                                                                                    \
    X(dbus_message_new_method_return)                                                                                  \
    X(dbus_message_new_error)                                                                                          \
    X(dbus_message_new_signal)                                                                                         \
    X(dbus_message_unref)                                                                                              \
    X(dbus_message_get_type)                                                                                           \
    X(dbus_message_get_path)                                                                                           \
    X(dbus_message_get_interface)                                                                                      \
    X(dbus_message_get_member)                                                                                         \
    X(dbus_message_get_no_reply)                                                                                       \
    X(dbus_message_iter_init)                                                                                          \
    X(dbus_message_iter_init_append)                                                                                   \
    X(dbus_message_iter_append_basic)                                                                                  \
    X(dbus_message_iter_open_container)                                                                                \
    X(dbus_message_iter_close_container)                                                                               \
    X(dbus_message_iter_get_arg_type)                                                                                  \
    X(dbus_message_iter_get_basic)                                                                                     \
    X(dbus_message_iter_next)                                                                                          \
    X(dbus_message_iter_recurse)

// The type is taken from the header's declaration without linking to the function. The `::` is
// needed because the member has the function's own name.
#define BK_DBUS_MEMBER(name) decltype(&::name) name = nullptr;
    BK_DBUS_FUNCTIONS(BK_DBUS_MEMBER)
#undef BK_DBUS_MEMBER

    // The library with every function above, or nullptr when it or one of them is missing. Loaded once.
    static const DBusLibrary* load();
};

// Builds a message's arguments in order; containers are opened and closed like brackets.
class MessageWriter
{
public:
    // Appends after whatever arguments the message already has.
    MessageWriter(const DBusLibrary& dbus, DBusMessage* message);

    // The text must be valid UTF-8, as D-Bus asks of strings. It is copied into the message, so it
    // need not outlive the call.
    void string(const char* value);
    void string(const std::string& value)
    {
        string(value.c_str());
    }
    // A path is a D-Bus type of its own and must be well formed, such as "/a/b".
    void objectPath(const char* value);
    void int32(std::int32_t value);
    void uint32(std::uint32_t value);
    void int16(std::int16_t value);
    void boolean(bool value);
    void real(double value);
    // A struct of a bus name and an object path: how AT-SPI names an object.
    void reference(const std::string& busName, const std::string& path);

    // Everything written until the matching close() goes into this container. `signature` is the
    // element type for an array, the type of the one value inside for a variant, and nullptr for a
    // struct. An array of strings is open(DBUS_TYPE_ARRAY, "s"), one string() per element, then
    // close().
    void open(int type, const char* signature);
    // Ends the innermost container. It needs one to be open, since the parent is taken from one
    // below the top of the stack.
    void close();

private:
    const DBusLibrary& dbus;
    // The last entry is where the next argument goes; the first is the message itself, and each
    // further one an open container.
    std::vector<DBusMessageIter> stack;
};

// Reads a message's arguments in order; a missing or mistyped one leaves `ok` false and reads as zero.
class MessageReader
{
public:
    MessageReader(const DBusLibrary& dbus, DBusMessage* message);

    // After one failure the later reads give zero or an empty string too, so a caller can read all
    // its arguments and check `ok` once at the end.
    std::int32_t int32();
    std::uint32_t uint32();
    // Takes an object path as well as a string, and returns a copy that does not depend on the
    // message.
    std::string string();
    double real();
    // Enters a variant, struct or array; `leave` goes back to the argument after it.
    void enter();
    // Whatever was left unread in the container is skipped.
    void leave();
    // Gives DBUS_TYPE_INVALID past the last argument or element, which is how a loop over an array
    // can tell where to stop.
    int typeHere() const;

    bool ok = true;

private:
    // Moves on to the next argument only when the type matches. Otherwise `value` is left
    // untouched, so the zero or null its caller set beforehand is what counts.
    bool basic(int type, void* value);

    const DBusLibrary& dbus;
    std::vector<DBusMessageIter> stack;
};
} // namespace accessibility
