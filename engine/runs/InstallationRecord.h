#pragma once

#include "engine/payload/Payload.h"
#include "engine/record/InstallRecord.h"
#include "engine/system/LogCallback.h"

#include <optional>
#include <unordered_map>

namespace KivAudio
{
/** The install record as an installation run keeps it: the record of the earlier runs, read at
    the start from the product's install location, and this run's, written as it goes. */
class InstallationRecord
{
public:
    /** Reads the earlier record from previousFolder, or else from folder, and starts this run's
        record in folder (both as installRecordFolder () gives them). A record that lies where a
        standard user can write, there or in one of earlierFolders (where older versions kept
        it), is never read, and goes when the run finishes. A record that cannot be used is
        reported to log and set aside. Without a record, the run writes the product's files over
        what is there and removes nothing else: it cannot tell the product's files from the user's. */
    InstallationRecord (const juce::String& appUuid, const juce::String& version, const juce::File& folder,
                        const juce::File& previousFolder, const juce::Array<juce::File>& earlierFolders, const LogCallback& log);

    /** The items that the objects of this version install and of the installation before, which
        the earlier record's lines are checked against before anything they name is removed. */
    void setObjectItems (ObjectItems items) { objectItems = std::move (items); }

    /** The earlier runs' record, when there is one that could be read. */
    const std::optional<InstallRecord>& getPrevious() const { return previous; }

    /** Removes what earlier runs left half done beside the product (their staging names, with
        an older copy put back or the user's files kept); the failures. */
    juce::StringArray recoverEarlierRuns (const juce::Array<juce::File>& places, const LogCallback& log);

    /** Whether a file in the product's folders is the user's: no run recorded it. Without an
        earlier record, every file that the new copy does not replace counts as the user's. */
    IsUsersFile usersFiles() const;

    /** Whether the file at place is proven to hold these bytes already, so that the run need not
        write it: the earlier record's line for it gives the same size and CRC-32 and a time, and
        the file still has that size and time. When this run installs the version the record
        names as installed (a repair), the file's content is read and its CRC-32 compared too.
        Anything that cannot be proven so is written. */
    bool isInstalled (const juce::File& place, juce::int64 size, juce::uint32 crc) const;

    /** Records a plain file that isInstalled proved unchanged, as written by this run. */
    void keepFile (const juce::String& objectName, const juce::File& item, juce::int64 size, juce::uint32 crc);

    /** Plug-ins (".vst3", ".aaxplugin", ".clap") are replaced whole, whatever lies in them. */
    static bool isPluginBundle (const juce::File& item);

    /** Records the staging names of item before the object replaces it. An older file that a
        plain file replaces is moved aside to "<item>.old" first, so that a cancel can put it
        back; the older copy of a nested archive's folder is kept the same way (observer). */
    void beginObject (const juce::String& objectName, const juce::File& item, bool nested);

    /** Remembers the folders that writing into folder will create, so that a cancel removes them. */
    void beforeCreating (const juce::File& folder);

    /** Remembers folders made before the record began: deepest and its parents up to topmost. */
    void noteCreatedFolders (const juce::File& deepest, const juce::File& topmost);

    /** Reports the files written for item to this record. When a nested archive's folder
        replaces an older copy of item, the user's files in it are kept, unless item is a plug-in
        bundle, which is the vendor's and replaced whole. */
    UnpackObserver observer (const juce::File& item);

    struct ObjectFiles
    {
        juce::Array<juce::File> written, unchanged;
    };

    /** Records the files written or kept for the object since beginObject, and the object's
        folder. A plain file that could not be written gets its older copy back at once. Returns
        the written files that are in place, and those left as they were. */
    ObjectFiles endObject (const juce::File& item, bool isFolder, bool succeeded);

    /** The run can no longer be cancelled: the older copies it kept aside are removed, after the
        user's files in a replaced data folder were moved into the new one. Returns the failures;
        what is left stays staged in the record for the next run or the uninstall. */
    juce::StringArray removeOlderCopies (const LogCallback& log);

    /** Undoes this run after a cancel: what it wrote is removed, the older copies are put back,
        the folders it made are removed when empty, and the record is what it was before the
        run. Returns what could not be put back. */
    juce::StringArray rollBack (const LogCallback& log);

    /** Ends the record. After a run without errors, the files that earlier runs wrote and this
        one did not (an object or file this version no longer has, a component left out) are
        removed, with their folders when they become empty, but only inside places (the
        product's folders). Then the record is rewritten to name what is installed now. */
    juce::StringArray finish (bool runSucceeded, const juce::Array<juce::File>& places, const LogCallback& log);

private:
    struct Written
    {
        juce::File file;
        juce::int64 size;
        juce::uint32 crc;
        bool inPlace; // where it stays when the object succeeds (not a staging folder or a .zip)
        bool kept = false; // proven unchanged, not written
    };

    // An item this run put in place, and the older copy it replaced (none: the item is new).
    struct Change
    {
        juce::File item, older;
    };

    struct CreatedFolders
    {
        juce::File deepest, topmost;
    };

    void removeEmptyFolders (juce::File folder, const juce::Array<juce::File>& places, const LogCallback& log);
    void removeOlderFileTrees (bool onlyEmpty, const LogCallback& log);
    void revokeFilesAt (const juce::File& item);
    bool isInsideOlderFileTree (const juce::File& older) const;
    void restoreRecord();

    juce::String appUuid;
    juce::File file, previousFile;
    juce::Array<juce::File> untrustedFiles; // records where a standard user can write: removed at the end
    std::optional<InstallRecord> previous;
    std::unordered_map<juce::String, InstallRecord::Item> recordedFiles; // the earlier record's file lines, by keyOf path
    bool checkContent = false; // the same version again: a file's bytes are read before it is kept
    juce::Array<juce::File> nestedItems; // folders whose files may have been replaced one by one
    ObjectItems objectItems;
    std::unique_ptr<InstallRecordWriter> writer;
    std::vector<Written> written;
    std::vector<Change> changes;
    std::vector<CreatedFolders> createdFolders;
    juce::File olderOfObject; // where this object's older plain file waits
    bool itemExistedBefore = false, objectIsNested = false; // a folder object's folder goes only when empty
};
} // namespace KivAudio
