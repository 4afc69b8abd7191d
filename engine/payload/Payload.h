#pragma once

#include "engine/record/Staging.h"
#include "engine/system/LogCallback.h"
#include "platform/Platform.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace KivAudio
{
/** Hears what unpacking on one thread does, file by file, so that a run can record it. */
struct UnpackObserver
{
    /** A file was written completely and matched its checksum. */
    std::function<void (const juce::File& file, juce::int64 size, juce::uint32 crc)> fileWritten;

    /** A nested archive's unpacked item was moved from its staging folder into its place. */
    std::function<void (const juce::File& from, const juce::File& to)> itemMoved;

    /** Files of an older copy that a nested archive's folder replaces and that are to stay:
        they are moved into the new copy before the older one goes. Empty: none stay. */
    IsUsersFile isUsersFile;

    /** When set, the older copy that a nested archive's folder replaced stays where it was moved
        aside ("<item>.old") and is handed over here instead of being removed (with isUsersFile
        not asked): the observer keeps it until its run ends, so that a cancel can put it back. */
    std::function<void (const juce::File& item, const juce::File& older)> olderSetAside;

    /** Whether the file at its final place is proven to hold an entry of this size and CRC-32
        already; such an entry is not written, and its file is left untouched. Empty: every
        entry is written. When a nested archive's folder keeps some files, only the others are
        swapped in, each alone, their older copies under "<item>.old" (reported through
        olderSetAside, a new file with an empty older copy). */
    std::function<bool (const juce::File& place, juce::int64 size, juce::uint32 crc)> isInstalled;

    /** An item at its place (a file or a nested archive's folder) is about to be moved aside and
        replaced: a record must no longer vouch for what lies there, should the run be killed. */
    std::function<void (const juce::File& item)> aboutToReplace;

    /** A file that isInstalled proved unchanged was left as it was. */
    std::function<void (const juce::File& place, juce::int64 size, juce::uint32 crc)> fileKept;

    /** A nested archive's folder is replaced whole as soon as anything in it differs (a plug-in
        bundle): it is kept only when every file is proven unchanged and nothing else lies in it. */
    bool replaceWhole = false;
};

/** While one lives, unpacking on the calling thread reports to its observer. */
class ScopedUnpackObserver
{
public:
    explicit ScopedUnpackObserver (const UnpackObserver& observer);
    ~ScopedUnpackObserver();

private:
    const UnpackObserver* previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedUnpackObserver)
};

/** A set of named resources as the generated resource lookup presents them. */
struct ResourceCatalogue
{
    juce::StringArray names;             // resource names, in the order of the resource list
    juce::StringArray originalFilenames; // their source file names, same order
    std::function<const char*(const char* name, int& size)> fetch;
    std::function<juce::String()> checkDataFiles; // why the pieces may not be used; empty when they may

    /** The resources compiled into this executable (resources/ResourceSet.h). */
    static ResourceCatalogue embedded();
};

/** The payload archive's bytes where they lie: its pieces, read in order as one seekable stream
    and never joined into a copy. Copies share the pieces. */
class PayloadBytes
{
public:
    PayloadBytes() = default;

    /** An archive held in memory, kept alive by the returned object (tests and tools). */
    static PayloadBytes holding (juce::MemoryBlock block);

    /** Adds a piece after the others; the bytes must outlive every copy and stream. */
    void addPiece (const void* data, size_t size);

    juce::int64 getSize() const { return size; }

    /** Why the payload could not be gathered (a data file beside the installer that is not
        the packed one); empty otherwise. */
    const juce::String& getDamage() const { return damage; }

    /** How long the check of the data files took (hashing gigabytes takes seconds). */
    double getDataFilesCheckSeconds() const { return checkSeconds; }

    /** A new seekable stream over all pieces. */
    std::unique_ptr<juce::InputStream> createStream() const;

    struct Piece
    {
        const char* data;
        size_t size;
        juce::int64 start;
    };

private:
    std::shared_ptr<std::vector<Piece>> pieces = std::make_shared<std::vector<Piece>>();
    std::shared_ptr<const juce::MemoryBlock> owner;
    juce::int64 size = 0;
    juce::String damage;
    double checkSeconds = 0;

