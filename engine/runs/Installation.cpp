#include "engine/runs/Installation.h"

#include "engine/system/ConsoleOutput.h"
#include "engine/system/ExitCodes.h"
#include "engine/system/PathPlaceholders.h"
#include "engine/payload/Payload.h"
#include "engine/record/Staging.h"
#include "engine/runs/Deinstallation.h"
#include "engine/runs/RunPacing.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/UninstallerScripts.h"
#include "engine/system/WindowsIntegration.h"
#include "resources/ResourceSet.h"

namespace KivAudio
{
namespace
{
constexpr int manifestRetries = 200;

juce::String successLine() { return "   >> Success!"; }

juce::String protectedTargetReason()
{
    return "the destination is a drive root, lies inside the Windows folder, or would replace a system folder that other programs share.";
}

juce::File installFolderOf (const ManifestObject& object)
{
    auto path = object.defaultInstallPath;
    substitutePathPlaceholders (path);
    return Platform::fileFromWindowsPath (path);
}

juce::String installPathTextOf (const ManifestObject& object)
{
    auto path = object.defaultInstallPath;
    substitutePathPlaceholders (path);
    return path;
}

// "Plexor.vst3.zip" is shown as "Plexor.vst3".
juce::String displayNameOf (const juce::String& entryName)
{
    if (! entryName.endsWithIgnoreCase (".zip"))
        return entryName;

    return entryName.upToLastOccurrenceOf (".zip", false, false);
}

juce::File withoutZipExtension (const juce::File& item)
{
    return item.getFileExtension() == ".zip" ? item.withFileExtension ({}) : item;
}

bool isSameFolder (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

// Windows' list of programs runs these commands as they stand: without the mode option the
// uninstaller would start an installation. A script skips its closing pause when run quietly.
void setUninstallArguments (UninstallEntry& entry)
{
    if (entry.uninstaller.getFileExtension().equalsIgnoreCase (".bat"))
    {
        entry.quietUninstallArguments = "quiet";
        return;
    }

    entry.uninstallArguments = "--uninstall";
    entry.quietUninstallArguments = "--uninstall --headless";
}

bool getsShortcut (const juce::File& mainApplicationFile)
{
    return mainApplicationFile != juce::File() && mainApplicationFile.getFileExtension() == ".exe";
}

// Folders that other products use too: the entry's InstallLocation, and the icon it removes
// with the product, must never be one of them.
bool isSharedFolder (const juce::File& folder)
{
    using Platform::KnownFolder;
    const auto canonical = Platform::canonicalFile (folder);

    for (const auto known : Platform::allKnownFolders)
        if (const auto knownFolder = Platform::knownFolder (known); knownFolder != juce::File() && canonical == Platform::canonicalFile (knownFolder))
            return true;

    for (const auto shared : {KnownFolder::programFilesCommon, KnownFolder::programFilesCommonX86, KnownFolder::documents, KnownFolder::publicFolder})
        if (const auto sharedFolder = Platform::knownFolder (shared); sharedFolder != juce::File() && canonical.isAChildOf (Platform::canonicalFile (sharedFolder)))
            return true;

    return false;
}

// Without the main application, and with a shared folder first, the product's folder is the
// uninstaller's, or else one named after the company and the product in the program files folder.
juce::File ownFolderWithoutMainApplication (const juce::Array<ManifestObject>& objects, const juce::String& companyName, const juce::String& appName)
{
    for (const auto& object : objects)
        if (object.isUninstaller && ! isSharedFolder (installFolderOf (object)))
            return installFolderOf (object);

    return Platform::knownFolder (Platform::KnownFolder::programFiles)
        .getChildFile (juce::File::createLegalFileName (companyName))
        .getChildFile (juce::File::createLegalFileName (appName));
}

Installation::StepHook& stepHook()
{
    static Installation::StepHook hook;
    return hook;
}

juce::MemoryBlock registryIcon()
{
    int size = 0;
    auto* data = BinaryData::getNamedResource ("registry_ico", size);
    return data != nullptr && size > 0 ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}
} // namespace

Installation::Installation (RunOwner& owner)
    : Installation (owner, []
                    { return loadPayload(); })
{
}

Installation::Installation (RunOwner& owner, PayloadLoader loader)
    : InstallerProcess (owner)
    , loadPayloadArchive (std::move (loader))
    , allowDowngrade (runtimeProperties.getAllowDowngrade())
    , windowed (! runtimeProperties.isRunningHeadless())
{
}

Installation::~Installation()
{
    stopWorker();
}

void Installation::run()
{
    install();

    // Only the user's cancel ends a stopped run: a run stopped by the program's end just ends.
    if (cancelState == CancelState::cancelled)
        endCancelledRun();
}

void Installation::setStepHookForTesting (StepHook hook)
{
    stepHook() = std::move (hook);
}

void Installation::reachStep (const juce::String& step)
{
    if (stepHook())
        stepHook() (*this, step);
}

bool Installation::requestCancel()
{
    auto expected = CancelState::running;

    if (! cancelState.compare_exchange_strong (expected, CancelState::cancelled))
        return false;

    signalThreadShouldExit();
    return true;
}

// From here on what the run changes cannot be undone (a program it ran, the uninstall entry),
// so a cancel is no longer taken. False when a cancel came first.
bool Installation::passPointOfNoReturn()
{
    auto expected = CancelState::running;
    cancelState.compare_exchange_strong (expected, CancelState::beyondCancel);
    return cancelState == CancelState::beyondCancel;
}

void Installation::endCancelledRun()
{
    log ("Cancelling the installation...");
    const auto failures = record != nullptr ? record->rollBack (logger()) : juce::StringArray();

    if (failures.isEmpty())
        errors.add ("The installation was cancelled. Everything it had changed was put back as it was.");
    else
        errors.add ("The installation was cancelled, but not all of it could be undone:\n" + failures.joinIntoString ("\n"));

    exitCodeOnErrors = ExitCode::cancelledByUser;
    endInstallerProcess();
}

void Installation::install()
{
    const auto objects = waitForObjects();

    if (threadShouldExit())
        return;

    if (objects.isEmpty())
    {
        if (! passPointOfNoReturn())
            return;

        errors.add ("Installation failed: installer manifest is empty.");
        endInstallerProcess();
        return;
    }

    log ("Installing " + manifest.getAppName() + " v" + manifest.getAppVersion());

    if (userFoldersAreMachineWide())
        log ("This account has no user profile of its own (such as SYSTEM): what the product puts in a user's "
             "folders goes to ProgramData and the public Documents folder, for every user.");

    wait (RunPacing::milliseconds (1000));

    if (threadShouldExit())
        return;

    const auto previous = findUninstallEntry (manifest.getAppUuid()).value_or (UninstallEntry());

    if (refusesDowngrade (previous))
    {
        if (passPointOfNoReturn())
            endInstallerProcess();

        return;
    }

    const ProtectedFoldersSnapshot protectedFolders;
    Payload payload (loadPayloadArchive());
    if (refusesDamagedPayload (payload))
        return;
    checkPayloadIsReadable (payload);

    if (! findMainFolder (objects))
        return;

    const auto places = productPlaces (objects, previous);
    record = std::make_unique<InstallationRecord> (manifest.getAppUuid(), manifest.getAppVersion(), recordFolderOf (mainFolder),
                                                   recordFolderOf (previous.installLocation), juce::Array<juce::File>{mainFolder, previous.installLocation}, logger());
    record->setObjectItems (objectItemsOf (objects, previous));
    record->noteCreatedFolders (mainFolder, mainFolderCreatedFrom);
    recoverInterruptedReplacements (objects, places);

    for (const auto& object : objects)
    {
        if (threadShouldExit())
            return;

        juce::Thread::sleep (RunPacing::milliseconds (300));
        reachStep ("object " + object.objectName);

        // A placeholder for a folder this account does not have: the rest of the product still installs.
        if (object.defaultInstallPath.isNotEmpty() && installFolderOf (object) == juce::File())
            log ("Warning: skipping " + object.objectName + ": there is no folder for " + object.defaultInstallPath.quoted() + " on this account.");
        else if (object.createDirectoryOnly)
            createFolderObject (object);
        else if (! installObject (payload, object))
            return;
    }

    if (threadShouldExit() || ! passPointOfNoReturn())
        return;

    reportFailures (record->removeOlderCopies (logger()));

    keepUninstallerOutOfUsersFolders (payload);
    writeUninstallScript();
    writeUninstallRegistryEntry();
    addStartMenuShortcut();
    finishRecord (places);

    wait (RunPacing::milliseconds (500));

    if (! threadShouldExit())
        endInstallerProcess();
}

juce::Array<ManifestObject> Installation::waitForObjects()
{
    auto objects = manifest.getObjects();

    for (int retries = 0; objects.isEmpty() && retries < manifestRetries && ! threadShouldExit(); ++retries)
    {
        wait (RunPacing::milliseconds (50));
        objects = manifest.getObjects();
    }

    return objects;
}

// An older version over a newer one would break the user's projects saved with the newer one;
// it goes through only when asked for. Nothing is touched before the run is refused.
bool Installation::refusesDowngrade (const UninstallEntry& installed)
{
    const auto version = manifest.getAppVersion();

    if (installed.displayName.isEmpty() || installed.displayVersion.isEmpty() || compareVersions (version, installed.displayVersion) >= 0)
        return false;

    if (allowDowngrade)
    {
        log ("Installing v" + version + " over the newer v" + installed.displayVersion + " (--allow-downgrade).");
        return false;
    }

    if (windowed && userAllowsDowngrade (installed.displayVersion))
    {
        log ("Installing v" + version + " over the newer v" + installed.displayVersion + ", as confirmed in the window.");
        return false;
    }

    if (threadShouldExit())
        return false;

    const auto error = "A newer version of " + manifest.getAppName() + " (v" + installed.displayVersion + ") is already installed; this installer holds v" + version + ". Nothing was changed. To install the older version over it, start the installer with --allow-downgrade.";
    errors.add (error);
    log (error);
    exitCodeOnErrors = ExitCode::downgradeRefused;
    return true;
}

// The window asks, and the run waits for the answer; a stop or cancel meanwhile is a "no".
bool Installation::userAllowsDowngrade (const juce::String& installedVersion)
{
    struct Answer
    {
        juce::WaitableEvent given;
        std::atomic<bool> yes{false};
    };

    const auto answer = std::make_shared<Answer>();
    const RunOwner::Question question{"Install an older version?",
                                      "v" + installedVersion + " of " + manifest.getAppName() + " is installed, which is newer than this installer's v" + manifest.getAppVersion() + ". Projects saved with it may not open any more.",
                                      "YES, INSTALL", "NO"};

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<InstallerProcess> (this), &runOwner = owner, question, answer]
                                     {
                                         if (weakThis == nullptr)
                                             return;

                                         runOwner.ask (question, [answer] (bool yes)
                                                       {
                                                           answer->yes = yes;
                                                           answer->given.signal(); });
                                     });

