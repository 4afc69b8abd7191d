#pragma once

#include "engine/record/InstallRecord.h"
#include "engine/runs/InstallerProcess.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/WindowsIntegration.h"

#include <optional>

namespace KivAudio
{
/** An uninstall option: the objects that share an uninstallOptionId, kept or removed together. */
struct UninstallOption
{
    juce::String id;
    bool selected = false;
    juce::StringArray requiredIds; // options selected together with this one, without duplicates
    juce::String label;            // the first object's uninstallOptionLabel, or the id when that is empty
};

/** One option per distinct non-empty uninstallOptionId, in order of first occurrence. An option
    is selected when any of its objects selects it by default; requirements are merged. */
juce::Array<UninstallOption> buildUninstallOptions (const juce::Array<ManifestObject>& objects);

/** Selects exactly the options named in selectedIds (case-sensitive); unknown ids are ignored. */
void applySelectedUninstallOptions (juce::Array<UninstallOption>& options, const juce::StringArray& selectedIds);

/** Selects every option that a selected option requires, directly or through others. */
void selectRequiredUninstallOptions (juce::Array<UninstallOption>& options);

/** The objects to remove, in removal order: neither the uninstaller nor kept by preventUninstall,
    and either in no option or in a selected one; sorted by uninstallOrder, then objectName. */
juce::Array<ManifestObject> buildUninstallList (const juce::Array<ManifestObject>& objects,
                                                const juce::Array<UninstallOption>& options);

/** Where an installed object lies: its default place when the entry lists it there, else the
    extra path with the same name (an object installed to a folder of the user's choice), else
    for the main application its place below the install location, else the default place. */
juce::File resolveUninstallTarget (const UninstallEntry& entry, const ManifestObject& object);

/** The same place as a Windows path, as the user is shown it; empty when there is none. */
juce::String uninstallTargetPath (const UninstallEntry& entry, const ManifestObject& object);

/** The uninstall run: removes the installed objects that the user did not choose to keep, the
    install folder and the uninstall entry, then hands the uninstaller to a self-deletion script. */
class Deinstallation : public InstallerProcess
{
public:
    explicit Deinstallation (RunOwner& owner);
    ~Deinstallation() override;

    void run() override;

private:
    juce::Array<ManifestObject> waitForObjects();
    juce::Array<ManifestObject> chooseObjectsToRemove (const juce::Array<ManifestObject>& objects);
    UninstallEntry lookUpEntry();
    bool removeProduct (const UninstallEntry& entry,
                        const juce::Array<ManifestObject>& objects,
                        const juce::Array<ManifestObject>& uninstallList,
                        bool& installFolderGoes);
    void removeObject (const UninstallEntry& entry, const ManifestObject& object);
    void removeStagingLeftovers (const juce::File& target);
    void readRecord (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects);
    bool removeRecordedFilesIn (const juce::File& target, const ManifestObject& object);
    void removeItemsOfDroppedObjects (const juce::Array<ManifestObject>& objects);
    void removeEmptyFoldersUpTo (juce::File folder, const juce::File& top);
    void removeRecord (const UninstallEntry& entry);
    juce::File recordFileOf (const UninstallEntry& entry) const;
    juce::String reasonNotToRun (const juce::File& target, Platform::HeldFile& program) const;
    static bool isInstalledUninstaller (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects);
    void removeUninstallerNotRunning (const UninstallEntry& entry);
    void remove (const juce::File& item);
    void noteRemoval (const juce::File& item, const RemovalOutcome& outcome);
    void runPreUninstallProgram (const ManifestObject& object, const juce::File& target);
    void removeEmptyParent (const juce::File& target);
    void removeStartMenuShortcut (const juce::Array<ManifestObject>& uninstallList);
    static juce::String mainApplicationName (const juce::Array<ManifestObject>& uninstallList);
    juce::Array<juce::File> ownItemsIn (const juce::File& folder, const UninstallEntry& entry, const juce::Array<ManifestObject>& objects);
    static juce::Array<juce::File> foreignItemsIn (const juce::File& folder, const juce::Array<juce::File>& own);
    bool removeInstallFolder (const UninstallEntry& entry, const juce::Array<ManifestObject>& objects);
    void removeEntryUnlessSomethingIsLeft();
    void startSelfDeletionScript (const juce::File& installFolder);
    LogCallback logger();

    bool somethingLeft = false; // an item the run meant to remove is still there
    std::optional<InstallRecord> record; // only one that lies where standard users cannot write
    ObjectItems objectItems;
    juce::Array<juce::File> places; // the product's folders: a record is followed only inside them
};
} // namespace KivAudio
