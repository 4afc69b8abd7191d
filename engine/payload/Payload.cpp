#include "engine/payload/Payload.h"
#include "engine/payload/ArchiveDirectory.h"
#include "engine/payload/ArchiveEntryNames.h"
#include "engine/system/SafeDelete.h"

#include "platform/Platform.h"
#include "resources/ResourceSet.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace KivAudio
{
namespace
{
using ArchiveDirectory::localHeaderSignature;
using ArchiveDirectory::localHeaderSize;
using ArchiveDirectory::readStoredEntries;
using ArchiveDirectory::readUInt16;
using ArchiveDirectory::readUInt32;
using ArchiveDirectory::StoredEntry;

//==============================================================================
// A stream over consecutive spans of bytes, each read from where it lies: the payload's pieces,
// or the blocks of an entry stored without compression.
class SpannedStream : public juce::InputStream
{
public:
    explicit SpannedStream (juce::int64 size) : total (size) {}

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64> (0, total, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;

        while (done < maxBytes && position < total)
        {
            const auto span = spanAt (position);
            const auto offset = position - span.start;
            const auto count = (int) juce::jmin<juce::int64> (maxBytes - done, span.length - offset);
            const auto got = readSpan (span.index, offset, out + done, count);
            if (got <= 0)
                break;
            done += got;
            position += got;
        }

        return done;
    }

protected:
    struct Span
    {
        size_t index;
        juce::int64 start, length;
    };

    /** The span that holds `offset`, which lies before the end. */
    virtual Span spanAt (juce::int64 offset) = 0;
    virtual int readSpan (size_t index, juce::int64 offset, char* out, int count) = 0;

private:
    juce::int64 total, position = 0;
};

// The payload's pieces read as one stream, in place.
class ChainedPiecesStream : public SpannedStream
{
public:
    ChainedPiecesStream (std::shared_ptr<const std::vector<PayloadBytes::Piece>> piecesToRead, juce::int64 totalSize, std::shared_ptr<const void> bytesOwner)
        : SpannedStream (totalSize)
        , pieces (std::move (piecesToRead))
        , owner (std::move (bytesOwner))
    {
    }

private:
    Span spanAt (juce::int64 offset) override
    {
        const auto& list = *pieces;
        const auto contains = [offset] (const PayloadBytes::Piece& p)
        { return offset >= p.start && offset < p.start + (juce::int64) p.size; };

        if (! contains (list[current]))
        {
            const auto after = std::upper_bound (list.begin(), list.end(), offset, [] (juce::int64 o, const PayloadBytes::Piece& p)
                                                 { return o < p.start; });
            current = (size_t) (after - list.begin()) - 1;
        }

        return {current, list[current].start, (juce::int64) list[current].size};
    }

    int readSpan (size_t index, juce::int64 offset, char* out, int count) override
    {
        std::memcpy (out, (*pieces)[index].data + offset, (size_t) count);
        return count;
    }

    std::shared_ptr<const std::vector<PayloadBytes::Piece>> pieces;
    std::shared_ptr<const void> owner; // the bytes, when they are not the executable's own
    size_t current = 0;
};

// An unpacked archive file read through a mapping of it: a zip reader seeks and reads for every
// entry, and under Wine each of those is a call into the system. The mapping shares the file with
// no other writer while it is read (on Windows); null when it cannot be mapped.
std::unique_ptr<juce::InputStream> openMappedFile (const juce::File& file)
{
    auto mapped = std::make_shared<const juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, true);
    if (mapped->getData() == nullptr || mapped->getSize() == 0)
        return nullptr;

    const auto size = mapped->getSize();
    auto pieces = std::make_shared<const std::vector<PayloadBytes::Piece>> (1, PayloadBytes::Piece{static_cast<const char*> (mapped->getData()), size, 0});
    return std::make_unique<ChainedPiecesStream> (std::move (pieces), (juce::int64) size, std::move (mapped));
}

//==============================================================================
// A bundle archive stored in the payload is read where it lies. The packager stores already
// compressed files as deflate entries made only of deflate's uncompressed blocks; such an entry
// is mapped block by block. Anything else is not mapped (nullopt) and goes through a file.
struct MappedBlock
{
    juce::int64 start, payloadStart, length; // start: offset in the nested archive
};

using BlockMap = std::vector<MappedBlock>;

std::optional<juce::int64> entryDataStart (juce::InputStream& payload, const StoredEntry& entry)
{
    juce::uint8 header[localHeaderSize];
    if (! payload.setPosition (entry.localHeaderOffset) || payload.read (header, localHeaderSize) != localHeaderSize
        || readUInt32 (header) != localHeaderSignature)
        return std::nullopt;

    const auto start = entry.localHeaderOffset + localHeaderSize + readUInt16 (header + 26) + readUInt16 (header + 28);
    if (start + entry.packedSize > payload.getTotalLength())
        return std::nullopt;

    return start;
}

std::optional<BlockMap> mapUncompressedBlocks (juce::InputStream& payload, juce::int64 start, const StoredEntry& entry)
{
    BlockMap blocks;
    const auto end = start + entry.packedSize;
    auto position = start;
    juce::int64 mapped = 0;

    for (;;)
    {
        juce::uint8 header[5];
        if (position + 5 > end || ! payload.setPosition (position) || payload.read (header, 5) != 5)
            return std::nullopt;

        // One byte holding only the final-block bit and the "uncompressed" type, then the length
        // and its complement.
        const auto length = readUInt16 (header + 1);
        if ((header[0] & ~1) != 0 || (juce::uint16) ~length != readUInt16 (header + 3) || position + 5 + length > end)
            return std::nullopt;

        if (length > 0)
            blocks.push_back ({mapped, position + 5, length});

        mapped += length;
        position += 5 + length;

        if ((header[0] & 1) != 0)
            break;
    }

    if (position != end || mapped != entry.size)
        return std::nullopt;

    return blocks;
}

// The entry's data, starting at `start` in the archive, as blocks held without compression.
std::optional<BlockMap> mapEntryDataAt (juce::InputStream& archive, juce::int64 start, const StoredEntry& entry)
{
    if (entry.method == 0 && entry.packedSize == entry.size)
        return BlockMap{{0, start, entry.size}};

    if (entry.method == 8)
        return mapUncompressedBlocks (archive, start, entry);

    return std::nullopt;
}

std::optional<BlockMap> mapEntryData (juce::InputStream& archive, const StoredEntry& entry)
{
    const auto start = entryDataStart (archive, entry);
    return start ? mapEntryDataAt (archive, *start, entry) : std::nullopt;
}

class MappedStream : public SpannedStream
{
public:
    MappedStream (std::unique_ptr<juce::InputStream> payloadStream, std::shared_ptr<const BlockMap> blockMap, juce::int64 size)
        : SpannedStream (size)
        , payload (std::move (payloadStream))
        , blocks (std::move (blockMap))
    {
    }

private:
    Span spanAt (juce::int64 offset) override
    {
        const auto after = std::upper_bound (blocks->begin(), blocks->end(), offset, [] (juce::int64 o, const MappedBlock& b)
                                             { return o < b.start; });
        return {(size_t) (after - blocks->begin()) - 1, (after - 1)->start, (after - 1)->length};
    }

    int readSpan (size_t index, juce::int64 offset, char* out, int count) override
    {
        payload->setPosition ((*blocks)[index].payloadStart + offset);
        return payload->read (out, count);
    }

    std::unique_ptr<juce::InputStream> payload;
    std::shared_ptr<const BlockMap> blocks;
};

//==============================================================================
// Objects an unpacking takes for one file and gives back for the next, instead of making them
// anew for each file. Not thread_local: with mingw-w64's threads, objects of that kind with a
// destructor made a program hang in exit() (a thread-key lock never released) or end with an
// access violation when a thread ended. Never destroyed, so that an exit while a run is still
// going finds nothing taken away from under it.
template <typename Item>
class Spares
{
public:
    static std::unique_ptr<Item> take()
    {
        auto& spares = instance();
        const std::lock_guard<std::mutex> lock (spares.mutex);

        if (spares.items.empty())
            return std::make_unique<Item>();

        auto item = std::move (spares.items.back());
        spares.items.pop_back();
        return item;
    }

    static void giveBack (std::unique_ptr<Item> item)
    {
        auto& spares = instance();
        const std::lock_guard<std::mutex> lock (spares.mutex);

        if (item != nullptr && spares.items.size() < 4)
            spares.items.push_back (std::move (item));
    }

private:
    static Spares& instance()
    {
        static auto* spares = new Spares();
        return *spares;
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Item>> items;
};

//==============================================================================
// zlib's inflater with its input buffer, reset for every entry: one made per entry (as JUCE's
// decompressor does) allocates its state, window and buffers anew, about 70 KB, which a library
// of thousands of small files pays for every file.
class Inflater
{
public:
    Inflater() : ready (inflateInit2 (&stream, -MAX_WBITS) == Z_OK) {}

    ~Inflater()
    {
        if (ready)
            inflateEnd (&stream);
    }

    /** A spare inflater, reset, or null when zlib could not set one up. */
    static std::unique_ptr<Inflater> take()
    {
        auto inflater = Spares<Inflater>::take();

        if (! inflater->ready || inflateReset (&inflater->stream) != Z_OK)
            return nullptr;

        // A reset keeps the input pointers: what the last entry left unread is not this one's.
        inflater->stream.next_in = nullptr;
        inflater->stream.avail_in = 0;
        return inflater;
    }

    static constexpr int inputSize = 1 << 16;
    z_stream stream{};
    juce::HeapBlock<juce::uint8> input{inputSize};

private:
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (Inflater)
};

// An entry's deflated data, inflated as it is read. It yields at most one byte more than the
// directory declares: enough for the size check to know a damaged entry, without writing all
// that its data would expand to. Damaged data ends the stream early, which the checks see too.
class InflatingStream : public juce::InputStream
{
public:
    InflatingStream (std::unique_ptr<Inflater> toUse, juce::InputStream& archiveToRead, juce::int64 start, const StoredEntry& entry)
        : owned (std::move (toUse))
        , inflater (*owned)
        , archive (archiveToRead)
        , inputPosition (start)
        , inputEnd (start + entry.packedSize)
        , size (entry.size)
    {
    }

    ~InflatingStream() override { Spares<Inflater>::giveBack (std::move (owned)); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return ended || produced > size; }
    juce::int64 getPosition() override { return produced; }
    bool setPosition (juce::int64 newPosition) override { return newPosition == produced; }

    int read (void* destination, int maxBytes) override
    {
        auto& z = inflater.stream;
        z.next_out = static_cast<Bytef*> (destination);
        z.avail_out = (uInt) juce::jlimit<juce::int64> (0, maxBytes, size + 1 - produced);
        const auto wanted = z.avail_out;

        while (z.avail_out > 0 && ! ended && (z.avail_in > 0 || refill()))
            ended = inflate (&z, Z_NO_FLUSH) != Z_OK;

        const auto done = (int) (wanted - z.avail_out);
        produced += done;
        return done;
    }

private:
    bool refill()
    {
        const auto count = (int) juce::jmin<juce::int64> (Inflater::inputSize, inputEnd - inputPosition);
        if (count <= 0 || ! archive.setPosition (inputPosition) || archive.read (inflater.input, count) != count)
            return false;

        inputPosition += count;
        inflater.stream.next_in = inflater.input;
        inflater.stream.avail_in = (uInt) count;
        return true;
    }

    std::unique_ptr<Inflater> owned;
    Inflater& inflater;
    juce::InputStream& archive;
    juce::int64 inputPosition, inputEnd, size, produced = 0;
    bool ended = false;
};

// An entry's data read straight from where it lies in the archive: mapped when it holds no
// compressed block, else through an inflater. The stream reads `archive`, which must outlive
// it. Null when the entry's local header is not where the directory says, or its method is
// neither stored nor deflate.
std::unique_ptr<juce::InputStream> openEntryData (juce::InputStream& archive, const StoredEntry& entry)
{
    const auto start = entryDataStart (archive, entry);
    if (! start)
        return nullptr;

    if (auto blocks = mapEntryDataAt (archive, *start, entry))
        return std::make_unique<MappedStream> (std::make_unique<juce::SubregionStream> (&archive, 0, -1, false),
                                               std::make_shared<const BlockMap> (std::move (*blocks)), entry.size);

    if (entry.method != 8)
        return nullptr;

    auto inflater = Inflater::take();
    return inflater != nullptr ? std::make_unique<InflatingStream> (std::move (inflater), archive, *start, entry) : nullptr;
}

//==============================================================================
thread_local const UnpackObserver* unpackObserver = nullptr;

//==============================================================================
constexpr int copyChunkSize = 1 << 20;

// A buffer kept for the next file: a new block of this size for every file would come fresh
// from the system (a page fault for every 4 KB written into it).
class CopyBuffer
{
public:
    ~CopyBuffer() { Spares<Chunk>::giveBack (std::move (chunk)); }

    juce::uint8* get() const { return chunk->bytes; }

private:
    struct Chunk
    {
        juce::HeapBlock<juce::uint8> bytes{copyChunkSize};
    };

    std::unique_ptr<Chunk> chunk = Spares<Chunk>::take();
};

// Any source with read (buffer, size): a stream of the payload, or a file held open.
template <typename Source>
juce::uint32 crcOf (Source& in)
{
    const CopyBuffer copyBuffer;
    auto* buffer = copyBuffer.get();
    uLong crc = crc32 (0, nullptr, 0);

    for (int count; (count = in.read (buffer, copyChunkSize)) > 0;)
        crc = crc32 (crc, buffer, (uInt) count);

    return (juce::uint32) crc;
}

struct Copied
{
    bool written = false, stopped = false;
    juce::uint32 crc = 0;
    juce::int64 size = 0;
};

// The entry's bytes go to the file in bounded chunks, unbuffered, so that a failed write is known
// at once; the checksum is taken on the way. Nothing is synced to the disk per file (as no other
// installer does). A stop request is heard between chunks: a large file need not be finished
// before a cancelled run can put things back.
Copied copyToFile (juce::InputStream& in, Platform::NewFile& out)
{
    Copied copied;
    const CopyBuffer copyBuffer;
    auto* buffer = copyBuffer.get();
    uLong crc = crc32 (0, nullptr, 0);

    for (int count; (count = in.read (buffer, copyChunkSize)) > 0;)
    {
        if (juce::Thread::currentThreadShouldExit())
        {
            copied.stopped = true;
            return copied;
        }

        crc = crc32 (crc, buffer, (uInt) count);
        copied.size += count;

        if (! out.write (buffer, (size_t) count))
            return copied;
    }

    copied.written = true;
    copied.crc = (juce::uint32) crc;
    return copied;
}

// Where JUCE's own unpacking puts an entry.
juce::File unpackedFileFor (const StoredEntry& entry, const juce::File& targetFolder)
{
#if JUCE_WINDOWS
    return targetFolder.getChildFile (entry.name);
#else
    return targetFolder.getChildFile (entry.name.replaceCharacter ('\\', '/'));
#endif
}

bool isFolderEntry (const StoredEntry& entry)
{
    return entry.name.endsWithChar ('/') || entry.name.endsWithChar ('\\');
}

bool hasSymbolicPart (const juce::File& root, const juce::File& file)
{
    for (auto p = file; p != root && p.isAChildOf (root); p = p.getParentDirectory())
        if (Platform::isLink (p))
            return true;

    return false;
}

juce::Result leadsThroughLink (const juce::File& file)
{
    return juce::Result::fail ("Parent directory leads through symlink for target file: " + file.getFullPathName());
}

juce::Result cannotWrite (const juce::File& file)
{
    return juce::Result::fail ("Failed to write to target file: " + file.getFullPathName());
}

// A write that failed where the volume has no room left for the entry failed for want of space.
juce::Result cannotWrite (const juce::File& file, juce::int64 size)
{
    if (file.getParentDirectory().getBytesFreeOnVolume() < size)
        return juce::Result::fail (notEnoughSpace + " for " + file.getFullPathName() + " (" + juce::String (size) + " bytes).");

    return cannotWrite (file);
}

// The folders below one unpacking's target folder that are known to be real folders, not links:
// each is made or looked at once, however many files it holds. Under Wine every call into the
// system is a round trip to its server, and most archives hold many files per folder.
class TargetFolders
{
public:
    /** placeFolder: where what is unpacked into targetFolder lies in the end (a nested archive
        is unpacked into a staging folder beside its place). */
    explicit TargetFolders (const juce::File& targetFolder, const juce::File& placeFolder = {})
        : root (targetFolder), placeRoot (placeFolder == juce::File() ? targetFolder : placeFolder) {}

    const juce::File& getRoot() const { return root; }

    juce::File placeOf (const juce::File& file) const { return placeRoot.getChildFile (file.getRelativePathFrom (root)); }

    void setMayKeep (bool keep) { mayKeep = keep; }
    bool keptAny() const { return kept > 0; }

    /** Whether the entry's file already lies at its place, proven unchanged: then it is left there. */
    bool keeps (const juce::File& file, const StoredEntry& stored)
    {
        if (! mayKeep || unpackObserver == nullptr || ! unpackObserver->isInstalled)
            return false;

        const auto place = placeOf (file);

        if (! unpackObserver->isInstalled (place, stored.size, stored.crc))
            return false;

        if (unpackObserver->fileKept)
            unpackObserver->fileKept (place, stored.size, stored.crc);

        ++kept;
        return true;
    }

    /** Makes the folder and every missing one above it, up to the target folder; fails when one of
        them is a link or not a folder. */
    juce::Result prepare (const juce::File& folder, const juce::File& forFile)
    {
        if (folder == root)
            return prepareRoot();

        if (! folder.isAChildOf (root) || known.count (folder.getFullPathName()) > 0)
            return juce::Result::ok();

        if (auto parent = prepare (folder.getParentDirectory(), forFile); parent.failed())
            return parent;

        const auto created = Platform::createFolder (folder);

        if (created == Platform::ErrorCode::alreadyExists && Platform::isLink (folder))
            return leadsThroughLink (forFile);

        if (created != Platform::ErrorCode::success && ! (created == Platform::ErrorCode::alreadyExists && folder.isDirectory()))
            return juce::Result::fail ("Failed to create target folder: " + folder.getFullPathName());

        known.insert (folder.getFullPathName());
        return juce::Result::ok();
    }

    /** Something already at the file's path is removed first, as JUCE's unpacking does; every
        folder on the way is looked at again before, so that nothing is removed through a link
        placed there meanwhile. */
    juce::Result create (Platform::NewFile& out, const juce::File& file) const
    {
        const auto created = out.create (file);

        if (created == Platform::ErrorCode::success)
            return juce::Result::ok();

        if (created == Platform::ErrorCode::pathNotFound)
            return cannotWrite (file);

        if (hasSymbolicPart (root, file.getParentDirectory()))
            return leadsThroughLink (file);

        if (Platform::removeItem (file) != Platform::ErrorCode::success || out.create (file) != Platform::ErrorCode::success)
            return cannotWrite (file);

        return juce::Result::ok();
    }

private:
    // The target folder itself is made with any missing parents, as JUCE's unpacking does.
    juce::Result prepareRoot()
    {
        if (! rootIsReady && root.createDirectory().wasOk())
            rootIsReady = true;

        return rootIsReady ? juce::Result::ok() : juce::Result::fail ("Failed to create target folder: " + root.getFullPathName());
    }

    juce::File root, placeRoot;
    bool rootIsReady = false, mayKeep = true;
    int kept = 0;
    std::set<juce::String> known;
};

juce::Result stopped()
{
    return juce::Result::fail ("The installation was stopped.");
}

juce::Result damagedFile (const juce::File& file, const juce::String& entryName)
{
    return juce::Result::fail ("The unpacked file " + file.getFullPathName() + " does not match the checksum stored in the archive for " + entryName + " (the archive is damaged); the file was removed.");
}

// The rules of juce::ZipFile::uncompressEntry (replacing files), with the checksum check. A file
// costs one create, its writes, and one close that follows setting its times.
juce::Result writeEntry (juce::InputStream& archive, const StoredEntry& stored, TargetFolders& folders)
{
    if (stored.name.isEmpty())
        return juce::Result::ok();

    const auto file = unpackedFileFor (stored, folders.getRoot());
    if (! file.isAChildOf (folders.getRoot()))
        return juce::Result::fail ("Entry " + stored.name + " is outside the target directory");

    if (isFolderEntry (stored))
        return folders.prepare (file, file);

    if (folders.keeps (file, stored))
        return juce::Result::ok();

    auto in = openEntryData (archive, stored);
    if (in == nullptr)
        return juce::Result::fail ("The archive is damaged: the data of " + stored.name + " is not where its directory says, or is packed in a way this installer cannot read");

    if (auto prepared = folders.prepare (file.getParentDirectory(), file); prepared.failed())
        return prepared;

    Platform::NewFile out;
    if (auto created = folders.create (out, file); created.failed())
        return created;

    const auto copied = copyToFile (*in, out);

    // A file known to be damaged must not stay where a host or the user would use it.
    const auto damaged = copied.written && (copied.crc != stored.crc || copied.size != stored.size);
    if (! copied.written || damaged)
    {
        out.close();
        Platform::removeItem (file);
        return damaged ? damagedFile (file, stored.name) : copied.stopped ? stopped() : cannotWrite (file, stored.size);
    }

    out.setTimes (stored.fileTime);

    if (! out.close())
    {
        Platform::removeItem (file);
        return cannotWrite (file);
    }

    if (unpackObserver != nullptr && unpackObserver->fileWritten)
        unpackObserver->fileWritten (file, copied.size, copied.crc);

    return juce::Result::ok();
}

juce::Result checkEntry (const std::vector<StoredEntry>& storedEntries, int index)
{
    if (! juce::isPositiveAndBelow (index, (int) storedEntries.size()))
        return juce::Result::fail ("The archive has no entry " + juce::String (index));

    const auto problem = storedEntries[(size_t) index].problem();
    return problem.isEmpty() ? juce::Result::ok() : juce::Result::fail (problem);
}

juce::Result unpackCheckedEntry (juce::InputStream& archive, const std::vector<StoredEntry>& storedEntries, int index, TargetFolders& folders)
{
    if (auto checked = checkEntry (storedEntries, index); checked.failed())
        return checked;

    return writeEntry (archive, storedEntries[(size_t) index], folders);
}

juce::Result damagedArchive (const juce::String& what)
{
    return juce::Result::fail (what + " is not a readable zip archive: its directory is missing or damaged");
}

//==============================================================================
juce::Result firstRefusedEntry (const std::vector<StoredEntry>& entries)
{
    for (const auto& entry : entries)
        if (auto problem = entry.problem(); problem.isNotEmpty())
            return juce::Result::fail (problem);

    return juce::Result::ok();
}

// Everything the bundle's folder is swapped in with replaces what lies beside it, so an entry
// outside that folder would take another product's bundle with it.
juce::Result firstStrayEntry (const std::vector<StoredEntry>& entries, const juce::String& what, const juce::String& topFolder)
{
    for (const auto& entry : entries)
        if (const auto stray = ArchiveEntryNames::strayTopFolder (entry.name, topFolder); stray.isNotEmpty())
            return juce::Result::fail (what + " holds \"" + stray + "\" beside its own folder \"" + topFolder + "\"; nothing of it was installed.");

    return juce::Result::ok();
}

// A folder replaced whole is kept only when every file of the archive is proven in place and
// nothing else lies in the folder.
bool wholeFolderIsInstalled (const std::vector<StoredEntry>& entries, const TargetFolders& folders, const juce::File& installed)
{
    int files = 0;

    for (const auto& entry : entries)
    {
        if (entry.name.isEmpty() || isFolderEntry (entry))
            continue;

        ++files;

        if (! unpackObserver->isInstalled (folders.placeOf (unpackedFileFor (entry, folders.getRoot())), entry.size, entry.crc))
            return false;
    }

    return installed.isDirectory() && ! Platform::isLink (installed)
           && (int) installed.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size() == files;
}

// Every entry is checked before JUCE's reader sees the archive, and the run's stop request is
// looked at between files.
juce::Result unpackAllEntries (juce::InputStream& in, const juce::String& what, const juce::String& topFolder, TargetFolders& folders)
{
    const auto storedEntries = readStoredEntries (in);
    if (! storedEntries)
        return damagedArchive (what);

    if (auto refused = firstRefusedEntry (*storedEntries); refused.failed())
        return refused;

    if (auto stray = firstStrayEntry (*storedEntries, what, topFolder); stray.failed())
        return stray;

    if (unpackObserver != nullptr && unpackObserver->isInstalled && unpackObserver->replaceWhole)
        folders.setMayKeep (wholeFolderIsInstalled (*storedEntries, folders, folders.placeOf (folders.getRoot().getChildFile (topFolder))));

    for (int i = 0; i < (int) storedEntries->size(); ++i)
    {
        if (juce::Thread::currentThreadShouldExit())
            return stopped();

        const auto result = unpackCheckedEntry (in, *storedEntries, i, folders);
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
    if (item.getFullPathName().isNotEmpty() && item.exists())
        deleteRecursivelySafely (item, log, WhenStopRequested::finish);
}

struct Swap
{
    juce::File unpacked, target, older;
};

void undo (const std::vector<Swap>& done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it)
    {
        it->target.moveFileTo (it->unpacked);
        if (it->older != juce::File())
            it->older.moveFileTo (it->target);
    }
}

void announceReplacement (const juce::File& item)
{
    if (unpackObserver != nullptr && unpackObserver->aboutToReplace)
        unpackObserver->aboutToReplace (item);
}

juce::Result swapIn (const juce::File& staging, const juce::File& folder, const LogCallback& log)
{
    std::vector<Swap> done;

    for (const auto& unpacked : staging.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        Swap swap{unpacked, folder.getChildFile (unpacked.getFileName()), {}};

        if (swap.target.exists())
        {
            announceReplacement (swap.target);
            swap.older = swap.target.getSiblingFile (swap.target.getFileName() + ".old").getNonexistentSibling (false);

            if (! swap.target.moveFileTo (swap.older))
            {
                undo (done);
                return juce::Result::fail ("Cannot replace " + swap.target.getFullPathName() + ": it is in use or cannot be moved.");
            }
        }

        if (! unpacked.moveFileTo (swap.target))
        {
            if (swap.older != juce::File())
                swap.older.moveFileTo (swap.target);
            undo (done);
            return juce::Result::fail ("Cannot move the new " + swap.target.getFileName() + " into " + folder.getFullPathName() + ".");
        }

        done.push_back (swap);

        if (unpackObserver != nullptr && unpackObserver->itemMoved)
            unpackObserver->itemMoved (unpacked, swap.target);
    }

    for (const auto& swap : done)
    {
        // A run that can still be cancelled keeps the older copy until it ends.
        if (unpackObserver != nullptr && unpackObserver->olderSetAside && swap.older != juce::File())
        {
            unpackObserver->olderSetAside (swap.target, swap.older);
            continue;
        }

        if (unpackObserver != nullptr && unpackObserver->isUsersFile && swap.older != juce::File())
            for (const auto& failure : moveUsersFilesBack (swap.older, swap.target, unpackObserver->isUsersFile))
                if (log)
                    log (failure);

        removeQuietly (swap.older, log);
    }

    return juce::Result::ok();
}

juce::Result failSwap (const std::vector<Swap>& done, const juce::String& why)
{
    undo (done);
    return juce::Result::fail (why);
}

// Only what differs was unpacked: each new file takes its place alone, and the files proven
// unchanged are never touched. The older copies wait in "<item>.old" at the same relative place.
juce::Result swapInFiles (const juce::File& staging, const juce::File& destination, const LogCallback& log)
{
    const auto parent = destination.getParentDirectory();
    const auto olderRoot = stagingNamesOf (destination).older;

    if (Platform::isLink (olderRoot) || olderRoot.existsAsFile())
        return juce::Result::fail ("Cannot replace files in " + destination.getFullPathName() + ": " + olderRoot.getFullPathName() + " is in the way.");

    std::vector<Swap> done;
    juce::Array<juce::File> createdFolders; // new folders of new files: a cancel removes them whole

    for (const auto& unpacked : staging.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        Swap swap{unpacked, parent.getChildFile (unpacked.getRelativePathFrom (staging)), {}};
        const auto folder = swap.target.getParentDirectory();

        if (const auto created = topmostMissingFolder (folder); created != juce::File())
            createdFolders.add (created);

        // Nothing is written through a link that someone placed inside the installed folder.
        if (hasSymbolicPart (parent, folder) || ! folder.createDirectory().wasOk() || hasSymbolicPart (parent, folder))
            return failSwap (done, leadsThroughLink (swap.target).getErrorMessage());

        if (swap.target.exists())
        {
            announceReplacement (swap.target);
            swap.older = olderRoot.getChildFile (swap.target.getRelativePathFrom (destination));

            if (! swap.older.getParentDirectory().createDirectory().wasOk() || ! swap.target.moveFileTo (swap.older))
                return failSwap (done, "Cannot replace " + swap.target.getFullPathName() + ": it is in use or cannot be moved.");
        }

        if (! unpacked.moveFileTo (swap.target))
        {
            if (swap.older != juce::File())
                swap.older.moveFileTo (swap.target);

            return failSwap (done, "Cannot move the new " + swap.target.getFileName() + " into " + folder.getFullPathName() + ".");
        }

        done.push_back (swap);

        if (unpackObserver->itemMoved)
            unpackObserver->itemMoved (unpacked, swap.target);
    }

    if (unpackObserver->olderSetAside)
    {
        for (const auto& created : createdFolders)
            unpackObserver->olderSetAside (created, {});

        for (const auto& swap : done)
            unpackObserver->olderSetAside (swap.target, swap.older);

        return juce::Result::ok();
    }

    if (unpackObserver->isUsersFile)
        for (const auto& failure : moveUsersFilesBack (olderRoot, destination, unpackObserver->isUsersFile))
            if (log)
                log (failure);

    removeQuietly (olderRoot, log);
    return juce::Result::ok();
}

juce::File newStagingFolder (const juce::File& destination)
{
    return destination.getSiblingFile (destination.getFileName() + ".new").getNonexistentSibling (false);
}

// The archive's bytes come from `open`: the file itself, or the payload where it lies.
using OpenArchive = std::function<juce::Result (std::unique_ptr<juce::InputStream>&)>;

juce::Result unpackNested (const juce::File& archiveFile, const OpenArchive& open, const LogCallback& log)
{
    const auto destination = archiveFile.withFileExtension ({});
    const auto staging = newStagingFolder (destination);
    auto result = staging.createDirectory();

    if (result.wasOk())
    {
        std::unique_ptr<juce::InputStream> in;
        result = open (in);

        TargetFolders folders (staging, destination.getParentDirectory());

        if (result.wasOk())
            result = unpackAllEntries (*in, archiveFile.getFullPathName(), destination.getFileName(), folders);

        if (result.wasOk())
            result = folders.keptAny() ? swapInFiles (staging, destination, log) : swapIn (staging, destination.getParentDirectory(), log);

        removeQuietly (staging, log);
    }

    archiveFile.deleteFile();

    if (result.wasOk())
        Platform::addReadOnlyAttribute (destination);
    else if (log)
        log ("Error unzipping " + archiveFile.getFullPathName() + ".\nSystem message: " + result.getErrorMessage());

    return result;
}
} // namespace

//==============================================================================
ScopedUnpackObserver::ScopedUnpackObserver (const UnpackObserver& observer)
    : previous (unpackObserver)
{
    unpackObserver = &observer;
}

ScopedUnpackObserver::~ScopedUnpackObserver()
{
    unpackObserver = previous;
}

//==============================================================================
PayloadBytes PayloadBytes::holding (juce::MemoryBlock block)
{
    PayloadBytes bytes;
    auto owned = std::make_shared<const juce::MemoryBlock> (std::move (block));
    bytes.addPiece (owned->getData(), owned->getSize());
    bytes.owner = std::move (owned);
    return bytes;
}

void PayloadBytes::addPiece (const void* data, size_t pieceSize)
{
    if (data == nullptr || pieceSize == 0)
        return;

    pieces->push_back ({static_cast<const char*> (data), pieceSize, size});
    size += (juce::int64) pieceSize;
}

std::unique_ptr<juce::InputStream> PayloadBytes::createStream() const
{
    if (pieces->empty())
        return std::make_unique<juce::MemoryInputStream> (nullptr, 0, false);

    return std::make_unique<ChainedPiecesStream> (pieces, size, owner);
}

//==============================================================================
ResourceCatalogue ResourceCatalogue::embedded()
{
    ResourceCatalogue catalogue;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        catalogue.names.add (BinaryData::namedResourceList[i]);
        catalogue.originalFilenames.add (BinaryData::originalFilenames[i]);
    }
    catalogue.fetch = [] (const char* name, int& size)
    { return BinaryData::getNamedResource (name, size); };
    catalogue.checkDataFiles = []
    { return juce::String::fromUTF8 (BinaryData::checkDataFiles()); };
    return catalogue;
}

