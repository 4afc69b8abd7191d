/*
 * Keeps the install record of a product: it finds and reads the record an earlier run left, tells
 * the unpacker which files are already in place, and writes this run's record as it goes. The
 * constructor picks and loads the earlier record. Each object then goes through beginObject, the
 * callbacks from observer, and endObject, and every step is checkpointed so that
 * recoverEarlierRuns on a later run can undo what a killed run left. A successful run ends with
 * finish and removeOlderCopies; a failed or cancelled run ends with rollBack, which undoes the
 * changes, createdFolders and nestedItems gathered along the way and restores the earlier record.
 */
#include "engine/runs/InstallationRecord.h"
#include "engine/manifest/PluginFormats.h"

#include "engine/payload/Payload.h"
#include "engine/system/SafeDelete.h"
#include "platform/Platform.h"

#include <unordered_set>

namespace KivAudio
{
namespace
{
juce::String pathText (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

// A record comes from disk: it may only make the installer touch the product's own folders.
bool isInside (const juce::File& item, const juce::Array<juce::File>& places)
{
    const auto canonical = Platform::canonicalFile (item);

    // isAChildOf needs the item strictly below a place, so a place itself never counts as inside.
    for (const auto& place : places)
        if (place != juce::File() && canonical.isAChildOf (Platform::canonicalFile (place)))
            return true;

    return false;
}

juce::String keyOf (const juce::File& file)
{
    // Paths are compared without regard to case, so "C:\A\X.dll" and "c:\a\x.dll" give one key.
    return file.getFullPathName().toLowerCase();
}

// The item that a staging name stands beside ("X.vst3.new" for "X.vst3").
juce::File itemOfStagingName (const juce::File& staged)
{
    // All three suffixes are four characters long, so dropping the last four characters gives the
    // item's name: "X.vst3.new" becomes "X.vst3". A name with none of them gives an empty File,
    // which callers read as "no staging name".
    for (auto suffix : {".new", ".old", ".zip"})
        if (staged.getFileName().endsWithIgnoreCase (suffix))
            return staged.getSiblingFile (staged.getFileName().dropLastCharacters (4));

    return {};
}

juce::StringArray removeHalfWritten (const juce::File& file, const LogCallback& log)
{
    // Only a file is removed here; a folder left under such a name stays and reports no failure.
    if (! file.existsAsFile())
        return {};

    log ("Removing what an interrupted installation left: " + pathText (file));
    return removeRecursively (file, log, WhenStopRequested::finish).failures;
}

void setAside (const juce::File& damaged)
{
    // An earlier set-aside copy is deleted first so that the move has a free name; if the move
    // still fails, the damaged record is deleted so that no later run reads it.
    const auto aside = setAsideRecordFile (damaged);
    aside.deleteFile();

    if (! damaged.moveFileTo (aside))
        damaged.deleteFile();
}
} // namespace

InstallationRecord::InstallationRecord (const juce::String& uuid, const juce::String& version, const juce::File& folder,
                                        const juce::File& previousFolder, const juce::Array<juce::File>& earlierFolders, const LogCallback& log)
    : appUuid (uuid)
    , file (installRecordFile (folder, uuid))
{
    // Candidates are tried in this order: the record in the previous folder, the one in this
    // folder, then those of earlier folders. The first one that exists and lies in a trusted place
    // becomes previousFile.
    juce::Array<juce::File> candidates{installRecordFile (previousFolder, uuid), file};

    for (const auto& earlier : earlierFolders)
        candidates.addIfNotAlreadyThere (installRecordFile (earlier, uuid));

    for (const auto& candidate : candidates)
    {
        // The initializer list does not drop duplicates, so when previousFolder equals folder the
        // same file appears twice; the second time it is skipped here because it is already
        // previousFile or already untrusted.
        if (candidate == juce::File() || ! candidate.existsAsFile() || candidate == previousFile || untrustedFiles.contains (candidate))
            continue;

        if (! isTrustedRecordPlace (candidate))
        {
            log ("Not using the install record " + pathText (candidate) + ": it lies where a standard user can write. "
                 + "The installation writes the product's files over those there and removes none of the others.");
            // Untrusted records are never read, and finish deletes them once the new record is
            // written.
            untrustedFiles.add (candidate);
        }
        else if (previousFile == juce::File())
        {
            previousFile = candidate;
        }
    }

    if (previousFile != juce::File())
    {
        InstallRecord record;

        if (const auto result = InstallRecord::read (previousFile, appUuid, record); result.wasOk())
        {
            previous = std::move (record);
        }
        else
        {
            log (result.getErrorMessage() + " It is set aside; the installation writes the product's files over those there and removes none of the others.");
            // previous stays empty, so the run treats nothing on disk as installed by an earlier
            // version.
            setAside (previousFile);
        }
    }
    else
    {
        // With no earlier record, previousFile is this run's own file, so finish deletes no other
        // record.
        previousFile = file;
    }

    if (previous)
    {
        // Only when the same version is installed again does isInstalled read the file and compare
        // its CRC; across versions, the size and time comparison decides.
        checkContent = previous->installedVersion() == version;

        // Only file lines enter the lookup; folder and staged lines never make a place count as
        // installed.
        for (const auto& item : previous->allItems())
            if (item.kind == InstallRecord::Kind::file)
                recordedFiles[keyOf (item.path)] = item;
    }

    // Without a writer nothing is recorded, and every method that writes returns early.
    if (file != juce::File())
        writer = std::make_unique<InstallRecordWriter> (file, appUuid, version);
}

bool InstallationRecord::isInstalled (const juce::File& place, juce::int64 size, juce::uint32 crc) const
{
    const auto found = recordedFiles.find (keyOf (place));

    if (found == recordedFiles.end())
        return false;

    const auto& line = found->second;

    // A line without a positive time, such as one revoked before a replacement, never matches.
    if (line.time <= 0 || line.size != size || line.crc != crc)
        return false;

    // The file on disk must also be a regular file and not a link, with the recorded size and the
    // recorded modification time to the millisecond.
    if (Platform::isLink (place) || ! place.existsAsFile() || place.getSize() != size || place.getLastModificationTime().toMilliseconds() != line.time)
        return false;

    if (! checkContent)
        return true;

    Platform::HeldFile held;
    // A file that cannot be opened counts as not installed.
    return held.open (place) && crc32Of (held) == crc;
}

// Files keep the time of their archive entry, so another version's file written in place may
// show the same size and time as the line of the one it replaced: before anything is replaced,
// the lines of what lies there lose their time on disk.
void InstallationRecord::revokeFilesAt (const juce::File& item)
{
    if (writer == nullptr)
        return;

    if (! item.isDirectory())
    {
        if (const auto found = recordedFiles.find (keyOf (item)); found != recordedFiles.end())
            writer->revoke (found->second);
    }
    else
    {
        for (const auto& [key, line] : recordedFiles)
            if (line.path.isAChildOf (item))
                writer->revoke (line);
    }

    // The revocation reaches disk before anything is replaced, so a run killed mid-replacement
    // leaves no line that matches another version's file.
    writer->checkpoint();
}

void InstallationRecord::keepFile (const juce::String& objectName, const juce::File& item, juce::int64 size, juce::uint32 crc)
{
    if (writer == nullptr)
        return;

    writer->setObject (objectName);
    // The time stored is the one the file has now, which isInstalled compares on a later run.
    writer->add (InstallRecord::Kind::file, item, size, crc, item.getLastModificationTime().toMilliseconds());
    writer->checkpoint();
}

juce::StringArray InstallationRecord::recoverEarlierRuns (const juce::Array<juce::File>& places, const LogCallback& log)
{
    juce::StringArray failures;

    if (! previous)
        return failures;

    for (const auto& item : previous->allItems())
    {
        // Only staged lines whose path still exists matter: they mark what a killed run left half
        // done.
        if (item.kind != InstallRecord::Kind::staged || ! item.path.exists())
            continue;

        // A line from disk that names a path outside what the objects install is logged and never
        // touched.
        if (! objectItems.allows (item, places))
        {
            log (ObjectItems::refusalMessage (item));
            continue;
        }

        if (const auto original = itemOfStagingName (item.path); original == juce::File())
            failures.addArray (removeHalfWritten (item.path, log));
        else
            failures.addArray (recoverInterruptedReplacement (original, log, isPluginBundle (original) ? IsUsersFile() : usersFiles()));
    }

    return failures;
}

IsUsersFile InstallationRecord::usersFiles() const
{
    if (! previous)
        return [] (const juce::File& original)
        { return ! original.exists(); };

    // The key set is built once and held by shared_ptr, so every copy of the returned function
    // shares it and it outlives this call.
    auto named = std::make_shared<std::unordered_set<juce::String>>();

    for (const auto& item : previous->allItems())
        named->insert (keyOf (item.path));

    return [named] (const juce::File& original)
    { return named->count (keyOf (original)) == 0; };
}

void InstallationRecord::beginObject (const juce::String& objectName, const juce::File& item, bool nested)
{
    // Per-object state is reset: written, olderOfObject, itemExistedBefore and objectIsNested
    // describe only the current object.
    written.clear();
    olderOfObject = juce::File();
    itemExistedBefore = item.exists();
    objectIsNested = nested;

    if (nested)
        nestedItems.addIfNotAlreadyThere (item);

    if (writer != nullptr)
    {
        writer->setObject (objectName);

        // A file is written where it goes: until it is recorded whole, its place counts as staged.
        if (nested)
            for (const auto& staged : stagingNamesOf (item).all())
                writer->add (InstallRecord::Kind::staged, staged);
        else
            for (const auto& staged : {item, stagingNamesOf (item).older})
                writer->add (InstallRecord::Kind::staged, staged);

        writer->checkpoint();
    }

    // Nested objects and items that are not existing files stop here; only an existing single file
    // is moved aside.
    if (nested || ! item.existsAsFile())
        return;

    // Recorded as staged before it moves: a run killed now gets it back from the next run.
    const auto older = stagingNamesOf (item).older;

    // A leftover older copy is removed first so that the name is free; if it could not be removed,
    // the move below is not tried and the item stays where it is.
    if (older.exists())
        removeRecursively (older, {}, WhenStopRequested::finish);

    // A file in use is left where it is, so that writing over it fails as it always did; moved
    // aside it would be replaced while its older copy could not be removed before a restart.
    if (! older.exists() && Platform::removalBlocker (item) == Platform::ErrorCode::success && item.moveFileTo (older))
        olderOfObject = older;
}

void InstallationRecord::beforeCreating (const juce::File& folder)
{
    // The deepest folder and the topmost one still missing are noted before creation, so rollBack
    // deletes exactly the folders this run made.
    noteCreatedFolders (folder, topmostMissingFolder (folder));
}

void InstallationRecord::noteCreatedFolders (const juce::File& deepest, const juce::File& topmost)
{
    // Nothing is noted when the folder already exists.
    if (topmost != juce::File())
        createdFolders.push_back ({deepest, topmost});
}

bool InstallationRecord::isPluginBundle (const juce::File& item)
{
    return PluginFormats::isPlugin (item);
}

UnpackObserver InstallationRecord::observer (const juce::File& item)
{
    UnpackObserver observer;
    // A nested archive's files are written into a staging folder: they are in place once it is
    // moved where they go.
    observer.fileWritten = [this] (const juce::File& written_, juce::int64 size, juce::uint32 crc)
    { written.push_back ({written_, size, crc, ! objectIsNested}); };

    observer.itemMoved = [this] (const juce::File& from, const juce::File& to)
    {
        for (auto& item : written)
            if (item.file == from || item.file.isAChildOf (from))
                item = {to.getChildFile (item.file.getRelativePathFrom (from)), item.size, item.crc, true};
    };

    // A plugin bundle gets no isUsersFile and is replaced whole; other items keep the user's
    // files.
    if (! isPluginBundle (item))
        observer.isUsersFile = usersFiles();

    observer.replaceWhole = isPluginBundle (item);
    observer.isInstalled = [this] (const juce::File& place, juce::int64 size, juce::uint32 crc)
    { return isInstalled (place, size, crc); };
    observer.aboutToReplace = [this] (const juce::File& replaced)
    { revokeFilesAt (replaced); };
    observer.fileKept = [this] (const juce::File& place, juce::int64 size, juce::uint32 crc)
    { written.push_back ({place, size, crc, true, true}); };

    observer.olderSetAside = [this] (const juce::File& replaced, const juce::File& older)
    { changes.push_back ({replaced, older}); };

    return observer;
}

InstallationRecord::ObjectFiles InstallationRecord::endObject (const juce::File& item, bool isFolder, bool succeeded)
{
    if (olderOfObject != juce::File())
    {
        // A file that failed keeps the version before it; one that was written replaces it.
        if (succeeded)
            changes.push_back ({item, olderOfObject});
        else if (! item.exists() || removeRecursively (item, {}, WhenStopRequested::finish).failures.isEmpty())
            olderOfObject.moveFileTo (item);
    }
    else if (succeeded && ! itemExistedBefore && (objectIsNested || item.existsAsFile()))
    {
        // An item new to this run is noted with no older copy, so rollBack removes it; a
        // non-nested folder is never noted here.
        changes.push_back ({item, {}});
    }

    olderOfObject = juce::File();

    ObjectFiles files;

    if (writer != nullptr && isFolder && item.isDirectory())
        writer->add (InstallRecord::Kind::folder, item);

    // After a failure, what was written may have been removed or put back; only then is
    // each file looked at. The time is the one the file has now, which a later run compares.
    for (const auto& entry : written)
    {
        // After success, the in-place flag decides; after a failure, only files still on disk are
        // listed and recorded.
        if (succeeded ? entry.inPlace : entry.file.existsAsFile())
        {
            (entry.kept ? files.unchanged : files.written).add (entry.file);

            if (writer != nullptr)
                writer->add (InstallRecord::Kind::file, entry.file, entry.size, entry.crc, entry.file.getLastModificationTime().toMilliseconds());
        }
    }

    if (writer != nullptr)
        writer->checkpoint();

    written.clear();
    return files;
}

juce::StringArray InstallationRecord::finish (bool runSucceeded, const juce::Array<juce::File>& places, const LogCallback& log)
{
    juce::StringArray failures;

    if (writer == nullptr)
        return failures;

    // The writer is finished and dropped, so nothing more is checkpointed while the final record
    // is rewritten.
    writer->finish();
    auto run = writer->getRun();
    writer.reset();

    std::unordered_set<juce::String> writtenNow;

    for (const auto& item : run.items)
        writtenNow.insert (keyOf (item.path));

    if (previous)
    {
        for (const auto& item : previous->allItems())
        {
            // Earlier lines this run wrote again, lines for paths already gone and staged lines
            // are not carried over.
            if (writtenNow.count (keyOf (item.path)) > 0 || ! item.path.exists() || item.kind == InstallRecord::Kind::staged)
                continue;

            // A line that names what its object does not install is no file of the product's.
            if (! objectItems.allows (item, places))
            {
                log (ObjectItems::refusalMessage (item));
                continue;
            }

            // Only after a successful run, and only a file or an empty folder, is removed; a
            // folder with content is kept and carried into the new record.
            const auto removable = runSucceeded && (item.kind == InstallRecord::Kind::file || item.path.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);

            if (removable)
            {
                log ("Removing " + pathText (item.path) + ", which this version does not install");
                const auto outcome = removeRecursively (item.path, log, WhenStopRequested::finish);
                failures.addArray (outcome.failures);

                if (! item.path.exists())
                {
                    // Folders that the removal leaves empty are removed upward, never past the
                    // product's places.
                    removeEmptyFolders (item.path.getParentDirectory(), places, log);
                    continue;
                }
            }

            run.items.push_back (item); // still there: the uninstall removes it
        }
    }

    InstallRecord record;
    record.runs.push_back (run);
    // The record is written to a temporary file that then replaces the target, so a failed write
    // does not leave a half-written record.
    juce::TemporaryFile rewritten (file);

    if (! rewritten.getFile().replaceWithText (record.toText (appUuid), false, false, "\n") || ! rewritten.overwriteTargetFileWithTemporary())
        failures.add ("Could not write the install record " + pathText (file));

    // When the record came from another folder, the old copy goes once the new one is written.
    if (previousFile != file && previousFile.existsAsFile())
        previousFile.deleteFile();

    for (const auto& untrusted : untrustedFiles)
        if (untrusted != file)
            Platform::deleteFileWithoutFollowingLinks (untrusted);

    return failures;
}

juce::StringArray InstallationRecord::removeOlderCopies (const LogCallback& log)
{
    juce::StringArray failures;
    const auto isUsersFile = usersFiles();

    for (const auto& change : changes)
    {
        if (change.older == juce::File() || ! change.older.exists())
            continue;

        // For a data folder replaced whole, the user's files in the older copy are moved into the
        // new folder before the older copy is removed.
        if (isUsersFile && ! isPluginBundle (change.item) && change.item.isDirectory())
            failures.addArray (moveUsersFilesBack (change.older, change.item, isUsersFile));

        // A file replaced alone inside a data folder waits in the folder's tree of older copies:
        // the tree is handled whole below, so that the user's files in it are kept.
        if (! isInsideOlderFileTree (change.older))
            failures.addArray (removeRecursively (change.older, log, WhenStopRequested::finish).failures);
    }

    changes.clear();

    for (const auto& item : nestedItems)
        if (const auto older = stagingNamesOf (item).older; older.isDirectory() && item.isDirectory() && ! isPluginBundle (item))
            failures.addArray (moveUsersFilesBack (older, item, isUsersFile));

    removeOlderFileTrees (false, log);
    return failures;
}

bool InstallationRecord::isInsideOlderFileTree (const juce::File& older) const
{
    for (const auto& item : nestedItems)
        if (older.isAChildOf (stagingNamesOf (item).older))
            return true;

    return false;
}

// What is left of the older copies of files replaced one by one: after a cancel only a tree
// without files goes, since a copy that could not be put back must not be lost.
void InstallationRecord::removeOlderFileTrees (bool onlyEmpty, const LogCallback& log)
{
    for (const auto& item : nestedItems)
    {
        const auto older = stagingNamesOf (item).older;

        // A link at the older name is skipped, so removal never follows it.
        if (! older.isDirectory() || ! item.isDirectory() || Platform::isLink (older))
            continue;

        if (! onlyEmpty || older.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty())
            removeRecursively (older, log, WhenStopRequested::finish);
    }
}

juce::StringArray InstallationRecord::rollBack (const LogCallback& log)
{
    juce::StringArray failures;

    // Changes are undone newest first, so an item changed twice ends with its earliest copy.
    for (auto change = changes.rbegin(); change != changes.rend(); ++change)
    {
        if (change->item.exists())
        {
            log ((change->older != juce::File() ? "Putting back the earlier " : "Removing ") + pathText (change->item));
            const auto outcome = removeRecursively (change->item, log, WhenStopRequested::finish);
            failures.addArray (outcome.failures);

            if (outcome.refused)
                failures.add (removalRefusedMessage (change->item));
        }

        // The older copy is moved back only once the item is gone, so nothing is written over.
        if (change->older != juce::File() && change->older.exists() && ! change->item.exists() && ! change->older.moveFileTo (change->item))
            failures.add ("Could not put back " + pathText (change->item) + " from " + pathText (change->older));
    }

    changes.clear();
    // After a rollback only trees without files go; a copy that could not be put back stays.
    removeOlderFileTrees (true, log);
    restoreRecord();

    for (auto created = createdFolders.rbegin(); created != createdFolders.rend(); ++created)
        for (auto folder = created->deepest; folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! Platform::isLink (folder); folder = folder.getParentDirectory())
        {
            log ("Deleting empty directory: " + pathText (folder));

            if (! folder.deleteFile() || folder == created->topmost)
                break;
        }

    createdFolders.clear();
    return failures;
}

// The record names what is installed once the run is undone: the earlier runs, or nothing.
void InstallationRecord::restoreRecord()
{
    // The writer is dropped first so that no later checkpoint writes this run's lines again.
    writer.reset();

    // The earlier record is written back only when it lived at this same path; otherwise this
    // run's file is deleted and a record elsewhere is left untouched.
    if (previous && previousFile == file)
    {
        juce::TemporaryFile rewritten (file);

        if (rewritten.getFile().replaceWithText (previous->toText (appUuid), false, false, "\n"))
            rewritten.overwriteTargetFileWithTemporary();
    }
    else if (file.existsAsFile())
    {
        file.deleteFile();
    }
}

void InstallationRecord::removeEmptyFolders (juce::File folder, const juce::Array<juce::File>& places, const LogCallback& log)
{
    // The walk goes upward while each folder is empty, not a link, strictly inside a place and not
    // protected; a place itself is never removed, and the first failure ends the walk.
    while (folder.isDirectory() && ! Platform::isLink (folder) && isInside (folder, places) && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0 && ! isProtectedFromRemoval (folder))
    {
        log ("Deleting empty directory: " + pathText (folder));

        if (! folder.deleteFile())
            return;

        folder = folder.getParentDirectory();
    }
}
} // namespace KivAudio
