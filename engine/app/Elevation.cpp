/*
 * Moves the installer's state from a copy running without administrator rights to an elevated
 * copy, through the settings file. prepareElevation stamps the live tree with the six keys, saves
 * it and reads the file back to confirm the pending flag was written. restorePendingElevation, run
 * by the elevated copy, looks first at its own settings file and otherwise at the interactive
 * user's file. It validates the keys, the user folders and the working manifest against the
 * embedded one, then either copies the state into the live tree or discards it. readTreeFile and
 * writeTreeFile are the file routines both sides share.
 */
#include "engine/app/Elevation.h"

#include "engine/manifest/ManifestProperties.h"
#include "engine/system/PathPlaceholders.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"
#include "shell/ValueTreeStream.h"

namespace KivAudio::Elevation
{
namespace
{
// The six keys that mark a pending hand-off, kept in one list so clearElevationProperties removes
// exactly these; allowDowngrade is left out and is removed by takeDowngradePermission instead.
const juce::Identifier* const allKeys[] = {&Keys::configVersion, &Keys::appUuid, &Keys::createdAt,
                                           &Keys::userAppDataDirectory, &Keys::userDocumentsDirectory, &Keys::pending};

//==============================================================================
struct UserFolders
{
    // Windows path texts of the application-data and Documents folders; an empty text stands for a
    // folder the platform did not resolve.
    juce::String appData, documents;
};

// The folders of the account this process runs under; for the own settings file,
// hasValidUserFolders compares the saved folders against these.
UserFolders ownUserFolders()
{
    const auto windowsPathOrEmpty = [] (const juce::File& folder)
    { return folder == juce::File() ? juce::String() : Platform::windowsPathOf (folder); };

    return {windowsPathOrEmpty (Platform::userAppDataFolder()), windowsPathOrEmpty (Platform::userDocumentsFolder())};
}

// An unset File yields an empty text rather than a platform conversion of an empty path.
juce::String windowsPathOf (const juce::File& file)
{
    return file == juce::File() ? juce::String() : Platform::windowsPathOf (file);
}

// A missing property reads as a void var, which converts to false, so a tree without the key is
// not pending.
bool isPending (const juce::ValueTree& tree)
{
    return static_cast<bool> (tree[Keys::pending]);
}

// Accepts only this installer's own pending state: the root type must match the live tree's, the
// version must be the current integer one, the app id must appear both as a key and in the saved
// Manifest child, the tree must wait on the install page, and createdAt must be an integer
// timestamp within the age limits.
bool hasValidKeys (const juce::ValueTree& saved, const juce::String& liveType, const juce::String& appUuid)
{
    if (saved.getType().toString() != liveType)
        return false;

    // isInt is checked before the cast, so a text "1" or a double 1.0 does not pass through the
    // int conversion.
    if (! saved[Keys::configVersion].isInt() || (int) saved[Keys::configVersion] != currentConfigVersion)
        return false;

    if (saved[Keys::appUuid].toString() != appUuid)
        return false;

    const auto manifest = saved.getChildWithName (IDs::Manifest);

    if (! manifest.isValid() || manifest[IDs::AppUuid].toString() != appUuid)
        return false;

    if ((int) saved[IDs::NextPageToShow] != AppProperties::installPage || (int) saved[IDs::OperationMode] == 1)
        return false;

    const auto& createdValue = saved[Keys::createdAt];

    // Both integer widths are accepted; a text or double timestamp is refused before the cast.
    if (! (createdValue.isInt64() || createdValue.isInt()))
        return false;

    // With maximumAgeMs at 30 minutes and maximumFutureMs at 5 minutes, a state created at 10:00
    // passes until 10:30 by the current clock, and a createdAt up to 5 minutes ahead of the clock
    // also passes, since current - created is then negative and meets the age test; created must
    // be positive.
    const auto created = static_cast<juce::int64> (createdValue);
    const auto current = juce::Time::currentTimeMillis();
    return created > 0 && created <= current + maximumFutureMs && current - created <= maximumAgeMs;
}

// The saved folders must equal those resolved for the account whose file was read, and that
// settings file must lie inside the saved application-data folder.
bool hasValidUserFolders (const juce::ValueTree& saved, const UserFolders& current, const juce::File& settingsFile)
{
    const auto appData = saved[Keys::userAppDataDirectory].toString();
    const auto documents = saved[Keys::userDocumentsDirectory].toString();

    return samePath (appData, current.appData) && samePath (documents, current.documents)
           && isInside (windowsPathOf (settingsFile), appData);
}

//==============================================================================
// The working manifest against the embedded one.

bool sameValue (const juce::var& a, const juce::var& b)
{
    // equalsWithSameType also compares the var types, so an int 1 does not equal a text "1" or a
    // bool true.
    return a.equalsWithSameType (b);
}

// Children are compared position by position, so the same children in another order differ;
// isEquivalentTo compares each child's properties and children in depth.
bool sameChildren (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.getNumChildren() != b.getNumChildren())
        return false;

    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! a.getChild (i).isEquivalentTo (b.getChild (i)))
            return false;

