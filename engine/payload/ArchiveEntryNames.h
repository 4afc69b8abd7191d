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

/** The external attributes that JUCE's zip reader takes for a symbolic link. */
bool isSymbolicLink (juce::uint32 externalAttributes);
} // namespace KivAudio::ArchiveEntryNames
