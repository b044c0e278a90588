// Times one full paint of the main screen into an image with a VST3 bundle installed (the rows' detection
// reads its module information on every paint), at 600 x 600 and 1200 x 1200, and what the main
// component's construction costs on its way to the first frame; then the failure view of a run whose reason
// holds a 4,090-character folder, at its first paint and at later ones (every hover repaints the screen).
// Prints medians; asserts nothing.
#include "BinaryData.h"
#include "installer/FormatTables.h"
#include "installer/InstalledState.h"
#include "main_screen/MainComponent.h"
#include "theme/CustomLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
struct Figures
{
    double median;
    double p90;
};

Figures timeRuns(int runs, const std::function<void()>& work)
{
    std::vector<double> ms;
    ms.reserve((size_t) runs);
    for (int i = 0; i < runs; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        work();
        ms.push_back(juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - start) * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms[(ms.size() * 9) / 10] };
}

void print(const char* what, Figures f)
{
    std::printf("  %-52s median %8.3f ms   p90 %8.3f ms\n", what, f.median, f.p90);
}
// Resizes `main` to `side` and returns a paint of the whole screen into an image of that size, to be timed.
std::function<void()> paintAt(MainComponent& main, int side)
{
    main.setSize(side, side);
    return [&main, image = juce::Image(juce::Image::ARGB, side, side, true)]() mutable
    {
        juce::Graphics g(image);
        main.paintEntireComponent(g, false);
    };
}

juce::Button* childButton(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return dynamic_cast<juce::Button*>(child);
    return nullptr;
}

// A settings file whose CLAP folder is 16 components of 250 letters: the CLAP install fails with "File name too
// long" after a path the reason line cannot hold.
int paintFailureView()
{
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("bk-paint-bench-failure", "", false);
    juce::String clapFolder = home.getFullPathName();
    for (int component = 0; component < 16; ++component)
        clapFolder << "/" << juce::String::repeatedString(juce::String::charToString('a' + component), 250);
    home.getChildFile("Music/Brannock").createDirectory();
    home.getChildFile("Music/Brannock/PluginManagerSettings.txt")
        .replaceWithText("<Plugin_Manager_Settings CLAP_Path=\"" + clapFolder + "\" VST3_Path=\"" +
                         home.getFullPathName() + "/.vst3\" VST2_Path=\"" + home.getFullPathName() +
                         "/.vst\" LV2_Path=\"" + home.getFullPathName() + "/.lv2\"/>");
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        CustomLookAndFeel lookAndFeel;
        MainComponent main;
        auto* clap = childButton(main, "CLAP");
        auto* install = childButton(main, "INSTALL");
        if (clap == nullptr || install == nullptr)
        {
            std::fprintf(stderr, "no CLAP or INSTALL button\n");
            status = 1;
        }
        else
        {
            main.buttonClicked(clap);
            main.buttonClicked(install);
            std::printf("\nfailure view, a reason of %d characters\n", clapFolder.length());
            for (int side : { 600, 1200 })
            {
                const auto paintOnce = paintAt(main, side);
                const auto sideText = juce::String(side) + " x " + juce::String(side);
                print(("first paint at " + sideText + " (reason fitted)").toRawUTF8(), timeRuns(1, paintOnce));
                print(("later paints at " + sideText).toRawUTF8(), timeRuns(100, paintOnce));

                // The fitting alone, as the first paint at a size does it: the reason line's font is 3 units high
                // and its box 92 units wide.
                const auto reason = "cannot create " + clapFolder + ": File name too long";
                auto font = juce::Font(juce::FontOptions(lookAndFeel.getFont(0)));
                font.setHeight(0.03f * (float) side);
                print(("fitting the reason alone at " + sideText).toRawUTF8(),
                      timeRuns(20, [&] { MainComponent::elidedInTheMiddle(reason, font, 0.92f * (float) side); }));
            }
        }
    }
    home.deleteRecursively();
    return status;
}
} // namespace

int main()
{
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getNonexistentChildFile("bk-paint-bench-home", "", false);
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    // The embedded VST3 bundle, installed as the installer would.
    const auto installed = home.getChildFile(".vst3").getChildFile("Splintwood3.vst3");
    {
        juce::ZipFile archive(
            new juce::MemoryInputStream(BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize, false), true);
        const auto unpacked = archive.uncompressTo(installed.getParentDirectory(), true);
        if (unpacked.failed())
        {
            std::fprintf(stderr, "could not unpack the VST3 bundle: %s\n", unpacked.getErrorMessage().toRawUTF8());
            return 1;
        }
    }

    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::printf("main screen paint, VST3 bundle installed ('%s')\n",
                    installed_state::detect(0, installed.getParentDirectory(), product::itemNames(0), "3.3.0")
                        .stateText.toRawUTF8());

        print("look-and-feel construction (both faces)", timeRuns(20, [] { CustomLookAndFeel lookAndFeel; }));
        print("main component construction (faces, drawables, ...)", timeRuns(20, [] { MainComponent main; }));
        print("detection of the four rows", timeRuns(500,
                                                     [&]
                                                     {
                                                         for (int j = 0; j < numFormats; ++j)
                                                             installed_state::detect(j, installed.getParentDirectory(),
                                                                                     product::itemNames(j), "3.3.0");
                                                     }));

        MainComponent main;
        for (int side : { 600, 1200 })
        {
            const auto paintOnce = paintAt(main, side);
            paintOnce(); // glyphs and paths cached as in a running window
            const auto what = juce::String("full paint at ") + juce::String(side) + " x " + juce::String(side);
            print(what.toRawUTF8(), timeRuns(side > 600 ? 100 : 200, paintOnce));
        }
    }

    home.deleteRecursively();
    return paintFailureView();
}