    return true;
}

/** Every property of embedded, with the same value, and no other, except those in free. */
bool sameProperties (const juce::ValueTree& saved, const juce::ValueTree& embedded,
                     std::initializer_list<juce::Identifier> free)
{
    const auto isFree = [&free] (const juce::Identifier& name)
    { return std::find (free.begin(), free.end(), name) != free.end(); };

    // First pass: each property of saved must be free or be present in embedded with an equal,
    // same-typed value.
    for (int i = 0; i < saved.getNumProperties(); ++i)
    {
        const auto name = saved.getPropertyName (i);

        if (! isFree (name) && ! (embedded.hasProperty (name) && sameValue (saved[name], embedded[name])))
            return false;
    }

    // Second pass catches properties that embedded has and saved dropped; together the passes make
    // the two non-free property sets equal.
    for (int i = 0; i < embedded.getNumProperties(); ++i)
    {
        const auto name = embedded.getPropertyName (i);

        if (! isFree (name) && ! saved.hasProperty (name))
            return false;
    }

    return true;
}

// One saved object matches an embedded one when type and children are identical and the properties
// are equal; only where embedded sets allowUserPath may defaultInstallPath differ, and then it
// must equal the embedded default or be a text that isAcceptableChosenFolder accepts.
bool isAllowedObject (const juce::ValueTree& saved, const juce::ValueTree& embedded)
{
    if (saved.getType() != embedded.getType() || ! sameChildren (saved, embedded))
        return false;

    if (! static_cast<bool> (embedded[IDs::allowUserPath]))
        return sameProperties (saved, embedded, {});

    if (! sameProperties (saved, embedded, {IDs::defaultInstallPath}))
        return false;

    const auto& path = saved[IDs::defaultInstallPath];

    // If either side lacks the property this falls through; a path missing from saved is then
    // refused, because a void var is not a string.
    if (embedded.hasProperty (IDs::defaultInstallPath) && saved.hasProperty (IDs::defaultInstallPath)
        && sameValue (path, embedded[IDs::defaultInstallPath]))
        return true;

    return path.isString() && isAcceptableChosenFolder (path.toString());
}

// Walks saved and embedded objects in step, so saved must be embedded's list in the same order
// with some optional ones left out. Example: embedded A, B (optional), C and saved A, C: A matches
// A; for C, B is tried, fails and is skipped as optional, then C matches, and the result is empty.
// Saved C, A fails at once, because the required A is tried for C.
juce::String checkObjects (const juce::ValueTree& saved, const juce::ValueTree& embedded)
{
    if (! sameProperties (saved, embedded, {}))
        return "The saved object list differs from the installer's.";

    int next = 0;

    for (const auto& savedObject : saved)
    {
        auto matched = false;

        // next only moves forward, so each embedded object is used at most once and the saved
        // order must follow the embedded order.
        while (! matched && next < embedded.getNumChildren())
        {
            const auto candidate = embedded.getChild (next++);
            matched = isAllowedObject (savedObject, candidate);

            if (! matched && ! static_cast<bool> (candidate[IDs::installationOptional]))
                return "The saved object \"" + savedObject[IDs::objectName].toString()
                       + "\" is not one the installer allows.";
        }

        // Reached when the embedded candidates ran out and every one skipped on the way was
        // optional.
        if (! matched)
            return "The saved object \"" + savedObject[IDs::objectName].toString() + "\" is not part of the installer.";
    }

    // The embedded objects after the last match must all be optional.
    for (; next < embedded.getNumChildren(); ++next)
        if (! static_cast<bool> (embedded.getChild (next)[IDs::installationOptional]))
            return "A required object is missing from the saved manifest.";

    return {};
}

