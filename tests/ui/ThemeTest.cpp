/*
 * Checks the look-and-feel that themes the JUCE widgets: the colours it registers, the typeface it
 * picks for a font, and how it draws and lays out a combo box. The fixture gives each of its tests
 * a newly built object, and expected colours come from the palette constants. Faces are compared
 * by pointer where the same object must come back, and by name or glyph outline where the
 * framework may derive a styled one. The last test stands outside the fixture because the
 * environment must be set before the object is constructed.
 */
#include "theme/CustomLookAndFeel.h"
#include "theme/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

class LookAndFeelTest : public ::testing::Test
{
protected:
    CustomLookAndFeel lookAndFeel;
};

TEST_F(LookAndFeelTest, ColoursForTheFrameworkWidgets)
{
    struct Case
    {
        int id;
        juce::Colour colour;
    };
    const Case cases[] = { { juce::PopupMenu::backgroundColourId, colorDark1 },
                           { juce::PopupMenu::highlightedBackgroundColourId, colorHighlight1.withAlpha(0.5f) },
                           { juce::PopupMenu::textColourId, colorLight1 },
                           { juce::PopupMenu::highlightedTextColourId, colorLight1 },
                           { juce::AlertWindow::backgroundColourId, colorDark1 },
                           { juce::AlertWindow::textColourId, colorLight2 },
                           { juce::PropertyComponent::labelTextColourId, colorHighlight1.withAlpha(0.5f) },
                           { juce::ScrollBar::thumbColourId, colorLight2 },
                           { juce::ResizableWindow::backgroundColourId, colorDark1 },
                           { juce::TextEditor::backgroundColourId, colorDark1 },
                           { juce::ListBox::backgroundColourId, colorDark1 },
                           { juce::TextButton::buttonColourId, colorDark1 },
                           { juce::Label::textColourId, colorLight1 } };
    // EXPECT lets the loop go on after a mismatch, so one run lists the wrong ids, printed in hex
    // to match against the table.
    for (const auto& c : cases)
        EXPECT_EQ(lookAndFeel.findColour(c.id), c.colour) << juce::String::toHexString(c.id);
}

TEST_F(LookAndFeelTest, GetFontHandsOutSemiboldForStyleOneOnly)
{
    const auto regular = lookAndFeel.getFont(0);
    const auto semibold = lookAndFeel.getFont(1);
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(semibold, nullptr);
    EXPECT_NE(regular.get(), semibold.get());
    EXPECT_NE(regular->getStyle(), semibold->getStyle());
    EXPECT_EQ(regular->getName(), semibold->getName()); // one family, two weights
    // A style other than 0 or 1, a negative one included, falls back to the very same Regular
    // object, hence the pointer comparison.
    for (int style : { 2, -1 })
        EXPECT_EQ(lookAndFeel.getFont(style).get(), regular.get()) << style;
}

TEST_F(LookAndFeelTest, EveryFontIsSetInTheRegularFace)
{
    const auto regular = lookAndFeel.getFont(0);
    const juce::Font plain(juce::FontOptions(12.0f));
    // Another family with both style flags set, so a result in the Regular family shows that the
    // requested family does not decide the face.
    const juce::Font boldOtherFamily(juce::FontOptions("DejaVu Serif", 20.0f, juce::Font::bold | juce::Font::italic));
    EXPECT_EQ(lookAndFeel.getTypefaceForFont(plain).get(), regular.get());

    // Bold or italic, of any family: the Regular face's outlines, thickened and slanted by the framework,
    // never the Semibold face's.
    const auto outlineOfB = [](const juce::Typeface::Ptr& typeface)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // Glyph numbers belong to one typeface, so "B" is looked up afresh in each face before its
        // outline is fetched.
        typeface->getGlyphPositions(juce::TypefaceMetricsKind::portable, "B", glyphs, offsets);
        juce::Path outline;
        typeface->getOutlineForGlyph(juce::TypefaceMetricsKind::portable, glyphs[0], outline);
        // Comparing bounds is enough here, because thickening or slanting the letter changes its
        // bounding box.
        return outline.getBounds();
    };
    const auto styled = lookAndFeel.getTypefaceForFont(boldOtherFamily);
    ASSERT_NE(styled, nullptr);
    EXPECT_EQ(styled->getName(), regular->getName());
    EXPECT_NE(outlineOfB(styled), outlineOfB(regular));
    EXPECT_NE(outlineOfB(styled), outlineOfB(lookAndFeel.getFont(1)));

    // Installed as the default, it decides the face of every font the framework lays out.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    EXPECT_EQ(boldOtherFamily.getTypefacePtr()->getName(), regular->getName());
    // The default is global while the object ends with this test, so it is withdrawn here; null
    // brings back JUCE's own default.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, MenuAndComboBoxFonts)
{
    const auto menuFont = lookAndFeel.getPopupMenuFont();
    EXPECT_FLOAT_EQ(menuFont.getHeight(), 30.0f);
    EXPECT_FLOAT_EQ(menuFont.getExtraKerningFactor(), 0.1f);
    EXPECT_FLOAT_EQ(menuFont.getHorizontalScale(), 1.0f);
    EXPECT_EQ(menuFont.getStyleFlags(), (int) juce::Font::plain);

    juce::ComboBox box;
    box.setSize(200, 30);
    const auto boxFont = lookAndFeel.getComboBoxFont(box);
    // For a box 30 high the text height is 21, which is 0.7 of it.
    EXPECT_FLOAT_EQ(boxFont.getHeight(), 21.0f);
    EXPECT_EQ(boxFont.getStyleFlags(), (int) juce::Font::plain);
}

