#include "engine/app/AppInstaller.h"
#include "engine/app/CommandLine.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// An installer keeps its product's lock until its process ends; the installers this process makes
// one after another give it up after each test, as their processes would, so that the installer
// programs that later tests start can take it. (A Windows mutex is machine-wide.)
struct RunLockPerTest : testing::EmptyTestEventListener
{
    void OnTestEnd (const testing::TestInfo&) override { KivAudio::giveUpProcessRunLock(); }
};
} // namespace

// The tests run on a JUCE message thread of their own, like the application's
// main thread, so timers, posted callbacks and value trees behave as in the product.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // On Windows the installer objects made by the tests read this process's own command line,
    // which holds GoogleTest's options: they are the test program's, not unknown switches.
    KivAudio::CommandLine::acceptOptions ({"--gtest_"});
    testing::UnitTest::GetInstance()->listeners().Append (new RunLockPerTest);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
