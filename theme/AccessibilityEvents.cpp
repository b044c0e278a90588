/*
 * Sends accessibility events to a component's framework handler and to the listeners held in one
 * map shared by the program. A Subscription adds its listener on construction and erases it on
 * destruction. Watch turns paints into events: a paint schedules an asynchronous reading of the
 * shown components, which is compared with the previous reading, and the differences go out
 * through notify().
 */
#include "theme/AccessibilityEvents.h"

namespace accessibility_events
{
namespace
{
std::map<int, Listener>& listeners()
{
    // Built on first use, so a subscription made during static initialisation still finds it. Ids
    // only count up, so the map's order is the order of subscribing.
    static std::map<int, Listener> all;
    return all;
}

// The component's handler, or none where the framework makes none (no window yet, not accessible).
juce::AccessibilityHandler* handlerOf(juce::Component& component)
{
    return component.isAccessible() ? component.getAccessibilityHandler() : nullptr;
}

void collectShown(juce::Component& parent, std::vector<juce::Component*>& shown)
{
    for (auto* child : parent.getChildren())
    {
        // An invisible or inaccessible child takes its whole subtree with it, while one that is
        // merely ignored, or has no handler, is left out alone and its children are still visited.
        if (!child->isVisible() || !child->isAccessible())
            continue;
        if (auto* handler = handlerOf(*child); handler != nullptr && !handler->isIgnored())
            shown.push_back(child);
        collectShown(*child, shown);
    }
}
} // namespace

void notify(juce::Component& component, juce::AccessibilityEvent event)
{
    if (auto* handler = handlerOf(component))
        handler->notifyAccessibilityEvent(event);
    // A listener may subscribe or leave while it is told.
    const auto current = listeners();
    // The loop walks the copy, so changes to the real map can't invalidate it. With listeners 1
    // and 2, if 1 ends subscription 2, the count is 0 and 2 is not called. One added meanwhile
    // first hears the next event.
    for (const auto& [id, listener] : current)
        if (listeners().count(id) != 0)
            listener(component, event);
}

bool isListenedTo()
{
    return !listeners().empty();
}

Subscription::Subscription(Listener listener)
{
    static int lastId = 0;
    id = ++lastId;
    listeners()[id] = std::move(listener);
}

Subscription::~Subscription()
{
    listeners().erase(id);
}

bool Watch::Seen::operator==(const Seen& other) const
{
    return title == other.title && description == other.description && value == other.value && text == other.text &&
           checked == other.checked;
}

Watch::Watch(juce::Component& rootToWatch) : root(rootToWatch) {}

Watch::~Watch()
{
    // A reading still queued must not run on a destroyed Watch.
    cancelPendingUpdate();
}

void Watch::rootPainted()
{
    // Several paints before the message loop gets round to it end in a single reading.
    if (isListenedTo())
        triggerAsyncUpdate();
    else
        seen.clear(); // a listener that comes later is told the whole structure first
}

void Watch::handleAsyncUpdate()
{
    std::vector<juce::Component*> shown;
    collectShown(root, shown);

    std::map<juce::Component*, Seen> now;
    for (auto* component : shown)
    {
        // Not null here, as collectShown() lists a component only after finding its handler.
        auto* handler = handlerOf(*component);
        Seen reading;
        reading.title = handler->getTitle();
        reading.description = handler->getDescription();
        reading.checked = handler->getCurrentState().isChecked();
        if (auto* value = handler->getValueInterface())
            reading.value = value->getCurrentValueAsString();
        if (auto* text = handler->getTextInterface())
            reading.text = text->getText({ 0, text->getTotalNumCharacters() });
        now[component] = reading;
    }

    // Sizes alone miss a swap: going from {A, B} to {A, C} keeps two entries, and it is the failed
    // lookup of C below that sets the flag. A component that vanished without replacement shows up
    // in the size.
    bool structureChanged = now.size() != seen.size();
    for (const auto& [component, reading] : now)
    {
        const auto before = seen.find(component);
        if (before == seen.end())
        {
            structureChanged = true;
            // A newcomer has no old reading to compare with, so the structure event alone
            // announces it.
            continue;
        }
        const auto& old = before->second;
        if (reading.title != old.title || reading.description != old.description)
            notify(*component, juce::AccessibilityEvent::titleChanged);
        if (reading.checked != old.checked || reading.value != old.value)
            notify(*component, juce::AccessibilityEvent::valueChanged);
        if (reading.text != old.text)
            notify(*component, juce::AccessibilityEvent::textChanged);
    }
    // Replaced only after the loop, which needs the old readings until its end.
    seen = std::move(now);
    if (structureChanged)
        notify(root, juce::AccessibilityEvent::structureChanged);
}
} // namespace accessibility_events
