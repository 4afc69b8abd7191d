/*
 * The installer's application object, with process-wide helpers for its run lock and resources.
 * Each constructor goes through readStartupState before the base class exists. That step connects
 * the console, stops on damaged resources, handles start options, takes the run lock and reads the
 * names and default trees the base class needs. initialise picks the mode from a state saved
 * before an elevation or from the command line, then either runs headless, which needs
 * administrator rights, or builds the window. In the window, reaching the install page starts the
 * worker, or, without administrator rights, saves the state and hands both the run and the lock to
 * an elevated copy.
 */
#include "engine/app/AppInstaller.h"

#include "engine/app/CommandLine.h"
#include "engine/system/ConsoleOutput.h"
#include "engine/app/CrashLog.h"
#include "engine/app/RunLock.h"
#include "engine/system/ExitCodes.h"
#include "engine/runs/Deinstallation.h"
#include "engine/runs/Installation.h"
#include "engine/system/PathPlaceholders.h"
#include "engine/system/WindowsIntegration.h"
#include "resources/ResourceSet.h"
#include "ui/UI.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace KivAudio
{
namespace
{
// In pixels; UI reads it back from the look-and-feel.
constexpr int titleBarHeight = 30;

// The wait lets an elevated copy start while the copy that launched it is still quitting.
constexpr int runLockWaitMs = 3000;

// Owned by the process, not by the application object, and never given up by hand at the end:
// the system releases it when the process has ended, after the last thing the run writes. A
// process that makes its application object again (a test) keeps the lock it holds.
RunLock*& processRunLock()
{
    // Returned by reference so that holdRunLockOrExit and giveUpProcessRunLock can replace or
    // clear the one pointer.
    static RunLock* lock = nullptr;
    return lock;
}

void reportAnotherRun (const juce::String& appName, bool headless)
{
    const auto message = "Another installer or uninstaller of " + appName + " is running. Wait until it has finished, then try again.";
    // The console always gets the message; the box appears only when there is a window.
    ConsoleOutput::writeErrorLine (message);

    if (! headless)
        juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::WarningIcon, appName, message);
}

void holdRunLockOrExit (const juce::String& appUuid, const juce::String& appName, bool headless)
{
    auto*& lock = processRunLock();

    // A lock already held for the same product is kept, so a later application object in the same
    // process passes straight through.
    if (lock != nullptr && lock->isHeld() && lock->isFor (appUuid))
        return;

    // Tries for the product's lock, giving RunLock up to runLockWaitMs (3000 ms).
    lock = new RunLock (appUuid, runLockWaitMs);

    if (lock->isHeld())
        return;

    reportAnotherRun (appName, headless);
    // Flushes every output stream so the message is out before the process ends.
    std::fflush (nullptr);
    std::exit (ExitCode::anotherRunInProgress);
}

// Through the image cache: the window size, the title bar and the UI's background share one decoding.
juce::Image loadImageResource (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    // A missing resource gives a null image, whose size is 0 by 0.
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

std::unique_ptr<juce::Drawable> loadDrawableResource (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    return data != nullptr ? juce::Drawable::createFromImageData (data, (size_t) size) : nullptr;
}

// Any spelling of the headless option counts here: a box that no one sees would hold the run.
bool opensAWindow (const juce::StringArray& arguments)
{
    // "--headless" counts anywhere in any letter case. "--help" counts in any letter case, and
    // "/?" only as an exact argument.
    return ! arguments.joinIntoString (" ").containsIgnoreCase ("--headless") && ! arguments.contains ("--help", true) && ! arguments.contains ("/?");
}

// Nothing of the product can be trusted when its resources are damaged, not even its name.
void endIfResourcesDamaged()
{
    // getResourceSetError returns null when the resources are whole.
    if (const auto* damage = BinaryData::getResourceSetError())
    {
        const auto message = "This installer is damaged: " + juce::String::fromUTF8 (damage) + ". Download it again.";
        ConsoleOutput::writeErrorLine (message);
        // Works on the raw parameters, because the command line is not parsed yet at this point.
        if (opensAWindow (juce::JUCEApplicationBase::getCommandLineParameterArray()))
            juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::WarningIcon, "Installer", message);
        std::fflush (nullptr);
        std::exit (ExitCode::runFailed);
    }
}
} // namespace