    while (! answer->given.wait (50))
        if (threadShouldExit())
            return false;

    return answer->yes;
}

// The main application's folder becomes the install location of the uninstall entry. Its
// placeholders are substituted like those of every other install path, so that a product
// whose application lives in a user folder gets a real folder there.
bool Installation::findMainFolder (const juce::Array<ManifestObject>& objects)
{
    bool found = false;

    for (const auto& object : objects)
    {
        if (threadShouldExit())
            return false;

        if (object.isMainApplication)
        {
            mainFolder = installFolderOf (object);
            mainApplicationFile = mainFolder.getChildFile (object.objectPath.replaceCharacter ('\\', '/'));
            found = true;
        }
    }

    if (! found)
        mainFolder = installFolderOf (objects.getReference (0));

    if (! found && isSharedFolder (mainFolder))
        mainFolder = ownFolderWithoutMainApplication (objects, manifest.getCompanyName(), manifest.getAppName());

    if (mainFolder != juce::File() && ! mainFolder.exists() && ! isProtectedInstallTarget (mainFolder, {}))
    {
        mainFolderCreatedFrom = topmostMissingFolder (mainFolder);
        mainFolder.createDirectory();
    }

    return true;
}

// Data files beside the installer that are not the packed ones: nothing is touched.
bool Installation::refusesDamagedPayload (const Payload& payload)
{
    // Only data files of some size take long enough to be worth a line.
    if (payload.getDataFilesCheckSeconds() >= 0.1)
        log ("Checked the installer's data files (SHA-256) in " + juce::String (payload.getDataFilesCheckSeconds(), 1) + " s.");

    if (payload.getDamage().isEmpty())
        return false;

    const auto error = "This installer is damaged: " + payload.getDamage() + ". Download it again.";
    errors.add (error);
    log (error);
    if (passPointOfNoReturn())
        endInstallerProcess();
    return true;
}

