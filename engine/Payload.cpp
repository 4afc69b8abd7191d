/*
 * Assembles the embedded payload zip from resource pieces and unpacks its entries, and nested zips
 * among them, with checks that juce::ZipFile does not make. The archive's central directory is
 * parsed here a second time to get each entry's raw name, external attributes and stored CRC-32;
 * an entry's name is checked before it is written, the entry is extracted through juce::ZipFile by
 * the same index, and the written file's CRC-32 and size are compared with the stored values.
 * Nested archives are unpacked into a staging folder and swapped in with rollback, so a failure
 * leaves the earlier copy in place.
 */
#include "engine/Payload.h"
#include "engine/ArchiveEntryNames.h"
#include "engine/SafeDelete.h"
#include "shell/TextEncoding.h"

#include "platform/Platform.h"
#include "resources/ResourceSet.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace KivAudio
{
namespace
{
//==============================================================================
// JUCE's zip reader does not check the CRC-32 stored for an entry, so a damaged
// archive would unpack damaged files without an error. The stored checksums are
// read here from the archive's central directory, walked the way JUCE walks it so
// that the indices agree.

struct StoredEntry
{
    // Bytes exactly as stored, kept for the name check even when they are not valid UTF-8.
    std::string rawName;
    juce::String name; // empty unless rawName is valid UTF-8
    juce::uint32 crc = 0;
    juce::uint32 externalAttributes = 0;

    juce::String problem() const
    {
        return ArchiveEntryNames::problemWith (rawName.data(), rawName.size(), externalAttributes);
    }
};

constexpr juce::uint32 endOfCentralDirectorySignature = 0x06054b50;
constexpr juce::uint32 centralHeaderSignature = 0x02014b50;
// Fixed part of a central directory header; the entry name follows right after it.
constexpr int centralHeaderSize = 46;
// Fixed size of the end record, not counting its trailing comment.
constexpr int endRecordSize = 22;

// Little-endian, as zip stores its integers; callers make sure the bytes lie inside their block.
juce::uint16 readUInt16 (const juce::uint8* p)
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}

juce::uint32 readUInt32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// The end-of-central-directory record: where the directory starts and how many
// entries it declares.
struct CentralDirectory
{
    juce::int64 offset = 0;
    int numEntries = 0;
};

std::optional<CentralDirectory> findCentralDirectory (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    // The end record lies within its own size plus a comment of up to 65535 bytes from the end.
    // Example: a 1000-byte archive is read whole and scanned backwards from index 978; a larger
    // one only in its last 65557 bytes.
    const auto searchLength = (int) juce::jmin<juce::int64> (total, 65535 + endRecordSize);
    in.setPosition (total - searchLength);

    juce::MemoryBlock tail;
    if (in.readIntoMemoryBlock (tail, searchLength) != (size_t) searchLength)
        return std::nullopt;

    auto* bytes = static_cast<const juce::uint8*> (tail.getData());

    for (int i = searchLength - endRecordSize; i >= 0; --i)
    {
        if (readUInt32 (bytes + i) != endOfCentralDirectorySignature)
            continue;

        // Within the end record the directory offset is at byte 16 and the total entry count at
        // byte 10.
        CentralDirectory directory{readUInt32 (bytes + i + 16), readUInt16 (bytes + i + 10)};

        // Some writers store the offset just past the first header's signature;
        // JUCE accepts that, so the same correction is made here.
        if (directory.offset >= 4)
        {
            // Example: a stored offset of 104 whose bytes hold no header signature, with a
            // signature at 100, is corrected to 100.
            in.setPosition (directory.offset);
            if ((juce::uint32) in.readInt() != centralHeaderSignature)
            {
                in.setPosition (directory.offset - 4);
                if ((juce::uint32) in.readInt() == centralHeaderSignature)
                    directory.offset -= 4;
            }
        }

        return directory;
    }

    return std::nullopt;
}

std::optional<std::vector<StoredEntry>> readStoredEntries (juce::InputStream& in)
{
    const auto directory = findCentralDirectory (in);
    // An offset at or past the end cannot hold any header.
    if (! directory || directory->offset >= in.getTotalLength())
        return std::nullopt;

    // Everything from the directory to the end of the archive, end record included, is read at
    // once, and all header parsing stays inside this block.
    const auto size = (size_t) (in.getTotalLength() - directory->offset);
    juce::MemoryBlock headers;
    in.setPosition (directory->offset);
    if (in.readIntoMemoryBlock (headers, (ssize_t) size) != size)
        return std::nullopt;

    auto* bytes = static_cast<const juce::uint8*> (headers.getData());
    std::vector<StoredEntry> entries;
    size_t pos = 0;

    // Each header must lie wholly inside the block before its fields are read.
    for (int i = 0; i < directory->numEntries && pos + centralHeaderSize <= size; ++i)
    {
        auto* header = bytes + pos;
        const auto nameLength = readUInt16 (header + 28);
        if (pos + centralHeaderSize + nameLength > size)
            break;

        StoredEntry entry;
        entry.rawName.assign ((const char*) header + centralHeaderSize, nameLength);
        entry.crc = readUInt32 (header + 16);
        entry.externalAttributes = readUInt32 (header + 38);

        if (BA::TextEncoding::isValidUtf8 (entry.rawName.data(), entry.rawName.size()))
            entry.name = juce::String::fromUTF8 (entry.rawName.data(), (int) entry.rawName.size());

        entries.push_back (std::move (entry));
        // Advances past the fixed part, the name and the two variable-length fields whose sizes
        // are at bytes 30 and 32 (extra field and comment).
        pos += (size_t) centralHeaderSize + nameLength + readUInt16 (header + 30) + readUInt16 (header + 32);
    }

    // A directory that ends before its declared count is treated as damaged, and every caller then
    // refuses the archive.
    if ((int) entries.size() != directory->numEntries)
        return std::nullopt;

    return entries;
}

//==============================================================================
const std::array<juce::uint32, 256>& crcTable()
{
    // Table for the reflected CRC-32 polynomial, built once on first use as a function-local
    // static.
    static const auto table = []
    {
        std::array<juce::uint32, 256> t{};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::optional<juce::uint32> fileCrc32 (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return std::nullopt;

    const auto& table = crcTable();
    // Starts from all ones and inverts at the end, as zip's CRC-32 does; the text 123456789 gives
    // 0xcbf43926.
    juce::uint32 crc = 0xffffffffu;
    juce::HeapBlock<juce::uint8> buffer (65536);

    for (;;)
    {
        // Read in 64 KiB blocks; a read of zero or fewer bytes ends the loop.
        const auto count = in.read (buffer, 65536);
        if (count <= 0)
            break;
        for (int i = 0; i < count; ++i)
            crc = table[(crc ^ buffer[i]) & 0xff] ^ (crc >> 8);
    }

    return crc ^ 0xffffffffu;
}

// Where uncompressEntry puts an entry (JUCE's own rule).
juce::File unpackedFileFor (const juce::ZipFile::ZipEntry& entry, const juce::File& targetFolder)
{
#if JUCE_WINDOWS
    return targetFolder.getChildFile (entry.filename);
#else
    return targetFolder.getChildFile (entry.filename.replaceCharacter ('\\', '/'));
#endif
}

bool isFolderEntry (const juce::ZipFile::ZipEntry& entry)
{
    // An empty name or a trailing slash of either kind marks a folder entry, which has no file
    // data to check.
    return entry.filename.isEmpty() || entry.filename.endsWithChar ('/') || entry.filename.endsWithChar ('\\');
}

juce::Result verifyUnpackedEntry (const juce::ZipFile::ZipEntry& entry, juce::uint32 storedCrc, const juce::File& targetFolder)
{
    if (isFolderEntry (entry) || entry.isSymbolicLink)
        return juce::Result::ok();

    const auto file = unpackedFileFor (entry, targetFolder);
    const auto crc = fileCrc32 (file);

    // A file that cannot be opened fails too, as does one whose size differs even when its CRC
    // agrees.
    if (crc && *crc == storedCrc && file.getSize() == entry.uncompressedSize)
        return juce::Result::ok();

    // A file known to be damaged must not stay where a host or the user would use it.
    file.deleteFile();
    return juce::Result::fail ("The unpacked file " + file.getFullPathName() + " does not match the checksum stored in the archive for " + entry.filename + " (the archive is damaged); the file was removed.");
}

juce::Result unpackCheckedEntry (juce::ZipFile& zip,
                                 const std::vector<StoredEntry>& storedEntries,
                                 int index,
                                 const juce::File& targetFolder)
{
    // Checks run in order: the index, the name rules, then agreement between the two readers, all
    // before uncompressEntry writes anything.
    auto* entry = zip.getEntry (index);
    if (entry == nullptr)
        return juce::Result::fail ("The archive has no entry " + juce::String (index));

    if ((size_t) index >= storedEntries.size())
        return juce::Result::fail ("The archive's directory is damaged: no checksum for entry " + juce::String (index));

    const auto& stored = storedEntries[(size_t) index];

    if (auto problem = stored.problem(); problem.isNotEmpty())
        return juce::Result::fail (problem);

    // Both directory walks must name the same entry at this index, or the stored CRC would belong
    // to another file.
    if (stored.name != entry->filename)
        return juce::Result::fail ("The archive's directory is damaged: no checksum for " + stored.name);

    // The true argument lets an existing file be overwritten.
    const auto result = zip.uncompressEntry (index, targetFolder, true);
    if (result.failed())
        return result;

    return verifyUnpackedEntry (*entry, storedEntries[(size_t) index].crc, targetFolder);
}

juce::Result damagedArchive (const juce::String& what)
{
    return juce::Result::fail (what + " is not a readable zip archive: its directory is missing or damaged");
}

//==============================================================================
juce::Result stopped()
{
    return juce::Result::fail ("The installation was stopped.");
}

juce::Result firstRefusedEntry (const std::vector<StoredEntry>& entries)
{
    // Stops at the first refused name in directory order.
    for (const auto& entry : entries)
        if (auto problem = entry.problem(); problem.isNotEmpty())
            return juce::Result::fail (problem);

    return juce::Result::ok();
}

// Every entry is checked before JUCE's reader sees the archive, and the run's stop request is
// looked at between files.
juce::Result unpackAllEntries (const juce::File& archiveFile, const juce::File& folder)
{
    juce::FileInputStream in (archiveFile);
    if (in.failedToOpen())
        return juce::Result::fail ("Cannot open " + archiveFile.getFullPathName() + ": " + in.getStatus().getErrorMessage());

    const auto storedEntries = readStoredEntries (in);
    if (! storedEntries)
        return damagedArchive (archiveFile.getFullPathName());

    // Names are checked for the whole archive before juce::ZipFile parses it and before anything
    // is written.
    if (auto refused = firstRefusedEntry (*storedEntries); refused.failed())
        return refused;

    juce::ZipFile zip (new juce::FileInputSource (archiveFile));

    // Both readers must count the same entries, or the index used to look up a stored CRC would
    // point at another entry.
    if ((int) storedEntries->size() != zip.getNumEntries())
        return damagedArchive (archiveFile.getFullPathName());

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // Checked only between entries, so a stop leaves the entries already written in folder.
        if (juce::Thread::currentThreadShouldExit())
            return stopped();

        const auto result = unpackCheckedEntry (zip, *storedEntries, i, folder);
        if (result.failed())
            return result;
    }

    return juce::Result::ok();
}

//==============================================================================
// A nested archive is unpacked into a folder of its own beside the destination and swapped in
// only when complete, so a damaged archive or a full disk leaves the older version in place.
// An older bundle may hold read-only files, which only the installer's own recursive deletion
// removes; it also never takes a shared folder with it.
void removeQuietly (const juce::File& item, const LogCallback& log)
{
    // An empty path is ignored, so a Swap with no older copy passes through harmlessly.
    if (item.getFullPathName().isNotEmpty() && item.exists())
        deleteRecursivelySafely (item, log, WhenStopRequested::finish);
}

struct Swap
{
    // unpacked is the staged item, target its place in the destination folder, older where a
    // previous target was moved aside (empty when there was none).
    juce::File unpacked, target, older;
};

void undo (const std::vector<Swap>& done)
{
    // Walks the finished swaps newest first, moving each new item back into the staging folder and
    // its older copy back into place.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
    {
        it->target.moveFileTo (it->unpacked);
        if (it->older != juce::File())
            it->older.moveFileTo (it->target);
    }
}

juce::Result swapIn (const juce::File& staging, const juce::File& folder, const LogCallback& log)
{
    std::vector<Swap> done;

    // Only the staging folder's top-level items are swapped, each as a whole; links are not
    // followed.
    for (const auto& unpacked : staging.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        Swap swap{unpacked, folder.getChildFile (unpacked.getFileName()), {}};

        if (swap.target.exists())
        {
            // The previous item is renamed aside rather than deleted, so it can be restored if a
            // later move fails.
            swap.older = swap.target.getSiblingFile (swap.target.getFileName() + ".old").getNonexistentSibling (false);

            if (! swap.target.moveFileTo (swap.older))
            {
                undo (done);
                return juce::Result::fail ("Cannot replace " + swap.target.getFullPathName() + ": it is in use or cannot be moved.");
            }
        }

        if (! unpacked.moveFileTo (swap.target))
        {
            // This swap is not yet in done, so its own older copy is restored here before undo
            // handles the earlier ones.
            if (swap.older != juce::File())
                swap.older.moveFileTo (swap.target);
            undo (done);
            return juce::Result::fail ("Cannot move the new " + swap.target.getFileName() + " into " + folder.getFullPathName() + ".");
        }

        done.push_back (swap);
    }

    // Older copies are deleted only after every move has succeeded.
    for (const auto& swap : done)
        removeQuietly (swap.older, log);

    return juce::Result::ok();
}

juce::File newStagingFolder (const juce::File& destination)
{
    // A name like Plexor.vst3.new beside the destination, or a further sibling name when that
    // exists, so an existing folder is never reused.
    return destination.getSiblingFile (destination.getFileName() + ".new").getNonexistentSibling (false);
}

juce::Result unpackAndSwapIn (const juce::File& archiveFile, const juce::File& destination, const LogCallback& log)
{
    const auto staging = newStagingFolder (destination);

    if (auto created = staging.createDirectory(); created.failed())
        return created;

    auto result = unpackAllEntries (archiveFile, staging);

    if (result.wasOk())
        result = swapIn (staging, archiveFile.getParentDirectory(), log);

    // The staging folder is removed in every case, whether it holds partial output after a failure
    // or items moved back by undo.
    removeQuietly (staging, log);
    return result;
}
} // namespace

//==============================================================================
ResourceCatalogue ResourceCatalogue::embedded()
{
    ResourceCatalogue catalogue;
    // The generated lists are read side by side by index.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        catalogue.names.add (BinaryData::namedResourceList[i]);
        catalogue.originalFilenames.add (BinaryData::originalFilenames[i]);
    }
    catalogue.fetch = [] (const char* name, int& size)
    { return BinaryData::getNamedResource (name, size); };
    return catalogue;
}

