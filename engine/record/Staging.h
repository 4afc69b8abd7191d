#pragma once

#include "engine/system/LogCallback.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace KivAudio
{
/** The names a run uses beside an item while it replaces it with the contents of a nested
    archive: the archive written out first ("<item>.zip"), the new copy unpacked into
    "<item>.new", and the older copy moved aside to "<item>.old" until the new one is in place.
    A run that is killed part way leaves them behind; they are the installer's own. */
struct StagingNames
{
    juce::File archive, fresh, older;

    juce::Array<juce::File> all() const { return {archive, fresh, older}; }
};

StagingNames stagingNamesOf (const juce::File& item);

/** The highest of folder and its parents that does not exist yet (what making folder creates),
    or File () when folder exists. */
juce::File topmostMissingFolder (const juce::File& folder);

/** Whether a file, at the place where it lies in the product's folders, is the user's own (no
    run of the product wrote it). */
using IsUsersFile = std::function<bool (const juce::File& original)>;

/** Moves the user's files out of an older copy that is about to be removed into the new copy
    that replaced it, at the same relative place; beside a new file of the same name when the new
    copy has one, unless the two are the same bytes. isUsersFile is asked about each file's place in target. Returns the failures. */
juce::StringArray moveUsersFilesBack (const juce::File& older, const juce::File& target, const IsUsersFile& isUsersFile);

/** Puts right what an interrupted replacement of item left behind: when item is missing and
    its older copy waits aside, the older copy is put back (the product as it was before that
    run); when both are there, the user's files are moved from the older copy into item first
    (isUsersFile may be empty: none are). Then the remaining staging names are removed through
    the deletion guard. Each step is reported to log. Returns what could not be put right. */
juce::StringArray recoverInterruptedReplacement (const juce::File& item, const LogCallback& log, const IsUsersFile& isUsersFile = {});
} // namespace KivAudio
