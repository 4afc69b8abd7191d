/*
 * Runs an installer or uninstaller job on a worker thread and passes everything it reports to the
 * message thread. Log lines, the error list and the end of the run are posted through callAsync,
 * each guarded by a weak reference, so none of them reaches a destroyed process.
 * endInstallerProcess posts the errors first and the summary second. The summary then either shows
 * the result page after a pause or, in a headless run, pauses and ends the program with an exit
 * code.
 */
#include "engine/runs/InstallerProcess.h"

#include "engine/system/ConsoleOutput.h"
#include "engine/system/ExitCodes.h"

namespace KivAudio
{
namespace
{
// Passed to stopThread: how long a stopping worker is waited for before JUCE kills it.
constexpr int stopTimeoutMs = 2000;
} // namespace

InstallerProcess::InstallerProcess (RunOwner& runOwner)
    : juce::Thread ("InstallerWorker")
    , owner (runOwner)
{
    // Index 0 is the persistent tree and index 1 the runtime tree, as RunOwner::getStateTrees
    // orders them; the manifest properties wrap a child of the persistent tree.
    const auto trees = owner.getStateTrees();
    const auto persistentTree = trees[0];
    runtimeProperties.setTree (trees[1]);
    appProperties.setTree (persistentTree);
    manifest.setTree (persistentTree.getChildWithName (IDs::Manifest));

    // The anchor is created here, on the message thread, so that the worker and the
    // message thread never race to create it.
    juce::WeakReference<InstallerProcess> anchor (this);
}

InstallerProcess::~InstallerProcess()
{
    // The worker is stopped first so that it posts nothing more; clearing masterReference then
    // makes every weak reference already held by a pending callback null, so those callbacks do
    // nothing.
    stopWorker();
    masterReference.clear();
}

void InstallerProcess::stopWorker()
{
    stopThread (stopTimeoutMs);
}

void InstallerProcess::log (const juce::String& message)
{
    // rawThis is only dereferenced after weakThis has been checked on the message thread.
    juce::WeakReference<InstallerProcess> weakThis (this);
    auto* rawThis = this;

    juce::MessageManager::callAsync ([weakThis, message, rawThis]
                                     {
                                         if (weakThis.get() != nullptr)
                                             rawThis->deliverLogLine (message); });
}

void InstallerProcess::logToFileOnly (const juce::StringArray& lines)
{
    if (! lines.isEmpty())
        juce::MessageManager::callAsync ([lines]
                                         { ConsoleOutput::writeLogFileLines (lines); });
}

void InstallerProcess::deliverLogLine (const juce::String& message)
{
    runtimeProperties.setLastLogMessage (message);
    ConsoleOutput::writeLine (message);
}

void InstallerProcess::writeErrorsToRuntimeProperties()
{
    juce::WeakReference<InstallerProcess> weakThis (this);
    auto* rawThis = this;

    juce::MessageManager::callAsync ([weakThis, rawThis]
                                     {
                                         if (weakThis.get() != nullptr)
                                             rawThis->runtimeProperties.setInstallationErrors (rawThis->errors); });
}

void InstallerProcess::endInstallerProcess()
{
    // Set before anything is posted, so that an exception thrown after the run has ended does not
    // produce a second summary through endAfterException.
    ended = true;
    writeErrorsToRuntimeProperties();

    juce::WeakReference<InstallerProcess> weakThis (this);
    auto* rawThis = this;

    // Posted after the errors, so InstallationErrors is always set when this runs.
    juce::MessageManager::callAsync ([weakThis, rawThis]
                                     {
                                         if (weakThis.get() != nullptr)
                                             rawThis->finishOnMessageThread(); });
}

void InstallerProcess::endAfterException (const juce::String& what)
{
    if (threadShouldExit() || ended)
        return;

    const auto error = "The run stopped because of an unexpected error: " + what;
    errors.add (error);
    log (error);
    endInstallerProcess();
}

juce::String InstallerProcess::getRunName() const
{
    return appProperties.getOperationMode() == OperationMode::uninstall ? "Deinstallation" : "Installation";
}

void InstallerProcess::finishOnMessageThread()
{
    const auto name = getRunName();
    const auto headless = runtimeProperties.isRunningHeadless();
    const auto hasErrors = ! errors.isEmpty();

    if (hasErrors)
    {
        deliverLogLine (name + " finished with errors.");
        deliverLogLine (errors.joinIntoString ("\n"));
    }
    else
    {
        deliverLogLine (name + " finished successfully.");
    }

    if (! headless)
    {
        // The owner is only given a code when a run chose one other than runFailed.
        if (hasErrors && exitCodeOnErrors != ExitCode::runFailed)
            owner.setExitCode (exitCodeOnErrors);

        showResultPageAfterPause();
        return;
    }

    deliverLogLine ("Exiting...");
    const auto& pauses = endPauses();
    // In a headless run this sleeps on the message thread so that the summary can be read before
    // endProgram: 1500 ms after errors and 500 ms after success with the default pauses.
    juce::Thread::sleep (hasErrors ? pauses.headlessErrorsMs : pauses.headlessSuccessMs);
    owner.endProgram (hasErrors ? exitCodeOnErrors.load() : ExitCode::success);
}

void InstallerProcess::showResultPageAfterPause()
{
    juce::WeakReference<InstallerProcess> weakThis (this);
    auto* rawThis = this;

    juce::Timer::callAfterDelay (endPauses().resultPageMs,
                                 [weakThis, rawThis]
                                 {
                                     if (weakThis.get() == nullptr)
                                         return;

                                     // A listener of the page may replace this process, so the
                                     // trigger is pulled through a wrapper of its own.
                                     auto runtime = rawThis->runtimeProperties;
                                     // The next page is set before the change is requested, so
                                     // that the listener reads the result page.
                                     rawThis->appProperties.setNextPageToShow (AppProperties::resultPage);
                                     runtime.requestPageChange();
                                 });
}

InstallerProcess::EndPauses& InstallerProcess::endPauses()
{
    // One set of pauses is shared by every process in the program, and setEndPausesForTesting
    // replaces it.
    static EndPauses pauses;
    return pauses;
}

void InstallerProcess::setEndPausesForTesting (EndPauses newPauses)
{
    endPauses() = newPauses;
}
} // namespace KivAudio
