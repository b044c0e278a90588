#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The desktop's folder chooser through zenity, started so that it opens where desktop choosers do: at a
// folder's parent with that folder selected. The framework's own chooser starts zenity inside the
// folder, so the user first has to climb out of the very folder they are asked about. With no folder to
// start from it opens in the installer's own home folder (formats::userHome).
//
// The answer arrives on the message thread: the chosen folder, or an empty File when the chooser was
// cancelled or failed. Destroying the chooser ends a zenity still open, and then nothing is answered.
class ZenityFolderChooser : private juce::Timer
{
public:
    using Callback = std::function<void(const juce::File& chosen)>;

    ZenityFolderChooser(const juce::String& title, const juce::File& startFolder, Callback onAnswer);
    ~ZenityFolderChooser() override;

    // Whether this chooser should be used: zenity is on the PATH and the desktop is no KDE session whose
    // kdialog the framework's chooser prefers.
    static bool isUsable();

    // The command line: zenity's directory mode, and for an existing folder its full path without a
    // trailing separator, which makes zenity open the parent with the folder selected.
    static juce::StringArray commandFor(const juce::String& title, const juce::File& startFolder);

    // The folder zenity answered with (its output, a path and a line feed), or an empty File when that is
    // not an absolute path of valid UTF-8.
    static juce::File folderFromAnswer(const juce::MemoryBlock& answer);

    bool launch();

private:
    void timerCallback() override;

    juce::StringArray command;
    Callback onAnswer;
    juce::ChildProcess process;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZenityFolderChooser)
};