std::unique_ptr<juce::MemoryBlock> loadPayload()
{
    return loadPayload (ResourceCatalogue::embedded());
}

std::unique_ptr<juce::MemoryBlock> loadPayload (const ResourceCatalogue& resources)
{
    auto payload = std::make_unique<juce::MemoryBlock>();

    struct Piece
    {
        juce::String originalFilename, name;
    };
    std::vector<Piece> pieces;

    // Pieces are picked by source file name; natural order puts Payload.kivChunk2 before
    // Payload.kivChunk10, which plain comparison would not.
    for (int i = 0; i < resources.names.size(); ++i)
        if (resources.originalFilenames[i].contains (".kivChunk"))
            pieces.push_back ({resources.originalFilenames[i], resources.names[i]});

    std::stable_sort (pieces.begin(), pieces.end(), [] (const Piece& a, const Piece& b)
                      { return a.originalFilename.compareNatural (b.originalFilename, false) < 0; });

    // A resource that is missing or empty adds nothing.
    const auto append = [&] (const juce::String& name)
    {
        int size = 0;
        if (auto* data = resources.fetch (name.toRawUTF8(), size); data != nullptr && size > 0)
            payload->append (data, (size_t) size);
    };

    // The single resource is used only when there are no pieces at all.
    if (pieces.empty())
        append ("Payload_zip");

    for (const auto& piece : pieces)
        append (piece.name);

    return payload;
}

