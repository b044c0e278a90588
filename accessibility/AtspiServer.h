#pragma once

#include "accessibility/AccessibleTree.h"
#include "accessibility/DBusLibrary.h"

#include <functional>
#include <memory>
#include <string>

namespace accessibility
{
// What a client asks of the window itself; carried out on the message thread.
struct WindowRequest
{
    enum class Kind
    {
        action,
        focus,
        value
    };
    Kind kind = Kind::action;
    int id = 0;
    juce::AccessibilityActionType action = juce::AccessibilityActionType::press;
    double value = 0;
};

// The application's objects on the accessibility bus, answered from the latest tree; bus thread only.
class AtspiServer
{
public:
    // `beforeAnswer` runs before each question is answered (and may bring a newer tree with `update`).
    AtspiServer(const DBusLibrary& dbus, DBusConnection* connection, std::function<void(const WindowRequest&)> request,
                std::function<void()> beforeAnswer);

    // Serves the objects' paths on the connection.
    bool registerObjects();
    // Takes a newer tree, and tells listeners what changed since the last one.
    void update(std::shared_ptr<const AccessibleTree> tree);
    // The object the registry embedded the application in (the desktop).
    void setParent(std::string busName, std::string path);

    static constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

private:
    static DBusHandlerResult dispatch(DBusConnection*, DBusMessage* message, void* self);
    DBusHandlerResult handle(DBusMessage* message);
    DBusMessage* answer(DBusMessage* call, const AccessibleNode& node, const std::string& interface,
                        const std::string& member);
    DBusMessage* accessible(DBusMessage* call, const AccessibleNode& node, const std::string& member);
    DBusMessage* component(DBusMessage* call, const AccessibleNode& node, const std::string& member);
    DBusMessage* action(DBusMessage* call, const AccessibleNode& node, const std::string& member);
    DBusMessage* text(DBusMessage* call, const AccessibleNode& node, const std::string& member);
    DBusMessage* application(DBusMessage* call, const std::string& member);
    DBusMessage* properties(DBusMessage* call, const AccessibleNode& node, const std::string& member);
    // Appends the interface's properties as a{sv}, or the one named as a variant; false if there is none such.
    bool writeProperties(MessageWriter& out, const AccessibleNode& node, const std::string& interface,
                         const std::string* only);
    std::vector<std::string> interfacesOf(const AccessibleNode& node) const;

    void writeReference(MessageWriter& out, int id) const;
    std::string pathOf(int id) const;
    juce::Rectangle<int> inCoordinates(const AccessibleNode& node, juce::Rectangle<int> area,
                                       std::uint32_t coordinates) const;

    // Events (AtspiEvents.cpp).
    void announceChanges(const AccessibleTree& before, const AccessibleTree& after);
    void emit(int id, const char* interface, const char* member, const char* detail, int detail1, int detail2,
              const std::function<void(MessageWriter&)>& anyData);

    const DBusLibrary& dbus;
    DBusConnection* connection;
    std::function<void(const WindowRequest&)> request;
    std::function<void()> beforeAnswer;
    std::string busName;
    std::string parentBusName, parentPath = "/org/a11y/atspi/null";
    std::shared_ptr<const AccessibleTree> tree;
    std::int32_t applicationId = 0;
};
} // namespace accessibility
