// What a screen reader listens for, found by comparing two trees: focus and other state changes, names and
// descriptions, text, values, children and window activation (at-spi2-core's Event interfaces).
#include "accessibility/AtspiServer.h"
#include "accessibility/AtspiVocabulary.h"
#include "accessibility/TextBoundaries.h"

#include <algorithm>

namespace accessibility
{
namespace
{
constexpr const char* eObject = "org.a11y.atspi.Event.Object";
constexpr const char* eWindow = "org.a11y.atspi.Event.Window";

// Event data travels as a variant, here one holding a string, which is how names, descriptions and
// pieces of text are sent.
void writeString(MessageWriter& out, const std::string& value)
{
    out.open(DBUS_TYPE_VARIANT, "s");
    out.string(value);
    out.close();
}
} // namespace

// Builds and queues one event with the body all AT-SPI events share: a detail string, two
// integers, a variant and a dictionary, left empty here. What the integers and the variant mean
// depends on the event.
void AtspiServer::emit(int id, const char* interface, const char* member, const char* detail, int detail1, int detail2,
                       const std::function<void(MessageWriter&)>& anyData)
{
    DBusMessage* signal = dbus.dbus_message_new_signal(pathOf(id).c_str(), interface, member);
    if (signal == nullptr)
        return;
    MessageWriter out(dbus, signal);
    out.string(detail);
    out.int32(detail1);
    out.int32(detail2);
    if (anyData)
        anyData(out);
    else
    {
        // The variant cannot be left out of the signature, so an event with nothing to tell
        // carries the integer 0.
        out.open(DBUS_TYPE_VARIANT, "i");
        out.int32(0);
        out.close();
    }
    out.open(DBUS_TYPE_ARRAY, "{sv}");
    out.close();
    // This only queues the signal, and the connection keeps its own reference; the session's loop
    // writes it out later.
    dbus.dbus_connection_send(connection, signal, nullptr);
    dbus.dbus_message_unref(signal);
}

void AtspiServer::announceChanges(const AccessibleTree& before, const AccessibleTree& after)
{
    using namespace atspi;
    // Returns a writer for the variant that names another object, used for the child that was
    // added or removed.
    const auto reference = [this](int id)
    {
        return [this, id](MessageWriter& out)
        {
            out.open(DBUS_TYPE_VARIANT, "(so)");
            writeReference(out, id);
            out.close();
        };
    };

    // Children first, so that a client reading a new object's state finds it under its parent.
    for (const auto& now : after.nodes)
    {
        const auto* was = before.find(now.id);
        // A new object is not compared: its parent announces it, and the client reads its children
        // from there.
        if (was == nullptr || was->children == now.children)
            continue;
        // Removals run from the back, so each index still fits a client's list when it arrives,
        // and additions follow from the front. Going from children 4, 7, 9 to 7, 8 sends remove 2,
        // remove 0 and add 1, which turns the list into 4, 7, then 7, then 7, 8.
        for (std::size_t i = was->children.size(); i-- > 0;)
            if (std::find(now.children.begin(), now.children.end(), was->children[i]) == now.children.end())
                emit(now.id, eObject, "ChildrenChanged", "remove", (int) i, 0, reference(was->children[i]));
        for (std::size_t i = 0; i < now.children.size(); ++i)
            if (std::find(was->children.begin(), was->children.end(), now.children[i]) == was->children.end())
            {
                emit(now.id, eObject, "ChildrenChanged", "add", (int) i, 0, reference(now.children[i]));
                // Node 0 is the application, so a new child of it is a window and is announced as
                // one too.
                if (now.id == 0)
                    emit(now.children[i], eWindow, "Create", "", 0, 0, nullptr);
            }
    }

    // Whatever loses focus says so before whatever gains it.
    for (bool gaining : { false, true })
        for (const auto& now : after.nodes)
        {
            const auto* was = before.find(now.id);
            const std::uint64_t wasStates = was != nullptr ? was->states : 0;
            // The bits that differ: states 0110 and then 0011 give 0101, so bit 2 is reported off
            // in the first pass and bit 0 on in the second. A new object counts as having had no
            // states.
            const std::uint64_t changed = wasStates ^ now.states;
            for (int which = 0; which < 64; ++which)
            {
                const char* name = state::eventName(which);
                const bool on = (now.states & state::bit(which)) != 0;
                // States without an event name are not announced.
                if (name == nullptr || (changed & state::bit(which)) == 0 || on != gaining)
                    continue;
                // A new object's states are read with it; only its focus is news.
                if (was == nullptr && which != state::focused)
                    continue;
                emit(now.id, eObject, "StateChanged", name, on ? 1 : 0, 0, nullptr);
                // A parent of 0 marks a top-level window, which reports activation through the
                // window interface as well, with its name as data.
                if (which == state::active && now.parent == 0)
                    emit(now.id, eWindow, on ? "Activate" : "Deactivate", "", 0, 0,
                         [&](MessageWriter& out) { writeString(out, now.name.toStdString()); });
            }
        }

    for (const auto& now : after.nodes)
    {
        const auto* was = before.find(now.id);
        if (was == nullptr)
            continue;
        if (was->name != now.name)
            emit(now.id, eObject, "PropertyChange", "accessible-name", 0, 0,
                 [&](MessageWriter& out) { writeString(out, now.name.toStdString()); });
        if (was->description != now.description)
            emit(now.id, eObject, "PropertyChange", "accessible-description", 0, 0,
                 [&](MessageWriter& out) { writeString(out, now.description.toStdString()); });
        // Both trees must have a value; otherwise the default 0 of a node without one would be
        // reported as a change.
        if (was->hasValue && now.hasValue && was->value != now.value)
            emit(now.id, eObject, "PropertyChange", "accessible-value", 0, 0,
                 [&](MessageWriter& out)
                 {
                     out.open(DBUS_TYPE_VARIANT, "d");
                     out.real(now.value);
                     out.close();
                 });
        if (was->text != now.text)
        {
            // The part between what the two texts share at either end is what was deleted and inserted.
            const auto& a = was->text;
            const auto& b = now.text;
            std::size_t prefix = 0;
            // From "cat" to "cart" the prefix is 2 and the suffix 1, so nothing was removed and
            // one character was inserted at offset 2. Offsets count code points, as the text is
            // UTF-32.
            while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
                ++prefix;
            std::size_t suffix = 0;
            // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix already
            // takes both characters, so the suffix stays 0 and one insertion at 2 remains; counted
            // twice, the lengths below would go negative.
            while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
                   a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
                ++suffix;
            const int start = (int) prefix;
            const int removed = (int) (a.size() - prefix - suffix), inserted = (int) (b.size() - prefix - suffix);
            // Deletion comes before insertion, both at the same start, so a client applying them
            // in turn arrives at the new text. The deleted part is cut from the old text, the
            // inserted one from the new.
            if (removed > 0)
                emit(now.id, eObject, "TextChanged", "delete", start, removed,
                     [&](MessageWriter& out) { writeString(out, utf8Of(a, start, start + removed)); });
            if (inserted > 0)
                emit(now.id, eObject, "TextChanged", "insert", start, inserted,
                     [&](MessageWriter& out) { writeString(out, utf8Of(b, start, start + inserted)); });
        }
        // Sent after the text events, so the new offset refers to text the client has already been
        // told of.
        if (was->caret != now.caret && now.hasText)
            emit(now.id, eObject, "TextCaretMoved", "", now.caret, 0, nullptr);
    }
}
} // namespace accessibility
