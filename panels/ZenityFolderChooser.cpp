#include "panels/ZenityFolderChooser.h"

#include "installer/FormatTables.h"
#include "installer/SmallFile.h"

#include <cstring>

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

// zenity's whole answer, as the bytes it wrote.
juce::MemoryBlock readAnswer(juce::ChildProcess& process)
{
    juce::MemoryBlock answer;
    char buffer[4096];
    while (const int got = process.readProcessOutput(buffer, (int) sizeof(buffer)))
    {
        if (got < 0)
            break;
        answer.append(buffer, (size_t) got);
    }
    return answer;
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
    else if (const auto home = formats::userHome(); home != juce::File())
        // No usable folder: the chooser opens in the home folder (the one the installer's own folders are
        // under), with nothing selected.
        args.add("--filename=" + (home == juce::File("/") ? juce::String("/") : home.getFullPathName() + "/"));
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

    const auto chosen = process.getExitCode() == 0 ? folderFromAnswer(readAnswer(process)) : juce::File();
    // The callback may delete this chooser: nothing of it is used after the call.
    auto callback = std::move(onAnswer);
    if (callback)
        callback(chosen);
}

juce::File ZenityFolderChooser::folderFromAnswer(const juce::MemoryBlock& answer)
{
    // zenity ends the path with one line feed; anything else, spaces included, belongs to the folder's name.
    auto size = answer.getSize();
    const auto* bytes = static_cast<const char*>(answer.getData());
    if (size > 0 && bytes[size - 1] == '\n')
        --size;
    // The framework keeps paths as Unicode text: a name that is not UTF-8 would come back as another path,
    // so such a choice is no choice.
    if (size == 0 || !small_file::isValidUtf8(bytes, size) || std::memchr(bytes, 0, size) != nullptr)
        return {};
    return formats::absoluteFolder(juce::String::fromUTF8(bytes, (int) size));
}