// An installer without payload is allowed and installs nothing; payload bytes that do not read
// as an archive (a lost or damaged piece) would otherwise skip every object and report success.
void Installation::checkPayloadIsReadable (Payload& payload)
{
    if (payload.isEmpty() || payload.getZip().getNumEntries() > 0)
        return;

    auto error = juce::String ("The installer's payload is damaged and cannot be read. Please download the installer again.");

    if (payload.getNameCheck().failed())
        error << "\n"
              << payload.getNameCheck().getErrorMessage();

    errors.add (error);
    log (error);
}

LogCallback Installation::logger()
{
    return [this] (const juce::String& line)
    { log (line); };
}

// Each file once, in the log file only: the console keeps its lines, a deployment's log names
// what the run put where, and what it found unchanged and left alone.
void Installation::logFiles (const InstallationRecord::ObjectFiles& files)
{
    if (! ConsoleOutput::hasLogFile())
        return;

    juce::StringArray lines;

    for (const auto& file : files.written)
        lines.add ("   Wrote " + Platform::windowsPathOf (file));

    for (const auto& file : files.unchanged)
        lines.add ("   Unchanged " + Platform::windowsPathOf (file));

    logToFileOnly (lines);
}

void Installation::reportFailures (const juce::StringArray& failures)
{
    for (const auto& failure : failures)
    {
        errors.add (failure);
        log (failure);
    }
}

