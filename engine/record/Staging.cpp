/*
 * Works out the three staging names beside an item and repairs what a killed replacement left
 * behind. When the item is missing, its older copy is moved back into place. When the item is a
 * folder, the user's files are then moved from the older copy into it. Last, the remaining staging
 * names are deleted through removeRecursively. Problems are collected as messages rather than
 * stopping the repair.
 */
#include "engine/record/Staging.h"

#include "engine/system/SafeDelete.h"
#include "platform/Platform.h"

namespace KivAudio
{
StagingNames stagingNamesOf (const juce::File& item)
{
    const auto name = item.getFileName();
    return {item.getSiblingFile (name + ".zip"), item.getSiblingFile (name + ".new"), item.getSiblingFile (name + ".old")};
}

juce::File topmostMissingFolder (const juce::File& folder)
{
    juce::File topmost;

    // Climbs while each folder is missing; the test against the parent stops at a root, whose
    // parent is itself. Example: for C:/A/B/C where only C:/A exists, topmost is C:/A/B.
    for (auto f = folder; f != juce::File() && ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        topmost = f;

    return topmost;
}

juce::StringArray moveUsersFilesBack (const juce::File& older, const juce::File& target, const IsUsersFile& isUsersFile)
{
    juce::StringArray failures;

    // An older copy that is a link is not walked, so nothing is moved out of the place it points
    // to.
    if (! older.isDirectory() || ! target.isDirectory() || Platform::isLink (older))
        return failures;

    // Listed first: the walk must not see the tree change under it.
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (older, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        files.add (entry.getFile());

    for (const auto& file : files)
    {
        auto original = target.getChildFile (file.getRelativePathFrom (older));

        if (! isUsersFile (original))
            continue;

        // A copy of the new file is no file of the user's (a run whose record was cut wrote it).
        if (original.existsAsFile() && original.hasIdenticalContentTo (file))
            continue;

        // A free name beside the new copy's file is picked, so both the new file and the user's
        // file are kept.
        if (original.exists())
            original = original.getNonexistentSibling (true);

        if (! original.getParentDirectory().createDirectory().wasOk() || ! file.moveFileTo (original))
            failures.add ("Could not keep " + Platform::windowsPathOf (file) + " in " + Platform::windowsPathOf (target));
    }

    return failures;
}

juce::StringArray recoverInterruptedReplacement (const juce::File& item, const LogCallback& log, const IsUsersFile& isUsersFile)
{
    juce::StringArray failures;

    if (item == juce::File())
        return failures;

    const auto names = stagingNamesOf (item);

    // The older copy was moved aside, but the new one never took its place.
    if (! item.exists() && names.older.exists())
    {
        if (log)
            log ("Restoring " + Platform::windowsPathOf (item) + " after an interrupted installation");

        if (! names.older.moveFileTo (item))
            failures.add ("Could not restore " + Platform::windowsPathOf (item) + " from " + Platform::windowsPathOf (names.older));
    }

    // After a successful restore names.older no longer exists, so moveUsersFilesBack returns at
    // once.
    if (isUsersFile && item.isDirectory())
        failures.addArray (moveUsersFilesBack (names.older, item, isUsersFile));

    for (const auto& leftover : names.all())
    {
        // If the item is still missing, the restore failed and the older copy is the only copy
        // left, so it is not deleted.
        if (! leftover.exists() || (leftover == names.older && ! item.exists()))
            continue;

        if (log)
            log ("Removing what an interrupted installation left: " + Platform::windowsPathOf (leftover));

        const auto outcome = removeRecursively (leftover, log, WhenStopRequested::finish);
        failures.addArray (outcome.failures);

        if (outcome.refused)
            failures.add (removalRefusedMessage (leftover));
    }

    return failures;
}
} // namespace KivAudio
