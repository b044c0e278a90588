#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace accessibility
{
// One object of the tree as AT-SPI sees it, copied out of the framework on the message thread so that the bus
// thread can answer from it without touching a component.
struct AccessibleNode
{
    int id = 0;
    int parent = -1;
    std::vector<int> children;
    std::uint32_t role = 0;
    juce::String name, description, help, accessibleId;
    std::uint64_t states = 0;
    // In screen pixels; `window` is the bounds of the top-level window the object is in.
    juce::Rectangle<int> bounds, window;
    std::vector<juce::AccessibilityActionType> actions;

    bool hasText = false;
    std::u32string text;
    int caret = 0;
    juce::Range<int> selection;

    bool hasValue = false;
    double value = 0, minimum = 0, maximum = 0, step = 0;
    juce::String valueText;

    bool operator==(const AccessibleNode& other) const;
    bool operator!=(const AccessibleNode& other) const
    {
        return !(*this == other);
    }
};

// The whole tree at one moment: node 0 is the application, its children the top-level windows.
struct AccessibleTree
{
    std::vector<AccessibleNode> nodes;
    std::unordered_map<int, std::size_t> indexOfId;

    const AccessibleNode* find(int id) const;
    bool operator==(const AccessibleTree& other) const
    {
        return nodes == other.nodes;
    }
};

// Reads the framework's accessibility handlers into an AccessibleTree; message thread only. Each handler keeps
// its id for as long as it is in the tree.
class TreeReader
{
public:
    explicit TreeReader(juce::String applicationName);

    std::shared_ptr<const AccessibleTree> read();
    // The live handler with that id as of the last read, or nullptr.
    juce::AccessibilityHandler* handlerFor(int id) const;

private:
    // Both take and `add` returns an index into tree.nodes.
    std::size_t add(AccessibleTree& tree, juce::AccessibilityHandler& handler, std::size_t parent,
                    juce::Rectangle<int> window);
    void addChildrenOf(AccessibleTree& tree, juce::Component& component, std::size_t parent,
                       juce::Rectangle<int> window);
    int idFor(juce::AccessibilityHandler& handler);

    struct Known
    {
        int id;
        juce::AccessibilityRole role;
    };
    juce::String applicationName;
    std::unordered_map<juce::AccessibilityHandler*, Known> ids, seen;
    std::unordered_map<int, juce::AccessibilityHandler*> handlers;
    int nextId = 1;
};
} // namespace accessibility