// Where the product's files lie: the folders its objects go to, and those of the installation
// before. A record read from disk is followed only inside them.
juce::Array<juce::File> Installation::productPlaces (const juce::Array<ManifestObject>& objects, const UninstallEntry& previous) const
{
    juce::Array<juce::File> places{mainFolder, previous.installLocation};

    for (const auto& object : objects)
        places.addIfNotAlreadyThere (installFolderOf (object));

    for (const auto& path : previous.extraPaths)
        places.addIfNotAlreadyThere (path.getParentDirectory());

    places.removeAllInstancesOf (juce::File());
    return places;
}

juce::File Installation::recordFolderOf (const juce::File& installLocation) const
{
    return installRecordFolder (installLocation, manifest.getCompanyName(), manifest.getAppName());
}

// What each object installs now, and where the installation before put it.
ObjectItems Installation::objectItemsOf (const juce::Array<ManifestObject>& objects, const UninstallEntry& previous)
{
    ObjectItems items;

    for (const auto& object : objects)
    {
        const auto folder = installFolderOf (object);

        if (object.createDirectoryOnly || folder == juce::File())
            items.add (object.objectName, folder);
        else
            items.add (object.objectName, withoutZipExtension (folder.getChildFile (object.objectPath.replaceCharacter ('\\', '/'))));

        if (previous.displayName.isNotEmpty())
            items.add (object.objectName, resolveUninstallTarget (previous, object));
    }

    return items;
}

