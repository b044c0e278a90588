/*
 * Shows one row per plug-in format and lets the user send that format to another folder. The
 * constructor fills formatEntries, pathEditors, browseButtons and hostLines side by side, so one
 * row number indexes all four. resized places the boxes and buttons, and paint hangs the names,
 * tiles and host lines on those bounds. A browse click travels from buttonClicked through
 * chooseFolder to a chooser that answers later; folderChosen then updates the box and its host
 * line, writes the settings file and calls the callback.
 */
#include "panels/panel_settings.h"

#include "installer/FormatTables.h"
#include "installer/HostFolders.h"
#include "installer/SettingsFile.h"
#include "panels/PanelAccessibility.h"
#include "panels/PanelChrome.h"
#include "theme/AccessibleElements.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

namespace
{
// The row number follows this prefix in a browse button's name: "BROWSE2" belongs to row 2, and
// buttonClicked reads the number back from there.
const juce::String browsePrefix = "BROWSE";

// Each row: the path box, the line under it that says which hosts will not look there, then a gap.
constexpr float rowTop = 16.0f, boxHeight = 5.0f, hostLineHeight = 2.5f, rowGap = 1.0f;
} // namespace

panel_settings::panel_settings(const juce::File& settingsFileToUse, SettingChangedCallback callback)
    : settingsFile(settingsFileToUse), settingChangedCallback(std::move(callback))
{
    unit = 9.0f;

    // Entries go in by format index, so a row number is also a format number. updateHostLine
    // relies on this when it picks a default folder by row.
    for (int format = 0; format < numFormats; ++format)
        formatEntries.add({ format_names[format], formats::settingsKeys[(size_t) format] });

    // The boxes show the file as it is now, not the folders the main screen started with.
    const auto settings = settings_file::parse(settingsFile);

    closeButton = controls::makeInvisibleButton(*this, "X", *this);

    for (int row = 0; row < formatEntries.size(); ++row)
    {
        auto editor = std::make_unique<accessible_elements::ReadOnlyTextBox>();
        editor->setReadOnly(true);
        editor->setCaretVisible(false);
        editor->setColour(juce::TextEditor::backgroundColourId, colorDark2);
        editor->setColour(juce::TextEditor::outlineColourId, colorLight2.withAlpha(0.3f));
        editor->setColour(juce::TextEditor::textColourId, colorLight2);
        // If the settings could not be parsed, each box starts empty and its host line is worked
        // out from the default folder. The false keeps the box from sending a change message.
        editor->setText(
            settings != nullptr ? settings->getStringAttribute(formatEntries[row].settingsKey) : juce::String(), false);
        editor->applyColourToAllText(colorLight2, true);
        editor->setTitle(formatEntries[row].displayName + " folder");
        addAndMakeVisible(*editor);
        pathEditors.push_back(std::move(editor));

        // The name is for buttonClicked and must keep its row number; the title and description
        // are what a screen reader gets, so those can be reworded freely.
        auto browse = controls::makeInvisibleButton(*this, browsePrefix + juce::String(row), *this);
        browse->setTitle("BROWSE");
        browse->setDescription("Choose the " + formatEntries[row].displayName + " folder");
        browse->ring.cornerSize = 0.5f;
        browseButtons.push_back(std::move(browse));
        // updateHostLine reads this row's box and writes this row's line, so both must be in their
        // vectors before it is called.
        hostLines.emplace_back();
        updateHostLine(row);
    }
    panel_accessibility::setUp(*this);
}

panel_settings::~panel_settings() = default;

void panel_settings::resized()
{
    const float u = unit;
    closeButton->setBounds(panel_chrome::closeButtonBounds(u));

    const float rowHeight = boxHeight * u;
    float y = rowTop * u;
    for (size_t row = 0; row < pathEditors.size(); ++row)
    {
        auto& editor = *pathEditors[row];
        // Applying a font lays the text out again, so it is done only when the unit has really
        // changed the font.
        if (const auto font = panel_chrome::textBoxFont(editor.getLookAndFeel(), u); font != editor.getFont())
            editor.applyFontToAllText(font, true);
        editor.setBounds(juce::Rectangle<float>(22.0f * u, y, 56.0f * u, rowHeight).toNearestInt());
        browseButtons[row]->setBounds(juce::Rectangle<float>(80.0f * u, y, 16.0f * u, rowHeight).toNearestInt());
        // Rows step by 8.5 units. At u = 9 they start at 144, 220.5 and 297; y stays a float and
        // each box is rounded on its own, so rounding errors do not add up down the panel.
        y = (boxHeight + hostLineHeight + rowGap) * u + y;
    }
}

