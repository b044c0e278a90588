#include "main_screen/MainComponent.h"

#include "installer/InstalledState.h"

namespace
{
struct ExtraHelp
{
    const char* name;
    const char* text;
};

constexpr ExtraHelp extraHelp[] = {
    { "EULA", "Click to read End-User License Agreement" },
    { "MANUAL", "Click to open product manual in your web browser" },
    { "WEBSITE", nullptr }, // names the maker: websiteHelp below
    { "SUPPORT", "Email and Discord support" },
    { "SETTINGS", "Click to set the install folder for each format" },
    { "CHANGES", "Click to view release notes" },
};
} // namespace

// The help line explains the control under the pointer. Texts are set without notification; the
// label repaints itself.
void MainComponent::buttonStateChanged(juce::Button* button)
{
    // During a run the line says what the run does; no control takes a click then.
    if (showsRunProgress())
        return;
    if (!button->isMouseOver(false))
    {
        helpLabel->setText({}, juce::dontSendNotification);
        return;
    }

    const auto text = helpTextFor(button->getName());
    if (text.isNotEmpty())
        helpLabel->setText(text, juce::dontSendNotification);
}

juce::String MainComponent::helpTextFor(const juce::String& name) const
{
    for (const auto& extra : extraHelp)
        if (name == extra.name)
            return extra.text != nullptr
                       ? juce::String(extra.text)
                       : "Click to open product page on the " + juce::String::fromUTF8(product::makerName) + " website";

    if (const int format = format_names.indexOf(name); format >= 0 && format < numFormats)
    {
        if (!formatIncluded[(size_t) format])
            return name + " is not included in this installer";
        // Presence only: an up-to-date VST3 also offers an update.
        return installed_state::isPresent(format, formatFolders[(size_t) format], productName)
                   ? "Select to update " + name + " to " + productVersion
                   : "Select to install " + name;
    }

    if (name == "INSTALL")
        return "Click to install selected. Shift-click to uninstall selected";

    return {}; // "SELECT_ALL" leaves the line as it is
}
