#include "theme/CustomLookAndFeel.h"

#include "BinaryData.h"
#include "theme/Palette.h"

#include <cstdlib>

namespace
{
// The framework opens every installed font file the first time it makes any typeface, even one from
// memory; that scan was most of the installer's start-up time. The program sets all its text in its own
// two faces, so the first scan is pointed at a folder with no fonts (the framework reads the folders to
// scan from JUCE_FONT_PATH). A font path the user set is left alone, and the variable is gone again
// before any other program is started. Changing the environment is unsafe beside any other thread that
// might read it, so this runs only where the faces are made before the application's first thread.
class ScopedNoSystemFontScan
{
public:
    ScopedNoSystemFontScan()
    {
        if (std::getenv(variable) == nullptr)
            isSet = setenv(variable, "/nonexistent/bk_installer/no-system-fonts", 0) == 0;
    }

    ~ScopedNoSystemFontScan()
    {
        if (isSet)
            unsetenv(variable);
    }

    ScopedNoSystemFontScan(const ScopedNoSystemFontScan&) = delete;
    ScopedNoSystemFontScan& operator=(const ScopedNoSystemFontScan&) = delete;

private:
    static constexpr const char* variable = "JUCE_FONT_PATH";
    bool isSet = false;
};

// The innermost faces made ahead of time that still live, or none.
CustomLookAndFeel::PreparedTypefaces* preparedTypefaces = nullptr;

// The Regular face is made last: the framework files each face from memory in front of those it knows, and
// gives a style the family lacks ("Italic", "Bold") to the first face of the family it finds. Made first,
// the Regular face stood behind the Semibold one, and italic runs came out as slanted Semibold.
void makeEmbeddedTypefaces(juce::Typeface::Ptr& regular, juce::Typeface::Ptr& semibold)
{
    {
        const ScopedNoSystemFontScan noSystemFontScan;
        semibold = juce::Typeface::createSystemTypefaceFor(BinaryData::SFProRoundedSemibold_otf,
                                                           (size_t) BinaryData::SFProRoundedSemibold_otfSize);
    }
    regular = juce::Typeface::createSystemTypefaceFor(BinaryData::SFProRoundedRegular_otf,
                                                      (size_t) BinaryData::SFProRoundedRegular_otfSize);
}
} // namespace

CustomLookAndFeel::PreparedTypefaces::PreparedTypefaces() : outer(preparedTypefaces)
{
    makeEmbeddedTypefaces(regularFace, semiboldFace);
    preparedTypefaces = this;
}

CustomLookAndFeel::PreparedTypefaces::~PreparedTypefaces()
{
    preparedTypefaces = outer;
}

juce::Typeface::Ptr CustomLookAndFeel::PreparedTypefaces::regular() const
{
    return regularFace;
}

CustomLookAndFeel::CustomLookAndFeel()
{
    if (preparedTypefaces != nullptr)
    {
        regularTypeface = preparedTypefaces->regularFace;
        semiboldTypeface = preparedTypefaces->semiboldFace;
    }
    else
    {
        makeEmbeddedTypefaces(regularTypeface, semiboldTypeface);
    }

    setColour(juce::PopupMenu::backgroundColourId, colorDark1);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, colorHighlight1.withAlpha(0.5f));
    setColour(juce::PopupMenu::textColourId, colorLight1);
    setColour(juce::PopupMenu::highlightedTextColourId, colorLight1);
    setColour(juce::AlertWindow::backgroundColourId, colorDark1);
    setColour(juce::AlertWindow::textColourId, colorLight2);
    setColour(juce::PropertyComponent::labelTextColourId, colorHighlight1.withAlpha(0.5f));
    setColour(juce::ScrollBar::thumbColourId, colorLight2);
    setColour(juce::ResizableWindow::backgroundColourId, colorDark1);
    setColour(juce::TextEditor::backgroundColourId, colorDark1);
    setColour(juce::ListBox::backgroundColourId, colorDark1);
    setColour(juce::TextButton::buttonColourId, colorDark1);
    setColour(juce::Label::textColourId, colorLight1);
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    regularTypeface = nullptr;
    semiboldTypeface = nullptr;
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    // A bold or italic request gets the Regular face as the framework draws it in that style, thickened or
    // slanted: asked by family and a style the family lacks, the framework takes the Regular face and
    // synthesises the style. "Bold" is not "Semibold", so the Semibold face is never chosen.
    if (regularTypeface != nullptr && (font.isBold() || font.isItalic()))
    {
        const juce::String style = font.isBold() && font.isItalic() ? "Bold Italic" : font.isBold() ? "Bold" : "Italic";
        const juce::Font styled(juce::FontOptions(regularTypeface->getName(), style, font.getHeight()));
        if (auto synthesised = juce::Typeface::createSystemTypefaceFor(styled))
            return synthesised;
    }
    return regularTypeface;
}

juce::Typeface::Ptr CustomLookAndFeel::getFont(int style)
{
    return style == 1 ? semiboldTypeface : regularTypeface;
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    juce::Font font{ juce::FontOptions() };
    font.setSizeAndStyle(30.0f, juce::Font::plain, 1.0f, 0.1f);
    return font;
}

void CustomLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox&)
{
    g.setColour(colorDark2);
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 0.5f * (float) height);
}

juce::Font CustomLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    return juce::Font(juce::FontOptions(0.7f * (float) box.getHeight(), juce::Font::plain));
}

void CustomLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
    label.setJustificationType(juce::Justification::centred);
    label.setText(label.getText(false), juce::dontSendNotification);
}
