#pragma once

#include <juce_core/juce_core.h>

/** Checks an archive entry before anything is written for it. Entries come from the payload or
    from archives inside it, so they are treated like any other input from disk. */
namespace KivAudio::ArchiveEntryNames
{
/** Empty when an entry with this stored name (raw bytes) and these external attributes can be
    written below a target folder on Windows; otherwise why not, naming the entry. Refused: names
    that are not valid UTF-8, symbolic links, absolute names and "." or ".." parts, and names
    Windows cannot hold (reserved characters, alternate data streams, a trailing dot or space,
    reserved device names). A trailing separator marks a folder entry and is allowed. */
juce::String problemWith (const void* rawName, size_t nameLength, juce::uint32 externalAttributes);

/** Empty when Windows can hold this one folder or file name as it is written; otherwise why
    not ("." and "..", reserved characters, ":" of an alternate data stream, a trailing dot or
    space, reserved device names). The rule that problemWith applies to each part of a name. */
juce::String problemWithNamePart (const juce::String& part);

/** A bundle archive ("X.zip") may write only below its own top folder "X". Empty when the
    entry lies there (letter case ignored, as Windows ignores it); otherwise the first part of
    its name, the stray folder or file it would write beside the bundle. */
juce::String strayTopFolder (const juce::String& entryName, const juce::String& topFolder);

/** The archive file's first entry outside the top folder that its file name gives ("X.zip":
    "X"), described for an error message; empty when there is none. An archive that cannot be
    read gives its own description. For the build-time check of a payload folder. */
juce::String strayEntryOf (const juce::File& archiveFile);

/** Two names that Windows takes for one, because they differ only in letter case (the whole
    name, or a folder on the way), described; empty when there are none. "/" and "\" alike. */
juce::String letterCaseClash (const juce::StringArray& names);

/** Everything the installer would refuse in an archive file of the payload, described for the
    build-time check: the first refused entry (problemWith), names that clash in letter case,
    and an entry beside the top folder (strayEntryOf). Empty when there is nothing. */
juce::String archiveProblemOf (const juce::File& archiveFile);

/** The external attributes that JUCE's zip reader takes for a symbolic link. */
bool isSymbolicLink (juce::uint32 externalAttributes);
} // namespace KivAudio::ArchiveEntryNames
