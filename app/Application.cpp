#include "app/Application.h"

#include "ProjectInfo.h"
#include "app/UnicodeTable.h"
#include "framework_workarounds/FirstFrame.h"
#include "framework_workarounds/ResizableFrame.h"
#include "framework_workarounds/SquareWindowHints.h"
#include "main_screen/MainComponent.h"
#include "theme/Palette.h"

#include <cstdlib>
#include <future>
#include <system_error>

const juce::String bk_installerApplication::getApplicationName()
{
    return ProjectInfo::projectName;
}

const juce::String bk_installerApplication::getApplicationVersion()
{
    return ProjectInfo::versionString;
}

bool bk_installerApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void bk_installerApplication::initialise(const juce::String&)
{
    accessibilityBus = accessibility::BusAddresses::fromEnvironment();

    // The faces come first: making them changes the environment for a moment, which must be over before any
    // other thread runs.
    typefaces.emplace();

    terminationSignals = std::make_unique<TerminationSignals>(
        [this](int signalNumber)
        {
            // As a shell reports a process that a signal ended.
            setApplicationReturnValue(128 + signalNumber);
            systemRequestedQuit();
        });

    // The Unicode table that the first paint would inflate is inflated on a second thread instead, while this
    // one builds and shows the window. The thread is made now, while the desktop is made, but starts on the
    // table only once that is done: making it, the framework forks a `gsettings` process (where no XSETTINGS
    // manager runs), and a fork write-protects every page of the process, so each page of the table written
    // across it would fault once more. The thread shapes with the Regular face alone and otherwise shares
    // nothing with this one; a first use of the table here waits until it is ready.
    std::promise<bool> desktopReady;
    try
    {
        unicodeTableInflation = std::thread(
            [hasDisplay = desktopReady.get_future(), face = typefaces->regular()]() mutable
            {
                try
                {
                    if (hasDisplay.get())
                        unicode_table::inflate(face);
                }
                catch (const std::future_error&)
                {
                    // The desktop was never made (its making threw): nothing to shape for.
                }
            });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the first paint inflates the table as it would have.
    }

    const bool hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    desktopReady.set_value(hasDisplay);
    if (!hasDisplay)
    {
        std::fputs("bk_installer: cannot open the X11 display; start the installer from a desktop session.\n", stderr);
        setApplicationReturnValue(1);
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    accessibilityBridge = accessibility::AtspiBridge::start(accessibilityBus, "Plugin Manager");
}

void bk_installerApplication::shutdown()
{
    accessibilityBridge = nullptr;
    mainWindow = nullptr;
    terminationSignals = nullptr;
    joinStartUpThread();
    typefaces.reset();
}

bk_installerApplication::~bk_installerApplication()
{
    joinStartUpThread();
}

void bk_installerApplication::joinStartUpThread()
{
    if (unicodeTableInflation.joinable())
        unicodeTableInflation.join();
}

void bk_installerApplication::anotherInstanceStarted(const juce::String&) {}

void bk_installerApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->goAway();
    quit();
}

bk_installerApplication::MainWindow::MainWindow(juce::String name)
    : DocumentWindow(
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    // The window takes the content's start size once; from then on the content follows the window.
    setContentOwned(getContentComponent(), false);
    setResizable(true, true);
    getConstrainer()->setFixedAspectRatio(1.0);
    getConstrainer()->setMinimumSize(minimumWindowSide, minimumWindowSide);
    centreWithSize(getWidth(), getHeight());

    // The native window is made once, now that its content, look-and-feel and title bar are settled:
    // each of those steps would otherwise replace it, and a user could see the first one flash up.
    addToDesktop();
    setVisible(true);
    if (auto* peer = getPeer())
        paintAndSendNow(*peer);
    queuedEventWake = std::make_unique<QueuedXEventWake>(*this);
    lostWindowWatch = std::make_unique<LostWindowWatch>(
        *this, [] { juce::JUCEApplication::getInstance()->systemRequestedQuit(); },
        [this]
        {
            if (auto* content = dynamic_cast<MainComponent*>(getContentComponent()))
                content->stopRunAndWait();
        });
    lostWindowWatch->onReplyReceived([this] { queuedEventWake->replyReceived(); });
}

void bk_installerApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void bk_installerApplication::MainWindow::goAway()
{
    // An install run in progress is waited for when the content is deleted, which comes once the message loop
    // has ended; it is told to stop now, and the window goes at once so that the wait does not look like a hang.
    if (auto* content = dynamic_cast<MainComponent*>(getContentComponent()))
        content->stopRun();
    setVisible(false);
    sendToDisplayNow();
}

