#pragma once

#include "engine/manifest/AppProperties.h"
#include "engine/app/Elevation.h"
#include "engine/runs/InstallerProcess.h"
#include "engine/manifest/ManifestProperties.h"
#include "engine/manifest/RuntimeProperties.h"
#include "shell/KivApp.h"

#include <functional>
#include <memory>

class UI;

namespace KivAudio
{
/** The installer's application object.

    It builds the state trees from the embedded manifest, decides the operation mode from the
    command line (or from a state saved before an elevation), shows the window or runs
    headless, and starts the worker process when the install page is reached with
    administrator rights.
*/
class AppInstaller : public BA::KivApp, public RunOwner
{
public:
    AppInstaller();
    ~AppInstaller() override;

    juce::Array<juce::ValueTree> getStateTrees() override { return BA::KivApp::getStateTrees(); }
    void endProgram (int exitCode) override { terminateWithExitCode (exitCode); }
    bool offersModifyMode() const override { return modifyModeEnabled; }
    void ask (const Question& question, std::function<void (bool yes)> answer) override;
    void setExitCode (int exitCode) override { setApplicationReturnValue (exitCode); }

    /** The build-time switch of the modify mode. Each executable defines it, like its
        resources, so that a test build can switch it on without rebuilding the library. */
    static const bool modifyModeEnabled;

    void initialise (const juce::String& commandLine) override;

    /** The window's content: the installer's UI. */
    juce::Component* getMainComponent() override;

    /** Starts the run, or the hand-off to an elevated copy, once the install page is
        requested. The argument is ignored. */
    void runInstallationIfReady (const juce::var& ignored);

    /** Replaces the worker process by a new Installation, or a Deinstallation in uninstall mode. */
    void createInstallerProcess();

    /** Refills the working manifest from the embedded one when it has no objects. */
    void ensureWorkingManifest();

    /** Whether the command line asks for a run without a window ("--headless", letter case
        included, anywhere in it but inside the values of the value options). */
    static bool isHeadlessCommandLine (const juce::String& commandLine);

    /** Whether the command line names a mode (outside the values of the value options). */
    static bool hasExplicitMode (const juce::String& commandLine);

    /** Decides the mode from the command line and writes where the decision came from. */
    int resolveOperationMode (const juce::String& commandLine, bool headless);

    struct ModeDecision
    {
        int mode = OperationMode::install;
        juce::String message;
    };

    /** The decision of resolveOperationMode, without writing anything. */
    static ModeDecision decideOperationMode (const juce::String& commandLine, bool headless, bool modifyEnabled);

    /** The window's close: the page on screen may keep the window open (and ask first). */
    void systemRequestedQuit() override;

    /** Whether a run is working now. */
    bool isRunActive() const;

    /** Whether the run on the way can still be cancelled and undone. */
    bool runCanBeCancelled() const;

    /** Cancels the run on the way; it puts back what it changed and shows its result (and the
        window's exit code becomes the cancel's). False when it was too late. */
    bool cancelRun();

    ManifestProperties& getEmbeddedManifest() noexcept { return embeddedManifest; }
    InstallerProcess* getInstallerProcess() const noexcept { return installerProcess.get(); }

    /** Shuts the application down at once and ends the process with the exit code. */
    static void terminateWithExitCode (int exitCode);

    using ProcessFactory = std::function<std::unique_ptr<InstallerProcess> (AppInstaller&)>;

protected:
    /** For test installers: processFactory replaces the creation of Installation and Deinstallation. */
    explicit AppInstaller (ProcessFactory processFactory);

private:
    struct StartupState;

    AppInstaller (StartupState state, ProcessFactory processFactory);
    static StartupState readStartupState();

    Elevation::Session elevationSession();
    bool restorePendingElevation (juce::String& reason);
    bool settingsFileIsPresent (bool resumed) const;
    void discardLeftoverState();
    void startHeadlessRun (int mode, const juce::String& commandLine);
    void showWindow();
    void prepareSeamlessTitleBar();
    void startElevationHandOff();
    void reportElevationFailure (const juce::String& error);
    void copyEmbeddedManifestInto (juce::ValueTree workingManifest);
    void deleteSettingsFile();
    UI* getUI() const;

    RuntimeProperties runtimeProperties;
    AppProperties appProperties;
    ManifestProperties embeddedManifest;
    std::unique_ptr<InstallerProcess> installerProcess;
    ProcessFactory processFactory;
    juce::String elevatedArguments; // the folder options, handed to the elevated copy

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppInstaller)
    JUCE_DECLARE_NON_COPYABLE (AppInstaller)
};
/** Gives up the product's lock that this process holds. The installer keeps it until the
    process ends; a process that runs one application object after another, each for its own
    product run (the tests), gives it up between them. */
void giveUpProcessRunLock();

} // namespace KivAudio
