#include "panels/ZenityFolderChooser.h"

namespace
{
bool isOnPath(const juce::String& program)
{
    juce::StringArray folders;
    folders.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", {});
    for (const auto& folder : folders)
        if (juce::File::isAbsolutePath(folder) && juce::File(folder).getChildFile(program).existsAsFile() &&
            juce::File(folder).getChildFile(program).hasReadAccess())
            return true;
    return false;
}

// How often a running chooser is looked at: a person does not notice a tenth of a second.
constexpr int pollIntervalMs = 100;
} // namespace

ZenityFolderChooser::ZenityFolderChooser(const juce::String& title, const juce::File& startFolder, Callback callback)
    : command(commandFor(title, startFolder)), onAnswer(std::move(callback))
{
}

ZenityFolderChooser::~ZenityFolderChooser()
{
    stopTimer();
    if (process.isRunning())
        process.kill();
}

bool ZenityFolderChooser::isUsable()
{
    const bool kdeSession = juce::SystemStats::getEnvironmentVariable("KDE_FULL_SESSION", {}).equalsIgnoreCase("true");
    return isOnPath("zenity") && !(kdeSession && isOnPath("kdialog"));
}

juce::StringArray ZenityFolderChooser::commandFor(const juce::String& title, const juce::File& startFolder)
{
    juce::StringArray args{ "zenity", "--file-selection", "--title=" + title, "--directory" };
    if (startFolder.isDirectory() && startFolder != juce::File("/"))
        args.add("--filename=" + startFolder.getFullPathName());
    else
        // No usable folder: the chooser opens in the home folder, with nothing selected.
        args.add("--filename=" + juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName() + "/");
    return args;
}

bool ZenityFolderChooser::launch()
{
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return false;
    startTimer(pollIntervalMs);
    return true;
}

void ZenityFolderChooser::timerCallback()
{
    if (process.isRunning())
        return;
    stopTimer();

    const auto answer = process.readAllProcessOutput().trim();
    const bool chosen = process.getExitCode() == 0 && juce::File::isAbsolutePath(answer);
    // The callback may delete this chooser: nothing of it is used after the call.
    auto callback = std::move(onAnswer);
    if (callback)
        callback(chosen ? juce::File(answer) : juce::File());
}