// With no such property there is nothing to check; otherwise every listed id must be the
// uninstallOptionId of some embedded object, and objects with an empty id add nothing to the known
// list.
juce::String checkUninstallOptions (const juce::ValueTree& saved, const juce::ValueTree& embedded)
{
    if (! saved.hasProperty (IDs::SelectedUninstallOptions))
        return {};

    if (! saved[IDs::SelectedUninstallOptions].isString())
        return "The saved uninstall options are not text.";

    juce::StringArray known;

    for (const auto& object : embedded.getChildWithName (IDs::Objects))
        if (object[IDs::uninstallOptionId].toString().isNotEmpty())
            known.add (object[IDs::uninstallOptionId].toString());

    for (const auto& id : ManifestProperties::splitIdList (saved[IDs::SelectedUninstallOptions].toString()))
        if (! known.contains (id))
            return "The saved uninstall option \"" + id + "\" does not exist.";

    return {};
}

//==============================================================================
// The file that is taken over or discarded.

struct PendingState
{
    // A copy of the tree that was read; validation works on it, not on the live tree.
    juce::ValueTree saved;
    // The file the state came from; when it is not this process's own, it is deleted or rewritten
    // by discardOtherUsersFile.
    juce::File file;
    // False for the interactive user's file found by findInteractiveUsersState; discard and
    // takeOver dispose of the file differently on this flag.
    bool ownFile = true;
    // The folders the saved ones must match: this account's for its own file, the interactive
    // user's for theirs.
    UserFolders currentUser;
};

bool isOwnFile (const Session& session, const juce::File& file)
{
    // Path texts are compared without regard to case, so spellings that differ only in case count
    // as the own file.
    return windowsPathOf (file).equalsIgnoreCase (windowsPathOf (session.settingsFile.getFile()));
}

// The interactive user's file may lead anywhere through a link the user placed: an
// administrator deletes or rewrites only the file itself.
void discardOtherUsersFile (PendingState& state)
{
    // When deletion fails, the file is overwritten with the state its callers have already
    // cleared, so it no longer carries the pending keys.
    if (! Platform::deleteFileWithoutFollowingLinks (state.file))
        writeTreeFile (state.file, state.saved);
}

// Own file: the live tree loses the keys, returns to the welcome page and the file is deleted.
// Other user's file: only the copy is edited and the file is deleted or rewritten, so the live
// state is untouched.
void discard (Session& session, PendingState& state)
{
    if (state.ownFile)
    {
        clearElevationProperties (session.appProperties.getTree());
        session.appProperties.setNextPageToShow (AppProperties::welcomePage);
        session.settingsFile.deleteFile();
        return;
    }

    clearElevationProperties (state.saved);
    state.saved.setProperty (IDs::NextPageToShow, (int) AppProperties::welcomePage, nullptr);
    discardOtherUsersFile (state);
}

void takeOver (Session& session, PendingState& state)
{
    // The saved folder texts are read before clearElevationProperties removes them.
    const auto appData = state.saved[Keys::userAppDataDirectory].toString();
    const auto documents = state.saved[Keys::userDocumentsDirectory].toString();
    clearElevationProperties (state.saved);

    // The saved tree, already without the keys, replaces the live tree's properties and children,
    // and the two overrides take the standard user's folder texts.
    session.appProperties.getTree().copyPropertiesAndChildrenFrom (state.saved, nullptr);
    userAppDataFolderOverride = appData;
    userDocumentsFolderOverride = documents;

    if (state.ownFile)
    {
        // Saving now writes the live tree without the keys, so a later start finds nothing pending
        // to resume.
        session.settingsFile.saveNow();
        return;
    }

    // The other user's file is left on the welcome page without keys, so it cannot be resumed a
    // second time.
    state.saved.setProperty (IDs::NextPageToShow, (int) AppProperties::welcomePage, nullptr);
    discardOtherUsersFile (state);
}