//==============================================================================
struct AppInstaller::StartupState
{
    // Created here and passed to the base class constructor.
    juce::ComponentBoundsConstrainer* constrainer = nullptr;
    juce::Point<int> windowSize;
    int versionNumber = 0;
    juce::String version, applicationName, companyName;
    juce::ValueTree persistentTree, runtimeTree;
};

AppInstaller::StartupState AppInstaller::readStartupState()
{
    // Before anything is printed: the manifest text is the first output.
    ConsoleOutput::connectToTerminal();
    // Runs before handleStartOptions and the manifest read touch any resource.
    endIfResourcesDamaged();
    CommandLine::handleStartOptions (juce::JUCEApplicationBase::getCommandLineParameters());

    StartupState state;
    state.constrainer = new juce::ComponentBoundsConstrainer();

    const auto background = loadImageResource ("BackgroundGradient_png");
    // The window takes the background image's pixel size.
    state.windowSize = {background.getWidth(), background.getHeight()};

    {
        ManifestProperties manifest (true);
        // The lock is taken before the base class is built, so a second start ends before any
        // window opens.
        holdRunLockOrExit (manifest.getAppUuid(), manifest.getAppName(),
                           isHeadlessCommandLine (juce::JUCEApplicationBase::getCommandLineParameters()));
        state.versionNumber = manifest.getVersionNumber();
        state.version = manifest.getAppVersion();
        // For example, an app name "Tool" gives the title "Tool Installer".
        state.applicationName = manifest.getAppName() + " Installer";
        state.companyName = manifest.getCompanyName();
    }

    AppProperties defaultAppProperties;
    defaultAppProperties.setTree (juce::ValueTree(), true);
    // The defaults' trees only seed the base class; the constructor attaches the wrappers to the
    // trees the base then holds.
    state.persistentTree = defaultAppProperties.getTree();

    RuntimeProperties defaultRuntimeProperties;
    defaultRuntimeProperties.setTree (juce::ValueTree(), true);
    state.runtimeTree = defaultRuntimeProperties.getTree();

    return state;
}

AppInstaller::AppInstaller()
    : AppInstaller (ProcessFactory())
{
}

AppInstaller::AppInstaller (ProcessFactory factory)
    : AppInstaller (readStartupState(), std::move (factory))
{
}

AppInstaller::AppInstaller (StartupState state, ProcessFactory factory)
    : BA::KivApp (0,
                  state.runtimeTree,
                  state.persistentTree,
                  state.companyName,
                  state.applicationName,
                  state.version,
                  state.versionNumber,
                  state.windowSize,
                  state.constrainer)
    , embeddedManifest (true)
    , processFactory (std::move (factory))
{
    juce::SystemStats::setApplicationCrashHandler (CrashLog::writeCrashLog);

    // Both wrappers are attached before either starts listening.
    const auto trees = getStateTrees();
    appProperties.setTree (trees[0]);
    runtimeProperties.setTree (trees[1]);
    appProperties.startListening();
    runtimeProperties.startListening();
}

AppInstaller::~AppInstaller()
{
    // The worker is destroyed first, while the rest of this object is still whole.
    installerProcess.reset();

    // Only a state that waits for an elevated copy outlives the process.
    if (appProperties.getNextPageToShow() != AppProperties::installPage)
        deleteSettingsFile();

    // From here on, weak references to this object read null, so a late elevation callback leaves
    // it alone.
    masterReference.clear();
}

void AppInstaller::deleteSettingsFile()
{
    auto& settings = getSettingsFile();
    // The path is read before setFile clears it, so the file can still be deleted afterwards.
    const auto file = settings.getFile();

    // With no file to write to, saveNow only waits for a save in progress, so the background
    // writer cannot bring the file back after it was deleted.
    settings.setFile (juce::File());
    settings.saveNow();
    file.deleteFile();
}