PayloadBytes loadPayload()
{
    return loadPayload (ResourceCatalogue::embedded());
}

PayloadBytes loadPayload (const ResourceCatalogue& resources)
{
    PayloadBytes payload;

    if (resources.checkDataFiles)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        payload.damage = resources.checkDataFiles();
        payload.checkSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (payload.damage.isNotEmpty())
            return payload;
    }

    struct Piece
    {
        juce::String originalFilename, name;
    };
    std::vector<Piece> pieces;

    for (int i = 0; i < resources.names.size(); ++i)
        if (resources.originalFilenames[i].contains (".kivChunk"))
            pieces.push_back ({resources.originalFilenames[i], resources.names[i]});

    std::stable_sort (pieces.begin(), pieces.end(), [] (const Piece& a, const Piece& b)
                      { return a.originalFilename.compareNatural (b.originalFilename, false) < 0; });

    const auto add = [&] (const juce::String& name)
    {
        int size = 0;
        if (auto* data = resources.fetch (name.toRawUTF8(), size); data != nullptr && size > 0)
            payload.addPiece (data, (size_t) size);
    };

    if (pieces.empty())
        add ("Payload_zip");

    for (const auto& piece : pieces)
        add (piece.name);

    return payload;
}

const juce::ZipFile::ZipEntry* ArchiveEntries::getEntry (int index) const
{
    return juce::isPositiveAndBelow (index, (int) entries.size()) ? &entries[(size_t) index] : nullptr;
}

