#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The framework's message manager and string pools are set up once for every unit test.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
