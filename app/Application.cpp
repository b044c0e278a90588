#include "app/Application.h"

#include "app/ProjectInfo.h"
#include "app/SquareWindowHints.h"
#include "main_screen/MainComponent.h"

#include <cstdlib>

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
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fputs("bk_installer: cannot open the X11 display; start the installer from a desktop session.\n", stderr);
        setApplicationReturnValue(1);
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void bk_installerApplication::shutdown()
{
    mainWindow = nullptr;
}

void bk_installerApplication::anotherInstanceStarted(const juce::String&) {}

void bk_installerApplication::systemRequestedQuit()
{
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
    setResizable(true, true);
    getConstrainer()->setFixedAspectRatio(1.0);
    centreWithSize(getWidth(), getHeight());

    // The native window is made once, now that its content, look-and-feel and title bar are settled:
    // each of those steps would otherwise replace it, and a user could see the first one flash up.
    addToDesktop();
    setVisible(true);
    queuedEventWake = std::make_unique<QueuedXEventWake>(*this);
}

void bk_installerApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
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

void bk_installerApplication::MainWindow::keepSquare()
{
    requestSquareAspectFromWindowManager();

    const int width = getWidth(), height = getHeight();
    if (width == height)
    {
        lastSquareSide = width;
        return;
    }

    // Follow the side that was changed; when both were, the one that moved further.
    const bool widthLeads = std::abs(width - lastSquareSide) >= std::abs(height - lastSquareSide);
    const int side = widthLeads ? width : height;
    juce::Component::SafePointer<MainWindow> window(this);
    juce::MessageManager::callAsync(
        [window, side]
        {
            if (window != nullptr && (window->getWidth() != side || window->getHeight() != side))
                window->setSize(side, side);
        });
}

void bk_installerApplication::MainWindow::requestSquareAspectFromWindowManager()
{
    if (auto* peer = getPeer())
    {
        // With a constrainer the framework rewrites the size hints, without our aspect, on every
        // configure event from the window manager; the window squares itself instead (keepSquare).
        peer->setConstrainer(nullptr);
        requestSquareAspect(*peer);
    }
}

bool canReachDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
