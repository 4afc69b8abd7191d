/*
 * Removes an installed product as its manifest describes it. The manifest's objects are first
 * grouped into uninstall options, the saved user choice is applied and required options are added,
 * which yields a removal list sorted by uninstall order. run() then looks up the product's
 * uninstall entry, resolves each listed object to a file, runs its optional pre-uninstall program,
 * deletes it and its emptied parent folder, removes the install folder and the entry, and finally
 * starts the self-deletion script. The free functions hold the selection and path rules, and the
 * Deinstallation methods do the logging, pacing and deleting.
 */
#include "engine/Deinstallation.h"

#include "engine/PathPlaceholders.h"
#include "engine/RunPacing.h"
#include "engine/SafeDelete.h"
#include "engine/UninstallerScripts.h"

#include <algorithm>

namespace KivAudio
{
namespace
{
// At most 200 re-reads of the manifest while it is still empty, each after a wait of
// RunPacing::milliseconds (50).
constexpr int manifestRetries = 200;

juce::String pathText (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

// Linear search by exact id; the returned pointer points into options and is only good while the
// array is not resized.
UninstallOption* findOption (juce::Array<UninstallOption>& options, const juce::String& id)
{
    for (auto& option : options)
        if (option.id == id)
            return &option;

    return nullptr;
}

// An object whose option id matches no option counts as not selected, so it is left out of the
// uninstall list.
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
    // An empty folder, as from an install path that could not be resolved, yields an empty File,
    // which every caller treats as no target.
    if (folder == juce::File())
        return {};

    // Backslashes in the object path become "/", so Presets\Factory under a folder gives
    // folder/Presets/Factory.
    return withoutZipExtension (folder.getChildFile (objectPath.replaceCharacter ('\\', '/')));
}

juce::String fileNameOf (const juce::File& file)
{
    return file.getFileName();
}

bool isPluginBundleExtension (const juce::String& extension)
{
    // Substring match ignoring case, so ".vst3" and ".VST3" both count; removeObject uses it to
    // keep the folder holding a plug-in bundle out of the empty-parent cleanup.
    return extension.containsIgnoreCase ("vst3") || extension.containsIgnoreCase ("aaxplugin");
}
} // namespace

//==============================================================================
juce::Array<UninstallOption> buildUninstallOptions (const juce::Array<ManifestObject>& objects)
{
    // Objects sharing an option id merge into one option, kept in order of first appearance: it is
    // selected by default if any of its objects is, and its required ids are the union without
    // duplicates. The label comes from the first object and falls back to the id when empty.
    // Objects without an option id get no option at all.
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

        UninstallOption option{object.uninstallOptionId, object.uninstallOptionDefaultSelection, {}};
        option.label = object.uninstallOptionLabel.isNotEmpty() ? object.uninstallOptionLabel : object.uninstallOptionId;

        for (const auto& id : object.uninstallOptionRequires)
            option.requiredIds.addIfNotAlreadyThere (id);

        options.add (option);
    }

    return options;
}

void applySelectedUninstallOptions (juce::Array<UninstallOption>& options, const juce::StringArray& selectedIds)
{
    // Replaces the defaults entirely: an option is selected exactly when its id is in selectedIds,
    // compared ignoring case; ids that name no option are ignored.
    for (auto& option : options)
        option.selected = selectedIds.contains (option.id, false);
}