int findPayloadEntry (const ArchiveEntries& zip, const juce::String& objectPath)
{
    const auto entryName = objectPath.replaceCharacter ('/', '\\');

    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (zip.getEntry (i)->filename == entryName)
            return i;

    return -1;
}

//==============================================================================
struct PayloadArchive::Directory
{
    std::optional<std::vector<StoredEntry>> entries;
};

namespace
{
juce::ZipFile::ZipEntry listedEntry (const StoredEntry& stored)
{
    juce::ZipFile::ZipEntry entry;
    entry.filename = stored.name;
    entry.uncompressedSize = stored.size;
    entry.fileTime = stored.fileTime;
    entry.externalFileAttributes = stored.externalAttributes;
    entry.isSymbolicLink = ((stored.externalAttributes >> 28) & 0xf) == 0xA;
    return entry;
}

juce::Result checkNames (const std::optional<std::vector<StoredEntry>>& storedEntries)
{
    if (storedEntries)
        for (const auto& entry : *storedEntries)
            if (entry.name.isEmpty() && ! entry.rawName.empty())
                return juce::Result::fail (entry.problem());

    return juce::Result::ok();
}
} // namespace

PayloadArchive::PayloadArchive (PayloadBytes payloadBytes)
    : bytes (std::move (payloadBytes))
    , directory (std::make_unique<Directory>())
    , nameCheck (juce::Result::ok())
{
    directory->entries = readStoredEntries (*bytes.createStream());
    nameCheck = checkNames (directory->entries);

    if (directory->entries && nameCheck.wasOk())
        for (const auto& stored : *directory->entries)
            listed.entries.push_back (listedEntry (stored));
}