void bk_installerApplication::MainWindow::paint(juce::Graphics& g)
{
    // Only the margins beside the content show: the screen's own background, so they read as part of it,
    // with the screen's top bar carried on through them to both edges of the window.
    g.fillAll(colorDark1);
    if (const auto* content = getContentComponent(); content != nullptr && content->getWidth() > 0)
    {
        MainComponent::paintTopBar(g, 0.0f, (float) getWidth(), (float) content->getY(), (float) content->getWidth());
    }

    // The framework places a new window once more, and writes its own size hints, just before its first
    // paint; the square aspect and the minimum are asked for again once that has happened.
    if (!firstPaintDone)
    {
        firstPaintDone = true;
        callLater(&MainWindow::requestSquareAspectFromWindowManager);
        // Once the first frame is out, the work that opening a panel would otherwise wait for.
        callLater(&MainWindow::prepareContentForClicks);
    }
}

void bk_installerApplication::MainWindow::paintOverChildren(juce::Graphics& g)
{
    DocumentWindow::paintOverChildren(g);
    // Called for every paint of the window, whichever part of it changed (paint() is skipped where the content
    // covers what changed).
    if (queuedEventWake != nullptr)
        queuedEventWake->windowPainted();
}

void bk_installerApplication::MainWindow::prepareContentForClicks()
{
    if (auto* content = dynamic_cast<MainComponent*>(getContentComponent()))
        content->prepareForClicks();
}

void bk_installerApplication::MainWindow::resized()
{
    DocumentWindow::resized();
    keepSquare();
}

void bk_installerApplication::MainWindow::moved()
{
    DocumentWindow::moved();
    requestSquareAspectFromWindowManager();
}

juce::BorderSize<int> bk_installerApplication::MainWindow::getContentComponentBorder() const
{
    // The square content at the largest size that fits, centred; the window paints the rest.
    const auto frame = DocumentWindow::getContentComponentBorder();
    const auto area = frame.subtractedFrom(getLocalBounds());
    const int side = juce::jmin(area.getWidth(), area.getHeight());
    const int left = (area.getWidth() - side) / 2, top = (area.getHeight() - side) / 2;
    return { frame.getTop() + top, frame.getLeft() + left, frame.getBottom() + area.getHeight() - side - top,
             frame.getRight() + area.getWidth() - side - left };
}

int bk_installerApplication::MainWindow::getDesktopWindowStyleFlags() const
{
    // The frame is where a user resizes this window.
    return withResizableNativeFrame(*this, DocumentWindow::getDesktopWindowStyleFlags());
}

void bk_installerApplication::MainWindow::keepSquare()
{
    requestSquareAspectFromWindowManager();

    const int width = getWidth(), height = getHeight();
    if (width == height && width >= minimumWindowSide)
    {
        // The square this window asked for shows at once, before the window manager has answered; only
        // a square from elsewhere means that the last refusal is over.
        if (width != squareAskedFor)
            squaredFrom = {};
        lastSquareSide = width;
        return;
    }

    // Decided later: a window manager that maximises a window sets its state around the same time as
    // it resizes it, and the state is what tells an imposed size from a drag.
    callLater(&MainWindow::squareUnlessImposed);
}

void bk_installerApplication::MainWindow::callLater(void (MainWindow::*step)())
{
    juce::Component::SafePointer<MainWindow> window(this);
    juce::MessageManager::callAsync(
        [window, step]
        {
            if (window != nullptr)
                (window.getComponent()->*step)();
        });
}

void bk_installerApplication::MainWindow::squareUnlessImposed()
{
    const juce::Point<int> size(getWidth(), getHeight());
    auto* peer = getPeer();
    if ((size.x == size.y && size.x >= minimumWindowSide) || peer == nullptr || windowManagerImposesSize(*peer) ||
        size == squaredFrom)
        return;

    // Follow the side that was changed; when both were, the one that moved further.
    const bool widthLeads = std::abs(size.x - lastSquareSide) >= std::abs(size.y - lastSquareSide);
    const int side = juce::jmax(widthLeads ? size.x : size.y, minimumWindowSide);
    squaredFrom = size;
    squareAskedFor = side;
    setSize(side, side);
}

void bk_installerApplication::MainWindow::requestSquareAspectFromWindowManager()
{
    if (auto* peer = getPeer())
    {
        // With a constrainer the framework rewrites the size hints, without our aspect, on every
        // configure event from the window manager; the window squares itself instead (keepSquare).
        if (peer->getConstrainer() != nullptr)
            peer->setConstrainer(nullptr);
        requestSquareAspect(*peer);
    }
}

bool canReachDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
