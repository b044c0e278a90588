// The smallest JUCE window app this build can make: one 600 x 600 window with a plain fill, nothing
// embedded, no fonts of its own. The start-up benchmark sets the installer against it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// A colour no other window on the test display shows, so the benchmark can tell this frame apart.
const juce::Colour bareFill(0xFF20C060);

class FillComponent : public juce::Component
{
public:
    FillComponent()
    {
        setSize(600, 600);
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(bareFill);
    }
};

class BareWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override
    {
        return "bk_bare_window";
    }
    const juce::String getApplicationVersion() override
    {
        return "1.0";
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }

    void initialise(const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow>("bk_bare_window", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(new FillComponent(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);
    }

    void shutdown() override
    {
        window = nullptr;
    }
    void systemRequestedQuit() override
    {
        quit();
    }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION(BareWindowApplication)