TEST_F(LookAndFeelTest, ComboBoxIsAPlainPillAndNothingElse)
{
    juce::ComboBox box;
    box.setSize(120, 24);
    // At 140 by 40 the image is larger than the 120 by 24 box and starts transparent, so paint
    // outside the box shows up in the comparison.
    juce::Image drawn(juce::Image::ARGB, 140, 40, true);
    {
        juce::Graphics g(drawn);
        // Drawn as pressed and with an arrow area 30 wide starting at x = 90; neither may change
        // the picture.
        lookAndFeel.drawComboBox(g, 120, 24, true, 90, 0, 30, 24, box);
    }

    juce::Image pill(juce::Image::ARGB, 140, 40, true);
    {
        juce::Graphics g(pill);
        g.setColour(colorDark2);
        // The radius 12 is half the height of 24, which turns both ends into half circles.
        g.fillRoundedRectangle(0.0f, 0.0f, 120.0f, 24.0f, 12.0f);
    }

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 140; ++x)
            ASSERT_EQ(drawn.getPixelAt(x, y), pill.getPixelAt(x, y)) << x << "," << y;

    // These fixed points keep the test from passing on two equally blank images.
    EXPECT_EQ(drawn.getPixelAt(60, 12), colorDark2);    // the middle
    EXPECT_EQ(drawn.getPixelAt(105, 12), colorDark2);   // where an arrow would be
    EXPECT_EQ(drawn.getPixelAt(0, 0).getAlpha(), 0);    // a rounded corner
    EXPECT_EQ(drawn.getPixelAt(125, 12).getAlpha(), 0); // beside the box
}

TEST_F(LookAndFeelTest, ComboBoxTextFillsTheWholeBoxCentred)
{
    juce::ComboBox box;
    box.setSize(200, 30);
    juce::Label label;
    label.setText("VST3", juce::dontSendNotification);

    lookAndFeel.positionComboBoxText(box, label);

    // The label keeps the full width of 200, with no room set aside for an arrow, and loses one
    // pixel at top and bottom: 30 - 2 = 28.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(1, 1, 200, 28));
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 21.0f);
    EXPECT_EQ(label.getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(label.getText(), "VST3");
}

// The look-and-feel steers the framework's first font scan away from the system's fonts for a moment; the
// environment that programs started later inherit is as it was, and a font path the user set is kept.
TEST(LookAndFeelEnvironment, FontPathIsAsBeforeAfterConstruction)
{
    const char* variable = "JUCE_FONT_PATH";
    for (const char* before : { (const char*) nullptr, "/usr/share/fonts/truetype" })
    {
        if (before != nullptr)
            setenv(variable, before, 1);
        else
            unsetenv(variable);

        // Built inside the loop, after the variable is set or unset, because the constructor is
        // what has to restore that starting state.
        const CustomLookAndFeel lookAndFeel;

        const char* after = std::getenv(variable);
        if (before == nullptr)
            EXPECT_EQ(after, nullptr) << after;
        else
            EXPECT_STREQ(after, before);
    }
    // The environment belongs to the whole process, so the path set in the last round must not
    // reach later tests.
    unsetenv(variable);
}
