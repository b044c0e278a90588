#include "main_screen/MainComponent.h"

#include "BinaryData.h"
#include "ProjectInfo.h"
#include "installer/HostFolders.h"
#include "installer/InstalledState.h"
#include "installer/SettingsFile.h"
#include "installer/SmallFile.h"
#include "main_screen/MainLayout.h"
#include "panels/panel_changelog.h"
#include "panels/panel_eula.h"
#include "panels/panel_settings.h"
#include "panels/panel_support.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

#include <cstdio>
#include <future>
#include <system_error>

namespace
{
// What went wrong, for whoever started the installer from a terminal: one line per failure or leftover.
void reportToStandardError(const juce::StringArray& lines)
{
    for (const auto& line : lines)
        std::fprintf(stderr, "bk_installer: %s\n", line.toRawUTF8());
    std::fflush(stderr);
}
} // namespace

MainComponent::MainComponent()
{
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // Every pixel is painted here, so the window need not paint what lies behind.
    setOpaque(true);

    uninstallMode = false;
    installDone = false;

    loadDrawables();

    platformSuffix = product::platformSuffix;
    const auto home = formats::userHome();
    const auto defaults = formats::defaultFolders(home);
    std::copy(defaults.begin(), defaults.end(), formatFolders.begin());
    productName = product::nameFromConstant(juce::String::fromUTF8(product::constant));
    productVersion = product::version;
    formatIncluded = product::includedFormats();
    formatItems = product::allItemNames();
    websiteUrl = product::productPageUrl();
    manualUrl = product::productPageUrl();

    // Without a home folder there is no settings file either; the formats then have no folder and fail.
    settingsFolder = home == juce::File() ? juce::File() : home.getChildFile(product::settingsFolderPath());
    formatFolders = settings_file::readAtStartup(settings_file::settingsFileIn(settingsFolder), formatFolders);
    recordKeeping = { install_record::recordFileIn(settingsFolder, juce::String::fromUTF8(product::constant)),
                      juce::String::fromUTF8(product::constant), productVersion };
    install_record::removeLeftoversOfKilledWrites(recordKeeping.file);

    // A run that was killed is undone before the rows show what is installed, the names of the installed
    // version's items recovered with this one's: here only the renames that make the rows true; the copies set
    // aside, which can be gigabytes, are deleted while the window shows.
    {
        const auto record = install_record::read(recordKeeping.file, recordKeeping.productConstant);
        auto namesToRecover = formatItems;
        for (int j = 0; j < numFormats; ++j)
        {
            namesToRecover[(size_t) j].addArray(record.itemsIn(j, formatFolders[(size_t) j]));
            namesToRecover[(size_t) j].removeDuplicates(false);
        }
        auto recovery =
            install_run::recoverInterruptedRunsLeavingDeletions(formatFolders, namesToRecover, formatIncluded);
        reportToStandardError(recovery.lines);
        if (!recovery.setAside.empty())
            deleteSetAsideLater(std::move(recovery.setAside));
    }

    for (size_t i = 0; i < extraButtons.size(); ++i)
        extraButtons[i] = controls::makeInvisibleButton(*this, extra_names[(int) i], *this);

    for (int j = 0; j < numFormats; ++j)
    {
        formatSelected[(size_t) j] = formatIncluded[(size_t) j] &&
                                     installed_state::isPresent(formatFolders[(size_t) j], formatItems[(size_t) j]);
        formatButtons[(size_t) j] = controls::makeInvisibleButton(*this, format_names[j], *this);
    }

    installButton = controls::makeInvisibleButton(*this, "INSTALL", *this);
    selectAllButton = controls::makeInvisibleButton(*this, "SELECT_ALL", *this);

    // A cut or stripped copy says so now instead of failing at INSTALL; the rows and their controls give way.
    payloadWholeness = embedded_payloads::checkOwnAppended();
    if (!canStartRuns())
    {
        reportToStandardError({ payloadWholeness.reason });
        for (auto& button : formatButtons)
            button->setVisible(false);
        selectAllButton->setVisible(false);
        installButton->setVisible(false);
    }

    helpLabel = std::make_unique<accessible_elements::Label>();
    addAndMakeVisible(*helpLabel);
    helpLabel->setJustificationType(juce::Justification::centred);
    helpLabel->setColour(juce::Label::textColourId, colorLight2.withAlpha(0.5f));
    helpLabel->setText(ProjectInfo::versionString, juce::dontSendNotification);

    setUpAccessibility();
    setSize(600, 600);
}

// A run in progress is told to stop and waited for (by the worker's destructor): the item it is on is finished
// or rolled back, so no half item and no hidden copy stays behind.
MainComponent::~MainComponent()
{
    runFrames.stopTimer();
    stopRun();
}

