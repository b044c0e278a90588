// Each of the program's workarounds of the framework, checked against the framework itself on a display of its
// own: a plain window of the framework's, with none of the program's own code, still shows the fault the
// workaround is there for, and the workaround still mends it through the framework's X11 classes. A framework
// that no longer needs one, or has changed what it reaches into, fails here.
#include "WindowTestSupport.h"

#include "framework_workarounds/FirstFrame.h"
#include "framework_workarounds/LostWindowWatch.h"
#include "framework_workarounds/QueuedXEventWake.h"
#include "framework_workarounds/ResizableFrame.h"
#include "framework_workarounds/SquareWindowHints.h"

#include <atomic>

namespace
{
using namespace window_test;

// Counts what reaches it: its paints and the pointer's events.
class Probe : public juce::Component
{
public:
    Probe()
    {
        setSize(400, 400);
    }
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(juce::Colours::darkgrey);
    }
    void mouseEnter(const juce::MouseEvent&) override
    {
        ++pointerEvents;
    }
    void mouseMove(const juce::MouseEvent&) override
    {
        ++pointerEvents;
    }

    int paints = 0;
    int pointerEvents = 0;
};

// The framework's own resizable, square-constrained window with its native frame, as the installer's is made.
class PlainWindow : public juce::DocumentWindow
{
public:
    PlainWindow() : DocumentWindow("plain", juce::Colours::black, DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar(true);
        setContentNonOwned(&probe, true);
        setResizable(true, true);
        getConstrainer()->setFixedAspectRatio(1.0);
        setTopLeftPosition(100, 100);
    }
    void closeButtonPressed() override {}

    ::Window nativeWindow() const
    {
        return (::Window) reinterpret_cast<juce::pointer_sized_uint>(getPeer()->getNativeHandle());
    }

    Probe probe;
};

::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

class FrameworkWorkarounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xdotool("mousemove 1 1"); // away from where the window will be
        window = std::make_unique<PlainWindow>();
    }

    void TearDown() override
    {
        window = nullptr;
        pumpFor(50);
    }

    // Shows the window and waits until the server has mapped and exposed it (its first paint).
    void showAndWaitForFirstPaint()
    {
        window->addToDesktop();
        window->setVisible(true);
        ASSERT_NE(window->getPeer(), nullptr);
        ASSERT_TRUE(pumpUntil([this] { return window->probe.paints > 0; })) << "the window was never painted";
    }

    // Moves the pointer onto the window and leaves the motion in Xlib's queue with nothing on the connection,
    // as a request that waits for its reply while painting does.
    void strandAPointerMove() const
    {
        const auto centre = window->probe.localPointToGlobal(juce::Point<int>(200, 200));
        xdotool("mousemove " + juce::String(centre.x) + " " + juce::String(centre.y));
        // The message loop is not run meanwhile: it would handle the move as soon as it reached the connection.
        bool queued = false;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 2000;
             !queued && juce::Time::getMillisecondCounter() < deadline;)
        {
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xSync(display(), False);
                queued = juce::X11Symbols::getInstance()->xEventsQueued(display(), QueuedAlready) > 0;
            }
            if (!queued)
                juce::Thread::sleep(10);
        }
        ASSERT_TRUE(queued) << "the pointer's move never reached Xlib's queue";
    }

    // The window's WM_NORMAL_HINTS as Xlib wrote them (flags, then the fields in order), empty when unset.
    std::vector<long> normalHints() const
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::XWindowSystemUtilities::GetXProperty hints(display(), window->nativeWindow(), XA_WM_NORMAL_HINTS, 0, 18,
                                                         false, XA_WM_SIZE_HINTS);
        if (!hints.success || hints.actualFormat != 32 || hints.data == nullptr)
            return {};
        const auto* values = reinterpret_cast<const long*>(hints.data);
        return { values, values + hints.numItems };
    }

    std::unique_ptr<PlainWindow> window;
};

TEST_F(FrameworkWorkarounds, AShownWindowIsFirstPaintedByTheLoopUnlessPaintedAtOnce)
{
    window->addToDesktop();
    window->setVisible(true);
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(window->probe.paints, 0) << "the framework paints a shown window at once: paintAndSendNow is not needed";

    paintAndSendNow(*peer);
    EXPECT_GT(window->probe.paints, 0);
}

TEST_F(FrameworkWorkarounds, AnEventXlibHasReadWaitsUntilTheWakeSendsItsMessage)
{
    showAndWaitForFirstPaint();
    strandAPointerMove();
    EXPECT_FALSE(pumpUntil([this] { return window->probe.pointerEvents > 0; }, 500))
        << "the framework handles the events Xlib has queued by itself: QueuedXEventWake is not needed";

    QueuedXEventWake wake(*window);
    EXPECT_TRUE(pumpUntil([this] { return window->probe.pointerEvents > 0; }, 2000))
        << "the queued move was not handled after the wake";
}

