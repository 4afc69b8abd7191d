#pragma once

#include "engine/system/LogCallback.h"

#include <juce_core/juce_core.h>

namespace KivAudio
{
/** Whether removing item as a whole would take a drive root, anything inside the Windows
    folder, or a folder that Windows, the user or other products rely on: the shell's known
    folders (Program Files and Common Files, ProgramData, the Start menu, the users' folders,
    the user's profile, Documents and AppData folders), the shared VST3 and AAX folders and
    the temporary folder. A folder that contains one of them counts too, since removing it
    removes them. Decided on the canonical form of every path (links, junctions, short names,
    letter case, "." and ".." resolved), never on its spelling. */
bool isProtectedFromRemoval (const juce::File& item);

/** While one lives on the calling thread, the guard decides on the protected folders as they
    were resolved when it was made, instead of resolving all of them again for every check.
    A run makes one at its start: the folders do not move while it runs. */
class ProtectedFoldersSnapshot
{
public:
    ProtectedFoldersSnapshot();
    ~ProtectedFoldersSnapshot();

    juce::Array<juce::File> folders;
    juce::File windowsFolder; // canonical; File() when there is none

private:
    const ProtectedFoldersSnapshot* previous;
    JUCE_DECLARE_NON_COPYABLE (ProtectedFoldersSnapshot)
};

/** Whether an install target may be written: refused for a drive root, anything inside the
    Windows folder, and a replacedItem (the file or folder the object puts there) that is one
    of the protected folders above. folder is where the object goes; replacedItem may be
    File() for a folder-only object. */
bool isProtectedInstallTarget (const juce::File& folder, const juce::File& replacedItem);

/** Whether item lies where a standard user can write: below the users' profiles folder, in the
    user's own folders (also those saved before an elevation) or in the temporary folder.
    Decided on canonical forms. */
bool isInUsersFolders (const juce::File& item);

/** The line logged when a removal is refused. */
juce::String removalRefusedMessage (const juce::File& item);

/** Whether a removal ends early when the worker is asked to stop. Cleaning up what the run
    itself left half done (a partial unpack, a replaced older version) finishes regardless. */
enum class WhenStopRequested
{
    stop,
    finish
};

/** What a recursive removal did. */
struct RemovalOutcome
{
    bool refused = false;      // the guard refused the item; nothing was touched
    bool stopped = false;      // the worker was asked to stop part way
    juce::StringArray failures; // "Could not delete <path>: <the system's reason>", one per item

    bool succeeded() const { return ! refused && ! stopped && failures.isEmpty(); }
};

/** The one place where the installer removes things recursively: a file, or a folder with
    everything in it. Read-only attributes are cleared first, as Windows refuses to delete
    read-only files and folders. Symbolic links and junctions are removed, never followed, also
    when item itself is one. An item for which isProtectedFromRemoval () holds is left alone and
    log receives removalRefusedMessage (). Between files the worker's stop request is honoured.
    Every item that cannot be deleted is named in the outcome with the system's reason, and the
    rest is still deleted. */
RemovalOutcome removeRecursively (const juce::File& item, const LogCallback& log,
                                  WhenStopRequested whenStopped = WhenStopRequested::stop);

/** Removes the files that lie directly in folder and are named in names, when their place is
    inside within, with the guard's decisions of removeRecursively (), but with the folder
    resolved once for all of them: resolving a preset library's folder again for each of its
    hundreds of files costs more than deleting them under Windows. A link there goes through
    removeRecursively () itself (the link is removed); a name that is a folder there, that is
    not there, or that is not the name of an item in the folder (".."), is passed over. */
RemovalOutcome removeFilesIn (const juce::File& folder, const juce::StringArray& names, const juce::File& within,
                              const LogCallback& log);

/** removeRecursively () for callers that only need to know whether the item is gone; the
    failures are logged. Returns true when the item no longer exists. */
bool deleteRecursivelySafely (const juce::File& item, const LogCallback& log,
                              WhenStopRequested whenStopped = WhenStopRequested::stop);
} // namespace KivAudio
