#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

/** A zip archive's central directory read by the installer's own code, not JUCE's: JUCE's reader
    neither checks the CRC-32 stored for an entry nor knows the zip64 records that archives and
    entries past 4 GiB need. Every size and offset the directory declares is checked against the
    archive before anything is read with it. Needs only JUCE's core, so that the build machine's
    manifest check reads archives the same way. */
namespace KivAudio::ArchiveDirectory
{
struct StoredEntry
{
    std::string rawName;
    juce::String name; // empty unless rawName is valid UTF-8
    juce::uint32 crc = 0;
    juce::uint32 externalAttributes = 0;
    juce::uint16 method = 0;
    juce::int64 packedSize = 0, size = 0, localHeaderOffset = 0; // within the archive's bounds
    juce::Time fileTime;

    /** Why the entry is refused before anything is written for it, or empty. */
    juce::String problem() const;
};

/** The directory's entries in their order; nullopt when the directory or one of its entries is
    missing, damaged or points outside the archive. */
std::optional<std::vector<StoredEntry>> readStoredEntries (juce::InputStream& archive);

/** The directory's entry names of an archive file; nullopt when it cannot be read. */
std::optional<juce::StringArray> entryNamesOf (const juce::File& archiveFile);

constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr int localHeaderSize = 30;

inline juce::uint16 readUInt16 (const juce::uint8* p)
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}

inline juce::uint32 readUInt32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}
} // namespace KivAudio::ArchiveDirectory
