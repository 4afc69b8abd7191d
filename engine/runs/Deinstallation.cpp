#include "engine/runs/Deinstallation.h"
#include "engine/manifest/PluginFormats.h"

#include "engine/payload/Payload.h"
#include "engine/record/Staging.h"
#include "engine/system/ExitCodes.h"
#include "engine/system/PathPlaceholders.h"
#include "engine/runs/RunPacing.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/UninstallerScripts.h"

#include <algorithm>
#include <map>
#include <set>

namespace KivAudio
{
namespace
{
constexpr int manifestRetries = 200;

juce::String pathText (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

UninstallOption* findOption (juce::Array<UninstallOption>& options, const juce::String& id)
{
    for (auto& option : options)
        if (option.id == id)
            return &option;

    return nullptr;
}

bool isInSelectedOption (const ManifestObject& object, const juce::Array<UninstallOption>& options)
{
    for (const auto& option : options)
        if (option.id == object.uninstallOptionId)
            return option.selected;

    return false;
}

// Plexor.vst3.zip was unpacked into the folder Plexor.vst3.
juce::File withoutZipExtension (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".zip") ? file.withFileExtension ({}) : file;
}

juce::File childAt (const juce::File& folder, const juce::String& objectPath)
{
    if (folder == juce::File())
        return {};

    return withoutZipExtension (folder.getChildFile (objectPath.replaceCharacter ('\\', '/')));
}

juce::String fileNameOf (const juce::File& file)
{
    return file.getFileName();
}
} // namespace

//==============================================================================
juce::Array<UninstallOption> buildUninstallOptions (const juce::Array<ManifestObject>& objects)
{
    juce::Array<UninstallOption> options;

    for (const auto& object : objects)
    {
        if (object.uninstallOptionId.isEmpty())
            continue;

        if (auto* existing = findOption (options, object.uninstallOptionId))
        {
            existing->selected = existing->selected || object.uninstallOptionDefaultSelection;

            for (const auto& id : object.uninstallOptionRequires)
                existing->requiredIds.addIfNotAlreadyThere (id);

            continue;
        }

        UninstallOption option{object.uninstallOptionId, object.uninstallOptionDefaultSelection, {},
                               object.uninstallOptionLabel.isNotEmpty() ? object.uninstallOptionLabel : object.uninstallOptionId};

        for (const auto& id : object.uninstallOptionRequires)
            option.requiredIds.addIfNotAlreadyThere (id);

        options.add (option);
    }

    return options;
}

void applySelectedUninstallOptions (juce::Array<UninstallOption>& options, const juce::StringArray& selectedIds)
{
    for (auto& option : options)
        option.selected = selectedIds.contains (option.id, false);
}

void selectRequiredUninstallOptions (juce::Array<UninstallOption>& options)
{
    for (bool changed = true; changed;)
    {
        changed = false;

        for (int i = 0; i < options.size(); ++i)
        {
            if (! options.getReference (i).selected)
                continue;

            for (const auto& id : options.getReference (i).requiredIds)
            {
                if (auto* required = findOption (options, id); required != nullptr && ! required->selected)
                {
                    required->selected = true;
                    changed = true;
                }
            }
        }
    }
}

juce::Array<ManifestObject> buildUninstallList (const juce::Array<ManifestObject>& objects,
                                                const juce::Array<UninstallOption>& options)
{
    juce::Array<ManifestObject> list;

    for (const auto& object : objects)
        if (! object.isUninstaller && ! object.preventUninstall && (object.uninstallOptionId.isEmpty() || isInSelectedOption (object, options)))
            list.add (object);

    std::stable_sort (list.begin(), list.end(), [] (const ManifestObject& a, const ManifestObject& b)
                      {
                          if (a.uninstallOrder != b.uninstallOrder)
                              return a.uninstallOrder < b.uninstallOrder;

                          return a.objectName.compare (b.objectName) < 0; });
    return list;
}

juce::File resolveUninstallTarget (const UninstallEntry& entry, const ManifestObject& object)
{
    auto installPath = object.defaultInstallPath;
    substitutePathPlaceholders (installPath);
    const auto defaultTarget = childAt (Platform::fileFromWindowsPath (installPath), object.objectPath);

    if (entry.extraPaths.contains (defaultTarget))
        return defaultTarget;

    if (const auto name = fileNameOf (defaultTarget); name.isNotEmpty())
        for (const auto& extraPath : entry.extraPaths)
            if (fileNameOf (extraPath).equalsIgnoreCase (name))
                return extraPath;

    // The main folder may have been chosen at install time (--dir): what went into it with the
    // application is found there, as the application is. A folder-only object names no item of
    // its own there: the install location itself is not it.
    if (object.objectPath.isNotEmpty() && (object.isMainApplication || ! defaultTarget.exists()))
        if (const auto underInstallLocation = childAt (entry.installLocation, object.objectPath);
            underInstallLocation != juce::File() && underInstallLocation.exists())
            return underInstallLocation;

    return defaultTarget;
}

juce::String uninstallTargetPath (const UninstallEntry& entry, const ManifestObject& object)
{
    const auto target = resolveUninstallTarget (entry, object);
    return target == juce::File() ? juce::String() : Platform::windowsPathOf (target);
}

//==============================================================================
Deinstallation::Deinstallation (RunOwner& owner)
    : InstallerProcess (owner)
{
}

Deinstallation::~Deinstallation()
{
    stopWorker();
}

LogCallback Deinstallation::logger()
{
    return [this] (const juce::String& line)
    { log (line); };
}

void Deinstallation::run()
{
    const auto objects = waitForObjects();

    if (objects.isEmpty())
    {
        errors.add ("Uninstallation failed: installer manifest is empty.");
        endInstallerProcess();
        return;
    }

    const ProtectedFoldersSnapshot protectedFolders;
    const auto uninstallList = chooseObjectsToRemove (objects);
    const auto entry = lookUpEntry();
    bool installFolderGoes = false;

    if (threadShouldExit())
        return;

    // Nothing of the product is known, so nothing is removed, the running program included.
    if (entry.displayName.isEmpty())
    {
        const auto error = manifest.getAppName() + " is not installed: it has no entry in Windows' list of installed programs. Nothing was removed.";
        log (error);
        errors.add (error);
        exitCodeOnErrors = ExitCode::notInstalled;
        endInstallerProcess();
        return;
    }

    if (! removeProduct (entry, objects, uninstallList, installFolderGoes))
        return;

    if (isInstalledUninstaller (entry, objects))
        startSelfDeletionScript (installFolderGoes ? entry.installLocation : juce::File());
    else
        removeUninstallerNotRunning (entry);

    endInstallerProcess();
}

juce::Array<ManifestObject> Deinstallation::waitForObjects()
{
    auto objects = manifest.getObjects();

    for (int retries = 0; objects.isEmpty() && retries < manifestRetries; ++retries)
    {
        wait (RunPacing::milliseconds (50));
        objects = manifest.getObjects();
    }

    return objects;
}

juce::Array<ManifestObject> Deinstallation::chooseObjectsToRemove (const juce::Array<ManifestObject>& objects)
{
    auto options = buildUninstallOptions (objects);

    {
        const juce::ScopedLock lock (ManifestProperties::getLock());

        if (manifest.hasSelectedUninstallOptions())
            applySelectedUninstallOptions (options, manifest.getSelectedUninstallOptions());
    }

    selectRequiredUninstallOptions (options);
    return buildUninstallList (objects, options);
}

UninstallEntry Deinstallation::lookUpEntry()
{
    const auto appUuid = manifest.getAppUuid();

    log ("Starting deinstallation...");
    log ("Looking for " + manifest.getAppName() + " in Registry... " + appUuid);

    auto entry = readUninstallEntry (appUuid);

    log ("Registry Entry:");
    log ("AppName: " + entry.displayName);
    log ("AppUuid: " + entry.appUuid);
    wait (RunPacing::milliseconds (1500));
    return entry;
}

// False when the run was asked to stop.
bool Deinstallation::removeProduct (const UninstallEntry& entry,
                                    const juce::Array<ManifestObject>& objects,
                                    const juce::Array<ManifestObject>& uninstallList,
                                    bool& installFolderGoes)
{
    log ("Uninstalling: " + entry.displayName + " v" + entry.displayVersion);
    log ("Company: " + entry.publisher);
    log ("AppUUID: " + entry.appUuid);
    readRecord (entry, objects);

    for (const auto& object : uninstallList)
    {
        if (threadShouldExit())
            return false;

        removeObject (entry, object);
    }

    removeItemsOfDroppedObjects (objects);
    removeRecord (entry);

    removeStartMenuShortcut (uninstallList);
    installFolderGoes = removeInstallFolder (entry, objects);

    if (threadShouldExit())
        return false;

    removeEntryUnlessSomethingIsLeft();
    return true;
}

void Deinstallation::removeObject (const UninstallEntry& entry, const ManifestObject& object)
{
    const auto target = resolveUninstallTarget (entry, object);

    if (object.runPreUninstall)
        runPreUninstallProgram (object, target);

    if (target != juce::File() && target.exists())
    {
        log ("Deleting " + pathText (target));

        if (! removeRecordedFilesIn (target, object))
            remove (target);
    }
    else
    {
        log ("Skipping missing uninstall target: " + pathText (target));
    }

    if (object.objectPath.endsWithIgnoreCase (".zip"))
        removeStagingLeftovers (target);

    if (! PluginFormats::isPlugin (target))
        removeEmptyParent (target);

    wait (RunPacing::milliseconds (2000));
}

namespace
{
juce::File installFolderOf (const ManifestObject& object)
{
    auto path = object.defaultInstallPath;
    substitutePathPlaceholders (path);
    return Platform::fileFromWindowsPath (path);
}
} // namespace

// Without a record that can be read (an installation made before there were records) the
// uninstall removes what the manifest names, as it always did.
void Deinstallation::readRecord (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects)
{
    auto file = recordFileOf (entry);

    // Where older versions kept it, in a user's folder.
    if (! file.existsAsFile())
        file = installRecordFile (entry.installLocation, manifest.getAppUuid());

    if (file == juce::File() || ! file.existsAsFile())
        return;

    if (! isTrustedRecordPlace (file))
    {
        log ("Not using the install record " + pathText (file) + ": it lies where a standard user can write. The uninstall removes what the manifest names.");
        return;
    }

    InstallRecord read;

    if (const auto result = InstallRecord::read (file, manifest.getAppUuid(), read); result.failed())
    {
        log (result.getErrorMessage() + " The uninstall removes what the manifest names.");
        return;
    }

    record = std::move (read);
    places = {entry.installLocation};

    for (const auto& object : objects)
    {
        places.addIfNotAlreadyThere (installFolderOf (object));
        objectItems.add (object.objectName, resolveUninstallTarget (entry, object));
        objectItems.add (object.objectName, object.createDirectoryOnly ? installFolderOf (object) : childAt (installFolderOf (object), object.objectPath));
    }

    for (const auto& path : entry.extraPaths)
        places.addIfNotAlreadyThere (path.getParentDirectory());

    places.removeAllInstancesOf (juce::File());
}

juce::File Deinstallation::recordFileOf (const UninstallEntry& entry) const
{
    return installRecordFile (installRecordFolder (entry.installLocation, manifest.getCompanyName(), manifest.getAppName()), manifest.getAppUuid());
}

// A data or preset folder may hold the user's own files beside the product's: only the files
// that the record names go, and the folders they leave empty. Plug-in bundles go whole, as
// without a record. False when the target is to be removed whole.
bool Deinstallation::removeRecordedFilesIn (const juce::File& target, const ManifestObject& object)
{
    if (! record || ! target.isDirectory() || PluginFormats::isPlugin (target))
        return false;

    // Each folder is resolved once, not once for each of the hundreds of files it may hold.
    const auto canonicalTarget = Platform::canonicalFile (target);
    std::map<juce::File, bool> folderIsInside;
    std::map<juce::File, juce::StringArray> filesByFolder;
    bool recorded = false;

    for (const auto& item : record->allItems())
    {
        if (item.object != object.objectName)
            continue;

        const auto folder = item.path.getParentDirectory();
        auto [known, isNew] = folderIsInside.try_emplace (folder, false);

        if (isNew)
        {
            const auto canonicalFolder = Platform::canonicalFile (folder);
            known->second = canonicalFolder == canonicalTarget || canonicalFolder.isAChildOf (canonicalTarget);
        }

        recorded = recorded || known->second;

        if (known->second && item.kind == InstallRecord::Kind::file)
            filesByFolder[folder].add (item.path.getFileName());
    }

    std::set<juce::File> emptiedFolders;

    for (const auto& [folder, names] : filesByFolder)
    {
        noteRemoval (folder, removeFilesIn (folder, names, target, logger()));
        emptiedFolders.insert (folder);
    }

    if (! recorded)
        return false;

    // Deepest first, once each, after the files: asking after every file whether its folder
    // is empty lists that folder again for each of its files.
    std::vector<juce::File> folders (emptiedFolders.begin(), emptiedFolders.end());
    std::stable_sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().length() > b.getFullPathName().length(); });

    for (const auto& folder : folders)
        removeEmptyFoldersUpTo (folder, target);

    removeEmptyFoldersUpTo (target, target);

    if (target.exists())
        log ("Keeping " + pathText (target) + ": it holds files that the product did not install.");

    return true;
}

