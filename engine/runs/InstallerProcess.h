#pragma once

#include "engine/manifest/AppProperties.h"
#include "engine/manifest/ManifestProperties.h"
#include "engine/manifest/RuntimeProperties.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace KivAudio
{
/** What a run needs of the application that starts it (AppInstaller, or a test's). */
class RunOwner
{
public:
    virtual ~RunOwner() = default;

    /** The persistent state tree, then the runtime state tree. */
    virtual juce::Array<juce::ValueTree> getStateTrees() = 0;

    /** Ends the program at once with the exit code; a headless run's last step. */
    virtual void endProgram (int exitCode) = 0;

    /** Whether this build offers the modify mode (the uninstall entry says so). */
    virtual bool offersModifyMode() const { return false; }

    /** A yes-or-no question for the user in the window; "no" is the default answer. */
    struct Question
    {
        juce::String heading, detail, yes, no;
    };

    /** Asks on the message thread; answer is called there once, with false when nobody can be asked. */
    virtual void ask (const Question&, std::function<void (bool yes)> answer) { answer (false); }

    /** The exit code of a windowed run whose result has a cause of its own (a cancel, a refusal). */
    virtual void setExitCode (int) {}
};

/** Base of the installer's worker processes (Installation, Deinstallation).

    The whole run happens on one thread, "InstallerWorker". The run talks to the rest of
    the program only through log (), its error list and endInstallerProcess (): everything
    is posted to the message thread, with a weak reference, so a message that arrives after
    the process was destroyed is dropped.

    Create processes with start<T> (): the thread must only begin once the derived object
    is complete, otherwise it could call run () on a half-built object.
*/
class InstallerProcess : public juce::Thread
{
public:
    ~InstallerProcess() override;

    template <typename ProcessType, typename Owner, typename... Args>
    static std::unique_ptr<InstallerProcess> start (Owner& runOwner, Args&&... args)
    {
        std::unique_ptr<InstallerProcess> process (new ExceptionGuard<ProcessType> (runOwner, std::forward<Args> (args)...));
        process->startThread();
        return process;
    }

    void run() override = 0;

    /** Posts one line to the message thread: it becomes LastLogMessage and is written to
        standard output. Callable from any thread. */
    void log (const juce::String& message);

    /** Posts lines for the log file alone, in order with the lines of log (). */
    void logToFileOnly (const juce::StringArray& lines);

    /** The last action of run (): publishes the errors, logs the summary and then shows the
        result page, or in a headless run ends the program with exit code 0 or 9. */
    void endInstallerProcess();

    /** Asks the run to stop and put back what it changed (the user closed the window during it);
        the run then ends with its result as usual. False when it can no longer be undone: it has
        ended, was cancelled already, or has gone past the changes it can undo. Any thread. */
    virtual bool requestCancel() { return false; }

    /** Whether requestCancel would be taken now. */
    virtual bool canBeCancelled() const { return false; }

    /** Asks the worker to stop and waits up to 2000 ms before terminating it. Derived
        classes call this first in their destructors, so run () never outlives their members. */
    void stopWorker();

    /** The pauses between the summary and the result page or the end of the program. */
    struct EndPauses
    {
        int headlessSuccessMs = 500;
        int headlessErrorsMs = 1500;
        int resultPageMs = 1500;
    };

    /** Test seam: lets tests shorten the pauses. Not reachable from the command line. */
    static void setEndPausesForTesting (EndPauses newPauses);

protected:
    explicit InstallerProcess (RunOwner& runOwner);

    /** An exception that leaves run () becomes an error of the run, which then ends normally;
        JUCE's thread would swallow it and leave the run without an end. */
    void endAfterException (const juce::String& what);

    void writeErrorsToRuntimeProperties();

    /** The exit code of a headless run that ends with errors (9 unless a run says otherwise). */
    std::atomic<int> exitCodeOnErrors{9};

    RunOwner& owner;
    RuntimeProperties runtimeProperties;
    AppProperties appProperties;
    ManifestProperties manifest;
    juce::StringArray errors;

private:
    template <typename ProcessType>
    class ExceptionGuard final : public ProcessType
    {
    public:
        using ProcessType::ProcessType;

        // The worker ends before any destructor changes the object's type under it: a thread
        // that has not yet entered run () would otherwise call it on a half-destroyed object.
        ~ExceptionGuard() override { this->stopWorker(); }

        void run() override
        {
            try
            {
                ProcessType::run();
            }
            catch (const std::exception& e)
            {
                this->endAfterException (e.what());
            }
            catch (...)
            {
                this->endAfterException ("unknown exception");
            }
        }
    };

    void deliverLogLine (const juce::String& message);
    void finishOnMessageThread();
    void showResultPageAfterPause();
    juce::String getRunName() const;

    static EndPauses& endPauses();

    std::atomic<bool> ended{false};

    JUCE_DECLARE_WEAK_REFERENCEABLE (InstallerProcess)
    JUCE_DECLARE_NON_COPYABLE (InstallerProcess)
};
} // namespace KivAudio
