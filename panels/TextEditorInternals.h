#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The two things about the framework's text box that the licence panel needs and the box does not tell
// through its public interface, kept here alone. tests/ui/TextEditorInternalsTest.cpp checks both against the
// framework's own box, so a framework that changes them fails there rather than in a reflowed licence.
// Everything else (border, indents, the viewport's scroll bar) comes from the box's public getters.
namespace text_editor_internals
{
// The width a multi-line, word-wrapping box wraps its text at, when its viewport shows `visibleWidth` pixels
// (its width inside the border, less a shown vertical scroll bar): the box keeps a few pixels right of the
// text free for the caret.
int wrapWidth(const juce::TextEditor& editor, int visibleWidth);

// Scrolls the box's text to `y` pixels from its top, as a scroll bar would; the box offers only scrolling
// that follows its caret.
void setViewPositionY(juce::TextEditor& editor, int y);

// How far the box's text is scrolled down.
int viewPositionY(const juce::TextEditor& editor);
} // namespace text_editor_internals