void panel_settings::paint(juce::Graphics& g)
{
    const float u = unit;
    g.fillAll(colorDark1);
    panel_chrome::drawTitle(g, "SETTINGS", u);
    panel_chrome::drawCloseControl(g, *closeButton, u);

    for (size_t row = 0; row < pathEditors.size(); ++row)
    {
        // Everything painted for a row takes its height and position from the box, so a change to
        // the row layout in resized moves the name and host line too.
        const auto box = pathEditors[row]->getBounds().toFloat();
        g.setColour(colorLight2);
        g.setFont(2.5f * u);
        g.drawText(formatEntries[(int) row].displayName,
                   juce::Rectangle<float>(4.0f * u, box.getY(), 16.0f * u, box.getHeight()),
                   juce::Justification::centredLeft, true);

        controls::fillCaptionedTile(g, *browseButtons[row], 0.5f * u, "BROWSE");

        // In the note's ink, a little smaller than the row's name.
        g.setColour(colorLight2.withAlpha(0.7f));
        g.setFont(2.25f * u);
        g.drawText(hostLines[row], juce::Rectangle<float>(22.0f * u, box.getBottom(), 74.0f * u, hostLineHeight * u),
                   juce::Justification::centredLeft, true);
    }

    // The note starts at 50 units, which is where a fourth row ends (16 + 4 * 8.5). A fifth row
    // would run into it.
    g.setColour(colorLight2.withAlpha(0.7f));
    g.setFont(2.5f * u);
    g.drawFittedText("Destinations used by all " + juce::String::fromUTF8(product::makerName) +
                         " installers. Please note that each format defaults to the 'correct' destination as "
                         "determined by the entity in charge of that format. We recommend leaving these paths "
                         "as-is. Otherwise, your mileage can and will vary.",
                     { juce::roundToInt(4.0f * u), juce::roundToInt(50.0f * u), juce::roundToInt(92.0f * u),
                       juce::roundToInt(20.0f * u) },
                     juce::Justification::topLeft, 3);
}

void panel_settings::buttonClicked(juce::Button* button)
{
    const auto name = button->getName();

    if (name == "X")
        panel_chrome::close(*this);
    else if (name.startsWith(browsePrefix))
        chooseFolder(name.substring(browsePrefix.length()).getIntValue());
}

void panel_settings::chooseFolder(int row)
{
    // The row was parsed from a button's name, so it is checked before it indexes the vectors.
    if (row < 0 || row >= formatEntries.size())
        return;

    const juce::File current(pathEditors[(size_t) row]->getText());
    const auto title = "Choose the " + formatEntries[row].displayName + " install folder";
    // A chooser belongs to this panel and goes before it, so `this` outlives every answer.
    const auto answer = [this, row](const juce::File& chosen) { folderChosen(row, chosen); };

    // Any earlier chooser is dropped before a new one is made, so the panel holds one at most,
    // whichever kind it was.
    fileChooser.reset();
    zenityChooser.reset();
    if (ZenityFolderChooser::isUsable())
    {
        zenityChooser =
            std::make_unique<ZenityFolderChooser>(title, current.isDirectory() ? current : juce::File(), answer);
        // A successful launch returns at once and the folder comes later through the answer. If
        // the launch fails, control falls through to the framework's chooser below.
        if (zenityChooser->launch())
            return;
        zenityChooser.reset();
    }

    fileChooser = std::make_unique<juce::FileChooser>(title, current.isDirectory() ? current : juce::File(),
                                                      juce::String(), true, false, nullptr);
    // This returns before the user has picked, so the chooser has to stay in its member until the
    // answer. Cancelling gives an empty file, which folderChosen ignores.
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [answer](const juce::FileChooser& chooser) { answer(chooser.getResult()); });
}

void panel_settings::folderChosen(int row, const juce::File& chosen)
{
    if (chosen == juce::File() || row < 0 || row >= formatEntries.size())
        return;

    const auto key = formatEntries[row].settingsKey;
    const auto path = chosen.getFullPathName();

    // The box gets the path first because updateHostLine reads the folder from the box, not from
    // an argument or the settings file.
    pathEditors[(size_t) row]->setText(path, false);
    updateHostLine(row);
    // The host line is painted by the panel itself and is no child component, so it changes on
    // screen only when the panel is repainted.
    repaint();
    writeSetting(key, path);
    // The callback may be empty. It runs last, after the box, the host line and the settings file
    // have been dealt with.
    if (settingChangedCallback)
        settingChangedCallback(key, path);
}

void panel_settings::writeSetting(const juce::String& key, const juce::String& value)
{
    settings_file::writeSetting(settingsFile, key, value);
}

// Any row outside 0 to size - 1, such as -1, gives an empty string, the same as a box that holds
// no path.
juce::String panel_settings::getPathText(int row) const
{
    return juce::isPositiveAndBelow(row, (int) pathEditors.size()) ? pathEditors[(size_t) row]->getText()
                                                                   : juce::String();
}

juce::String panel_settings::getHostLine(int row) const
{
    return juce::isPositiveAndBelow(row, (int) hostLines.size()) ? hostLines[(size_t) row] : juce::String();
}

// Does no range check and no repaint: the caller passes a row whose box and line exist, and
// repaints if the panel is already showing.
void panel_settings::updateHostLine(int row)
{
    // The folder an install uses: the box's, or the format's default where the box holds none.
    const auto home = formats::userHome();
    const auto folder = settings_file::folderFromSetting(pathEditors[(size_t) row]->getText(),
                                                         formats::defaultFolders(home)[(size_t) row]);
    hostLines[(size_t) row] = host_folders::folderLine(row, folder, home, host_folders::currentEnvironment());
}