void selectRequiredUninstallOptions (juce::Array<UninstallOption>& options)
{
    // Passes repeat until one selects nothing new, so chains are followed whatever their order:
    // with options ordered C, B, A where A (selected) requires B and B requires C, the first pass
    // selects B and the second C. The loop ends because selection only ever changes from false to
    // true; required ids naming no option are skipped.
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

    // Uninstaller objects and objects marked preventUninstall are never listed; objects without an
    // option id always are, the rest only when their option is selected.
    for (const auto& object : objects)
        if (! object.isUninstaller && ! object.preventUninstall && (object.uninstallOptionId.isEmpty() || isInSelectedOption (object, options)))
            list.add (object);

    // Lower uninstallOrder is removed first; equal orders fall back to a case-sensitive objectName
    // comparison, and the stable sort keeps manifest order for equal names.
    std::stable_sort (list.begin(), list.end(), [] (const ManifestObject& a, const ManifestObject& b)
                      {
                          if (a.uninstallOrder != b.uninstallOrder)
                              return a.uninstallOrder < b.uninstallOrder;

                          return a.objectName.compare (b.objectName) < 0; });
    return list;
}

juce::File resolveUninstallTarget (const UninstallEntry& entry, const ManifestObject& object)
{
    // Tries in order: the default target when the entry's extra paths hold it exactly; an extra
    // path with the same file name ignoring case; for the main application, the object under the
    // entry's install location if it exists; otherwise the default target, existing or not.
    // Example: default .../VST3/Plexor.vst3 with extra path D:/Plugins/Plexor.vst3 resolves to the
    // latter.
    auto installPath = object.defaultInstallPath;
    substitutePathPlaceholders (installPath);
    const auto defaultTarget = childAt (Platform::fileFromWindowsPath (installPath), object.objectPath);

    if (entry.extraPaths.contains (defaultTarget))
        return defaultTarget;

    // Skipped when the default target has no name, so an empty name can never match an extra path.
    if (const auto name = fileNameOf (defaultTarget); name.isNotEmpty())
        for (const auto& extraPath : entry.extraPaths)
            if (fileNameOf (extraPath).equalsIgnoreCase (name))
                return extraPath;

    if (object.isMainApplication)
        if (const auto underInstallLocation = childAt (entry.installLocation, object.objectPath);
            underInstallLocation != juce::File() && underInstallLocation.exists())
            return underInstallLocation;

    return defaultTarget;
}

//==============================================================================
Deinstallation::Deinstallation (AppInstaller& owner)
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
        // With an empty manifest nothing is removed and no self-deletion script is started.
        errors.add ("Uninstallation failed: installer manifest is empty.");
        endInstallerProcess();
        return;
    }

    const auto uninstallList = chooseObjectsToRemove (objects);
    const auto entry = lookUpEntry();
    juce::File installLocation;

    // An empty display name means no entry was found: no file is removed and installLocation stays
    // empty, so the self-deletion script will not remove any folder.
    if (entry.displayName.isNotEmpty())
    {
        installLocation = entry.installLocation;
        removeProduct (entry, uninstallList);
    }
    else
    {
        log ("Error: couldn't find app entry for " + manifest.getAppName() + " in Windows registry");
    }

    startSelfDeletionScript (installLocation);
    endInstallerProcess();
}

juce::Array<ManifestObject> Deinstallation::waitForObjects()
{
    auto objects = manifest.getObjects();

    // Polls until the manifest reports objects or the retries run out; the last read is returned,
    // empty or not.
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
        // The saved selection is checked and read under the shared manifest lock, so both see the
        // same state; without a saved selection the per-object defaults stay.
        const juce::ScopedLock lock (ManifestProperties::getLock());

        if (manifest.hasSelectedUninstallOptions())
            applySelectedUninstallOptions (options, manifest.getSelectedUninstallOptions());
    }

    // Requirements are added after the saved choice, so a saved selection cannot leave out an
    // option that a selected one requires.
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

void Deinstallation::removeProduct (const UninstallEntry& entry, const juce::Array<ManifestObject>& uninstallList)
{
    log ("Uninstalling: " + entry.displayName + " v" + entry.displayVersion);
    log ("Company: " + entry.publisher);
    log ("AppUUID: " + entry.appUuid);

    // Objects go one by one in the sorted order; removeObject returns nothing, so a failed
    // deletion does not stop later objects.
    for (const auto& object : uninstallList)
        removeObject (entry, object);

    // The install folder and the uninstall entry are removed only after every listed object.
    removeInstallFolderAndEntry (entry.installLocation);
}