TEST_F(FrameworkWorkarounds, TheWakeRestsWhileNothingHappensAndWatchesOnceThePointerMoves)
{
    showAndWaitForFirstPaint();
    QueuedXEventWake wake(*window);
    EXPECT_TRUE(wake.isWatching()) << "a new window is not watched";
    ASSERT_TRUE(pumpUntil([&] { return !wake.isWatching(); }, 5000)) << "the wake never rests";

    const auto centre = window->probe.localPointToGlobal(juce::Point<int>(150, 150));
    xdotool("mousemove " + juce::String(centre.x) + " " + juce::String(centre.y));
    EXPECT_TRUE(pumpUntil([&] { return wake.isWatching(); })) << "the pointer's move did not wake the watch";
    ASSERT_TRUE(pumpUntil([&] { return !wake.isWatching(); }, 5000));

    wake.windowPainted();
    EXPECT_TRUE(wake.isWatching()) << "a paint did not wake the watch";
}

TEST_F(FrameworkWorkarounds, AtRestTheWakeLooksAtTheQueueAfterAReply)
{
    showAndWaitForFirstPaint();
    QueuedXEventWake wake(*window);
    ASSERT_TRUE(pumpUntil([&] { return !wake.isWatching(); }, 5000)) << "the wake never rests";
    const int before = window->probe.pointerEvents;

    strandAPointerMove();
    wake.replyReceived();
    EXPECT_TRUE(pumpUntil([&] { return window->probe.pointerEvents > before; }, 2000))
        << "the move read during a reply was not handled";
}

TEST_F(FrameworkWorkarounds, TheFrameworksSizeHintsLeaveOutTheSquareThatTheWindowAsksFor)
{
    showAndWaitForFirstPaint();
    const auto frameworks = normalHints();
    ASSERT_FALSE(frameworks.empty()) << "the framework writes no size hints";
    EXPECT_EQ(frameworks[0] & PAspect, 0)
        << "the framework asks for the aspect itself: requestSquareAspect is not needed";

    requestSquareAspect(*window->getPeer());
    const auto asked = normalHints();
    ASSERT_EQ(asked.size(), 18u);
    const long side = (long) std::ceil(minimumWindowSide * window->getPeer()->getPlatformScaleFactor());
    EXPECT_EQ(asked[0] & (PMinSize | PAspect), PMinSize | PAspect);
    EXPECT_EQ(asked[5], side);
    EXPECT_EQ(asked[6], side);
    for (size_t aspect = 11; aspect <= 14; ++aspect)
        EXPECT_EQ(asked[aspect], 1) << "aspect field " << aspect;
}

TEST_F(FrameworkWorkarounds, ASizeIsImposedOnlyWhileTheWindowStateSaysMaximisedOrFullscreen)
{
    showAndWaitForFirstPaint();
    auto& peer = *window->getPeer();
    EXPECT_FALSE(windowManagerImposesSize(peer));

    // What a window manager writes; read back through the framework's property and atom classes.
    const struct
    {
        std::vector<const char*> states;
        bool imposed;
    } cases[] = {
        { { "_NET_WM_STATE_MAXIMIZED_VERT" }, true },
        { { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN" }, true },
        { { "_NET_WM_STATE_MAXIMIZED_HORZ" }, true },
        { { "_NET_WM_STATE_ABOVE" }, false },
        { {}, false },
    };
    for (const auto& state : cases)
    {
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* symbols = juce::X11Symbols::getInstance();
            std::vector<long> atoms;
            for (const char* name : state.states)
                atoms.push_back((long) symbols->xInternAtom(display(), name, False));
            symbols->xChangeProperty(
                display(), window->nativeWindow(), symbols->xInternAtom(display(), "_NET_WM_STATE", False), XA_ATOM, 32,
                PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()), (int) atoms.size());
            symbols->xSync(display(), False);
        }
        EXPECT_EQ(windowManagerImposesSize(peer), state.imposed)
            << juce::StringArray(state.states.data(), (int) state.states.size()).joinIntoString(" ");
    }
}

TEST_F(FrameworkWorkarounds, TheFrameworkMarksAResizableNativeFrameFixedInSize)
{
    ASSERT_TRUE(window->isResizable());
    const int frameworks = window->getDesktopWindowStyleFlags();
    EXPECT_EQ(frameworks & juce::ComponentPeer::windowIsResizable, 0)
        << "the framework marks the frame resizable itself: withResizableNativeFrame is not needed";
    EXPECT_EQ(withResizableNativeFrame(*window, frameworks), frameworks | juce::ComponentPeer::windowIsResizable);

    window->setResizable(false, false);
    EXPECT_EQ(withResizableNativeFrame(*window, window->getDesktopWindowStyleFlags()),
              window->getDesktopWindowStyleFlags());
}

TEST_F(FrameworkWorkarounds, AWindowAnotherProgramDestroysIsReportedOnlyByTheWatch)
{
    showAndWaitForFirstPaint();
    bool gone = false;
    LostWindowWatch watch(
        *window, [&] { gone = true; }, [] {});
    std::atomic<int> replies{ 0 };
    watch.onReplyReceived([&] { ++replies; });
    ASSERT_TRUE(pumpUntil([&] { return replies > 0; })) << "the watch never asked the server";
    EXPECT_FALSE(gone);

    xdotool("windowclose " + juce::String((juce::int64) window->nativeWindow()));
    EXPECT_TRUE(pumpUntil([&] { return gone; })) << "the destroyed window was not reported";
    EXPECT_TRUE(window->isOnDesktop() && window->getPeer() != nullptr)
        << "the framework notices a destroyed window itself: LostWindowWatch's window check is not needed";
}
} // namespace

int main(int argc, char** argv)
{
    return window_test::runAllTests(argc, argv, "bk-workarounds-bin");
}