// A run that was killed while it replaced a nested archive's folder left the folder's staging
// names; a host that scans its plug-in folder would load a half-written bundle from them.
void Installation::recoverInterruptedReplacements (const juce::Array<ManifestObject>& objects, const juce::Array<juce::File>& places)
{
    reportFailures (record->recoverEarlierRuns (places, logger()));

    for (const auto& object : objects)
    {
        if (object.createDirectoryOnly || ! object.objectPath.endsWithIgnoreCase (".zip"))
            continue;

        const auto folder = installFolderOf (object);
        const auto item = withoutZipExtension (folder.getChildFile (object.objectPath.replaceCharacter ('\\', '/')));

        if (folder == juce::File() || isProtectedInstallTarget (folder, item))
            continue;

        const auto usersFiles = InstallationRecord::isPluginBundle (item) ? IsUsersFile() : record->usersFiles();
        reportFailures (recoverInterruptedReplacement (item, logger(), usersFiles));
    }
}

// Files of the installation before that this one did not write are removed only after a run
// without errors: a failed object keeps its older files.
void Installation::finishRecord (const juce::Array<juce::File>& places)
{
    reportFailures (record->finish (errors.isEmpty(), places, logger()));
}

void Installation::createFolderObject (const ManifestObject& object)
{
    const auto folder = installFolderOf (object);
    log ("Creating " + object.objectName + "...");

    if (folder != juce::File())
        record->beforeCreating (folder);

    const auto result = folder == juce::File()                       ? juce::Result::fail ("The folder has no path.")
                        : isProtectedInstallTarget (folder, {}) ? juce::Result::fail (protectedTargetReason())
                                                                : folder.createDirectory();

    if (result.wasOk())
    {
        record->beginObject (object.objectName, folder, false);
        record->endObject (folder, true, true);
    }

    if (result.failed())
    {
        const auto error = "Could not create " + object.objectName + " at " + Platform::windowsPathOf (folder) + ": " + result.getErrorMessage();
        errors.add (error);
        log (error);
    }
}

// False when the run was asked to stop.
bool Installation::installObject (Payload& payload, const ManifestObject& object)
{
    if (threadShouldExit())
        return false;

    const auto entryIndex = findPayloadEntry (payload.getZip(), object.objectPath);

    if (entryIndex < 0)
        return true;

    const auto entryName = payload.getZip().getEntry (entryIndex)->filename;
    log ("Installing " + displayNameOf (entryName) + "...");

    const auto installPath = installPathTextOf (object);
    const auto item = Platform::fileFromWindowsPath (installPath).getChildFile (entryName.replaceCharacter ('\\', '/'));

    if (isProtectedInstallTarget (installFolderOf (object), withoutZipExtension (item)))
    {
        const auto error = "Not installing " + object.objectName + " to " + Platform::windowsPathOf (item) + ": " + protectedTargetReason();
        log ("   >> error : " + error);
        errors.add (error);
        return true;
    }
    const auto installed = withoutZipExtension (item);
    const auto nested = item.getFileExtension() == ".zip";
    const auto* entry = payload.getZip().getEntry (entryIndex);
    const auto storedCrc = payload.storedCrc (entryIndex);
    const auto unchanged = ! nested && storedCrc.has_value() && record->isInstalled (installed, entry->uncompressedSize, *storedCrc);
    auto result = juce::Result::ok();

    // A file proven to hold the entry's bytes already is left as it is, not even moved aside.
    if (unchanged)
    {
        record->keepFile (object.objectName, installed, entry->uncompressedSize, *storedCrc);
        logFiles ({{}, {installed}});
        noteInstalledItem (object, item, entryIndex);
    }
    else
    {
        record->beforeCreating (installFolderOf (object));
        record->beginObject (object.objectName, installed, nested);
        result = unpackAndRecord (payload, entryIndex, object, item);
    }

    if (threadShouldExit())
        return false;

    // A program that did not install (or an older copy of it) is not run. What it does cannot
    // be undone, so the run can no longer be cancelled once it starts.
    if (object.runPostInstall && result.wasOk())
    {
        if (! passPointOfNoReturn())
            return false;

        runPostInstallProgram (object, item, payload.storedCrc (entryIndex));
    }

    if (object.createUninstallBatScript)
    {
        uninstallerFile = item.getParentDirectory().getChildFile ("Uninstall " + manifest.getAppName() + ".bat");
        uninstallerEntry = -1;
    }

    log (result.wasOk() ? successLine() : "   >> error : " + result.getErrorMessage());

    if (result.failed())
    {
        const auto advice = result.getErrorMessage().startsWith (notEnoughSpace) ? "Free some space on the disk and run the installer again."
                                                                                 : "Make sure the file is not in use and run the installer again.";
        errors.add ("Error installing " + installPath + ".\n" + advice + "\nSystem message: " + result.getErrorMessage());
    }

    return true;
}

