#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The framework's message manager and string pools are set up once for every unit test.
int main(int argc, char** argv)
{
    // Unit tests need no display. Without one the framework tries ":0", which may be the Xvfb of a
    // window test running beside them; when that server goes away, the X library ends this process.
    setenv("DISPLAY", ":999999", 1);

    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