    friend PayloadBytes loadPayload (const ResourceCatalogue&);
};

/** The payload archive among the resources: every resource whose source file name contains
    ".kivChunk", in natural order ignoring case, or else the single resource "Payload_zip".
    Empty when there is no payload, and with a reason in getDamage() when its data files fail
    their check. */
PayloadBytes loadPayload();
PayloadBytes loadPayload (const ResourceCatalogue& resources);

/** The entries of an archive's directory as the installer's own reader found them (sizes and
    offsets past 4 GiB included, which juce::ZipFile cannot read). */
class ArchiveEntries
{
public:
    int getNumEntries() const { return (int) entries.size(); }

    /** The entry, or nullptr for an index out of range. */
    const juce::ZipFile::ZipEntry* getEntry (int index) const;

private:
    friend class PayloadArchive;
    std::vector<juce::ZipFile::ZipEntry> entries;
};

/** The index of the payload entry for a manifest object path ("/" read as "\", exact and
    case-sensitive), or -1. */
int findPayloadEntry (const ArchiveEntries& zip, const juce::String& objectPath);

/** True when the archive's directory can be read: its end record is found and every entry it
    declares is there. */
bool hasReadableDirectory (const juce::MemoryBlock& archive);

/** Fails when the archive's directory holds an entry name that is not valid UTF-8. JUCE's
    reader assumes valid names. */
juce::Result checkEntryNamesAreReadable (const juce::MemoryBlock& archive);

/** The payload archive, read once: its directory (zip or zip64) is read and checked (every size
    and offset within the archive, names valid UTF-8), and every entry is streamed from the pieces
    to its file in bounded chunks, its CRC-32 computed on the way. */
class PayloadArchive
{
public:
    explicit PayloadArchive (PayloadBytes bytes);
    ~PayloadArchive();

    bool isEmpty() const { return bytes.getSize() == 0; }

    const juce::String& getDamage() const { return bytes.getDamage(); }
    double getDataFilesCheckSeconds() const { return bytes.getDataFilesCheckSeconds(); }

    /** Has no entries unless the directory and its names were found readable. */
    const ArchiveEntries& getZip() const { return listed; }

    /** The CRC-32 that the archive's directory stores for an entry; none for an unreadable one. */
    std::optional<juce::uint32> storedCrc (int index) const;

    /** Why the names were refused, or ok. */
    const juce::Result& getNameCheck() const { return nameCheck; }

    /** Writes one entry into targetFolder, replacing an existing file, and checks it against
        the CRC-32 stored for it; a file that does not match is removed. An entry that is a
        symbolic link or whose name Windows cannot hold is refused before anything is written. */
    juce::Result unpackEntry (int index, const juce::File& targetFolder);

    /** For an entry that is itself a zip archive (a bundle, "X.zip"): unpacks its entries into
        the folder "X" in targetFolder, as unpackNestedArchive does with the file "X.zip". An
        entry held without compression is read where it lies in the payload; any other is
        written to "X.zip" first. No archive file is left either way. archiveWasRead tells
        whether the entry itself was sound, so that a failure came from what it holds. */
    juce::Result unpackNestedEntry (int index, const juce::File& targetFolder, const LogCallback& log, bool& archiveWasRead);

private:
    struct Directory;

    PayloadBytes bytes;
    std::unique_ptr<Directory> directory;
    juce::Result nameCheck;
    ArchiveEntries listed;
};

/** How an unpacking failure caused by a full disk begins. */
inline const juce::String notEnoughSpace = "There is not enough free space on the disk";

/** The CRC-32 of a held file's bytes from where it was last read to its end. */
juce::uint32 crc32Of (Platform::HeldFile& file);

/** Unpacks a zip archive next to itself into the folder named like it without ".zip". Every
    entry is checked first and unpacked into a new folder beside the destination, which
    replaces an older copy only when it is complete; the older copy is then removed. On
    success the folder is marked read-only. On failure (also on a stop request of the
    calling thread) "Error unzipping ..." is logged, the older copy stays as it was and the
    partly unpacked folder is removed. The archive is deleted either way. */
juce::Result unpackNestedArchive (const juce::File& archiveFile, const LogCallback& log);
} // namespace KivAudio
