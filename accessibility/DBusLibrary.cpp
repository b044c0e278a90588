/*
 * Opens libdbus at run time and puts message arguments in and out through the function table this
 * yields. The writer and the reader each keep a stack of libdbus iterators whose last entry is the
 * innermost open container, so opening or entering pushes one and closing or leaving pops it. The
 * writer appends; the reader checks each type before it takes a value and records a mismatch in
 * `ok`.
 */
#include "accessibility/DBusLibrary.h"

#include <dlfcn.h>

namespace accessibility
{
namespace
{
// `complete` comes back true only when the library opened and every listed symbol was found; one
// missing symbol leaves it false, though the rest are still looked up.
DBusLibrary loadOnce(bool& complete)
{
    DBusLibrary library;
    complete = false;
    // The handle is never closed, so the function pointers stay valid for the life of the process.
    void* handle = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return library;
    complete = true;
#define BK_DBUS_RESOLVE(name)                                                                                          \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));                                     \
    complete = complete && library.name != nullptr;
    BK_DBUS_FUNCTIONS(BK_DBUS_RESOLVE)
#undef BK_DBUS_RESOLVE
    return library;
}
} // namespace

const DBusLibrary* DBusLibrary::load()
{
    static bool complete = false;
    // Initialised on the first call, even when several threads make it at once; a failed load is
    // remembered and not tried again.
    static const DBusLibrary library = loadOnce(complete);
    return complete ? &library : nullptr;
}

MessageWriter::MessageWriter(const DBusLibrary& library, DBusMessage* message) : dbus(library)
{
    // Iterators are copied into place only before they are used; a depth of 16 is never reached.
    stack.reserve(16);
    stack.emplace_back();
    dbus.dbus_message_iter_init_append(message, &stack.back());
}

void MessageWriter::string(const char* value)
{
    // libdbus takes the address of the value, which for a string means the address of the pointer.
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_STRING, &value);
}

void MessageWriter::objectPath(const char* value)
{
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_OBJECT_PATH, &value);
}

void MessageWriter::int32(std::int32_t value)
{
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_INT32, &value);
}

void MessageWriter::uint32(std::uint32_t value)
{
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_UINT32, &value);
}

void MessageWriter::int16(std::int16_t value)
{
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_INT16, &value);
}

void MessageWriter::boolean(bool value)
{
    // dbus_bool_t is four bytes wide, and libdbus reads that many from the address, more than a
    // bool has.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_BOOLEAN, &flag);
}

void MessageWriter::real(double value)
{
    dbus.dbus_message_iter_append_basic(&stack.back(), DBUS_TYPE_DOUBLE, &value);
}

void MessageWriter::reference(const std::string& busName, const std::string& path)
{
    open(DBUS_TYPE_STRUCT, nullptr);
    string(busName);
    objectPath(path.c_str());
    close();
}

void MessageWriter::open(int type, const char* signature)
{
    stack.emplace_back();
    dbus.dbus_message_iter_open_container(&stack[stack.size() - 2], type, signature, &stack.back());
}

void MessageWriter::close()
{
    dbus.dbus_message_iter_close_container(&stack[stack.size() - 2], &stack.back());
    stack.pop_back();
}

MessageReader::MessageReader(const DBusLibrary& library, DBusMessage* message) : dbus(library)
{
    stack.reserve(16);
    stack.emplace_back();
    if (!dbus.dbus_message_iter_init(message, &stack.back()))
        stack.back() = DBusMessageIter{};
}

int MessageReader::typeHere() const
{
    return dbus.dbus_message_iter_get_arg_type(const_cast<DBusMessageIter*>(&stack.back()));
}

bool MessageReader::basic(int type, void* value)
{
    if (!ok || typeHere() != type)
    {
        ok = false;
        return false;
    }
    dbus.dbus_message_iter_get_basic(&stack.back(), value);
    dbus.dbus_message_iter_next(&stack.back());
    return true;
}

std::int32_t MessageReader::int32()
{
    std::int32_t value = 0;
    basic(DBUS_TYPE_INT32, &value);
    return value;
}

std::uint32_t MessageReader::uint32()
{
    std::uint32_t value = 0;
    basic(DBUS_TYPE_UINT32, &value);
    return value;
}

std::string MessageReader::string()
{
    const char* value = nullptr;
    // Either type comes back as text; anything else fails in the other branch and leaves the
    // pointer null.
    if (ok && (typeHere() == DBUS_TYPE_OBJECT_PATH))
        basic(DBUS_TYPE_OBJECT_PATH, &value);
    else
        basic(DBUS_TYPE_STRING, &value);
    return value != nullptr ? value : "";
}

double MessageReader::real()
{
    double value = 0;
    basic(DBUS_TYPE_DOUBLE, &value);
    return value;
}

void MessageReader::enter()
{
    const int type = typeHere();
    if (!ok || (type != DBUS_TYPE_VARIANT && type != DBUS_TYPE_STRUCT && type != DBUS_TYPE_ARRAY))
    {
        ok = false;
        return;
    }
    stack.emplace_back();
    dbus.dbus_message_iter_recurse(&stack[stack.size() - 2], &stack.back());
}

void MessageReader::leave()
{
    // The outermost iterator stays, so a leave after a failed enter at the top level does nothing.
    if (stack.size() < 2)
        return;
    stack.pop_back();
    // Recursing did not move the parent: it still stands on the container and has to step past it.
    dbus.dbus_message_iter_next(&stack.back());
}
} // namespace accessibility
