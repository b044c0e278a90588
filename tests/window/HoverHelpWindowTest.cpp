// The hover help line of the real main window, read from its label while the real X pointer and keyboard
// (xdotool) move over the controls. The test runs its own Xvfb, a temporary HOME and stand-in desktop
// scripts, and pumps the framework's message loop between steps.
#include "WindowTestSupport.h"

namespace
{
using namespace window_test;

// The version in the top-level project(): the line starts with the one the build was given.
const juce::String versionText = BK_PROJECT_VERSION;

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
    return window_test::runAllTests(argc, argv, "bk-hover-bin");
}