juce::Result Installation::unpackAndRecord (Payload& payload, int entryIndex, const ManifestObject& object, const juce::File& item)
{
    const auto installed = withoutZipExtension (item);
    auto result = juce::Result::ok();

    {
        auto observer = record->observer (installed);
        observer.fileWritten = [this, recordFile = observer.fileWritten] (const juce::File& file, juce::int64 size, juce::uint32 crc)
        {
            recordFile (file, size, crc);
            reachStep ("file " + Platform::windowsPathOf (file));
        };
        observer.itemMoved = [this, recordMove = observer.itemMoved] (const juce::File& from, const juce::File& to)
        {
            recordMove (from, to);
            reachStep ("placed " + Platform::windowsPathOf (to));
        };
        const ScopedUnpackObserver observing (observer);
        result = unpackObject (payload, entryIndex, object, item);
    }

    logFiles (record->endObject (installed, item.getFileExtension() == ".zip", result.wasOk()));
    return result;
}

juce::Result Installation::unpackObject (Payload& payload, int entryIndex, const ManifestObject& object, const juce::File& item)
{
    const auto targetFolder = installFolderOf (object);
    const auto isBundle = item.getFileExtension() == ".zip";
    auto bundleWasRead = false;
    const auto unpacked = isBundle ? payload.unpackNestedEntry (entryIndex, targetFolder, [this] (const juce::String& line)
                                                                { log (line); },
                                                                bundleWasRead)
                                   : payload.unpackEntry (entryIndex, targetFolder);

    if (unpacked.failed() && ! bundleWasRead)
        return unpacked;

    noteInstalledItem (object, item, entryIndex);
    return unpacked;
}

// What the uninstall entry and script name: the items outside the main folder, those in it,
// and the uninstaller.
void Installation::noteInstalledItem (const ManifestObject& object, const juce::File& item, int entryIndex)
{
    if (! isSameFolder (installFolderOf (object), mainFolder))
        extraPaths.add (withoutZipExtension (item));
    else
        mainFolderItems.add (withoutZipExtension (item));

    if (object.isUninstaller)
    {
        uninstallerFile = item;
        uninstallerEntry = entryIndex;
    }
}

void Installation::runPostInstallProgram (const ManifestObject& object, const juce::File& item, std::optional<juce::uint32> expectedCrc)
{
    log ("Running " + object.objectName + "...");
    wait (RunPacing::milliseconds (500));

    // Windows runs any program file; elsewhere (the simulated machine) an unpacked file needs
    // the permission first. On Windows this does nothing.
    item.setExecutePermission (true);

    const auto arguments = object.postInstallArgs.isNotEmpty() ? " " + object.postInstallArgs : juce::String (" /Silent");

    // Others may write where the program lies (a user folder, in an elevated run). It is held open
    // against writing and deleting, its bytes are checked against the payload's, and the process
    // starts from the held file: nothing swapped in after the unpacking runs with our rights.
    // A program that cannot be opened is not started, as one that cannot start.
    Platform::HeldFile program;

    if (program.open (item))
    {
        if (expectedCrc.has_value() && crc32Of (program) == *expectedCrc)
        {
            runCommand ("\"" + item.getFullPathName() + "\"" + arguments, *this, [this] (const juce::String& line)
                        { log (line); },
                        &program);
        }
        else
        {
            const auto error = "Not running " + object.objectName + ": " + Platform::windowsPathOf (item)
                               + " is no longer the file that was installed; it was changed or replaced after it was written.";
            errors.add (error);
            log (error);
        }
    }

    wait (RunPacing::milliseconds (500));
}

