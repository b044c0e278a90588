#pragma once

#include "accessibility/AtspiBridge.h"
#include "accessibility/BusAddresses.h"
#include "app/TerminationSignals.h"
#include "framework_workarounds/LostWindowWatch.h"
#include "framework_workarounds/QueuedXEventWake.h"
#include "theme/CustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <thread>

class bk_installerApplication : public juce::JUCEApplication
{
public:
    bk_installerApplication() = default;
    ~bk_installerApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(juce::String name);
        void closeButtonPressed() override;
        void paint(juce::Graphics& g) override;
        void paintOverChildren(juce::Graphics& g) override;
        void resized() override;
        void moved() override;
        juce::BorderSize<int> getContentComponentBorder() const override;
        int getDesktopWindowStyleFlags() const override;
        // Leaves the screen at once when the application is to quit, and tells a run in progress to stop.
        void goAway();

    private:
        // The framework hands the X11 window manager only size limits, so the window keeps itself
        // square: it asks the window manager for a 1:1 aspect and squares any other size it is given,
        // unless the window manager holds it at that size (maximised, fullscreen, tiled).
        void keepSquare();
        void squareUnlessImposed();
        void requestSquareAspectFromWindowManager();
        void prepareContentForClicks();

        // Runs `step` once the message loop comes round again, unless the window is gone by then.
        void callLater(void (MainWindow::*step)());

        int lastSquareSide = 0;
        // The last size this window asked to square. When the same size comes back, the window manager
        // has refused the square one (as tiling managers and those that ignore size hints do): it stays.
        juce::Point<int> squaredFrom;
        int squareAskedFor = 0;
        bool firstPaintDone = false;
        std::unique_ptr<QueuedXEventWake> queuedEventWake;
        std::unique_ptr<LostWindowWatch> lostWindowWatch;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

private:
    void joinStartUpThread();

    // Made before the first thread starts (making them changes the environment for a moment) and kept until
    // the window is gone; the screen's look-and-feel takes them from here.
    std::optional<CustomLookAndFeel::PreparedTypefaces> typefaces;
    // Read while this is the only thread; the bridge starts once the window is up, and only with a bus to go to.
    accessibility::BusAddresses accessibilityBus;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<accessibility::AtspiBridge> accessibilityBridge;
    // From the start of initialise() to the end of shutdown(): a signal then ends the application as a close does.
    std::unique_ptr<TerminationSignals> terminationSignals;
    // Runs from the making of the desktop until the table is inflated (while the window is built, where a core
    // is free); joined when the application ends.
    std::thread unicodeTableInflation;
};

// Whether an X11 display can be reached; the installer has nothing to show without one.
bool canReachDisplay();