PayloadArchive::~PayloadArchive() = default;

std::optional<juce::uint32> PayloadArchive::storedCrc (int index) const
{
    if (! directory->entries || ! juce::isPositiveAndBelow (index, (int) directory->entries->size()))
        return std::nullopt;

    return (*directory->entries)[(size_t) index].crc;
}

juce::uint32 crc32Of (Platform::HeldFile& file)
{
    return crcOf (file);
}

juce::Result PayloadArchive::unpackEntry (int index, const juce::File& targetFolder)
{
    if (! directory->entries)
        return damagedArchive ("The payload");

    TargetFolders folders (targetFolder);
    return unpackCheckedEntry (*bytes.createStream(), *directory->entries, index, folders);
}

juce::Result PayloadArchive::unpackNestedEntry (int index, const juce::File& targetFolder, const LogCallback& log, bool& archiveWasRead)
{
    archiveWasRead = false;

    if (! directory->entries)
        return damagedArchive ("The payload");

    if (auto checked = checkEntry (*directory->entries, index); checked.failed())
        return checked;

    const auto& stored = (*directory->entries)[(size_t) index];
    const auto archiveFile = unpackedFileFor (stored, targetFolder);
    auto blocks = mapEntryData (*bytes.createStream(), stored);

    if (! blocks || ! archiveFile.isAChildOf (targetFolder))
    {
        TargetFolders folders (targetFolder);
        const auto written = writeEntry (*bytes.createStream(), stored, folders);
        if (written.failed())
            return written;

        archiveWasRead = true;
        return unpackNestedArchive (archiveFile, log);
    }

    const auto map = std::make_shared<const BlockMap> (std::move (*blocks));
    const auto mapped = [this, map, size = stored.size]
    { return std::make_unique<MappedStream> (bytes.createStream(), map, size); };

    // The whole archive is checked before any of it is used, as a written one would be.
    if (crcOf (*mapped()) != stored.crc)
    {
        archiveFile.deleteFile();
        return damagedFile (archiveFile, stored.name);
    }

    archiveWasRead = true;
    return unpackNested (archiveFile, [&mapped] (std::unique_ptr<juce::InputStream>& in)
                         {
                             in = mapped();
                             return juce::Result::ok(); },
                         log);
}

juce::Result unpackNestedArchive (const juce::File& archiveFile, const LogCallback& log)
{
    return unpackNested (archiveFile, [&archiveFile] (std::unique_ptr<juce::InputStream>& in)
                         {
                             if ((in = openMappedFile (archiveFile)) != nullptr)
                                 return juce::Result::ok();

                             auto file = std::make_unique<juce::FileInputStream> (archiveFile);
                             if (file->failedToOpen())
                                 return juce::Result::fail ("Cannot open " + archiveFile.getFullPathName() + ": " + file->getStatus().getErrorMessage());
                             in = std::move (file);
                             return juce::Result::ok(); },
                         log);
}

bool hasReadableDirectory (const juce::MemoryBlock& archive)
{
    juce::MemoryInputStream in (archive, false);
    return readStoredEntries (in).has_value();
}

juce::Result checkEntryNamesAreReadable (const juce::MemoryBlock& archive)
{
    juce::MemoryInputStream in (archive, false);
    return checkNames (readStoredEntries (in));
}
} // namespace KivAudio
