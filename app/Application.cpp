#include "app/Application.h"

#include "app/ProjectInfo.h"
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
        std::fputs("bk_installer: cannot open the X11 display; start the installer from a desktop session.\n",
                   stderr);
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
    : DocumentWindow(name,
                     juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                         juce::ResizableWindow::backgroundColourId),
                     DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    setResizable(true, true);
    getConstrainer()->setFixedAspectRatio(1.0);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void bk_installerApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

bool canReachDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
