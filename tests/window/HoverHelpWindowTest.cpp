// The hover help line of the real main window, read from its label while the real X pointer and keyboard
// (xdotool) move over the controls. The test runs its own Xvfb, a temporary HOME and stand-in desktop
// scripts, and pumps the framework's message loop between steps.
// Before the X11 headers, whose macros would break it.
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

namespace
{
// The version in the top-level project(): the line starts with the one the build was given.
const juce::String versionText = BK_PROJECT_VERSION;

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

void run(const juce::String& command)
{
    [[maybe_unused]] const int status = std::system(command.toRawUTF8());
}

void xdotool(const juce::String& arguments)
{
    run("xdotool " + arguments);
}

// Pumps the message loop until `done` holds or the time is up; says whether it held.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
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

void pumpFor(int milliseconds)
{
    pumpUntil([] { return false; }, milliseconds);
}

// The middle of the control named `name` in the main screen's layout at `width`, or of "nothing", a spot
// between the rows and the extras where no control is.
juce::Point<int> spotIn(const juce::String& name, int width)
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

class HoverHelpWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isDirectory());
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        xdotool("mousemove 1 1"); // away from where the window will be
        window = std::make_unique<bk_installerApplication::MainWindow>("bk_installer");
        content = window->getContentComponent();
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(pumpUntil([this] { return window->isShowing() && window->getPeer() != nullptr; }));
        pumpFor(400); // mapped and first painted

        for (auto* child : content->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
            {
                ASSERT_EQ(helpLine, nullptr) << "more than one label on the main screen";
                helpLine = label;
            }
        ASSERT_NE(helpLine, nullptr);
    }

    void TearDown() override
    {
        xdotool("keyup shift");
        xdotool("mouseup 1");
        window = nullptr;
        pumpFor(50);
    }

    juce::Button& button(const juce::String& name) const
    {
        for (auto* child : content->getChildren())
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getName() == name)
                return *b;
        ADD_FAILURE() << "no button named " << name;
        std::abort();
    }

    // Moves the real pointer to the middle of a spot; the window learns of it from the message loop.
    void warpPointerTo(const juce::String& spotName) const
    {
        const auto point = content->localPointToGlobal(spotIn(spotName, content->getWidth()));
        xdotool("mousemove " + juce::String(point.x) + " " + juce::String(point.y));
    }

    void moveTo(const juce::String& spotName)
    {
        warpPointerTo(spotName);
        if (spotName != "nothing")
        {
            EXPECT_TRUE(pumpUntil([&] { return button(spotName).isMouseOver(false); }))
                << "the pointer never reached " << spotName;
        }
        pumpFor(60);
    }

    // The line's text once the pointer rests on `spotName`, or what it shows when the expected text never comes.
    juce::String helpTextOn(const juce::String& spotName, const juce::String& expected)
    {
        moveTo(spotName);
        pumpUntil([&] { return helpLine->getText() == expected; }, 2000);
        return helpLine->getText();
    }

    // First, so that it goes last, after the window.
    const ScopedTemporaryFolder homeFolder{ "bk-hover-home" };
    const juce::File& home = homeFolder.folder;
    std::unique_ptr<bk_installerApplication::MainWindow> window;
    juce::Component* content = nullptr;
    juce::Label* helpLine = nullptr;
};

TEST_F(HoverHelpWindow, SelectAllFirstKeepsTheVersionAndLeavingItClearsTheLine)
{
    EXPECT_EQ(helpLine->getText(), versionText);
    moveTo("SELECT_ALL");
    EXPECT_EQ(button("SELECT_ALL").getState(), juce::Button::buttonOver);
    EXPECT_EQ(helpLine->getText(), versionText);

    moveTo("nothing");
    EXPECT_TRUE(pumpUntil([this] { return button("SELECT_ALL").getState() == juce::Button::buttonNormal; }));
    EXPECT_EQ(helpLine->getText(), "");
}

TEST_F(HoverHelpWindow, EveryControlExplainsItselfAndEmptySpaceClearsTheLine)
{
    // Straight from one control to the next, as a user sweeps across the screen.
    const std::pair<const char*, const char*> cases[] = {
        { "EULA", "Click to read End-User License Agreement" },
        { "MANUAL", "Click to open product manual in your web browser" },
        { "WEBSITE", "Click to open product page on the Brannock website" },
        { "SUPPORT", "Email and Discord support" },
        { "SETTINGS", "Click to set the install folder for each format" },
        { "CHANGES", "Click to view release notes" },
        { "INSTALL", "Click to install selected. Shift-click to uninstall selected" },
        { "VST3", "Select to install VST3" },
        { "VST2", "Select to install VST2" },
        { "CLAP", "Select to install CLAP" },
        { "LV2", "Select to install LV2" },
    };
    for (const auto& [spot, text] : cases)
        EXPECT_EQ(helpTextOn(spot, text), text) << spot;

    // "SELECT ALL" has no text of its own: the last one stays.
    moveTo("SELECT_ALL");
    EXPECT_EQ(helpLine->getText(), "");
    EXPECT_EQ(helpTextOn("WEBSITE", "Click to open product page on the Brannock website"),
              "Click to open product page on the Brannock website");
    moveTo("nothing");
    EXPECT_TRUE(pumpUntil([this] { return helpLine->getText().isEmpty(); }));
}

