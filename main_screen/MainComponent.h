#pragma once

#include "installer/EmbeddedPayloads.h"
#include "installer/FormatTables.h"
#include "installer/InstallRun.h"
#include "installer/InstallWorker.h"
#include "installer/InstalledState.h"
#include "main_screen/TimeLeftEstimate.h"
#include "theme/AccessibilityEvents.h"
#include "theme/AccessibleElements.h"
#include "theme/CustomLookAndFeel.h"
#include "theme/KeyboardNavigation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <future>
#include <memory>
#include <vector>

class panel_eula;
class panel_support;
class panel_settings;
class panel_changelog;

// The whole main screen. Every clickable area is a transparent TextButton named after its
// command; paint() draws the visible controls under them. Everything here happens on the message thread but
// the install run, which has a thread of its own (InstallWorker) while the screen shows how far it is.
class MainComponent : public juce::Component, public juce::Button::Listener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void modifierKeysChanged(const juce::ModifierKeys& mods) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    // The keyboard's focus ring, over the transparent buttons (MainAccessibility.cpp).
    void paintOverChildren(juce::Graphics& g) override;
    // The screen itself is no element of its own: its controls stand directly in the window.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void modifierChanged(int index, bool isDown);

    // `text` with its middle replaced by an ellipsis where it is wider than `width`.
    static juce::String elidedInTheMiddle(const juce::String& text, const juce::Font& font, float width);
    // The same for a line that names a folder ("Ardour does not look in ~/a/b/vst3: add it in ..."): the folder's
    // own middle goes, so that what comes before it, its last component and what follows stay whole. Where they
    // alone do not fit, the line's middle goes instead.
    static juce::String elidedInThePath(const juce::String& text, const juce::Font& font, float width);

    // The blue bar along the top of the screen, from `left` to `right` at `top`, as high as the unit of a
    // screen `screenWidth` wide. The screen paints it across itself, and the window carries it on through
    // the margins beside the screen.
    static void paintTopBar(juce::Graphics& g, float left, float right, float top, float screenWidth);

    // Work that a click would otherwise wait for, done once the first frame is out: the licence's layout.
    void prepareForClicks();

    // Whether an install or uninstall run is in progress; its result shows once it is over.
    bool isRunning() const
    {
        return installWorker.isRunning();
    }
    // Closing: a run in progress stops after its current item, which it finishes or rolls back. The component
    // may then be deleted; its destructor waits for that.
    void stopRun();
    // The same, and waits here until the run's thread is done: for an end that cannot wait for the message loop.
    void stopRunAndWait();

