/*
 * Answers D-Bus method calls about the application's accessible objects through the AT-SPI
 * interfaces. libdbus enters at dispatch, which passes the message to handle; that runs the
 * beforeAnswer hook, turns the object path into a node of the current tree and lets answer pick a
 * handler by interface. A handler returns a finished reply, or null to have handle send an error.
 * Handlers only read the tree: focus, actions and value changes leave through the request
 * callback. registerObjects must succeed before calls arrive here, and update must supply a tree
 * before an object can be found.
 */
#include "accessibility/AtspiServer.h"

#include "accessibility/AtspiVocabulary.h"
#include "accessibility/TextBoundaries.h"

#include <cstring>

namespace accessibility
{
namespace
{
// The trailing slash matters: idOfPath skips exactly this prefix, so what follows must start with
// the id itself or "root".
constexpr const char* accessiblePrefix = "/org/a11y/atspi/accessible/";
constexpr const char* iAccessible = "org.a11y.atspi.Accessible";
constexpr const char* iApplication = "org.a11y.atspi.Application";
constexpr const char* iComponent = "org.a11y.atspi.Component";
constexpr const char* iAction = "org.a11y.atspi.Action";
constexpr const char* iText = "org.a11y.atspi.Text";
constexpr const char* iValue = "org.a11y.atspi.Value";
constexpr const char* iProperties = "org.freedesktop.DBus.Properties";
constexpr const char* iCache = "org.a11y.atspi.Cache";

// The object a path names: 0 for the application, -1 for none.
int idOfPath(const char* path)
{
    if (path == nullptr || std::strncmp(path, accessiblePrefix, std::strlen(accessiblePrefix)) != 0)
        return -1;
    const char* rest = path + std::strlen(accessiblePrefix);
    if (std::strcmp(rest, "root") == 0)
        return 0;
    // Without this check a path ending at the slash would run the loop zero times and come out as
    // 0, the application.
    if (*rest == '\0')
        return -1;
    int id = 0;
    for (; *rest != '\0'; ++rest)
    {
        // The limit is tested before the multiplication, so id is at most 100000000 here and grows
        // to at most 1000000009, which still fits a 32-bit int. A longer number fails on its next
        // digit instead of overflowing.
        if (*rest < '0' || *rest > '9' || id > 100000000)
            return -1;
        id = id * 10 + (*rest - '0');
    }
    return id;
}

std::string utf8(const juce::String& text)
{
    // JUCE encodes the result of toStdString as UTF-8, which is the encoding D-Bus requires for
    // strings.
    return text.toStdString();
}
} // namespace

// The library is held by reference and the connection as a plain pointer, so both must outlive
// this object. The connection should already be registered with the bus: libdbus gives no unique
// name before that, and busName, which goes into the references to our own objects, is read only
// here.
AtspiServer::AtspiServer(const DBusLibrary& library, DBusConnection* bus, std::function<void(const WindowRequest&)> ask,
                         std::function<void()> before)
    : dbus(library), connection(bus), request(std::move(ask)), beforeAnswer(std::move(before))
{
    if (const char* name = dbus.dbus_bus_get_unique_name(connection))
        busName = name;
}

bool AtspiServer::registerObjects()
{
    // Only the message handler is filled in. With no unregister callback, libdbus doesn't tell
    // this object when a path is dropped.
    static const DBusObjectPathVTable table = { nullptr, &AtspiServer::dispatch, nullptr, nullptr, nullptr, nullptr };
    // A fallback handler receives calls for the whole subtree below its path, so nodes can come
    // and go without being registered one by one. The user data is this object's address, so it
    // must neither move nor be destroyed while the connection can still dispatch to it. If the
    // first registration fails, the second isn't tried.
    return dbus.dbus_connection_register_fallback(connection, "/org/a11y/atspi/accessible", &table, this) &&
           dbus.dbus_connection_register_object_path(connection, "/org/a11y/atspi/cache", &table, this);
}

void AtspiServer::setParent(std::string name, std::string path)
{
    parentBusName = std::move(name);
    parentPath = std::move(path);
}

void AtspiServer::update(std::shared_ptr<const AccessibleTree> newer)
{
    // The old tree is kept in a local until the comparison is done, and the new one is already in
    // place while changes are announced, so code reached from there sees the new state. The first
    // tree has nothing to compare with and is announced to nobody. Once a tree is held, the next
    // must not be null, since it is dereferenced.
    auto older = std::move(tree);
    tree = std::move(newer);
    if (older != nullptr)
        announceChanges(*older, *tree);
}

std::string AtspiServer::pathOf(int id) const
{
    // The reverse of idOfPath: 0 gives the root path and 42 gives the prefix followed by "42".
    // Negative ids have no path here; writeReference diverts them first.
    return id == 0 ? rootPath : accessiblePrefix + std::to_string(id);
}

void AtspiServer::writeReference(MessageWriter& out, int id) const
{
    // A negative id stands for the parent outside this application, as given to setParent. Until
    // that is called, the reference carries an empty bus name and the null path.
    if (id < 0)
        out.reference(parentBusName, parentPath);
    else
        out.reference(busName, pathOf(id));
}

DBusHandlerResult AtspiServer::dispatch(DBusConnection*, DBusMessage* message, void* self)
{
    // libdbus calls a plain function, so the instance comes back through the user data given in
    // registerObjects.
    return static_cast<AtspiServer*>(self)->handle(message);
}

DBusHandlerResult AtspiServer::handle(DBusMessage* call)
{
    // Signals and replies also pass through here; leaving them unhandled lets other handlers on
    // the connection see them.
    if (dbus.dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // This has to run before the tree is searched. The hook may call update, and that can free the
    // tree which a node found earlier belongs to.
    if (beforeAnswer)
        beforeAnswer();
    const char* path = dbus.dbus_message_get_path(call);
    const char* interfaceName = dbus.dbus_message_get_interface(call);
    const char* memberName = dbus.dbus_message_get_member(call);
    // The interface is optional in a D-Bus method call. When it is left out, the empty string
    // matches none of the interfaces compared below, and a call to an existing object ends in the
    // unknown-method error.
    const std::string interface = interfaceName != nullptr ? interfaceName : "";
    const std::string member = memberName != nullptr ? memberName : "";

    DBusMessage* reply = nullptr;
    if (path != nullptr && std::strcmp(path, "/org/a11y/atspi/cache") == 0)
    {
        if (interface == iCache && member == "GetItems")
        {
            // Nothing is cached ahead: a client asks for each object as it reads it.
            reply = dbus.dbus_message_new_method_return(call);
            MessageWriter out(dbus, reply);
            out.open(DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)");
            out.close();
        }
    }
    else if (const auto* node = tree != nullptr ? tree->find(idOfPath(path)) : nullptr)
    {
        // The node is a reference into the current tree, so the tree must not be replaced while a
        // handler is still using it.
        reply = answer(call, *node, interface, member);
    }
    else
    {
        // A client may hold a reference to an object that has since left the tree. It gets an
        // error of its own, distinct from the one for a method the object doesn't have.
        reply = dbus.dbus_message_new_error(call, "org.freedesktop.DBus.Error.UnknownObject", "That object is gone");
    }

    // Null means that no handler served this interface and member.
    if (reply == nullptr)
        reply = dbus.dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, member.c_str());
    if (reply != nullptr)
    {
        // The caller may have flagged that it wants no reply; the call has still been carried out
        // by now. Sending takes a reference of its own, so ours is released below in either case.
        if (!dbus.dbus_message_get_no_reply(call))
            dbus.dbus_connection_send(connection, reply, nullptr);
        dbus.dbus_message_unref(reply);
    }
    // This also holds for errors, because an answer has already been sent. Reporting the call as
    // unhandled would make libdbus send a second error.
    return DBUS_HANDLER_RESULT_HANDLED;
}

std::vector<std::string> AtspiServer::interfacesOf(const AccessibleNode& node) const
{
    // These conditions have to agree with those in answer and writeProperties, or a client would
    // be told of an interface whose calls then fail. The application object offers just two
    // interfaces and none of the optional ones.
    std::vector<std::string> names{ iAccessible };
    if (node.id == 0)
    {
        names.emplace_back(iApplication);
        return names;
    }
    names.emplace_back(iComponent);
    if (!node.actions.empty())
        names.emplace_back(iAction);
    if (node.hasText)
        names.emplace_back(iText);
    if (node.hasValue)
        names.emplace_back(iValue);
    return names;
}

DBusMessage* AtspiServer::answer(DBusMessage* call, const AccessibleNode& node, const std::string& interface,
                                 const std::string& member)
{
    // Properties and Accessible are served for each node, the application included. The Value
    // interface has no branch here, since its data is read and set through Properties only.
    if (interface == iProperties)
        return properties(call, node, member);
    if (interface == iAccessible)
        return accessible(call, node, member);
    if (interface == iApplication && node.id == 0)
        return application(call, member);
    // From here on the interfaces belong to nodes below the application, so the application object
    // stops here.
    if (node.id == 0)
        return nullptr;
    if (interface == iComponent)
        return component(call, node, member);
    if (interface == iAction && !node.actions.empty())
        return action(call, node, member);
    if (interface == iText && node.hasText)
        return text(call, node, member);
    return nullptr;
}

DBusMessage* AtspiServer::accessible(DBusMessage* call, const AccessibleNode& node, const std::string& member)
{
    MessageReader in(dbus, call);
    // The reply is created before the member is known, so the last branch must release it before
    // returning null. The other handlers with such a branch follow the same pattern.
    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    if (member == "GetChildAtIndex")
    {
        const int index = in.int32();
        const bool inRange = index >= 0 && index < (int) node.children.size();
        if (inRange)
            writeReference(out, node.children[(std::size_t) index]);
        else
            out.reference(busName, "/org/a11y/atspi/null");
    }
    else if (member == "GetChildren")
    {
        out.open(DBUS_TYPE_ARRAY, "(so)");
        for (int child : node.children)
            writeReference(out, child);
        out.close();
    }
    else if (member == "GetIndexInParent")
    {
        // Stays -1 when the parent isn't in the tree or doesn't list this node.
        int index = -1;
        if (const auto* parent = tree->find(node.parent))
            for (std::size_t i = 0; i < parent->children.size(); ++i)
                if (parent->children[i] == node.id)
                    index = (int) i;
        out.int32(index);
    }
    else if (member == "GetRelationSet")
    {
        // An empty array still has to declare its element type, or the reply's signature would not
        // match what the client expects.
        out.open(DBUS_TYPE_ARRAY, "(ua(so))");
        out.close();
    }
    else if (member == "GetRole")
    {
        out.uint32(node.role);
    }
    else if (member == "GetRoleName" || member == "GetLocalizedRoleName")
    {
        out.string(atspi::roleName(node.role));
    }
    else if (member == "GetState")
    {
        out.open(DBUS_TYPE_ARRAY, "u");
        // The 64 state bits travel as two 32-bit words, low word first. State 5 is bit 5 of the
        // first word, and state 33 is bit 1 of the second.
        out.uint32((std::uint32_t)(node.states & 0xffffffffu));
        out.uint32((std::uint32_t)(node.states >> 32));
        out.close();
    }
    else if (member == "GetAttributes")
    {
        out.open(DBUS_TYPE_ARRAY, "{ss}");
        // libdbus takes no content signature for dict entries and structs, hence the null; their
        // content is typed by what is written into them.
        out.open(DBUS_TYPE_DICT_ENTRY, nullptr);
        out.string("toolkit");
        out.string("JUCE");
        out.close();
        out.close();
    }
    else if (member == "GetApplication")
    {
        writeReference(out, 0);
    }
    else if (member == "GetInterfaces")
    {
        out.open(DBUS_TYPE_ARRAY, "s");
        for (const auto& name : interfacesOf(node))
            out.string(name);
        out.close();
    }
    else
    {
        dbus.dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

juce::Rectangle<int> AtspiServer::inCoordinates(const AccessibleNode& node, juce::Rectangle<int> area,
                                                std::uint32_t coordinates) const
{
    // Bounds are moved by subtracting the origin asked for. An area at (120, 80) in a window at
    // (100, 50) becomes (20, 30), with its size unchanged.
    if (coordinates == atspi::coords::window)
        return area - node.window.getPosition();
    // A node directly under the application has no parent area to be relative to, so it falls
    // through and is returned unshifted, as is any other coordinate type.
    if (coordinates == atspi::coords::parent)
        if (const auto* parent = tree->find(node.parent); parent != nullptr && parent->id != 0)
            return area - parent->bounds.getPosition();
    return area;
}

DBusMessage* AtspiServer::component(DBusMessage* call, const AccessibleNode& node, const std::string& member)
{
    MessageReader in(dbus, call);
    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    if (member == "GetExtents")
    {
        const auto area = inCoordinates(node, node.bounds, in.uint32());
        // GetExtents returns one struct of four integers, while GetPosition and GetSize return two
        // separate integers.
        out.open(DBUS_TYPE_STRUCT, nullptr);
        out.int32(area.getX());
        out.int32(area.getY());
        out.int32(area.getWidth());
        out.int32(area.getHeight());
        out.close();
    }
    else if (member == "GetPosition")
    {
        const auto area = inCoordinates(node, node.bounds, in.uint32());
        out.int32(area.getX());
        out.int32(area.getY());
    }
    else if (member == "GetSize")
    {
        out.int32(node.bounds.getWidth());
        out.int32(node.bounds.getHeight());
    }
    else if (member == "Contains" || member == "GetAccessibleAtPoint")
    {
        // Arguments must be read in the order the client sent them. Declarators are evaluated left
        // to right, so x is read before y.
        const int x = in.int32(), y = in.int32();
        const auto coordinates = in.uint32();
        // Each box is shifted by the origin of the queried node, not of the node being tested, so
        // that one point stays comparable at every depth of the search below.
        const auto inside = [&](const AccessibleNode& n)
        { return inCoordinates(node, n.bounds, coordinates).contains(x, y); };
        if (member == "Contains")
        {
            out.boolean(inside(node));
        }
        else
        {
            // The deepest object there, its children searched last to first (the last one is drawn on top).
            const AccessibleNode* found = nullptr;
            // Each round goes down into the topmost child containing the point and ends when no
            // child does. The queried node itself is not a result: if none of its children
            // contains the point, found stays null and a null reference is returned.
            for (const auto* at = &node; at != nullptr;)
            {
                const AccessibleNode* next = nullptr;
                for (auto child = at->children.rbegin(); child != at->children.rend() && next == nullptr; ++child)
                    if (const auto* c = tree->find(*child); c != nullptr && inside(*c))
                        next = c;
                found = next != nullptr ? next : found;
                at = next;
            }
            if (found != nullptr)
                writeReference(out, found->id);
            else
                out.reference("", "/org/a11y/atspi/null");
        }
    }
    else if (member == "GetLayer")
    {
        // Direct children of the application, whose id is 0, are its windows.
        out.uint32(node.parent == 0 ? atspi::layer::window : atspi::layer::widget);
    }
    else if (member == "GetMDIZOrder")
    {
        out.int16(0);
    }
    else if (member == "GrabFocus")
    {
        // The answer says whether the node's states allow focus, not whether focus has arrived;
        // the window acts on the request separately.
        const bool focusable = (node.states & atspi::state::bit(atspi::state::focusable)) != 0;
        if (focusable)
            request({ WindowRequest::Kind::focus, node.id, {}, 0 });
        out.boolean(focusable);
    }
    else if (member == "GetAlpha")
    {
        out.real(1.0);
    }
    else if (member == "SetExtents" || member == "SetPosition" || member == "SetSize" || member == "ScrollTo" ||
             member == "ScrollToPoint")
    {
        // Moving, resizing and scrolling are refused, and the client learns this from false rather
        // than from an error.
        out.boolean(false);
    }
    else
    {
        dbus.dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

DBusMessage* AtspiServer::action(DBusMessage* call, const AccessibleNode& node, const std::string& member)
{
    MessageReader in(dbus, call);
    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    const auto nameAt = [&](int index) {
        // The size is cast to int so that the comparison is signed. An index outside the list gets
        // the fallback instead of reading past the vector.
        return index >= 0 && index < (int) node.actions.size() ? atspi::actionName(node.actions[(std::size_t) index])
                                                               : "";
    };
    if (member == "GetName" || member == "GetLocalizedName")
    {
        out.string(nameAt(in.int32()));
    }
    else if (member == "GetDescription" || member == "GetKeyBinding")
    {
        (void) in.int32();
        out.string("");
    }
    else if (member == "GetActions")
    {
        out.open(DBUS_TYPE_ARRAY, "(sss)");
        // Listed in the order of node.actions, so a position in this array is the index that
        // GetName and DoAction accept.
        for (auto a : node.actions)
        {
            out.open(DBUS_TYPE_STRUCT, nullptr);
            out.string(atspi::actionName(a));
            out.string("");
            out.string("");
            out.close();
        }
        out.close();
    }
    else if (member == "DoAction")
    {
        const int index = in.int32();
        const bool exists = index >= 0 && index < (int) node.actions.size();
        // The request carries the type of the action rather than its index, so the receiver needs
        // no access to this node's list. True means the action exists and was requested, not that
        // it has finished.
        if (exists)
            request({ WindowRequest::Kind::action, node.id, node.actions[(std::size_t) index], 0 });
        out.boolean(exists);
    }
    else
    {
        dbus.dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

DBusMessage* AtspiServer::text(DBusMessage* call, const AccessibleNode& node, const std::string& member)
{
    MessageReader in(dbus, call);
    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    const auto& characters = node.text;
    // Offsets and lengths count elements of node.text, not bytes of UTF-8; utf8Of converts only
    // when a piece is written out.
    const int length = (int) characters.size();
    const auto writeUnit = [&](juce::Range<int> unit)
    {
        out.string(utf8Of(characters, unit.getStart(), unit.getEnd()));
        out.int32(unit.getStart());
        out.int32(unit.getEnd());
    };
    const auto writeNoAttributes = [&] { out.open(DBUS_TYPE_ARRAY, "{ss}"), out.close(); };
    const auto writeBox = [&](bool asStruct, std::uint32_t coordinates)
    {
        const auto area = inCoordinates(node, node.bounds, coordinates);
        if (asStruct)
            out.open(DBUS_TYPE_STRUCT, nullptr);
        out.int32(area.getX());
        out.int32(area.getY());
        out.int32(area.getWidth());
        out.int32(area.getHeight());
        if (asStruct)
            out.close();
    };

    if (member == "GetText")
    {
        const int start = in.int32();
        int end = in.int32();
        // A negative end means the end of the text: with 5 characters, a start of 2 and an end of
        // -1 select 2 to 5.
        if (end < 0)
            end = length;
        out.string(utf8Of(characters, start, end));
    }
    else if (member == "GetTextAtOffset" || member == "GetTextBeforeOffset" || member == "GetTextAfterOffset")
    {
        // The arguments are read in statements of their own, because C++ doesn't fix the order in
        // which a call's arguments are evaluated.
        const int offset = in.int32();
        const auto boundary = in.uint32();
        writeUnit(member == "GetTextAtOffset"       ? textUnitAt(characters, offset, boundary)
                  : member == "GetTextBeforeOffset" ? textUnitBefore(characters, offset, boundary)
                                                    : textUnitAfter(characters, offset, boundary));
    }
    else if (member == "GetStringAtOffset")
    {
        const int offset = in.int32();
        // This call sends a granularity instead of a boundary type. Once it is mapped, both kinds
        // of request share textUnitAt.
        writeUnit(textUnitAt(characters, offset, boundaryOfGranularity(in.uint32())));
    }
    else if (member == "GetCharacterAtOffset")
    {
        const int offset = in.int32();
        // An offset outside the text yields 0 instead of an out-of-range read.
        out.int32(offset >= 0 && offset < length ? (std::int32_t) characters[(std::size_t) offset] : 0);
    }
    else if (member == "GetAttributes" || member == "GetAttributeRun")
    {
        // The text is reported as a single run without attributes, from 0 to its full length,
        // whatever offset was asked about.
        writeNoAttributes();
        out.int32(0);
        out.int32(length);
    }
    else if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet")
    {
        writeNoAttributes();
    }
    else if (member == "GetAttributeValue")
    {
        out.string("");
    }
    else if (member == "GetCharacterExtents")
    {
        (void) in.int32();
        // The offset had to be read first to reach the coordinate type behind it. The box is that
        // of the whole node, as it is for ranges below.
        writeBox(false, in.uint32());
    }
    else if (member == "GetRangeExtents")
    {
        (void) in.int32(), (void) in.int32();
        writeBox(false, in.uint32());
    }
    else if (member == "GetOffsetAtPoint")
    {
        out.int32(-1);
    }
    else if (member == "GetNSelections")
    {
        // A node has at most one selection, and an empty range, such as a bare caret, counts as
        // none.
        out.int32(node.selection.isEmpty() ? 0 : 1);
    }
    else if (member == "GetSelection")
    {
        out.int32(node.selection.getStart());
        out.int32(node.selection.getEnd());
    }
    else if (member == "GetBoundedRanges")
    {
        out.open(DBUS_TYPE_ARRAY, "(iisv)");
        out.close();
    }
    else if (member == "SetCaretOffset" || member == "AddSelection" || member == "RemoveSelection" ||
             member == "SetSelection" || member == "ScrollSubstringTo" || member == "ScrollSubstringToPoint")
    {
        out.boolean(false);
    }
    else
    {
        dbus.dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

DBusMessage* AtspiServer::application(DBusMessage* call, const std::string& member)
{
    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    if (member == "GetLocale")
        out.string("");
    else if (member == "GetApplicationBusAddress")
        out.string(""); // no connection of its own: clients use the accessibility bus
    else
    {
        dbus.dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

DBusMessage* AtspiServer::properties(DBusMessage* call, const AccessibleNode& node, const std::string& member)
{
    MessageReader in(dbus, call);
    // Get, Set and GetAll all send the interface name first; Get and Set follow it with the
    // property name.
    const std::string interface = in.string();
    if (member == "Set")
    {
        const std::string name = in.string();
        // The new value arrives wrapped in a variant, so the reader has to step inside before it
        // can read the number.
        in.enter();
        if (interface == iApplication && name == "Id" && node.id == 0)
            applicationId = in.int32();
        else if (interface == iValue && name == "CurrentValue" && node.hasValue)
        {
            const double value = in.real();
            // A value of the wrong type must not reach the window as a change. The request is
            // skipped here and the client gets the invalid-arguments error below.
            if (in.ok)
                request({ WindowRequest::Kind::value, node.id, {}, value });
        }
        else
            return dbus.dbus_message_new_error(call, DBUS_ERROR_PROPERTY_READ_ONLY, name.c_str());
        if (!in.ok)
            return dbus.dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, name.c_str());
        // An empty reply means the change was accepted. The current node is not modified, so
        // reading CurrentValue gives the old number until a newer tree arrives.
        return dbus.dbus_message_new_method_return(call);
    }

    DBusMessage* reply = dbus.dbus_message_new_method_return(call);
    MessageWriter out(dbus, reply);
    bool found = false;
    if (member == "Get")
    {
        const std::string name = in.string();
        found = writeProperties(out, node, interface, &name);
    }
    else if (member == "GetAll")
    {
        out.open(DBUS_TYPE_ARRAY, "{sv}");
        writeProperties(out, node, interface, nullptr);
        out.close();
        // GetAll succeeds even when the interface offers nothing on this node; the client then
        // gets an empty dictionary.
        found = true;
    }
    if (!found)
    {
        // The prepared reply is discarded in favour of an error, so it has to be released here.
        dbus.dbus_message_unref(reply);
        return dbus.dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, interface.c_str());
    }
    return reply;
}

bool AtspiServer::writeProperties(MessageWriter& out, const AccessibleNode& node, const std::string& interface,
                                  const std::string* only)
{
    bool wrote = false;
    const auto property = [&](const char* name, const char* signature, const std::function<void()>& value)
    {
        // With a name in only, just the matching property is written, as a bare variant. With
        // null, each one becomes a dict entry of name and variant, for the array that properties
        // has opened. The value callback must write exactly one value of the given signature.
        if (only != nullptr && *only != name)
            return;
        if (only == nullptr)
        {
            out.open(DBUS_TYPE_DICT_ENTRY, nullptr);
            out.string(name);
        }
        out.open(DBUS_TYPE_VARIANT, signature);
        value();
        out.close();
        if (only == nullptr)
            out.close();
        wrote = true;
    };

    if (interface == iAccessible)
    {
        property("Name", "s", [&] { out.string(utf8(node.name)); });
        property("Description", "s", [&] { out.string(utf8(node.description)); });
        // The application's own parent lies outside the tree, which is why this goes through
        // writeReference and its case for negative ids.
        property("Parent", "(so)", [&] { writeReference(out, node.parent); });
        property("ChildCount", "i", [&] { out.int32((std::int32_t) node.children.size()); });
        property("Locale", "s", [&] { out.string(""); });
        property("AccessibleId", "s", [&] { out.string(utf8(node.accessibleId)); });
        property("HelpText", "s", [&] { out.string(utf8(node.help)); });
    }
    else if (interface == iApplication && node.id == 0)
    {
        property("ToolkitName", "s", [&] { out.string("JUCE"); });
        property("Version", "s",
                 [&]
                 {
                     // Adjacent string literals are joined at compile time, giving major, minor
                     // and build number separated by dots.
                     out.string(JUCE_STRINGIFY(JUCE_MAJOR_VERSION) "." JUCE_STRINGIFY(
                         JUCE_MINOR_VERSION) "." JUCE_STRINGIFY(JUCE_BUILDNUMBER));
                 });
        property("AtspiVersion", "s", [&] { out.string("2.1"); });
        // Returns what was last stored through Set, and 0 before that.
        property("Id", "i", [&] { out.int32(applicationId); });
    }
    else if (interface == iAction && !node.actions.empty())
    {
        property("NActions", "i", [&] { out.int32((std::int32_t) node.actions.size()); });
    }
    else if (interface == iText && node.hasText)
    {
        // Counts the same units as the offsets in text, so a client can use it as the upper limit
        // for them.
        property("CharacterCount", "i", [&] { out.int32((std::int32_t) node.text.size()); });
        property("CaretOffset", "i", [&] { out.int32(node.caret); });
    }
    else if (interface == iValue && node.hasValue)
    {
        property("MinimumValue", "d", [&] { out.real(node.minimum); });
        property("MaximumValue", "d", [&] { out.real(node.maximum); });
        property("MinimumIncrement", "d", [&] { out.real(node.step); });
        property("CurrentValue", "d", [&] { out.real(node.value); });
        property("Text", "s", [&] { out.string(utf8(node.valueText)); });
    }
    return wrote;
}
} // namespace accessibility
