#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

// What changed as a screen reader reads it. The framework's own handlers are told (notifyAccessibilityEvent),
// and so is whoever listens here: on Linux the framework passes such events to no one, and a bridge to the
// desktop's accessibility bus listens here instead. Message thread only.
namespace accessibility_events
{
using Listener = std::function<void(juce::Component& component, juce::AccessibilityEvent event)>;

void notify(juce::Component& component, juce::AccessibilityEvent event);
// Whether anyone listens here.
bool isListenedTo();

// Listens until the returned object goes.
class Subscription
{
public:
    explicit Subscription(Listener listener);
    ~Subscription();

private:
    int id;
    JUCE_DECLARE_NON_COPYABLE(Subscription)
};

// Reads again, after each paint of `root`, what its components tell a screen reader, and notifies what
// changed: a title or description (titleChanged), a checked state or a value (valueChanged), the text
// interface's text (textChanged), and which of them are shown at all (structureChanged, on `root`). Whatever
// changes what a screen reader reads changes the picture too, so the paints say when to look. While no one
// listens here it reads nothing (the framework's own handlers pass nothing on, on Linux).
class Watch : private juce::AsyncUpdater
{
public:
    explicit Watch(juce::Component& root);
    ~Watch() override;

    // Called by `root` as it paints; the reading happens once the paint is over.
    void rootPainted();

private:
    struct Seen
    {
        juce::String title, description, value, text;
        bool checked = false;
        bool operator==(const Seen& other) const;
    };

    void handleAsyncUpdate() override;

    juce::Component& root;
    std::map<juce::Component*, Seen> seen;
};
} // namespace accessibility_events