private:
    // Opening a panel: it replaces (and so deletes) the earlier panel of its kind, joins the screen and
    // takes the current unit; coverWithPanel() then lays it over the whole main component.
    template <typename Panel> Panel& addPanel(std::unique_ptr<Panel>& holder, std::unique_ptr<Panel> panel);
    void coverWithPanel(juce::Component& panel);
    // Closed panels are re-fitted too: they are still owned and may be shown by nothing else.
    template <typename Panel> void refitPanel(Panel* panel);

    void runInstall();
    // The rest of a run, on the message thread once the worker is done: report, host lines, the result view.
    void finishInstall();
    void loadDrawables();
    juce::String helpTextFor(const juce::String& buttonName) const;

    // What a screen reader reads and the keyboard's order (MainAccessibility.cpp).
    void setUpAccessibility();
    std::vector<juce::Component*> keyboardOrder() const;
    // A row as a screen reader names it: "VST3, not installed".
    juce::String formatRowTitle(int formatIndex) const;
    // The run's progress and its result, as elements of their own while the screen shows them.
    void runStartedForAccessibility();
    void runFinishedForAccessibility();

    // The line over the run's progress bar ("Installing VST3: 40%") and how much of the item is written.
    juce::String runProgressLine() const;
    double runProgressFraction() const;

    void paintFormatRow(juce::Graphics& g, int formatIndex) const;
    void paintRunResult(juce::Graphics& g) const;
    void paintRunProgress(juce::Graphics& g) const;
    // In place of the rows, when the installer's own archives are found damaged or cannot be read at start.
    void paintDamage(juce::Graphics& g) const;
    void dimControls(juce::Graphics& g) const;
    void dimInstallControl(juce::Graphics& g) const;
    bool canStartRuns() const
    {
        return payloadWholeness.state == embedded_payloads::Wholeness::State::whole;
    }
    // Where the rows stand; the run's progress and its result show there in their place.
    juce::Rectangle<float> rowsArea() const;

    std::bitset<4> lastModifierFlags;
    CustomLookAndFeel lookAndFeel;

    float unit = 0.0f;
    juce::String productName;
    juce::String productVersion;
    juce::String platformSuffix;

    std::array<std::unique_ptr<juce::TextButton>, 6> extraButtons;
    std::array<std::unique_ptr<juce::TextButton>, numFormats> formatButtons;
    std::unique_ptr<juce::TextButton> installButton;
    std::unique_ptr<juce::TextButton> selectAllButton;

    std::unique_ptr<panel_eula> eulaPanel;
    std::unique_ptr<panel_support> supportPanel;
    std::unique_ptr<panel_settings> settingsPanel;
    std::unique_ptr<panel_changelog> changelogPanel;

    std::unique_ptr<juce::Label> helpLabel;
    std::array<std::unique_ptr<juce::Drawable>, numFormats> formatIcons;
    std::unique_ptr<juce::Drawable> installIcon;
    std::unique_ptr<juce::Drawable> logoDrawable;
    std::unique_ptr<juce::Drawable> warningIcon; // the failure view's icon, in place of installIcon

    juce::URL websiteUrl;
    juce::URL manualUrl;
    juce::File settingsFolder;
    // What this product's installers put where (beside the settings file); none without a settings folder.
    install_record::Keeping recordKeeping;
    bool uninstallMode = false;
    bool installDone = false;
    std::array<bool, numFormats> formatSelected{};
    // The formats the product comes in; the others are never selected and their folders never touched.
    std::array<bool, numFormats> formatIncluded{};
    // Each format's items as named in its folder; none for a format not included.
    std::array<juce::StringArray, numFormats> formatItems;
    std::array<juce::File, numFormats> formatFolders;
    install_run::Outcome lastRunOutcome;
    // The appended archives as the trailer showed them at start; unless whole, nothing can be started.
    embedded_payloads::Wholeness payloadWholeness;
    // Under the run's result: the installed formats' folders that some plug-in host will not search.
    juce::StringArray hostFolderLines;

    // The failure view's reason as last fitted: every hover repaints the screen, and the reason only changes
    // with the window's size.
    struct ElidedReason
    {
        const juce::String& fitted(const juce::String& text, const juce::Font& font, float width);

    private:
        juce::String source, shown;
        juce::Font measuredFont{ juce::FontOptions() };
        float measuredWidth = -1.0f;
    };
    mutable ElidedReason elidedReason;
    // The host lines as last fitted, for the same reason.
    mutable std::vector<ElidedReason> elidedHostLines;
    // The progress line as last fitted: a wait for a folder shows one line for seconds, 25 frames a second.
    mutable ElidedReason elidedProgressLine;

    // While a run is in progress the rows show what they showed at its start, without reading the folders
    // the run is writing at every frame; nothing on the screen answers the pointer but the help line.
    std::array<installed_state::FormatState, numFormats> statesAtRunStart;
    // The folders as the progress line names them ("~/.vst3").
    std::array<juce::String, numFormats> shownFoldersAtRunStart;
    // The copies that start-up set aside, deleted on a thread of their own; a run waits for it first. Destroyed
    // after the worker, and only once the deletion is done.
    std::shared_future<void> setAsideDeletion;
    void deleteSetAsideLater(install_run::SetAsideCopies copies);
    InstallWorker installWorker;
    // Repaints the rows' area while a run is in progress, for its progress line and bar; with the outer half of
    // the selection outlines, which the progress replaces too.
    juce::TimedCallback runFrames{ [this] { runFrame(); } };
    void runFrame();
    // Once the run has taken long enough for its progress to show, in place of the rows, with every control
    // dimmed and the help line saying what the run does.
    bool showsRunProgress() const;
    juce::String runHelpText() const;
    bool controlsDimmed = false;
    TimeLeftEstimate timeLeft;

    // Declared last, so that they go first: they refer to the controls and panels above.
    std::unique_ptr<accessible_elements::Progress> progressElement;
    std::vector<std::unique_ptr<accessible_elements::Text>> resultElements;
    std::unique_ptr<KeyboardNavigation> keyboardNavigation;
    std::unique_ptr<accessibility_events::Watch> accessibilityWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
