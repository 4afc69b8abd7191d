/*
 * Guards and carries out deletions so that no drive root, nothing inside the Windows folder, and
 * no folder that is or holds a shared folder is removed. protectedFolders gathers the known
 * folders, shared plug-in folders, profile parts around both the process's and the saved user's
 * folders, and temp, all canonical. Each check looks at two forms of an item, the final target of
 * its links and its own place, and refuses it if either form is refused. A
 * ProtectedFoldersSnapshot computes this once and publishes it on its own thread until destroyed.
 * Removal walks depth first without following links and records what stays.
 */
#include "engine/system/SafeDelete.h"

#include "engine/system/PathPlaceholders.h"
#include "platform/Platform.h"

namespace KivAudio
{
namespace
{
using Platform::KnownFolder;

// Stored canonical because isRefused compares canonical items; empty folders and duplicates are
// skipped.
void addFolder (juce::Array<juce::File>& folders, const juce::File& folder)
{
    if (folder != juce::File())
        folders.addIfNotAlreadyThere (Platform::canonicalFile (folder));
}

// The roaming folder lies in <profile>/AppData, next to Local and LocalLow.
void addUserFolders (juce::Array<juce::File>& folders, const juce::File& roaming)
{
    // For a roaming folder C:\Users\A\AppData\Roaming this adds Roaming, AppData, Local, LocalLow
    // and the profile C:\Users\A. When the parent is not named AppData, only the roaming folder
    // itself is added.
    addFolder (folders, roaming);

    const auto appData = roaming.getParentDirectory();

    if (roaming == juce::File() || ! appData.getFileName().equalsIgnoreCase ("AppData"))
        return;

    addFolder (folders, appData);
    addFolder (folders, appData.getChildFile ("Local"));
    addFolder (folders, appData.getChildFile ("LocalLow"));
    addFolder (folders, appData.getParentDirectory());
}

void addDocumentsFolder (juce::Array<juce::File>& folders, const juce::File& documents)
{
    addFolder (folders, documents);

    // The parent of Documents is added as well, so the folder that holds Documents is guarded too.
    if (documents != juce::File())
        addFolder (folders, documents.getParentDirectory());
}

// Plug-in folders that every host and every other vendor shares.
void addPluginFolders (juce::Array<juce::File>& folders, const juce::File& commonFiles)
{
    // Without Common Files the children would be built from an empty path, so nothing is added.
    if (commonFiles == juce::File())
        return;

    addFolder (folders, commonFiles.getChildFile ("VST3"));
    addFolder (folders, commonFiles.getChildFile ("Avid/Audio/Plug-Ins"));
}

juce::Array<juce::File> protectedFolders()
{
    juce::Array<juce::File> folders;

    for (auto folder : Platform::allKnownFolders)
        addFolder (folders, Platform::knownFolder (folder));

    addPluginFolders (folders, Platform::knownFolder (KnownFolder::programFilesCommon));
    addPluginFolders (folders, Platform::knownFolder (KnownFolder::programFilesCommonX86));
    addUserFolders (folders, Platform::userAppDataFolder());
    // The saved user's folders are guarded too, so an elevated copy also refuses to delete the
    // profile of the user who started the installer.
    addUserFolders (folders, Platform::fileFromWindowsPath (userAppDataFolderOverride));
    addDocumentsFolder (folders, Platform::userDocumentsFolder());
    addDocumentsFolder (folders, Platform::fileFromWindowsPath (userDocumentsFolderOverride));
    addFolder (folders, Platform::commonAppDataFolder());
    addFolder (folders, Platform::tempFolder());
    return folders;
}

bool isDriveRoot (const juce::File& item)
{
    if (item.getParentDirectory() == item)
        return true;

    // "C:", "C:\" and the like, on Windows and on the simulated machine.
    const auto windowsPath = Platform::windowsPathOf (item).trimCharactersAtEnd ("\\/");
    return windowsPath.length() == 2 && windowsPath[1] == ':';
}

juce::File canonicalWindowsFolder()
{
    const auto windows = Platform::knownFolder (KnownFolder::windows);
    return windows == juce::File() ? juce::File() : Platform::canonicalFile (windows);
}

// This points to the innermost live snapshot on this thread. When it is null, every check rebuilds
// the folder list and the Windows folder.
thread_local const ProtectedFoldersSnapshot* currentSnapshot = nullptr;

bool isInsideWindowsFolder (const juce::File& canonical)
{
    const auto windows = currentSnapshot != nullptr ? currentSnapshot->windowsFolder : canonicalWindowsFolder();
    return windows != juce::File() && (canonical == windows || canonical.isAChildOf (windows));
}

// Where the item itself lies: its folder resolved, its own name kept, so that a link is
// removed as the link and not as the folder it points to.
juce::File locationOf (const juce::File& item)
{
    // The lexical normalisation removes . and .. without following links. Only the parent is
    // canonicalised, so a link's own place is kept; a root has no parent and is returned as it is.
    const auto normal = Platform::lexicallyNormalFile (item);
    const auto parent = normal.getParentDirectory();

    if (parent == normal)
        return normal;

    return Platform::canonicalFile (parent).getChildFile (normal.getFileName());
}

// The forms on which the guard decides: the final target of every link on the way, and the
// place of the item itself.
juce::Array<juce::File> formsToCheck (const juce::File& item)
{
    return {Platform::canonicalFile (item), locationOf (item)};
}

// An item is refused if it equals a protected folder or is an ancestor of one. For example,
// deleting C:\Users\A is refused because its Roaming folder lies below it. An empty canonical form
// is refused as well.
bool isRefused (const juce::File& canonical, const juce::Array<juce::File>& folders)
{
    if (canonical == juce::File() || isDriveRoot (canonical) || isInsideWindowsFolder (canonical))
        return true;

    for (const auto& folder : folders)
        if (canonical == folder || folder.isAChildOf (canonical))
            return true;

    return false;
}

// Only read-only is cleared and the hidden flag is written back unchanged, so that removeItem can
// delete the item.
void clearReadOnly (const juce::File& item)
{
    const auto attributes = Platform::getFileAttributes (item);

    if (attributes.exists && attributes.readOnly)
        Platform::setFileAttributes (item, attributes.hidden, false);
}

juce::String failureText (const juce::File& item, juce::uint32 error)
{
    return "Could not delete " + Platform::windowsPathOf (item) + ": " + Platform::systemErrorText (error);
}

bool existsOrIsLink (const juce::File& item)
{
    return item.exists() || Platform::isLink (item);
}

// Depth first; a folder whose content could not all be removed is not reported again itself.
void removeTree (const juce::File& item, RemovalOutcome& outcome, WhenStopRequested whenStopped)
{
    // Stopping is checked before each item. The stopped flag makes every enclosing loop return at
    // once, leaving the rest of the tree in place.
    if (whenStopped == WhenStopRequested::stop && juce::Thread::currentThreadShouldExit())
    {
        outcome.stopped = true;
        return;
    }

    // A link is never descended into and its attributes are not changed, so the target's content
    // stays untouched and only the link is removed.
    const auto isLink = Platform::isLink (item);

    if (! isLink)
        clearReadOnly (item);

    const auto failuresBefore = outcome.failures.size();

    if (! isLink && item.isDirectory())
    {
        for (const auto& child : item.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            removeTree (child, outcome, whenStopped);

            if (outcome.stopped)
                return;
        }
    }

    // If a child failed, the folder cannot be empty. It is neither removed nor reported, so the
    // list holds only the deepest failures.
    if (outcome.failures.size() > failuresBefore)
        return;

    // A removal that reports success while the item still exists counts as a sharing violation. An
    // error on an item that is gone anyway is not recorded.
    auto error = Platform::removeItem (item);

    // A file that another program holds open with delete sharing stays until it is closed.
    if (error == Platform::ErrorCode::success && existsOrIsLink (item))
        error = Platform::ErrorCode::sharingViolation;

    if (error != Platform::ErrorCode::success && existsOrIsLink (item))
        outcome.failures.add (failureText (item, error));
}
} // namespace

// Captures the folder list and the Windows folder once, then becomes the current snapshot,
// remembering the one before it. Snapshots on a thread must therefore be destroyed in the reverse
// order of their construction.
ProtectedFoldersSnapshot::ProtectedFoldersSnapshot()
    : folders (protectedFolders())
    , windowsFolder (canonicalWindowsFolder())
    , previous (currentSnapshot)
{
    currentSnapshot = this;
}

ProtectedFoldersSnapshot::~ProtectedFoldersSnapshot()
{
    currentSnapshot = previous;
}

bool isProtectedFromRemoval (const juce::File& item)
{
    const auto folders = currentSnapshot != nullptr ? currentSnapshot->folders : protectedFolders();

    for (const auto& form : formsToCheck (item))
        if (isRefused (form, folders))
            return true;

    return false;
}

// The destination folder itself gets only the root and Windows-folder tests, so a shared folder
// such as Common Files\VST3 can receive files. An item about to be replaced goes through the full
// guard, and an empty replacedItem means nothing is replaced.
bool isProtectedInstallTarget (const juce::File& folder, const juce::File& replacedItem)
{
    for (const auto& form : formsToCheck (folder))
        if (form == juce::File() || isDriveRoot (form) || isInsideWindowsFolder (form))
            return true;

    return replacedItem != juce::File() && isProtectedFromRemoval (replacedItem);
}

// Only items strictly below these folders count, compared in canonical form, so a profile or
// Documents folder itself does not count as inside.
bool isInUsersFolders (const juce::File& item)
{
    const auto canonical = Platform::canonicalFile (item);
    const juce::File folders[] = {
        Platform::knownFolder (KnownFolder::userProfiles), Platform::knownFolder (KnownFolder::profile),
        Platform::userAppDataFolder(), Platform::userDocumentsFolder(),
        Platform::fileFromWindowsPath (userAppDataFolderOverride), Platform::fileFromWindowsPath (userDocumentsFolderOverride),
        Platform::tempFolder(),
    };

    for (const auto& folder : folders)
        if (folder != juce::File() && canonical.isAChildOf (Platform::canonicalFile (folder)))
            return true;

    return false;
}

juce::String removalRefusedMessage (const juce::File& item)
{
    return "Not deleting " + Platform::windowsPathOf (item) + ": it is a drive root or a system folder that other programs share.";
}

// A refusal is logged once and nothing is touched. Deletion acts on the item's own place, not on
// its link target. Failures are only collected here; deleteRecursivelySafely is the one that logs
// them.
RemovalOutcome removeRecursively (const juce::File& item, const LogCallback& log, WhenStopRequested whenStopped)
{
    RemovalOutcome outcome;

    if (item == juce::File() || isProtectedFromRemoval (item))
    {
        outcome.refused = true;

        if (log)
            log (removalRefusedMessage (item));

        return outcome;
    }

    const auto location = locationOf (item);

    if (existsOrIsLink (location))
        removeTree (location, outcome, whenStopped);

    return outcome;
}

namespace
{
bool isAtOrInside (const juce::File& canonical, const juce::File& canonicalFolder)
{
    return canonicalFolder != juce::File() && (canonical == canonicalFolder || canonical.isAChildOf (canonicalFolder));
}

// Rejects empty names, dot names and names with a separator, so each name can only stand for a
// direct child.
bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

void addOutcome (RemovalOutcome& outcome, const RemovalOutcome& more)
{
    outcome.refused = outcome.refused || more.refused;
    outcome.stopped = outcome.stopped || more.stopped;
    outcome.failures.addArray (more.failures);
}

// A plain file at its resolved place: the same decision and the same deletion as removeTree
// makes for it, without resolving its folder again.
void removePlainFile (const juce::File& place, const Platform::FileAttributes& attributes, RemovalOutcome& outcome)
{
    if (attributes.readOnly)
        Platform::setFileAttributes (place, attributes.hidden, false);

    auto error = Platform::removeItem (place);

    if (error == Platform::ErrorCode::success && Platform::getFileAttributes (place).exists)
        error = Platform::ErrorCode::sharingViolation;

    if (error != Platform::ErrorCode::success && Platform::getFileAttributes (place).exists)
        outcome.failures.add (failureText (place, error));
}
} // namespace

// Does nothing and reports nothing unless the folder's canonical form lies at or inside within.
// The folder list is taken once for the whole loop, and stopping is always honoured here whatever
// the caller wants.
RemovalOutcome removeFilesIn (const juce::File& folder, const juce::StringArray& names, const juce::File& within, const LogCallback& log)
{
    RemovalOutcome outcome;
    const auto canonicalWithin = Platform::canonicalFile (within);
    const auto place = Platform::canonicalFile (folder);
    const auto folders = currentSnapshot != nullptr ? currentSnapshot->folders : protectedFolders();

    if (place == juce::File() || ! isAtOrInside (place, canonicalWithin))
        return outcome;

    for (const auto& name : names)
    {
        if (juce::Thread::currentThreadShouldExit())
        {
            outcome.stopped = true;
            break;
        }

        // Only names of items directly in the folder: "../x" would name something elsewhere.
        if (! isPlainName (name))
            continue;

        const auto file = folder.getChildFile (name);
        // The folder is resolved but the name is kept, so the guard sees the item's own place;
        // file keeps the caller's form for messages and for removeRecursively.
        const auto canonical = place.getChildFile (name);
        const auto attributes = Platform::getFileAttributes (canonical);

        // A name of the list stands for a file: a folder there is not the one it names and
        // stays with all it holds. A link is removed as the link, as removeRecursively decides.
        if (attributes.isLink)
        {
            // A link goes through the full two-form guard of removeRecursively, and its outcome is
            // merged into this one.
            addOutcome (outcome, removeRecursively (file, log));
            continue;
        }

        if (attributes.isFolder)
            continue;

        if (! attributes.exists)
            continue;

        if (isRefused (canonical, folders))
        {
            outcome.refused = true;

            if (log)
                log (removalRefusedMessage (file));

            continue;
        }

        removePlainFile (canonical, attributes, outcome);
    }

    return outcome;
}

// An item that is already gone counts as removed. An empty item does not take that path: it
// reaches removeRecursively, where it is refused and logged. The result is whether the item is
// gone afterwards, so a refused item that exists gives false.
bool deleteRecursivelySafely (const juce::File& item, const LogCallback& log, WhenStopRequested whenStopped)
{
    if (item != juce::File() && ! existsOrIsLink (item))
        return true;

    const auto outcome = removeRecursively (item, log, whenStopped);

    if (log)
        for (const auto& failure : outcome.failures)
            log (failure);

    return ! existsOrIsLink (item);
}
} // namespace KivAudio