TEST_F(HoverHelpWindow, FormatTextsFollowTheItemOnDiskAtEachHover)
{
    struct Case
    {
        const char* format;
        const char* item;
        bool asFolder;
    };
    const Case cases[] = { { "VST3", ".vst3/Splintwood3.vst3", true },
                           { "VST2", ".vst/Splintwood3.so", false },
                           { "CLAP", ".clap/Splintwood3.clap", false },
                           { "LV2", ".lv2/Splintwood3.lv2", true } };
    for (const auto& c : cases)
    {
        const juce::String format(c.format);
        EXPECT_EQ(helpTextOn(format, "Select to install " + format), "Select to install " + format);
        moveTo("nothing");

        const auto item = home.getChildFile(c.item);
        ASSERT_TRUE(c.asFolder ? item.createDirectory().wasOk() : item.create().wasOk());
        // Presence alone decides: even an up-to-date VST3 is offered an update.
        if (format == "VST3")
        {
            const auto manifest = item.getChildFile("Contents/Resources/moduleinfo.json");
            ASSERT_TRUE(manifest.create().wasOk() && manifest.replaceWithText(R"({ "Version": "3.3.0" })"));
        }
        const auto update = "Select to update " + format + " to 3.3.0";
        EXPECT_EQ(helpTextOn(format, update), update);
        moveTo("nothing");
    }
}

TEST_F(HoverHelpWindow, ShiftDoesNotChangeTheInstallText)
{
    const juce::String text = "Click to install selected. Shift-click to uninstall selected";
    ASSERT_EQ(helpTextOn("INSTALL", text), text);

    xdotool("keydown shift");
    pumpFor(300);
    EXPECT_EQ(helpLine->getText(), text);

    // Entering it again with Shift held gives the same text.
    moveTo("EULA");
    EXPECT_EQ(helpTextOn("INSTALL", text), text);
    xdotool("keyup shift");
    pumpFor(200);
    EXPECT_EQ(helpLine->getText(), text);
}

TEST_F(HoverHelpWindow, PressAndHoldKeepsTheText)
{
    const juce::String text = "Click to open product manual in your web browser";
    ASSERT_EQ(helpTextOn("MANUAL", text), text);

    xdotool("mousedown 1");
    EXPECT_TRUE(pumpUntil([this] { return button("MANUAL").getState() == juce::Button::buttonDown; }));
    EXPECT_EQ(helpLine->getText(), text);

    xdotool("mouseup 1");
    EXPECT_TRUE(pumpUntil([this] { return button("MANUAL").getState() == juce::Button::buttonOver; }));
    EXPECT_EQ(helpLine->getText(), text);
}

TEST_F(HoverHelpWindow, TheRunHidesTheInstallButtonAndClearsTheLine)
{
    const juce::String text = "Click to install selected. Shift-click to uninstall selected";
    ASSERT_EQ(helpTextOn("INSTALL", text), text);

    xdotool("click 1"); // nothing selected: the run changes nothing on disk
    EXPECT_TRUE(pumpUntil([this] { return !button("INSTALL").isVisible(); }));
    EXPECT_TRUE(pumpUntil([this] { return helpLine->getText().isEmpty(); }, 2000))
        << "still shows: " << helpLine->getText();
}

TEST_F(HoverHelpWindow, AMoveThatXlibHasAlreadyReadIsHandledWithoutAnotherEvent)
{
    moveTo("nothing");
    warpPointerTo("WEBSITE");
    juce::Thread::sleep(100); // the server has sent the move

    // Waiting for a reply reads the move into Xlib's queue and leaves nothing on the connection, as a
    // round trip while painting does.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync(display, False);
        ASSERT_GT(juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready), 0);
    }

    const juce::String text = "Click to open product page on the Brannock website";
    EXPECT_TRUE(pumpUntil([&] { return helpLine->getText() == text; }, 2000)) << "still shows: " << helpLine->getText();
}
} // namespace

int main(int argc, char** argv)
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
    const ScopedTemporaryFolder standInFolder("bk-hover-bin");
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
