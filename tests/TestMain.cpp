#include "engine/app/CommandLine.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The tests run on a JUCE message thread of their own, like the application's
// main thread, so timers, posted callbacks and value trees behave as in the product.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // On Windows the installer objects made by the tests read this process's own command line,
    // which holds GoogleTest's options: they are the test program's, not unknown switches.
    KivAudio::CommandLine::acceptOptions ({"--gtest_"});
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