//==============================================================================
void AppInstaller::initialise (const juce::String& commandLine)
{
    const auto headless = isHeadlessCommandLine (commandLine);

    // Before the pending state is checked: an elevated copy gets the same folder options and
    // compares the saved manifest with the one they give.
    if (const auto error = CommandLine::applyFolderChoices (commandLine, embeddedManifest); error.isNotEmpty())
    {
        ConsoleOutput::writeErrorLine (error);
        terminateWithExitCode (ExitCode::badCommandLine);
        return;
    }

    // Only the folder options are passed on to the elevated copy; mode and other options are not.
    elevatedArguments = CommandLine::joinArguments (CommandLine::folderArguments (CommandLine::splitArguments (commandLine)));
    // A pending state is resumed only by a start that names no mode: an explicit mode is an
    // administrator's order, never to be replaced by what another start left behind.
    const auto mayResume = ! headless && ! hasExplicitMode (commandLine);
    auto resumed = false;

    if (mayResume)
    {
        juce::String reason;
        resumed = restorePendingElevation (reason);

        // A non-empty reason means a saved state was found but refused. The run then ends with
        // elevationRejected instead of starting fresh.
        if (reason.isNotEmpty())
        {
            ConsoleOutput::writeErrorLine ("Installation could not continue after elevation: " + reason);
            terminateWithExitCode (ExitCode::elevationRejected);
            return;
        }
    }

    const auto page = appProperties.getNextPageToShow();
    const auto savedMode = appProperties.getOperationMode();
    // Resumption needs four things: a start that may resume, a settings file (or a restored
    // session), a saved install page, and a saved mode other than modify. For example, a saved
    // uninstall on the install page resumes in uninstall mode.
    const auto resumedState = mayResume && settingsFileIsPresent (resumed) && page == AppProperties::installPage && savedMode != OperationMode::modify;

    // A window start with an explicit mode drops the leftover elevation data and working manifest
    // so that nothing from it can be resumed.
    if (! headless && ! mayResume && page == AppProperties::installPage)
        discardLeftoverState();

    auto mode = savedMode;

    if (resumedState)
        ConsoleOutput::writeLine ("Operation mode source: resumed pending installation state");
    else
        mode = resolveOperationMode (commandLine, headless);

    appProperties.setOperationMode (mode);

    // A fresh window starts at the welcome or modify page. A resumed one stays on the install
    // page, which showWindow acts on at once.
    if (! headless && ! resumedState)
        appProperties.setNextPageToShow (mode == OperationMode::modify ? AppProperties::modifyPage
                                                                       : AppProperties::welcomePage);

    if (! headless)
    {
        // The window is built once, with its final title bar: a first window with the native
        // title bar would flash up and be replaced.
        prepareSeamlessTitleBar();
        createMainWindow();
    }

    runtimeProperties.setAdminPermissions (isRunningAsAdministrator());
    // The launching copy may have handed over its downgrade permission; the command line can also
    // grant it.
    const auto handedOver = Elevation::takeDowngradePermission (appProperties.getTree(), resumed);
    runtimeProperties.setAllowDowngrade (handedOver || CommandLine::allowsDowngrade (CommandLine::splitArguments (commandLine)));
    ConsoleOutput::writeLine ("Operation mode: " + OperationMode::getName (mode));

    if (headless)
        startHeadlessRun (mode, commandLine);
    else
        showWindow();
}

void AppInstaller::discardLeftoverState()
{
    auto tree = appProperties.getTree();
    Elevation::clearElevationProperties (tree);
    // Without the working manifest, ensureWorkingManifest later refills it from the embedded one.
    tree.removeChild (tree.getChildWithName (IDs::Manifest), nullptr);
}

Elevation::Session AppInstaller::elevationSession()
{
    return {appProperties, getSettingsFile(), embeddedManifest.getTree(), companyName, applicationName};
}

bool AppInstaller::restorePendingElevation (juce::String& reason)
{
    auto session = elevationSession();
    const auto restored = Elevation::restorePendingElevation (session);
    reason = restored.reason;
    return restored.resumed;
}

bool AppInstaller::settingsFileIsPresent (bool resumed) const
{
    // A restored session counts as present without checking the disk.
    if (resumed)
        return true;

    const auto file = getSettingsFile().getFile();
    return file != juce::File() && file.existsAsFile();
}

