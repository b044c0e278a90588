#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's one look-and-feel: the embedded typefaces for every font, the palette for the
// framework widgets the program shows, and a plain pill for combo boxes.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    // Every laid-out font is set in the Regular face, whatever its name or style.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    // 1 gives the Semibold face, any other style the Regular one.
    juce::Typeface::Ptr getFont(int style);

    // The two embedded faces, made ahead of any look-and-feel and kept while this lives: a look-and-feel
    // made meanwhile takes these instead of making its own. Making the first face changes the process's
    // environment for a moment (below), which is only safe while no other thread runs, so the application
    // makes them before its first thread.
    class PreparedTypefaces
    {
    public:
        PreparedTypefaces();
        ~PreparedTypefaces();

        juce::Typeface::Ptr regular() const;

        PreparedTypefaces(const PreparedTypefaces&) = delete;
        PreparedTypefaces& operator=(const PreparedTypefaces&) = delete;

    private:
        juce::Typeface::Ptr regularFace, semiboldFace;
        PreparedTypefaces* outer = nullptr;
        friend class CustomLookAndFeel;
    };

private:
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr semiboldTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomLookAndFeel)
};