void Deinstallation::removeObject (const UninstallEntry& entry, const ManifestObject& object)
{
    const auto target = resolveUninstallTarget (entry, object);

    // The pre-uninstall program is the target itself, so it has to run before the target is
    // deleted.
    if (object.runPreUninstall)
        runPreUninstallProgram (object, target);

    if (target != juce::File() && target.exists())
    {
        log ("Deleting " + pathText (target));
        deleteRecursivelySafely (target, logger());
    }
    else
    {
        log ("Skipping missing uninstall target: " + pathText (target));
    }

    // Any target except a plug-in bundle may leave its folder empty; that folder is tried even
    // when the target was missing.
    if (! isPluginBundleExtension (target.getFileExtension()))
        removeEmptyParent (target);

    wait (RunPacing::milliseconds (2000));
}

void Deinstallation::runPreUninstallProgram (const ManifestObject& object, const juce::File& target)
{
    // Only an existing regular file is run; a folder target or a missing file is logged and
    // skipped.
    if (target == juce::File() || ! target.existsAsFile())
    {
        log ("Skipping pre-uninstall action for " + object.objectName + ": file not found at " + pathText (target));
        return;
    }

    // The path is quoted so that spaces keep it one argument; preUninstallArgs are appended as
    // given.
    auto commandLine = "\"" + target.getFullPathName() + "\"";

    if (object.preUninstallArgs.isNotEmpty())
        commandLine << " " << object.preUninstallArgs;

    log ("Running pre-uninstall action for " + object.objectName + "...");
    target.setExecutePermission (true); // as in the installation: only needed off Windows
    runCommand (commandLine, *this, logger());
}

// Only the target's own folder is cleaned, and only when nothing at all is left in it. A
// shared or system folder stays even when empty: a product that put a file straight into
// Documents or the VST3 folder must not take that folder with it.
void Deinstallation::removeEmptyParent (const juce::File& target)
{
    if (target == juce::File())
        return;

    const auto parent = target.getParentDirectory();

    // Returns as soon as the parent is not a folder or holds anything at all, file or folder.
    if (parent == juce::File() || ! parent.isDirectory() || parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
        return;

    if (isProtectedFromRemoval (parent))
    {
        log (removalRefusedMessage (parent));
        return;
    }

    log ("Deleting empty directory: " + pathText (parent));
    deleteRecursivelySafely (parent, logger());
}

void Deinstallation::removeInstallFolderAndEntry (const juce::File& installLocation)
{
    log ("Deleting directory: " + pathText (installLocation));

    // The log line is written even for an empty or already removed location; deletion is attempted
    // only when it exists.
    if (installLocation != juce::File() && installLocation.exists())
        deleteRecursivelySafely (installLocation, logger());

    log ("Removing Registry entries...");
    wait (RunPacing::milliseconds (1000));

    // The entry is deleted by the manifest's UUID, the same key lookUpEntry searched with.
    const auto deleted = deleteUninstallEntry (manifest.getAppUuid());
    log (deleted ? "Success cleaning registry" : "Error cleaning registry");
    wait (RunPacing::milliseconds (1000));
}

// The script removes the uninstaller's folder too only when the uninstaller runs from the
// product's own install folder, and never a folder that the removal itself would refuse: the
// script's rmdir would otherwise take a shared folder named by a damaged entry.
void Deinstallation::startSelfDeletionScript (const juce::File& installLocation)
{
    // Compared as whole paths, so an executable in a subfolder of the install location does not
    // count as running from it.
    const auto runsFromInstallFolder = installLocation != juce::File() && installLocation.exists() && Platform::executableFile().getParentDirectory() == installLocation && ! isProtectedFromRemoval (installLocation);

    startSelfDeletion (runsFromInstallFolder, logger());
}
} // namespace KivAudio
