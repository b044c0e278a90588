#pragma once

#include "panels/ZenityFolderChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The overlay that shows each format's destination folder and lets the user pick another one. A
// picked folder is shown, written to the shared settings file and reported to the main screen.
class panel_settings : public juce::Component, public juce::Button::Listener
{
public:
    struct FormatEntry
    {
        juce::String displayName;
        juce::String settingsKey;
    };

    using SettingChangedCallback = std::function<void(const juce::String& key, const juce::String& path)>;

    panel_settings(const juce::File& settingsFile, SettingChangedCallback settingChangedCallback);
    ~panel_settings() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    // The keyboard's focus ring, and the panel as a dialog for a screen reader (PanelAccessibility.cpp).
    void paintOverChildren(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Rewrites the attribute `key` of the settings file, if that file can be read as XML.
    void writeSetting(const juce::String& key, const juce::String& value);

    // What the folder chooser's answer does for row `row`; an empty file means it was cancelled.
    void folderChosen(int row, const juce::File& chosen);

    // The text of row `row`'s path box.
    juce::String getPathText(int row) const;

    // The line under row `row`'s path box: which plug-in hosts will not look in that folder.
    juce::String getHostLine(int row) const;

    float unit = 9.0f;

private:
    void chooseFolder(int row);
    void updateHostLine(int row);

    juce::File settingsFile;
    SettingChangedCallback settingChangedCallback;
    juce::Array<FormatEntry> formatEntries;
    std::vector<std::unique_ptr<juce::TextEditor>> pathEditors;
    std::vector<std::unique_ptr<juce::TextButton>> browseButtons;
    std::vector<juce::String> hostLines;
    // Declared after the rows so that a chooser still open goes first and never answers a dead panel.
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<ZenityFolderChooser> zenityChooser;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(panel_settings)
};
