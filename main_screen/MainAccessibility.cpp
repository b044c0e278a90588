#include "main_screen/MainComponent.h"

#include "installer/InstalledState.h"
#include "theme/Availability.h"
#include "theme/CommandButton.h"
#include "theme/FocusRing.h"

namespace
{
// Every button of the screen is made by controls::makeInvisibleButton.
CommandButton& commandButton(juce::TextButton& button)
{
    return static_cast<CommandButton&>(button);
}

// The state as the row shows it, in words: its version stays in the help text.
juce::String stateInWords(const installed_state::FormatState& state)
{
    if (!state.present)
        return "not installed";
    return state.needsUpdate ? "needs update" : "installed";
}
} // namespace

void MainComponent::setUpAccessibility()
{
    // Explained by the help line's text for it, as the pointer finds it.
    const auto helpFor = [this](const juce::String& name) { return [this, name] { return helpTextFor(name); }; };

    for (size_t i = 0; i < extraButtons.size(); ++i)
    {
        auto& button = commandButton(*extraButtons[i]);
        const auto name = extra_names[(int) i];
        button.setTitle(name);
        button.describe({ juce::AccessibilityRole::button, {}, helpFor(name), {} });
        button.ring.cornerSize = 0.5f;
    }

    for (int j = 0; j < numFormats; ++j)
    {
        auto& button = commandButton(*formatButtons[(size_t) j]);
        button.describe({ juce::AccessibilityRole::toggleButton, [this, j] { return formatRowTitle(j); },
                          helpFor(format_names[j]), [this, j] { return formatSelected[(size_t) j]; } });
        availability::setUnavailable(button, !formatIncluded[(size_t) j]);
    }

    auto& install = commandButton(*installButton);
    install.describe({ juce::AccessibilityRole::button,
                       [this] { return juce::String(uninstallMode ? "UNINSTALL" : "INSTALL"); },
                       helpFor("INSTALL"),
                       {} });

    selectAllButton->setTitle("SELECT ALL");

    progressElement = std::make_unique<accessible_elements::Progress>([this] { return runProgressLine(); },
                                                                      [this] { return runProgressFraction(); },
                                                                      [this] { return showsRunProgress(); });
    addChildComponent(*progressElement);

    // Where the framework puts the focus when the control or panel holding it goes away: on the screen itself,
    // which Space and Return do nothing to, and never on a control, which the user would not know of.
    setWantsKeyboardFocus(true);
    keyboardNavigation = std::make_unique<KeyboardNavigation>(
        *this, [this] { return keyboardOrder(); }, true);
    accessibilityWatch = std::make_unique<accessibility_events::Watch>(*this);
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler(*this);
}

juce::String MainComponent::formatRowTitle(int formatIndex) const
{
    const auto index = (size_t) formatIndex;
    if (!formatIncluded[index])
        return format_names[formatIndex] + ", not included";
    // While a run is in progress the row shows what it showed at its start.
    const auto state =
        isRunning() ? statesAtRunStart[index]
                    : installed_state::detect(formatIndex, formatFolders[index], formatItems[index], productVersion,
                                              install_record::read(recordKeeping.file, recordKeeping.productConstant));
    return format_names[formatIndex] + ", " + stateInWords(state);
}

// The rows as they read on the screen (VST3 and CLAP, then LV2 and VST2), SELECT ALL, INSTALL, the extras.
std::vector<juce::Component*> MainComponent::keyboardOrder() const
{
    std::vector<juce::Component*> order;
    for (const auto format : { 0, 2, 3, 1 })
        order.push_back(formatButtons[(size_t) format].get());
    order.push_back(selectAllButton.get());
    order.push_back(installButton.get());
    for (const auto& extra : extraButtons)
        order.push_back(extra.get());
    return order;
}

void MainComponent::paintOverChildren(juce::Graphics& g)
{
    focus_ring::paint(g, *this);
    accessibilityWatch->rootPainted();
}

void MainComponent::runStartedForAccessibility()
{
    progressElement->setBounds(rowsArea().getSmallestIntegerContainer());
    progressElement->setVisible(true);
}

void MainComponent::runFinishedForAccessibility()
{
    progressElement->setVisible(false);

    // The result view's lines, top to bottom: the headline, then why a format failed, then the host lines.
    juce::StringArray lines;
    if (lastRunOutcome.allSucceeded())
        lines.add("SUCCESS!");
    else
    {
        const auto action = lastRunOutcome.mode == install_run::Mode::uninstall ? "uninstall" : "install";
        lines.add("FAILED");
        lines.add(juce::String("Could not ") + action + ": " + lastRunOutcome.failedFormatNames().joinIntoString(", "));
        for (const auto& reason : lastRunOutcome.reasons)
            if (reason.isNotEmpty())
                lines.add(reason);
    }
    lines.addArray(hostFolderLines);

    resultElements.clear();
    const auto area = rowsArea().getSmallestIntegerContainer();
    const auto lineHeight = area.getHeight() / juce::jmax(1, lines.size());
    for (int i = 0; i < lines.size(); ++i)
    {
        auto element = std::make_unique<accessible_elements::Text>([line = lines[i]] { return line; });
        element->setBounds(area.withTop(area.getY() + i * lineHeight).withHeight(lineHeight));
        addAndMakeVisible(*element);
        resultElements.push_back(std::move(element));
    }
}