void Deinstallation::removeEmptyFoldersUpTo (juce::File folder, const juce::File& top)
{
    while ((folder == top || folder.isAChildOf (top)) && folder.isDirectory() && ! Platform::isLink (folder)
           && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! isProtectedFromRemoval (folder))
    {
        remove (folder);
        folder = folder.getParentDirectory();
    }
}

// Objects that a later version no longer has, and staging names of a run that was killed, are
// named only in the record.
void Deinstallation::removeItemsOfDroppedObjects (const juce::Array<ManifestObject>& objects)
{
    if (! record)
        return;

    juce::StringArray objectNames;

    for (const auto& object : objects)
        objectNames.add (object.objectName);

    for (const auto& item : record->allItems())
    {
        const auto dropped = item.kind == InstallRecord::Kind::staged || ! objectNames.contains (item.object);

        if (! dropped || ! item.path.exists())
            continue;

        if (! objectItems.allows (item, places))
        {
            log (ObjectItems::refusalMessage (item));
            continue;
        }

        // A folder goes only once the files in it that the record names are gone.
        if (item.kind == InstallRecord::Kind::folder && item.path.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
            continue;

        log ("Deleting " + pathText (item.path));
        remove (item.path);

        for (const auto& place : places)
            if (item.path.isAChildOf (place))
                removeEmptyFoldersUpTo (item.path.getParentDirectory(), place.getChildFile (item.path.getRelativePathFrom (place).upToFirstOccurrenceOf (juce::File::getSeparatorString(), false, false)));
    }
}

void Deinstallation::removeRecord (const UninstallEntry& entry)
{
    const auto file = recordFileOf (entry);

    if (somethingLeft || file == juce::File() || ! isTrustedRecordPlace (file))
        return;

    // A record set aside by an earlier run is the product's too.
    for (const auto& record : {setAsideRecordFile (file), file})
        if (record.existsAsFile())
            remove (record);

    // Kept apart from a folder that standard users can write: the folder goes with the record.
    if (const auto folder = file.getParentDirectory(); folder != entry.installLocation && folder.isDirectory()
                                                       && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! isProtectedFromRemoval (folder))
        remove (folder);
}

// An installation killed while it replaced the object left these beside it.
void Deinstallation::removeStagingLeftovers (const juce::File& target)
{
    if (target == juce::File())
        return;

    const auto names = stagingNamesOf (target);

    // A killed installation may have left the user's files of a data folder in its older copy.
    if (record && names.older.isDirectory() && ! PluginFormats::isPlugin (target) && target.createDirectory().wasOk())
    {
        for (const auto& failure : moveUsersFilesBack (names.older, target, [this] (const juce::File& original)
                                                       { return ! record->names (original); }))
            log (failure);

        if (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            target.deleteFile();
    }

    for (const auto& leftover : names.all())
    {
        if (leftover.exists())
        {
            log ("Deleting " + pathText (leftover));
            remove (leftover);
        }
    }
}

// Every failure names the item and the system's reason; anything left behind keeps the entry,
// so that a later uninstall can finish the job.
void Deinstallation::remove (const juce::File& item)
{
    noteRemoval (item, removeRecursively (item, logger()));
}

void Deinstallation::noteRemoval (const juce::File& item, const RemovalOutcome& outcome)
{
    if (outcome.refused)
        errors.add (removalRefusedMessage (item));

    for (const auto& failure : outcome.failures)
    {
        log (failure);
        errors.add (failure);
        somethingLeft = true;
    }
}

void Deinstallation::runPreUninstallProgram (const ManifestObject& object, const juce::File& target)
{
    if (target == juce::File() || ! target.existsAsFile())
    {
        log ("Skipping pre-uninstall action for " + object.objectName + ": file not found at " + pathText (target));
        return;
    }

    auto commandLine = "\"" + target.getFullPathName() + "\"";

    if (object.preUninstallArgs.isNotEmpty())
        commandLine << " " << object.preUninstallArgs;

    target.setExecutePermission (true); // as in the installation: only needed off Windows

    // The program runs with the uninstall's rights from where it was installed, which may be a
    // user's folder: it is held open against changes and runs only as the bytes that the record
    // says were installed. Without a record, only a program where standard users cannot write runs.
    Platform::HeldFile program;

    if (! program.open (target))
    {
        log ("Skipping pre-uninstall action for " + object.objectName + ": " + pathText (target) + " cannot be opened.");
        return;
    }

    if (const auto reason = reasonNotToRun (target, program); reason.isNotEmpty())
    {
        log ("Skipping pre-uninstall action for " + object.objectName + ": " + pathText (target) + " " + reason);
        return;
    }

    log ("Running pre-uninstall action for " + object.objectName + "...");
    runCommand (commandLine, *this, logger(), &program);
}

// Empty when the held program is the one the product installed.
juce::String Deinstallation::reasonNotToRun (const juce::File& target, Platform::HeldFile& program) const
{
    const InstallRecord::Item* installed = nullptr;
    std::vector<InstallRecord::Item> items;

    if (record)
    {
        items = record->allItems();

        for (const auto& item : items)
            if (item.kind == InstallRecord::Kind::file && Platform::canonicalFile (item.path) == Platform::canonicalFile (target))
                installed = &item;
    }

    if (installed == nullptr)
        return isInUsersFolders (target) ? "lies where a standard user can write, and no trusted install record names it." : juce::String();

    if (target.getSize() != installed->size || crc32Of (program) != installed->crc)
        return "is no longer the file that was installed; it was changed or replaced after it was written.";

    return {};
}

// Only the target's own folder is cleaned, and only when nothing at all is left in it. A
// shared or system folder stays even when empty: a product that put a file straight into
// Documents or the VST3 folder must not take that folder with it.
void Deinstallation::removeEmptyParent (const juce::File& target)
{
    if (target == juce::File())
        return;

    const auto parent = target.getParentDirectory();

    if (parent == juce::File() || ! parent.isDirectory() || parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
        return;

    if (isProtectedFromRemoval (parent))
    {
        log (removalRefusedMessage (parent));
        return;
    }

    log ("Deleting empty directory: " + pathText (parent));
    remove (parent);
}

// The installation put the main application's shortcut into the company's folder of the
// all-users Start menu; it goes with the application.
void Deinstallation::removeStartMenuShortcut (const juce::Array<ManifestObject>& uninstallList)
{
    const auto shortcut = startMenuShortcutFile (manifest.getCompanyName(), mainApplicationName (uninstallList));

    if (shortcut == juce::File() || ! shortcut.existsAsFile())
        return;

    log ("Deleting shortcut: " + pathText (shortcut));
    remove (shortcut);

    const auto folder = shortcut.getParentDirectory();

    if (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! isProtectedFromRemoval (folder))
    {
        log ("Deleting empty directory: " + pathText (folder));
        remove (folder);
    }
}

// The file name of the main application when it is removed now and got a shortcut (".exe").
juce::String Deinstallation::mainApplicationName (const juce::Array<ManifestObject>& uninstallList)
{
    juce::String name;

    for (const auto& object : uninstallList)
        if (object.isMainApplication)
            name = object.objectPath.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);

    return name.endsWith (".exe") ? name : juce::String();
}

// The items in the install folder that the product itself put there and that go with it.
juce::Array<juce::File> Deinstallation::ownItemsIn (const juce::File& folder, const UninstallEntry& entry, const juce::Array<ManifestObject>& objects)
{
    juce::Array<juce::File> own{folder.getChildFile ("icon.ico"),
                                installRecordFile (folder, manifest.getAppUuid()),
                                recordFileOf (entry),
                                folder.getChildFile ("Uninstall " + manifest.getAppName() + ".bat"),
                                Platform::executableFile()};

    for (const auto& object : objects)
        if (object.isUninstaller)
            own.add (resolveUninstallTarget (entry, object));

    return own;
}

namespace
{
bool holdsOnlyEmptyFolders (const juce::File& folder)
{
    if (! folder.isDirectory() || Platform::isLink (folder))
        return false;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (! holdsOnlyEmptyFolders (child))
            return false;

    return true;
}
} // namespace

// What else lies in the install folder: files of other products, of the user, objects the user
// kept or that are marked to stay.
juce::Array<juce::File> Deinstallation::foreignItemsIn (const juce::File& folder, const juce::Array<juce::File>& own)
{
    juce::Array<juce::File> foreign;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (! own.contains (child) && ! holdsOnlyEmptyFolders (child))
            foreign.add (child);

    return foreign;
}

// The install folder goes only when nothing but the product's own items remains in it. Returns
// whether it goes (the running uninstaller, if it lies inside, is left to the self-deletion script).
bool Deinstallation::removeInstallFolder (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects)
{
    const auto& folder = entry.installLocation;

    if (folder == juce::File() || ! folder.isDirectory())
    {
        log ("Deleting directory: " + pathText (folder));
        return false;
    }

    if (somethingLeft)
    {
        log ("Keeping directory: " + pathText (folder) + ": not everything the uninstall removes in it could be deleted.");
        return false;
    }

    const auto foreign = foreignItemsIn (folder, ownItemsIn (folder, entry, objects));

    if (! foreign.isEmpty())
    {
        // The entry goes, and its icon with it.
        if (const auto icon = folder.getChildFile ("icon.ico"); icon.existsAsFile())
        {
            log ("Deleting " + pathText (icon));
            remove (icon);
        }

        log ("Keeping directory: " + pathText (folder) + ": it still holds " + juce::String (foreign.size())
             + (foreign.size() == 1 ? " item" : " items") + " that this uninstall does not remove, such as "
             + foreign.getFirst().getFileName() + ".");
        return false;
    }

    if (isProtectedFromRemoval (folder))
    {
        log (removalRefusedMessage (folder));
        return false;
    }

    log ("Deleting directory: " + pathText (folder));
    const auto running = Platform::executableFile();

    if (! running.isAChildOf (folder))
    {
        remove (folder);
        return true;
    }

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (child != running)
            remove (child);

    return ! somethingLeft;
}

void Deinstallation::removeEntryUnlessSomethingIsLeft()
{
    if (somethingLeft)
    {
        log ("Keeping the uninstall entry: some items could not be removed. Close the programs that use them and uninstall again.");
        return;
    }

    log ("Removing Registry entries...");
    wait (RunPacing::milliseconds (1000));

    const auto deleted = deleteUninstallEntry (manifest.getAppUuid());
    log (deleted ? "Success cleaning registry" : "Error cleaning registry");
    wait (RunPacing::milliseconds (1000));
}

// Only the product's installed uninstaller deletes itself, the registered one or an uninstaller
// object where the product installed it: an installer run with --uninstall (an administrator's
// downloaded file) is no part of the product.
bool Deinstallation::isInstalledUninstaller (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects)
{
    const auto running = Platform::executableFile();
    if (running == juce::File())
        return false;

    juce::Array<juce::File> installed{entry.uninstaller};
    for (const auto& object : objects)
        if (object.isUninstaller)
            installed.add (resolveUninstallTarget (entry, object));

    const auto canonicalRunning = Platform::canonicalFile (running);
    return std::any_of (installed.begin(), installed.end(), [&] (const juce::File& file)
                        { return file != juce::File() && Platform::canonicalFile (file) == canonicalRunning; });
}

// Run from elsewhere, the uninstall removes the registered uninstaller itself, with its own
// folder under Program Files when nothing else is left in it.
void Deinstallation::removeUninstallerNotRunning (const UninstallEntry& entry)
{
    if (somethingLeft || entry.uninstaller == juce::File() || ! entry.uninstaller.existsAsFile())
        return;

    log ("Deleting " + pathText (entry.uninstaller));
    remove (entry.uninstaller);

    const auto folder = entry.uninstaller.getParentDirectory();

    if (folder == uninstallersFolder (manifest.getCompanyName(), manifest.getAppName()) && folder.isDirectory()
        && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! isProtectedFromRemoval (folder))
    {
        log ("Deleting empty directory: " + pathText (folder));
        remove (folder);
    }
}

// The script removes the uninstaller's folder too only when the uninstaller runs from the
// product's install folder and that folder goes (nothing else is left in it), or from its own
// folder under Program Files and holds nothing else; never a folder that the removal itself
// would refuse.
void Deinstallation::startSelfDeletionScript (const juce::File& installFolder)
{
    const auto folder = Platform::executableFile().getParentDirectory();
    const auto runsFromInstallFolder = installFolder != juce::File() && installFolder.exists() && folder == installFolder;
    const auto runsFromItsOwnFolder = folder == uninstallersFolder (manifest.getCompanyName(), manifest.getAppName())
                                      && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1;

    startSelfDeletion ((runsFromInstallFolder || runsFromItsOwnFolder) && ! isProtectedFromRemoval (folder), logger());
}
} // namespace KivAudio