void AppInstaller::startHeadlessRun (int mode, const juce::String& commandLine)
{
    // A headless run has no elevation hand-off, so it must already have administrator rights.
    if (! runtimeProperties.getAdminPermissions())
    {
        ConsoleOutput::writeErrorLine ("A run without a window needs administrator rights. "
                                       "Start it from a command prompt opened with \"Run as administrator\".");
        terminateWithExitCode (ExitCode::noAdministrator);
        return;
    }

    if (mode == OperationMode::modify)
    {
        ConsoleOutput::writeLine ("Headless execution does not support modify mode. "
                                  "Use --mode=install or --mode=uninstall.");
        terminateWithExitCode (ExitCode::headlessModify);
        return;
    }

    runtimeProperties.setRunningHeadless (true);
    // Command-line choices change this working copy only; the embedded manifest stays as built.
    copyEmbeddedManifestInto (appProperties.getTree().getOrCreateChildWithName (IDs::Manifest, nullptr));

    ManifestProperties workingManifest;
    workingManifest.setTree (appProperties.getTree().getChildWithName (IDs::Manifest));

    if (const auto error = CommandLine::applyHeadlessChoices (commandLine, mode, workingManifest); error.isNotEmpty())
    {
        ConsoleOutput::writeErrorLine (error);
        terminateWithExitCode (ExitCode::badCommandLine);
        return;
    }

    createInstallerProcess();
}

void AppInstaller::prepareSeamlessTitleBar()
{
    lookAndFeel.setCloseButtonImages (loadDrawableResource ("Close_Normal_svg"),
                                      loadDrawableResource ("Close_Hover_svg"));
    lookAndFeel.setTitleBarImage (loadImageResource ("BackgroundGradient_png"));
    lookAndFeel.setTitleBarHeight (titleBarHeight);
    useCustomTitleBar = true;
}

juce::Component* AppInstaller::getMainComponent()
{
    return new UI (*this, getLookAndFeel().titleBarHeight);
}

void AppInstaller::showWindow()
{
    // Every page change checks for the install page. The direct call below handles a start that is
    // already on it.
    appProperties.onNextPageToShowChanged = [this] (AppProperties::PageType)
    { runInstallationIfReady ({}); };
    runtimeProperties.requestPageChange();
    runInstallationIfReady ({});
}

//==============================================================================
bool AppInstaller::isHeadlessCommandLine (const juce::String& commandLine)
{
    return CommandLine::withoutOptionValues (commandLine).contains ("--headless");
}

bool AppInstaller::hasExplicitMode (const juce::String& commandLine)
{
    return CommandLine::requestedMode (CommandLine::withoutOptionValues (commandLine)).has_value();
}

int AppInstaller::resolveOperationMode (const juce::String& commandLine, bool headless)
{
    const auto decision = decideOperationMode (commandLine, headless, modifyModeEnabled);
    ConsoleOutput::writeLine (decision.message);
    return decision.mode;
}

AppInstaller::ModeDecision
AppInstaller::decideOperationMode (const juce::String& commandLine, bool headless, bool modifyEnabled)
{
    const auto explicitChoice = CommandLine::requestedMode (CommandLine::withoutOptionValues (commandLine));
    const auto requested = explicitChoice.value_or (OperationMode::install);

    if (! explicitChoice.has_value())
        return {OperationMode::install,
                headless ? "Operation mode source: headless default (install)"
                         : "Operation mode source: no existing installation (install)"};

    if (requested == OperationMode::modify && ! modifyEnabled)
        return {OperationMode::install, "Modify mode requested but disabled at build time, falling back to install mode"};

    return {requested, "Operation mode source: explicit command line"};
}

//==============================================================================
void AppInstaller::runInstallationIfReady (const juce::var&)
{
    if (appProperties.getNextPageToShow() != AppProperties::installPage)
        return;

    const auto administrator = isRunningAsAdministrator();
    // The manifest is filled before either branch, so the state saved for an elevated copy
    // contains it.
    ensureWorkingManifest();

    if (! administrator)
    {
        startElevationHandOff();
        return;
    }

    createInstallerProcess();
    runtimeProperties.requestPageChange();
}

