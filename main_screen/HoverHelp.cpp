/*
 * Chooses the sentence the help label shows for the button under the pointer. A button's state
 * change looks its name up in helpTextFor, which tries the fixed table, then the format names,
 * then INSTALL; formatText puts a format row's sentence together. The accessibility setup asks the
 * same lookup for its help texts, so a sentence changed here changes there too.
 */
#include "main_screen/HoverHelp.h"

#include "installer/HostFolders.h"
#include "installer/InstalledState.h"
#include "main_screen/MainComponent.h"

namespace
{
struct ExtraHelp
{
    const char* name;
    // Null makes helpTextFor build the product page sentence instead; a second null entry would
    // read the same.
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

namespace hover_help
{
juce::String formatText(const juce::String& formatName, bool present, const juce::String& productVersion,
                        const juce::StringArray& items, const juce::String& productItem,
                        const juce::String& shownFolder, const std::function<bool(const juce::String&)>& fits)
{
    // Presence only: an up-to-date VST3 also offers an update.
    const auto offer =
        present ? "Select to update " + formatName + " to " + productVersion : "Select to install " + formatName;
    if (items.isEmpty() || (items.size() == 1 && items[0] == productItem))
        return offer;
    // The whole line is measured, offer included, and the names appear all together or not at all.
    const auto named = offer + ": " + items.joinIntoString(", ");
    if (fits(named))
        return named;
    // Three items too wide to name give "Select to install VST3: 3 plug-ins in ~/.vst3".
    return offer + ": " + juce::String(items.size()) + (items.size() == 1 ? " plug-in" : " plug-ins") + " in " +
           shownFolder;
}
} // namespace hover_help

// The help line explains the control under the pointer. Texts are set without notification; the
// label repaints itself.
void MainComponent::buttonStateChanged(juce::Button* button)
{
    // During a run the line says what the run does; no control takes a click then.
    if (showsRunProgress())
        return;
    // Leaving a button is a state change too, and clears the line.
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

    // indexOf gives -1 for a name that is no format; the upper bound keeps the index inside the
    // arrays of numFormats entries.
    if (const int format = format_names.indexOf(name); format >= 0 && format < numFormats)
    {
        if (!formatIncluded[(size_t) format])
            return name + " is not included in this installer";
        const auto& folder = formatFolders[(size_t) format];
        const auto& items = formatItems[(size_t) format];
        const auto font = helpLabel->getFont();
        // resized() sets the label's font and width, so a new window size can switch a row between
        // names and count.
        const auto room = (float) (helpLabel->getWidth() - helpLabel->getBorderSize().getLeftAndRight());
        // The lambda holds the local font by reference: formatText calls it before returning and
        // keeps no copy.
        return hover_help::formatText(name, installed_state::isPresent(folder, items), productVersion, items,
                                      productName + format_extensions[format],
                                      host_folders::shownPath(folder, formats::userHome()),
                                      [&font, room](const juce::String& text)
                                      { return juce::GlyphArrangement::getStringWidth(font, text) <= room; });
    }

    if (name == "INSTALL")
        return "Click to install selected. Shift-click to uninstall selected";

    return {}; // "SELECT_ALL" leaves the line as it is
}