void MainComponent::deleteSetAsideLater(install_run::SetAsideCopies copies)
{
    const auto deleteThem = [copies] { reportToStandardError(install_run::deleteSetAside(copies)); };
    try
    {
        setAsideDeletion = std::async(std::launch::async, deleteThem).share();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the window waits for the deletion, as it always did.
        deleteThem();
    }
}

void MainComponent::stopRun()
{
    installWorker.requestStop();
}

void MainComponent::stopRunAndWait()
{
    installWorker.stopAndWait();
}

void MainComponent::prepareForClicks()
{
    panel_eula::prepare(bk_eula);
}

void MainComponent::resized()
{
    const auto layout = MainLayout::forWidth(getWidth());
    unit = layout.unit;

    for (size_t i = 0; i < extraButtons.size(); ++i)
        extraButtons[i]->setBounds(layout.extras[i]);
    installButton->setBounds(layout.install);
    selectAllButton->setBounds(layout.selectAll);
    for (size_t j = 0; j < formatButtons.size(); ++j)
        formatButtons[j]->setBounds(layout.formats[j]);

    auto helpFont = juce::Font(juce::FontOptions(lookAndFeel.getFont(0)));
    helpFont.setHeight(3.0f * unit);
    helpLabel->setFont(helpFont);
    helpLabel->setBounds(layout.help);

    refitPanel(eulaPanel.get());
    refitPanel(supportPanel.get());
    refitPanel(settingsPanel.get());
    refitPanel(changelogPanel.get());
}

template <typename Panel> Panel& MainComponent::addPanel(std::unique_ptr<Panel>& holder, std::unique_ptr<Panel> panel)
{
    holder = std::move(panel);
    addAndMakeVisible(*holder);
    holder->unit = unit;
    keyboardNavigation->overlayOpened(*holder);
    return *holder;
}

void MainComponent::coverWithPanel(juce::Component& panel)
{
    // In this component's own coordinates: where the window places it (centred in a size it then squares)
    // is no part of the panel's place.
    panel.setBounds(getLocalBounds());
    panel.setAlwaysOnTop(true);
}

template <typename Panel> void MainComponent::refitPanel(Panel* panel)
{
    if (panel != nullptr)
    {
        panel->unit = unit;
        coverWithPanel(*panel);
    }
}

void MainComponent::buttonClicked(juce::Button* button)
{
    // Nothing starts beside a run: a panel or a changed folder would not be what the run writes.
    if (isRunning())
        return;

    const auto name = button->getName();

    if (name == "WEBSITE")
    {
        websiteUrl.launchInDefaultBrowser();
    }
    else if (name == "MANUAL")
    {
        manualUrl.launchInDefaultBrowser();
    }
    else if (const int format = format_names.indexOf(name); format >= 0 && format < numFormats)
    {
        if (formatIncluded[(size_t) format])
        {
            formatSelected[(size_t) format] = !formatSelected[(size_t) format];
            repaint();
        }
    }
    else if (name == "INSTALL")
    {
        runInstall();
    }
    else if (name == "SELECT_ALL")
    {
        formatSelected = formatIncluded;
        repaint();
    }
    else if (name == "EULA")
    {
        coverWithPanel(addPanel(eulaPanel, std::make_unique<panel_eula>(bk_eula)));
    }
    else if (name == "CHANGES")
    {
        // A byte that is not UTF-8 in the maker's file shows as U+FFFD instead of cutting its line short.
        const auto changelog =
            small_file::decodeUtf8Replacing(BinaryData::CHANGELOG_md, (size_t) BinaryData::CHANGELOG_mdSize);
        coverWithPanel(addPanel(changelogPanel, std::make_unique<panel_changelog>(changelog, productName)));
    }
    else if (name == "SUPPORT")
    {
        auto& panel = addPanel(supportPanel, std::make_unique<panel_support>());
        // Set before the panel can be clicked: the support mail names the product.
        panel.productName = productName;
        panel.productVersion = productVersion;
        coverWithPanel(panel);
    }
    else if (name == "SETTINGS")
    {
        // The panel reports each folder it writes, so the rows show the state found in the new folder.
        auto settingChangedCallback = [this](const juce::String& key, const juce::String& value)
        {
            settings_file::applyFolderSetting(formatFolders, key, value);
            repaint();
        };
        coverWithPanel(
            addPanel(settingsPanel, std::make_unique<panel_settings>(settings_file::settingsFileIn(settingsFolder),
                                                                     settingChangedCallback)));
    }
}

