#pragma once

#include "engine/LogCallback.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace KivAudio
{
/** A set of named resources as the generated resource lookup presents them. */
struct ResourceCatalogue
{
    juce::StringArray names;             // resource names, in the order of the resource list
    juce::StringArray originalFilenames; // their source file names, same order
    std::function<const char*(const char* name, int& size)> fetch;

    /** The resources compiled into this executable (resources/ResourceSet.h). */
    static ResourceCatalogue embedded();
};

/** The payload archive, joined from the pieces among the resources (every resource whose
    source file name contains ".kivChunk", in natural order ignoring case), or else the single
    resource "Payload_zip". Never null; empty when there is no payload. */
std::unique_ptr<juce::MemoryBlock> loadPayload();
std::unique_ptr<juce::MemoryBlock> loadPayload (const ResourceCatalogue& resources);

/** The index of the payload entry for a manifest object path ("/" read as "\", exact and
    case-sensitive), or -1. */
int findPayloadEntry (const juce::ZipFile& zip, const juce::String& objectPath);

/** True when the archive's directory can be read: its end record is found and every entry it
    declares is there. */
bool hasReadableDirectory (const juce::MemoryBlock& archive);

/** Fails when the archive's directory holds an entry name that is not valid UTF-8. Call it (and
    hasReadableDirectory) before a juce::ZipFile reads the archive: JUCE's reader assumes valid
    names. */
juce::Result checkEntryNamesAreReadable (const juce::MemoryBlock& archive);

/** Unpacks one payload entry into targetFolder through juce::ZipFile::uncompressEntry,
    replacing an existing file, and checks the written file against the CRC-32 that the
    archive stores for it. An entry that is a symbolic link or whose name Windows cannot hold
    is refused before anything is written. zip must read payload (the block loadPayload
    returned). */
juce::Result unpackPayloadEntry (const juce::MemoryBlock& payload,
                                 juce::ZipFile& zip,
                                 int index,
                                 const juce::File& targetFolder);

/** Unpacks a zip archive next to itself into the folder named like it without ".zip". Every
    entry is checked first and unpacked into a new folder beside the destination, which
    replaces an older copy only when it is complete; the older copy is then removed. On
    success the folder is marked read-only. On failure (also on a stop request of the
    calling thread) "Error unzipping ..." is logged, the older copy stays as it was and the
    partly unpacked folder is removed. The archive is deleted either way. */
juce::Result unpackNestedArchive (const juce::File& archiveFile, const LogCallback& log);
} // namespace KivAudio