int findPayloadEntry (const juce::ZipFile& zip, const juce::String& objectPath)
{
    // Example: Presets/A.fxp is looked up as Presets\A.fxp; the first exact match wins.
    const auto entryName = objectPath.replaceCharacter ('/', '\\');

    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (zip.getEntry (i)->filename == entryName)
            return i;

    return -1;
}

juce::Result unpackPayloadEntry (const juce::MemoryBlock& payload, juce::ZipFile& zip, int index, const juce::File& targetFolder)
{
    juce::MemoryInputStream in (payload, false);
    // Each call parses the directory again from payload, so the stored CRCs match zip's indices
    // only when zip was built from the same block.
    const auto storedEntries = readStoredEntries (in);

    if (! storedEntries)
        return damagedArchive ("The payload");

    return unpackCheckedEntry (zip, *storedEntries, index, targetFolder);
}

juce::Result unpackNestedArchive (const juce::File& archiveFile, const LogCallback& log)
{
    // Plexor.vst3.zip unpacks to Plexor.vst3 in the same folder.
    const auto destination = archiveFile.withFileExtension ({});
    const auto result = unpackAndSwapIn (archiveFile, destination, log);

    // The archive is deleted whatever the result.
    archiveFile.deleteFile();

    // Only a complete swap is marked read-only; a failure is logged only when a log callback was
    // given.
    if (result.wasOk())
        Platform::addReadOnlyAttribute (destination);
    else if (log)
        log ("Error unzipping " + archiveFile.getFullPathName() + ".\nSystem message: " + result.getErrorMessage());

    return result;
}

bool hasReadableDirectory (const juce::MemoryBlock& archive)
{
    juce::MemoryInputStream in (archive, false);
    return readStoredEntries (in).has_value();
}

juce::Result checkEntryNamesAreReadable (const juce::MemoryBlock& archive)
{
    juce::MemoryInputStream in (archive, false);
    const auto storedEntries = readStoredEntries (in);

    // An unreadable directory passes here and is left to hasReadableDirectory.
    if (! storedEntries)
        return juce::Result::ok();

    for (const auto& entry : *storedEntries)
        if (entry.name.isEmpty() && ! entry.rawName.empty())
            return juce::Result::fail (entry.problem());

    return juce::Result::ok();
}
} // namespace KivAudio