void MainComponent::runInstall()
{
    // Its buttons are hidden then; whatever else may press one starts nothing either.
    if (!canStartRuns())
        return;

    // Only what the product comes in, whatever the selection says.
    for (size_t i = 0; i < formatSelected.size(); ++i)
        formatSelected[i] = formatSelected[i] && formatIncluded[i];

    const auto home = formats::userHome();
    const auto record = install_record::read(recordKeeping.file, recordKeeping.productConstant);
    for (int j = 0; j < numFormats; ++j)
    {
        statesAtRunStart[(size_t) j] =
            installed_state::detect(j, formatFolders[(size_t) j], formatItems[(size_t) j], productVersion, record);
        shownFoldersAtRunStart[(size_t) j] = host_folders::shownPath(formatFolders[(size_t) j], home);
    }

    InstallWorker::Request request;
    request.mode = uninstallMode ? install_run::Mode::uninstall : install_run::Mode::install;
    request.selected = formatSelected;
    request.folders = formatFolders;
    request.items = formatItems;
    request.keeping = recordKeeping;
    request.archives = install_run::embeddedArchives();
    request.after = setAsideDeletion;

    // The screen shows the run at 25 frames a second, well inside a tenth of a second between frames even when
    // the machine is busy; the run's end comes back to this thread.
    timeLeft = {};
    runFrames.startTimer(40);
    runStartedForAccessibility();
    installWorker.start(std::move(request),
                        [screen = juce::Component::SafePointer<MainComponent>(this)]
                        {
                            juce::MessageManager::callAsync(
                                [screen]
                                {
                                    if (screen != nullptr)
                                        screen->finishInstall();
                                });
                        });
}

void MainComponent::runFrame()
{
    const auto& progress = installWorker.progress();
    timeLeft.update(std::chrono::duration<double>(installWorker.elapsed()).count(), progress.format.load(),
                    progress.bytesWritten.load(), progress.bytesTotal.load());
    if (!showsRunProgress())
        return;
    helpLabel->setText(runHelpText(), juce::dontSendNotification);
    if (!controlsDimmed)
    {
        // The controls outside the rows' area are dimmed once; every other frame repaints the progress alone.
        controlsDimmed = true;
        repaint();
        return;
    }
    repaint(rowsArea().expanded(unit).getSmallestIntegerContainer());
}

bool MainComponent::showsRunProgress() const
{
    // A run that is over within half a second (the default product's is) changes nothing on the screen until
    // its result shows.
    constexpr std::chrono::milliseconds progressShownAfter{ 500 };
    return isRunning() && installWorker.elapsed() >= progressShownAfter;
}

juce::String MainComponent::runHelpText() const
{
    const auto& progress = installWorker.progress();
    const int format = progress.format;
    if (format < 0 || format >= numFormats)
        return "Preparing the run";
    const auto& folder = shownFoldersAtRunStart[(size_t) format];
    if (progress.waitingForFolder)
        return "Another installer is writing in " + folder + ": this run goes on once it is done";
    if (installWorker.mode() == install_run::Mode::uninstall)
        return "Removing " + format_names[format] + " from " + folder;
    return "Installing " + format_names[format] + " into " + folder;
}

void MainComponent::finishInstall()
{
    runFrames.stopTimer();
    controlsDimmed = false;
    helpLabel->setText({}, juce::dontSendNotification);
    lastRunOutcome = installWorker.takeOutcome();
    reportToStandardError(lastRunOutcome.reportLines());

    if (lastRunOutcome.mode == install_run::Mode::install)
    {
        std::array<bool, numFormats> installed{};
        for (size_t i = 0; i < installed.size(); ++i)
            installed[i] = formatSelected[i] && !lastRunOutcome.failed[i];
        // The environment is read here, on the message thread, as everywhere else.
        hostFolderLines = host_folders::afterRunLines(installed, formatFolders, formats::userHome(),
                                                      host_folders::currentEnvironment());
        elidedHostLines.resize((size_t) hostFolderLines.size());
    }
    formatSelected.fill(false);

    installDone = true;
    for (auto& button : formatButtons)
        button->setVisible(false);
    selectAllButton->setVisible(false);
    installButton->setVisible(false);
    runFinishedForAccessibility();
    repaint();
}

void MainComponent::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    // Shift, Ctrl, Alt and command; the mouse-button flags above them fall away.
    const std::bitset<4> current((unsigned long long) mods.getRawFlags());
    const auto changed = current ^ lastModifierFlags;

    for (size_t i = 0; i < current.size(); ++i)
        if (changed[i])
            modifierChanged((int) i, current[i]);

    lastModifierFlags = current;
}

void MainComponent::modifierChanged(int index, bool isDown)
{
    if (index == 0)
        uninstallMode = isDown;
    repaint();
}
