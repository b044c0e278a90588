#pragma once

// What the C++ window tests share: an Xvfb of their own, temporary folders, xdotool, the framework's message loop
// pumped between steps, and where the main screen's controls are. Include it first, before the X11 headers,
// whose macros would break the test framework's.
#include <gtest/gtest.h>

// The X11 headers are wanted here to leave an event in Xlib's queue, as painting can.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/Application.h"
#include "installer/FormatTables.h"
#include "main_screen/MainLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace juce::detail
{
// Defined by the framework's Linux message loop; modal loops are off in this build, so the test pumps with it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace window_test
{
// An Xvfb server on a display number of its own choosing, for the whole test program.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            const auto fd = std::to_string(fds[1]);
            // Xvfb's output is not the test's. dup2, unlike freopen, is safe between fork and exec.
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0)
            {
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            // -noreset: see the window tests' harness.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", (char*) nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            name = ":" + number;
    }

    ~VirtualDisplay()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string name;

private:
    pid_t pid = -1;
};

// A fresh folder under the temporary folder, removed with everything in it when the object goes.
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder(const char* prefix)
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile(prefix, "", false))
    {
        folder.createDirectory();
    }
    ~ScopedTemporaryFolder()
    {
        folder.deleteRecursively();
    }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

    const juce::File folder;
};

inline void run(const juce::String& command)
{
    [[maybe_unused]] const int status = std::system(command.toRawUTF8());
}

inline void xdotool(const juce::String& arguments)
{
    run("xdotool " + arguments);
}

// Pumps the message loop until `done` holds or the time is up; says whether it held.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(5);
    }
    return true;
}

inline void pumpFor(int milliseconds)
{
    pumpUntil([] { return false; }, milliseconds);
}

// The middle of the control named `name` in the main screen's layout at `width`, or of "nothing", a spot
// between the rows and the extras where no control is.
inline juce::Point<int> spotIn(const juce::String& name, int width)
{
    const auto layout = MainLayout::forWidth(width);
    if (name == "INSTALL")
        return layout.install.getCentre();
    if (name == "SELECT_ALL")
        return layout.selectAll.getCentre();
    if (const auto extra = extra_names.indexOf(name); extra >= 0)
        return layout.extras[(size_t) extra].getCentre();
    if (const auto format = format_names.indexOf(name); format >= 0 && format < numFormats)
        return layout.formats[(size_t) format].getCentre();
    if (name != "nothing")
        ADD_FAILURE() << "no control " << name;
    return juce::Point<float>(50.0f * layout.unit, 60.0f * layout.unit).roundToInt();
}

// The test program's main(): its own Xvfb, stand-ins for the desktop's helpers in a folder named after
// `standInPrefix`, the framework set up as the installer has it, then every test.
inline int runAllTests(int argc, char** argv, const char* standInPrefix)
{
    ::testing::InitGoogleTest(&argc, argv);

    VirtualDisplay display;
    if (display.name.empty())
    {
        std::fputs("could not start Xvfb\n", stderr);
        return 1;
    }
    setenv("DISPLAY", display.name.c_str(), 1);

    // Stand-ins for the desktop's helpers, first in PATH: a click on MANUAL must not start a browser.
    const ScopedTemporaryFolder standInFolder(standInPrefix);
    const auto& standIns = standInFolder.folder;
    for (const char* name : { "xdg-open", "zenity" })
    {
        const auto script = standIns.getChildFile(name);
        script.replaceWithText("#!/bin/sh\nexit 0\n", false, false, "\n");
        script.setExecutePermission(true);
    }
    const juce::String path = standIns.getFullPathName() + ":" + juce::String(std::getenv("PATH"));
    setenv("PATH", path.toRawUTF8(), 1);

    // Counted as the standalone app it stands in for, the framework sets up X11 as the installer has it,
    // with its own X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new bk_installerApplication(); };

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    return result;
}
} // namespace window_test
