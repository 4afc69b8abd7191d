/*
 * Tests how an installer worker ends a run and reports it. A ScriptedWorker runs a lambda from the
 * test on the worker thread. The fixture listens to the runtime tree for log lines, the errors
 * text and page changes, while pumpUntil drives the message loop on the test thread. The end
 * pauses are shortened, with only the last one nonzero, so a test can see the summary lines before
 * the page request arrives. Later tests check that lines keep their order, that a destroyed
 * process drops what it posted and stops a waiting worker, and that headless runs exit with 0 or
 * 9.
 */
#include "engine/app/AppInstaller.h"
#include "engine/runs/InstallerProcess.h"
#include "tests/engine/app/AppInstallerRun.h"

#include <gtest/gtest.h>

#include <stdexcept>

using KivAudio::AppInstaller;
using KivAudio::InstallerProcess;
namespace OperationMode = KivAudio::OperationMode;

namespace
{
// A worker that runs a script given by the test.
class ScriptedWorker : public InstallerProcess
{
public:
    using Script = std::function<void (ScriptedWorker&)>;

    ScriptedWorker (AppInstaller& owner, Script scriptToRun)
        : InstallerProcess (owner)
        , script (std::move (scriptToRun))
    {
    }

    // Stopping the worker here, in the derived destructor, ends the thread while script, which
    // run() calls, still exists; the member is destroyed only after this body.
    ~ScriptedWorker() override { stopWorker(); }

    // This runs on the worker thread, so the script's calls to log, addError and
    // endInstallerProcess all happen away from the message thread.
    void run() override { script (*this); }

