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

/** Unpacks one payload entry into targetFolder through juce::ZipFile::uncompressEntry,
    replacing an existing file, and checks the written file against the CRC-32 that the
    archive stores for it. zip must read payload (the block loadPayload returned). */
juce::Result unpackPayloadEntry (const juce::MemoryBlock& payload,
                                 juce::ZipFile& zip,
                                 int index,
                                 const juce::File& targetFolder);

/** Unpacks a zip archive next to itself into the folder named like it without ".zip",
    removing an older copy of that folder first. On success the archive is deleted and the
    folder marked read-only; on failure "Error unzipping ..." is logged and the archive kept. */
juce::Result unpackNestedArchive (const juce::File& archiveFile, const LogCallback& log);
} // namespace KivAudio