/** The interactive user's pending state, when another account runs this copy. */
bool findInteractiveUsersState (Session& session, PendingState& state)
{
    juce::String appData, documents;

    // A non-empty result from resolveInteractiveUserFolders is taken as a failure and ends the
    // search.
    if (resolveInteractiveUserFolders (appData, documents).isNotEmpty())
        return false;

    const auto ownName = session.settingsFile.getFile().getFileName();
    // The candidate mirrors this program's own settings location: the user's application-data
    // folder, then companyName, applicationName and the own file name.
    const auto candidate = Platform::fileFromWindowsPath (appData)
                               .getChildFile (session.companyName)
                               .getChildFile (session.applicationName)
                               .getChildFile (ownName);

    // Also stops when the interactive user's path resolves to this process's own file, which the
    // caller has already found not pending.
    if (appData.isEmpty() || ! candidate.existsAsFile() || isOwnFile (session, candidate))
        return false;

    const auto read = readTreeFile (candidate);

    if (read.error.isNotEmpty() || ! isPending (read.tree))
        return false;

    // ownFile is false, and the folders to check against are the interactive user's, just
    // resolved.
    state = {read.tree, candidate, false, {appData, documents}};
    return true;
}

juce::String validate (const Session& session, const PendingState& state)
{
    const auto appUuid = session.embeddedManifest[IDs::AppUuid].toString();

    // Key and manifest failures share the invalidOrExpired message and are checked first, so a
    // state that is both expired and has foreign folders reports the expiry.
    if (! hasValidKeys (state.saved, session.appProperties.getTree().getType().toString(), appUuid)
        || checkWorkingManifest (state.saved.getChildWithName (IDs::Manifest), session.embeddedManifest).isNotEmpty())
        return invalidOrExpired;

    if (! hasValidUserFolders (state.saved, state.currentUser, state.file))
        return invalidUserDirectories;

    return {};
}

/** A page-2 state in the administrator's own file that carries no pending keys: the start
    must not run it. */
void discardUnverifiedOwnState (Session& session)
{
    if (session.appProperties.getNextPageToShow() != AppProperties::installPage)
        return;

    clearElevationProperties (session.appProperties.getTree());
    session.appProperties.setNextPageToShow (AppProperties::welcomePage);
    session.settingsFile.saveNow();
}
} // namespace

//==============================================================================
void handOverDowngradePermission (juce::ValueTree tree)
{
    tree.setProperty (Keys::allowDowngrade, true, nullptr);
}

bool takeDowngradePermission (juce::ValueTree tree, bool resumed)
{
    // The value is read and then removed whatever the outcome; a text "true" or the number 1 is
    // refused by the isBool test.
    const auto value = tree[Keys::allowDowngrade];
    tree.removeProperty (Keys::allowDowngrade, nullptr);
    return resumed && value.isBool() && (bool) value;
}

//==============================================================================
TreeFileRead readTreeFile (const juce::File& file)
{
    // Opening a stream first separates an unreadable file, which is reported with the system's
    // reason, from one that opens but holds no valid tree; the stream itself is not used for the
    // read.
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {{}, "Could not read " + windowsPathOf (file) + ": " + stream.getStatus().getErrorMessage()};

    auto tree = ValueTreeStream::readFile (file);

    if (! tree.isValid())
        return {{}, "The saved installer configuration is invalid."};

    return {tree, {}};
}

bool writeTreeFile (const juce::File& file, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);

    // As juce::File::replaceWithData: empty data deletes the file.
    if (stream.getDataSize() == 0)
        return Platform::deleteFileWithoutFollowingLinks (file);

    return Platform::replaceFileWithoutFollowingLinks (file, stream.getMemoryBlock());
}

void clearElevationProperties (juce::ValueTree tree)
{
    for (const auto* key : allKeys)
        tree.removeProperty (*key, nullptr);
}