void AppInstaller::startElevationHandOff()
{
    auto session = elevationSession();

    if (const auto error = Elevation::prepareElevation (session); error.isNotEmpty())
    {
        reportElevationFailure (error);
        return;
    }

    // The permission goes into the tree before the save below, so the elevated copy finds it.
    if (runtimeProperties.getAllowDowngrade())
        Elevation::handOverDowngradePermission (appProperties.getTree());

    // The state is written to disk before the relaunch so the elevated copy can read it.
    if (appProperties.getTree().isValid())
        getSettingsFile().saveNow();

    // The elevated copy takes the run over, and with it the product's lock.
    if (auto* lock = processRunLock())
        lock->handOver();

    relaunchAsAdministrator (elevatedArguments, [weakThis = juce::WeakReference<AppInstaller> (this)] (Platform::ElevatedLaunch outcome)
                             {
                                 // The exit code is set even when this object is already gone.
                                 if (outcome == Platform::ElevatedLaunch::declined)
                                     if (auto* application = juce::JUCEApplicationBase::getInstance())
                                         application->setApplicationReturnValue (ExitCode::cancelledByUser);

                                 // On any outcome other than launched, the saved pending state is
                                 // abandoned and the lock must come back to this process.
                                 if (outcome != Platform::ElevatedLaunch::launched && weakThis != nullptr)
                                 {
                                     auto abandoned = weakThis->elevationSession();
                                     Elevation::abandonElevation (abandoned);

                                     // Without the lock this window must not start a run: another
                                     // one began while the lock was given up.
                                     if (auto* lock = processRunLock(); lock != nullptr && ! lock->takeBack())
                                     {
                                         reportAnotherRun (weakThis->embeddedManifest.getAppName(), false);
                                         terminateWithExitCode (ExitCode::anotherRunInProgress);
                                     }
                                 }
                             });
}

void AppInstaller::reportElevationFailure (const juce::String& error)
{
    const auto message = "Could not prepare installation for elevation: " + error;
    ConsoleOutput::writeErrorLine (message);
    // The error is shown on the result page, as a run's errors would be.
    runtimeProperties.setInstallationErrors (juce::StringArray (message));
    runtimeProperties.setLastLogMessage (message);
    appProperties.setNextPageToShow (AppProperties::resultPage);
    runtimeProperties.requestPageChange();
}

void AppInstaller::ensureWorkingManifest()
{
    auto workingManifest = appProperties.getTree().getOrCreateChildWithName (IDs::Manifest, nullptr);

    ManifestProperties working;
    working.setTree (workingManifest);

    // An empty object list means a new or cleared tree.
    if (working.getObjects().isEmpty())
        copyEmbeddedManifestInto (workingManifest);
}

void AppInstaller::copyEmbeddedManifestInto (juce::ValueTree workingManifest)
{
    // Copied under the lock that ManifestProperties shares among its users.
    const juce::ScopedLock lock (ManifestProperties::getLock());
    workingManifest.copyPropertiesAndChildrenFrom (embeddedManifest.getTree(), nullptr);
}

void AppInstaller::createInstallerProcess()
{
    // The old worker is destroyed before the new one starts, so two workers never exist at once.
    installerProcess.reset();

    // A test factory takes precedence over the mode.
    if (processFactory != nullptr)
        installerProcess = processFactory (*this);
    else if (appProperties.getOperationMode() == OperationMode::uninstall)
        installerProcess = InstallerProcess::start<Deinstallation> (*this);
    else
        installerProcess = InstallerProcess::start<Installation> (*this);
}

UI* AppInstaller::getUI() const
{
    // Null without a window (headless) or when the content is not a UI.
    return mainWindow != nullptr ? dynamic_cast<UI*> (mainWindow->getContentComponent()) : nullptr;
}

void AppInstaller::systemRequestedQuit()
{
    // A true closeRequested means the page keeps the window open for now.
    if (auto* ui = getUI(); ui != nullptr && ui->closeRequested())
        return;

    quit();
}

void AppInstaller::ask (const Question& question, std::function<void (bool)> answer)
{
    if (auto* ui = getUI())
        ui->ask (question, std::move (answer));
    else
        answer (false);
}

bool AppInstaller::isRunActive() const
{
    return installerProcess != nullptr && installerProcess->isThreadRunning();
}

bool AppInstaller::runCanBeCancelled() const
{
    return isRunActive() && installerProcess->canBeCancelled();
}

bool AppInstaller::cancelRun()
{
    return installerProcess != nullptr && installerProcess->requestCancel();
}

void AppInstaller::terminateWithExitCode (int exitCode)
{
    juce::JUCEApplicationBase::appWillTerminateByForce();
    // std::exit never returns, so nothing after this call runs.
    std::exit (exitCode);
}
void giveUpProcessRunLock()
{
    auto*& lock = processRunLock();
    // Deleting the lock releases it. The null pointer lets the next holdRunLockOrExit create a new
    // one.
    delete lock;
    lock = nullptr;
}

} // namespace KivAudio
