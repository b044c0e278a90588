#include "panels/TextEditorInternals.h"

namespace text_editor_internals
{
namespace
{
// juce_TextEditor.cpp: rightEdgeSpace, the room kept right of the text for the caret.
constexpr int caretSpaceRightOfText = 2;

// The box scrolls its text in a viewport that is its only child of that kind.
juce::Viewport* viewportOf(const juce::TextEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            return viewport;
    return nullptr;
}
} // namespace

int wrapWidth(const juce::TextEditor& editor, int visibleWidth)
{
    return juce::jmax(1, visibleWidth - editor.getLeftIndent() - caretSpaceRightOfText);
}

void setViewPositionY(juce::TextEditor& editor, int y)
{
    if (auto* viewport = viewportOf(editor))
        viewport->setViewPosition(viewport->getViewPositionX(), y);
}

int viewPositionY(const juce::TextEditor& editor)
{
    const auto* viewport = viewportOf(editor);
    return viewport != nullptr ? viewport->getViewPositionY() : 0;
}
} // namespace text_editor_internals