// The uninstall entry is machine-wide, and administrators run what it names. An uninstaller that
// a standard user could change or replace (one in a user's folder) is registered from a copy
// under Program Files instead: the script is written there, a program is unpacked there again
// from the payload, checked as every entry is.
void Installation::keepUninstallerOutOfUsersFolders (Payload& payload)
{
    if (uninstallerFile == juce::File() || ! isInUsersFolders (uninstallerFile))
        return;

    const auto folder = uninstallersFolder (manifest.getCompanyName(), manifest.getAppName());

    if (uninstallerFile.getFileExtension() == ".bat")
    {
        uninstallerFile = folder.getChildFile (uninstallerFile.getFileName());
        return;
    }

    const auto copied = folder == juce::File() || uninstallerEntry < 0 ? juce::Result::fail ("There is no Program Files folder.")
                                                                      : payload.unpackEntry (uninstallerEntry, folder);

    if (copied.failed())
    {
        const auto error = "Not registering the uninstaller " + Platform::windowsPathOf (uninstallerFile)
                           + ": it lies in a user's folder, and its copy for all users could not be made: " + copied.getErrorMessage();
        errors.add (error);
        log (error);
        uninstallerFile = juce::File();
        return;
    }

    uninstallerFile = folder.getChildFile (payload.getZip().getEntry (uninstallerEntry)->filename.replaceCharacter ('\\', '/'));
}

void Installation::writeUninstallScript()
{
    if (uninstallerFile.getFileExtension() != ".bat")
        return;

    juce::StringArray paths (Platform::windowsPathOf (mainApplicationFile));

    // The script deletes the items in the main folder by name too, so that it can leave the
    // folder in place when anything else lies in it.
    for (const auto& item : mainFolderItems)
        if (item != mainApplicationFile)
            paths.add (Platform::windowsPathOf (item));

    for (const auto& path : extraPaths)
        paths.add (Platform::windowsPathOf (path));

    paths.add (Platform::windowsPathOf (installRecordFile (recordFolderOf (mainFolder), manifest.getAppUuid())));

    const auto shortcut = getsShortcut (mainApplicationFile) ? startMenuShortcutFile (manifest.getCompanyName(), mainApplicationFile.getFileName())
                                                             : juce::File();

    writeUninstallBatScript (uninstallerFile, paths, uninstallKeyPath (manifest.getAppUuid()), manifest.getAppName(), shortcut);
}

void Installation::writeUninstallRegistryEntry()
{
    if (uninstallerFile == juce::File() || ! uninstallerFile.existsAsFile())
        return;

    log ("Creating registry entries...");

    UninstallEntry entry;
    entry.displayName = manifest.getAppName();
    entry.displayVersion = manifest.getAppVersion();
    entry.appUuid = manifest.getAppUuid();
    entry.publisher = manifest.getCompanyName();
    entry.installLocation = mainFolder;
    entry.extraPaths = extraPaths;
    entry.uninstaller = uninstallerFile;
    setUninstallArguments (entry);
    entry.webLink = manifest.getWebLink();
    entry.iconData = registryIcon();
    entry.modifiable = owner.offersModifyMode();

    wait (RunPacing::milliseconds (500));

    writeUninstallEntry (entry, [this] (const juce::String& failure)
                         {
                             log ("Error creating registry entry...");
                             errors.add ("Error creating registry entry... Please contact support.");
                             log (failure);
                             wait (RunPacing::milliseconds (2500)); });
}

void Installation::addStartMenuShortcut()
{
    if (! getsShortcut (mainApplicationFile) || ! mainApplicationFile.existsAsFile())
        return;

    log ("Adding " + mainApplicationFile.getFileName() + " to Start Menu...");
    const auto created = createStartMenuShortcut (mainApplicationFile, manifest.getCompanyName(), [this] (const juce::String& line)
                                                  { log (line); });

    wait (RunPacing::milliseconds (500));
    log (created ? successLine() : juce::String ("   >> error"));

    if (! created)
        errors.add ("Could not add " + mainApplicationFile.getFileName() + " to the Start Menu.");

    wait (RunPacing::milliseconds (1000));
}
} // namespace KivAudio
