#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The overlay with the two ways to reach the maker: the Discord invite and a prefilled support mail.
class panel_support : public juce::Component, public juce::Button::Listener
{
public:
    panel_support();
    ~panel_support() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    // The keyboard's focus ring, and the panel as a dialog for a screen reader (PanelAccessibility.cpp).
    void paintOverChildren(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The "mailto:" link to `mailAddress` with the product named in the subject and the system
    // described in the body. Everything from outside is percent-escaped, so no text can end the
    // query early or reach the shell that the framework starts the mail client with.
    static juce::String buildSupportMailLink(const juce::String& mailAddress, const juce::String& product,
                                             const juce::String& version, const juce::String& operatingSystem,
                                             const juce::String& device, const juce::String& cpu);

    // The support mail link for this machine.
    juce::String supportMailLink() const;

    float unit = 9.0f;
    juce::String productName;
    juce::String productVersion;

private:
    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::TextButton> mailButton;
    std::unique_ptr<juce::TextButton> discordButton;
    std::unique_ptr<juce::Drawable> discordIcon;
    std::unique_ptr<juce::Drawable> mailIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(panel_support)
};