//==============================================================================
juce::String checkWorkingManifest (const juce::ValueTree& saved, const juce::ValueTree& embedded)
{
    // Checks, in order, existence and root type, root properties with only
    // SelectedUninstallOptions left free, the uninstall option ids, then the children position by
    // position, where Objects gets checkObjects' looser match and every other section must be
    // equivalent.
    if (! saved.isValid() || ! embedded.isValid() || saved.getType() != embedded.getType())
        return "The saved manifest is missing.";

    // SelectedUninstallOptions is left free here and checked by checkUninstallOptions next.
    if (! sameProperties (saved, embedded, {IDs::SelectedUninstallOptions}))
        return "The saved manifest's attributes differ from the installer's.";

    if (auto error = checkUninstallOptions (saved, embedded); error.isNotEmpty())
        return error;

    if (saved.getNumChildren() != embedded.getNumChildren())
        return "The saved manifest's sections differ from the installer's.";

    for (int i = 0; i < saved.getNumChildren(); ++i)
    {
        const auto savedChild = saved.getChild (i);
        const auto embeddedChild = embedded.getChild (i);

        if (savedChild.getType() != embeddedChild.getType())
            return "The saved manifest's sections differ from the installer's.";

        if (savedChild.hasType (IDs::Objects))
        {
            if (auto error = checkObjects (savedChild, embeddedChild); error.isNotEmpty())
                return error;
        }
        else if (! savedChild.isEquivalentTo (embeddedChild))
        {
            return "The saved manifest's sections differ from the installer's.";
        }
    }

    return {};
}

//==============================================================================
juce::String prepareElevation (Session& session)
{
    // The state must be written by the standard user's own copy, so that the folders it records
    // are that user's.
    if (Platform::isRunningAsAdministrator())
        return "Elevation configuration must only be prepared by a non-elevated installer.";

    const auto folders = ownUserFolders();

    if (! isUsableDirectory (folders.appData))
        return "Could not resolve the current user's application data directory.";

    if (! isUsableDirectory (folders.documents))
        return "Could not resolve the current user's Documents directory.";

    const auto settings = session.settingsFile.getFile();

    // The same containment that hasValidUserFolders checks on the elevated side; refusing here
    // avoids writing a state that would be rejected there.
    if (! isInside (windowsPathOf (settings), folders.appData))
        return "The installer settings file is outside the current user's application data directory.";

    auto tree = session.appProperties.getTree();
    // Leftover keys from an earlier attempt are removed, then all six are written fresh with the
    // current time.
    clearElevationProperties (tree);
    tree.setProperty (Keys::configVersion, currentConfigVersion, nullptr);
    tree.setProperty (Keys::appUuid, session.embeddedManifest[IDs::AppUuid].toString(), nullptr);
    tree.setProperty (Keys::createdAt, juce::Time::currentTimeMillis(), nullptr);
    tree.setProperty (Keys::userAppDataDirectory, folders.appData, nullptr);
    tree.setProperty (Keys::userDocumentsDirectory, folders.documents, nullptr);
    tree.setProperty (Keys::pending, true, nullptr);

    session.settingsFile.saveNow();

    // Reading the file back confirms that the save produced a pending tree of the same type before
    // the relaunch.
    const auto read = readTreeFile (settings);

    if (read.error.isEmpty() && read.tree.getType() == tree.getType() && isPending (read.tree))
        return {};

    // On a failed check the keys are removed and the file deleted, so a half-written state cannot
    // be resumed later.
    clearElevationProperties (tree);
    session.settingsFile.deleteFile();
    return read.error.isNotEmpty() ? read.error : "The installer elevation configuration was not saved correctly.";
}

void abandonElevation (Session& session)
{
    clearElevationProperties (session.appProperties.getTree());
    session.appProperties.setNextPageToShow (AppProperties::welcomePage);
    session.settingsFile.deleteFile();
}

Restored restorePendingElevation (Session& session)
{
    // The overrides are cleared on every start, so only a takeover in this run sets them.
    userAppDataFolderOverride = {};
    userDocumentsFolderOverride = {};

    // A copy without administrator rights neither resumes nor discards anything.
    if (! Platform::isRunningAsAdministrator())
        return {};

    // A copy of the live tree, so that the checks run before anything in the live state changes.
    PendingState state{session.appProperties.getTree().createCopy(), session.settingsFile.getFile(), true, ownUserFolders()};

    // When neither the own file nor the interactive user's file holds a pending state, only an
    // install-page state in the own file is dropped.
    if (! isPending (state.saved) && ! findInteractiveUsersState (session, state))
    {
        discardUnverifiedOwnState (session);
        return {};
    }

    if (const auto reason = validate (session, state); reason.isNotEmpty())
    {
        discard (session, state);

        // After the other user's file is discarded, the administrator's own state is still checked
        // for an install-page start without keys.
        if (! state.ownFile)
            discardUnverifiedOwnState (session);

        return {false, reason};
    }

    takeOver (session, state);
    return {true, {}};
}
} // namespace KivAudio::Elevation
