/*
 * Translates between JUCE's accessibility enumerations and the role numbers and words used on the
 * accessibility bus. roleFor picks the number for a JUCE role, and roleName turns that number into
 * the text AtspiServer sends for role name calls; actionName does the same for actions. The
 * functions keep no state and return string literals, so the pointers stay valid for the whole run
 * and must not be freed.
 */
#include "accessibility/AtspiVocabulary.h"

namespace accessibility::atspi
{
// Null marks a state that has no name here, so callers must test the result before using it as a
// string.
const char* state::eventName(int which)
{
    switch (which)
    {
    case active:
        return "active";
    case checked:
        return "checked";
    case collapsed:
        return "collapsed";
    case editable:
        return "editable";
    case enabled:
        return "enabled";
    case expanded:
        return "expanded";
    case focusable:
        return "focusable";
    case focused:
        return "focused";
    case selected:
        return "selected";
    case sensitive:
        return "sensitive";
    case showing:
        return "showing";
    case visible:
        return "visible";
    case readOnly:
        return "read-only";
    default:
        return nullptr;
    }
}

// Several JUCE roles may share one result, so the mapping can't be reversed: label and staticText
// both become a label. The editable flag matters for editableText alone and is ignored for the
// others.
std::uint32_t roleFor(juce::AccessibilityRole juceRole, bool editable)
{
    using R = juce::AccessibilityRole;
    switch (juceRole)
    {
    case R::button:
        return role::pushButton;
    case R::toggleButton:
        return role::toggleButton;
    case R::radioButton:
        return role::radioButton;
    case R::comboBox:
        return role::comboBox;
    case R::image:
        return role::image;
    case R::slider:
        return role::slider;
    case R::label:
    case R::staticText:
        return role::label;
    case R::editableText:
        // JUCE uses one role for text fields whether or not they can be changed, so the flag
        // separates an entry from plain text.
        return editable ? role::entry : role::text;
    case R::menuItem:
        return role::menuItem;
    case R::menuBar:
        return role::menuBar;
    case R::popupMenu:
        return role::popupMenu;
    case R::table:
        return role::table;
    case R::tableHeader:
    case R::column:
        // A header and a single column both come out as a column header.
        return role::tableColumnHeader;
    case R::row:
        return role::tableRow;
    case R::cell:
        return role::tableCell;
    case R::hyperlink:
        return role::link;
    case R::list:
        return role::list;
    case R::listItem:
        return role::listItem;
    case R::tree:
        return role::tree;
    case R::treeItem:
        return role::treeItem;
    case R::progressBar:
        return role::progressBar;
    case R::dialogWindow:
        return role::dialog;
    case R::window:
        // An ordinary window becomes a frame; the window role is kept for splash screens below.
        return role::frame;
    case R::scrollBar:
        return role::scrollBar;
    case R::tooltip:
        return role::toolTip;
    case R::splashScreen:
        return role::window;
    // These are listed instead of using a default label, so compilers that check switches over
    // enumerations can point out a JUCE role that isn't handled.
    case R::group:
    case R::ignored:
    case R::unspecified:
        break;
    }
    // Roles without a closer match become a panel, as does a value outside the enumeration.
    return role::panel;
}

// Covers each role that roleFor can return, plus application, which roleFor never returns.
const char* roleName(std::uint32_t which)
{
    switch (which)
    {
    case role::comboBox:
        return "combo box";
    case role::dialog:
        return "dialog";
    case role::frame:
        return "frame";
    case role::image:
        return "image";
    case role::label:
        return "label";
    case role::list:
        return "list";
    case role::listItem:
        return "list item";
    case role::menuBar:
        return "menu bar";
    case role::menuItem:
        return "menu item";
    case role::popupMenu:
        return "popup menu";
    case role::progressBar:
        return "progress bar";
    case role::pushButton:
        return "push button";
    case role::radioButton:
        return "radio button";
    case role::scrollBar:
        return "scroll bar";
    case role::slider:
        return "slider";
    case role::table:
        return "table";
    case role::tableCell:
        return "table cell";
    case role::tableColumnHeader:
        return "table column header";
    case role::text:
        return "text";
    case role::toggleButton:
        return "toggle button";
    case role::toolTip:
        return "tool tip";
    case role::tree:
        return "tree";
    case role::window:
        return "window";
    case role::application:
        return "application";
    case role::entry:
        return "entry";
    case role::link:
        return "link";
    case role::tableRow:
        return "table row";
    case role::treeItem:
        return "tree item";
    default:
        // This is both the name of the panel role and the fallback. A role added to roleFor needs
        // a case here too, or it will be announced as a panel.
        return "panel";
    }
}

const char* actionName(juce::AccessibilityActionType action)
{
    switch (action)
    {
    case juce::AccessibilityActionType::press:
        // The bus name differs from JUCE's here: a press is offered to clients as a click.
        return "click";
    case juce::AccessibilityActionType::toggle:
        return "toggle";
    case juce::AccessibilityActionType::focus:
        return "focus";
    case juce::AccessibilityActionType::showMenu:
        return "show menu";
    }
    // Reached only by a value outside the four cases; the result is still a valid string, so
    // callers need no null check.
    return "";
}
} // namespace accessibility::atspi
