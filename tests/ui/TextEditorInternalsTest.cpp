#include "framework_workarounds/TextEditorInternals.h"

#include <gtest/gtest.h>

// The box's scrolling, reached beside its public interface, against what the box itself reports publicly:
// where its characters are drawn. A framework whose box scrolls its text some other way fails here.
TEST(TextEditorInternals, ScrollingMovesTheTextAsTheScrollBarWould)
{
    juce::TextEditor box;
    box.setMultiLine(true, true);
    box.setSize(200, 100);
    box.setText(juce::String::repeatedString("a line of text\n", 40), false);
    ASSERT_GT(box.getTextHeight(), 300);
    const auto firstLineTop = box.getCaretRectangleForCharIndex(0).getY();

    struct Case
    {
        int scrollTo;
        int expectedShift; // the box cannot scroll past its text's end
    };
    const Case cases[] = { { 57, 57 }, { 0, 0 }, { 100000, box.getTextHeight() - (100 - 2) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scrollTo);
        EXPECT_TRUE(text_editor_internals::setViewPositionY(box, c.scrollTo));
        EXPECT_EQ(box.getCaretRectangleForCharIndex(0).getY(), firstLineTop - c.expectedShift);
    }
}
