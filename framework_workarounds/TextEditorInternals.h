#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The one thing about the framework's text box that the licence panel needs and the box does not offer through
// its public interface, kept here alone. tests/ui/TextEditorInternalsTest.cpp checks it against the framework's
// own box, so a framework that changes it fails there rather than in a licence that jumps at a click.
namespace text_editor_internals
{
// Scrolls the box's text to `y` pixels from its top, as its scroll bar would; the box itself offers only
// scrolling that follows its caret. False where the box has no scrolling area to move.
bool setViewPositionY(juce::TextEditor& editor, int y);
} // namespace text_editor_internals