    // The first test shows endInstallerProcess publishing these errors joined by ';' into
    // InstallationErrors, and joined by newlines in the summary.
    void addError (const juce::String& error) { errors.add (error); }

private:
    Script script;
};

// Runs the message loop in 10 ms slices until condition holds, and returns false once timeoutMs
// has passed. Lines and page requests posted by the worker reach the listeners only when the
// message thread dispatches them.
bool pumpUntil (std::function<bool()> condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

struct InstallerProcessTest : testing::Test
{
    AppInstallerRun::Machine machine{true};
    AppInstaller installer;
    RuntimeProperties runtime;
    AppProperties app;

    juce::StringArray lines;        // every LastLogMessage that is not the empty text
    juce::String errorsAtFirstLine; // InstallationErrors when the first line arrived
    int pageChanges = 0;

    void SetUp() override
    {
        // The last pause, 300, is what keeps the result page waiting after the summary; the first
        // test checks the page before and after it.
        InstallerProcess::setEndPausesForTesting ({0, 0, 300});

        // The app tree comes first and the runtime tree second; binding the wrappers to them lets
        // the test read what the process writes.
        const auto trees = installer.getStateTrees();
        app.setTree (trees[0]);
        runtime.setTree (trees[1]);
        runtime.onLastLogMessageChanged = [this] (juce::String line)
        {
            if (line.isEmpty())
                return;

            // Recording the errors when the first line arrives proves they were published before
            // the summary was logged.
            if (lines.isEmpty())
                errorsAtFirstLine = runtime.getTree()[IDs::InstallationErrors].toString();

            lines.add (line);
        };
        runtime.onChangePage = [this]
        { ++pageChanges; };
        runtime.startListening();
    }

    // An empty set restores the default pauses, so they don't carry over into other tests.
    void TearDown() override { InstallerProcess::setEndPausesForTesting ({}); }

    std::unique_ptr<InstallerProcess> start (ScriptedWorker::Script script)
    {
        return InstallerProcess::start<ScriptedWorker> (installer, std::move (script));
    }

    juce::String installationErrors() { return runtime.getTree()[IDs::InstallationErrors].toString(); }
};
} // namespace

TEST_F (InstallerProcessTest, EndOfRunPublishesErrorsSummarisesAndThenRequestsTheResultPage)
{
    struct Case
    {
        int mode;
        juce::StringArray errors;
        juce::StringArray expectedLines;
        juce::String expectedErrors;
    };

    // With errors, the summary is followed by one line holding them joined by newlines, while
    // InstallationErrors holds them joined by ';'. For example, {"A", "B"} gives "A\nB" and "A;B".
    const Case cases[] = {
        {OperationMode::install, {}, {"Installation finished successfully."}, ""},
        {OperationMode::install, {"A", "B"}, {"Installation finished with errors.", "A\nB"}, "A;B"},
        {OperationMode::uninstall, {}, {"Deinstallation finished successfully."}, ""},
        {OperationMode::uninstall, {"only one"}, {"Deinstallation finished with errors.", "only one"}, "only one"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedLines[0]);
        lines.clear();
        pageChanges = 0;
        // The stale value must be replaced even by an empty list, which the successful cases
        // expect as "".
        runtime.setInstallationErrors ({"stale"});
        app.setOperationMode (c.mode);
        // Starting from installPage makes the later switch to resultPage visible.
        app.setNextPageToShow (AppProperties::installPage);

        auto process = start ([&c] (ScriptedWorker& worker)
                              {
                                  for (const auto& error : c.errors)
                                      worker.addError (error);

                                  worker.endInstallerProcess(); });

        ASSERT_TRUE (pumpUntil ([&]
                                { return lines.size() >= c.expectedLines.size(); }));
        EXPECT_EQ (errorsAtFirstLine, c.expectedErrors);
        EXPECT_EQ (installationErrors(), c.expectedErrors);
        // The summary is in, but the page request still waits for the last end pause.
        EXPECT_EQ (app.getNextPageToShow(), AppProperties::installPage) << "the result page waits for the pause";
        EXPECT_EQ (pageChanges, 0);

        ASSERT_TRUE (pumpUntil ([&]
                                { return pageChanges > 0; }));
        EXPECT_EQ (app.getNextPageToShow(), AppProperties::resultPage);
        EXPECT_EQ (pageChanges, 1);
        EXPECT_EQ (lines, c.expectedLines);
    }
}

// The exception's message becomes an error of the run, and the run still ends with the errors
// summary and the result page.
TEST_F (InstallerProcessTest, AnExceptionOnTheWorkerEndsTheRunWithAnErrorAndTheResultPage)
{
    app.setNextPageToShow (AppProperties::installPage);
    auto process = start ([] (ScriptedWorker&)
                          { throw std::runtime_error ("payload too large"); });

    ASSERT_TRUE (pumpUntil ([&]
                            { return pageChanges > 0; }));
    EXPECT_EQ (installationErrors(), "The run stopped because of an unexpected error: payload too large");
    EXPECT_EQ (app.getNextPageToShow(), AppProperties::resultPage);
    EXPECT_TRUE (lines.contains ("Installation finished with errors."));
}

TEST_F (InstallerProcessTest, EveryLoggedLineArrivesInOrderRepeatedLinesToo)
{
    auto process = start ([] (ScriptedWorker& worker)
                          {
                              worker.log ("same");
                              worker.log ("same");
                              worker.log ("two\nlines"); });

    ASSERT_TRUE (pumpUntil ([&]
                            { return lines.size() >= 3; }));
    // The extra dispatch gives any duplicate or stray line time to arrive before the exact
    // comparison.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (lines, juce::StringArray ({"same", "same", "two\nlines"}));
}

TEST_F (InstallerProcessTest, LinesPostedBeforeTheProcessIsDestroyedAreDropped)
{
    juce::WaitableEvent posted;
    auto process = start ([&posted] (ScriptedWorker& worker)
                          {
                              worker.log ("late");
                              worker.addError ("E");
                              worker.endInstallerProcess();
                              posted.signal(); });

    // The worker has posted its line, its error and its end before the process is destroyed.
    ASSERT_TRUE (posted.wait (5000));
    process.reset();
    // The wait is longer than the 300 pause, so any page request that survived the reset would
    // show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);

    EXPECT_TRUE (lines.isEmpty());
    EXPECT_EQ (runtime.getLastLogMessage(), "");
    EXPECT_EQ (installationErrors(), "");
    EXPECT_EQ (pageChanges, 0);
}

// The worker waits in 10-second slices, yet the reset must return within a second; destroying the
// process wakes it.
TEST_F (InstallerProcessTest, DestroyingTheProcessStopsAWaitingRunWithoutSummary)
{
    auto process = start ([] (ScriptedWorker& worker)
                          {
                              while (! worker.threadShouldExit())
                                  worker.wait (10000); });

    EXPECT_EQ (process->getThreadName(), "InstallerWorker");
    ASSERT_TRUE (pumpUntil ([&]
                            { return process->isThreadRunning(); }));

    const auto started = juce::Time::getMillisecondCounter();
    process.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (lines.isEmpty());
}

//==============================================================================
// Headless ends, through the test installer's scripted worker.

TEST (InstallerProcessHeadless, EndsTheProgramWithExitCode0Or9AfterTheSummary)
{
    struct Case
    {
        juce::StringArray arguments;
        int expectedExitCode;
        juce::StringArray expectedLastLines;
    };

    const Case cases[] = {
        {{"--headless"}, 0, {"Installation finished successfully.", "Exiting..."}},
        {{"--headless", "--uninstall"}, 0, {"Deinstallation finished successfully.", "Exiting..."}},
        {{"--headless", "--fixture-log=working", "--fixture-error=A", "--fixture-error=B"},
         9,
         {"working", "Installation finished with errors.", "A", "B", "Exiting..."}},
        // An exception on the worker becomes an error of the run, which ends normally.
        {{"--headless", "--fixture-error=A", "--fixture-throw"},
         9,
         {"Installation finished with errors.", "A", "The run stopped because of an unexpected error: std::bad_alloc", "Exiting..."}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        AppInstallerRun::Machine machine (true);

        const auto result = AppInstallerRun::run (AppInstallerRun::fixtureInstaller(), c.arguments);

        EXPECT_EQ (result.exitCode, c.expectedExitCode);
        ASSERT_GE (result.lines.size(), c.expectedLastLines.size());
        juce::StringArray lastLines (result.lines);
        // Only the last lines are compared, because a headless run logs its own lines before the
        // summary.
        lastLines.removeRange (0, result.lines.size() - c.expectedLastLines.size());
        EXPECT_EQ (lastLines, c.expectedLastLines);
    }
}
