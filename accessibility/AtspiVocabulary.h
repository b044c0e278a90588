#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

// AT-SPI's numbers for roles, states and the like (at-spi2-core's atspi-constants.h), and how the framework's
// roles map onto them.
namespace accessibility::atspi
{
namespace role
{
constexpr std::uint32_t comboBox = 11, dialog = 16, frame = 23, image = 27, label = 29, list = 31, listItem = 32,
                        menuBar = 34, menuItem = 35, panel = 39, popupMenu = 41, progressBar = 42, pushButton = 43,
                        radioButton = 44, scrollBar = 48, slider = 51, table = 55, tableCell = 56,
                        tableColumnHeader = 57, text = 61, toggleButton = 62, toolTip = 64, tree = 65, window = 69,
                        application = 75, entry = 79, link = 88, tableRow = 90, treeItem = 91;
}

namespace state
{
constexpr int active = 1, checked = 4, collapsed = 5, editable = 7, enabled = 8, expandable = 9, expanded = 10,
              focusable = 11, focused = 12, multiLine = 17, multiSelectable = 18, resizable = 21, selectable = 22,
              selected = 23, sensitive = 24, showing = 25, singleLine = 26, visible = 30, checkable = 41, readOnly = 43;
constexpr std::uint64_t bit(int state)
{
    return std::uint64_t{ 1 } << state;
}
// The name a state goes by in a StateChanged event, or nullptr for the states no event is sent for.
const char* eventName(int state);
} // namespace state

namespace coords
{
constexpr std::uint32_t screen = 0, window = 1, parent = 2;
}

namespace layer
{
constexpr std::uint32_t widget = 3, window = 7;
}

// `editable`: whether a text role's text can be edited (a read-only box reads as text, not as an entry).
std::uint32_t roleFor(juce::AccessibilityRole role, bool editable);
const char* roleName(std::uint32_t role);
const char* actionName(juce::AccessibilityActionType action);
} // namespace accessibility::atspi
