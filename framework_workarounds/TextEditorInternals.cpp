#include "framework_workarounds/TextEditorInternals.h"

namespace text_editor_internals
{
bool setViewPositionY(juce::TextEditor& editor, int y)
{
    // The box scrolls its text in a viewport that is its only child of that kind.
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
        {
            viewport->setViewPosition(viewport->getViewPositionX(), y);
            return true;
        }
    return false;
}
} // namespace text_editor_internals
