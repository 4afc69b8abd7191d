#include "engine/payload/ArchiveDirectory.h"
#include "engine/payload/ArchiveEntryNames.h"
#include "shell/TextEncoding.h"

#include <limits>

namespace KivAudio::ArchiveDirectory
{
namespace
{
constexpr juce::uint32 endOfCentralDirectorySignature = 0x06054b50;
constexpr juce::uint32 zip64EndRecordSignature = 0x06064b50;
constexpr juce::uint32 zip64LocatorSignature = 0x07064b50;
constexpr juce::uint32 centralHeaderSignature = 0x02014b50;
constexpr int centralHeaderSize = 46;
constexpr int endRecordSize = 22;
constexpr int zip64EndRecordSize = 56;
constexpr int zip64LocatorSize = 20;
constexpr juce::uint16 zip64ExtraId = 0x0001;
constexpr juce::uint16 extendedTimestampId = 0x5455;
constexpr juce::uint32 inZip64Field = 0xffffffffu; // the value stands in the zip64 extra field

// A value past the signed 64-bit range reads as -1, which every bounds check refuses.
juce::int64 readInt64 (const juce::uint8* p)
{
    const auto value = (juce::uint64) readUInt32 (p) | ((juce::uint64) readUInt32 (p + 4) << 32);
    return value > (juce::uint64) std::numeric_limits<juce::int64>::max() ? -1 : (juce::int64) value;
}

bool readAt (juce::InputStream& in, juce::int64 position, juce::uint8* buffer, int size)
{
    return position >= 0 && position <= in.getTotalLength() - size && in.setPosition (position) && in.read (buffer, size) == size;
}

juce::Time dosFileTime (juce::uint32 time, juce::uint32 date)
{
    return {(int) (1980 + (date >> 9)), (int) ((date >> 5) & 15) - 1, (int) (date & 31),
            (int) (time >> 11), (int) ((time >> 5) & 63), (int) ((time & 31) << 1)};
}

// Where the directory lies and how many entries it declares; `end` is where the records after
// it start, which no entry or directory byte may reach.
struct CentralDirectory
{
    juce::int64 offset = 0, size = 0, end = 0, numEntries = 0;
};

// A zip64 end record, found through the locator just before the end record, replaces the end
// record's 32-bit values. False when the locator is there but what it points to is not.
bool applyZip64EndRecord (juce::InputStream& in, CentralDirectory& directory)
{
    juce::uint8 locator[zip64LocatorSize];
    if (! readAt (in, directory.end - zip64LocatorSize, locator, zip64LocatorSize) || readUInt32 (locator) != zip64LocatorSignature)
        return true;

    const auto recordOffset = readInt64 (locator + 8);
    juce::uint8 record[zip64EndRecordSize];
    if (recordOffset < 0 || recordOffset > directory.end - zip64LocatorSize - zip64EndRecordSize
        || ! readAt (in, recordOffset, record, zip64EndRecordSize) || readUInt32 (record) != zip64EndRecordSignature)
        return false;

    directory = {readInt64 (record + 48), readInt64 (record + 40), recordOffset, readInt64 (record + 32)};
    return true;
}

std::optional<CentralDirectory> findCentralDirectory (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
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

        CentralDirectory directory{readUInt32 (bytes + i + 16), readUInt32 (bytes + i + 12), total - searchLength + i, readUInt16 (bytes + i + 10)};
        if (! applyZip64EndRecord (in, directory))
            return std::nullopt;

        // Some writers store the offset just past the first header's signature;
        // JUCE accepts that, so the same correction is made here.
        juce::uint8 signature[4];
        if (directory.offset >= 4 && ! (readAt (in, directory.offset, signature, 4) && readUInt32 (signature) == centralHeaderSignature)
            && readAt (in, directory.offset - 4, signature, 4) && readUInt32 (signature) == centralHeaderSignature)
            directory.offset -= 4;

        const auto fits = directory.offset >= 0 && directory.size >= 0 && directory.size <= directory.end - directory.offset
                          && directory.numEntries >= 0 && directory.numEntries <= directory.size / centralHeaderSize;
        return fits ? std::optional<CentralDirectory> (directory) : std::nullopt;
    }

    return std::nullopt;
}

// The zip64 extra field holds, in this order, the values of the header's fields that are set to
// 0xffffffff: the size, the packed size and the local header's offset.
bool readZip64Values (const juce::uint8* extra, size_t length, const std::vector<juce::int64*>& values)
{
    for (size_t pos = 0; pos + 4 <= length;)
    {
        const auto id = readUInt16 (extra + pos);
        const size_t dataLength = readUInt16 (extra + pos + 2);
        if (pos + 4 + dataLength > length)
            break;

        if (id == zip64ExtraId)
        {
            if (values.size() * 8 > dataLength)
                return false;

            for (size_t i = 0; i < values.size(); ++i)
                *values[i] = readInt64 (extra + pos + 4 + 8 * i);
            return true;
        }

        pos += 4 + dataLength;
    }

    return values.empty();
}

// The modification time of an extended timestamp field: UTC, where the DOS fields hold a local
// time of some machine.
std::optional<juce::Time> readExtendedTime (const juce::uint8* extra, size_t length)
{
    for (size_t pos = 0; pos + 4 <= length;)
    {
        const auto id = readUInt16 (extra + pos);
        const size_t dataLength = readUInt16 (extra + pos + 2);
        if (pos + 4 + dataLength > length)
            break;
        if (id == extendedTimestampId && dataLength >= 5 && (extra[pos + 4] & 1) != 0)
            return juce::Time ((juce::int64) (juce::int32) readUInt32 (extra + pos + 5) * 1000);
        pos += 4 + dataLength;
    }
    return std::nullopt;
}

// The header's fields, with those it moved into the zip64 extra field read from there.
bool readEntry (const juce::uint8* header, size_t extraLength, StoredEntry& entry)
{
    entry.crc = readUInt32 (header + 16);
    entry.externalAttributes = readUInt32 (header + 38);
    entry.method = readUInt16 (header + 10);
    entry.fileTime = dosFileTime (readUInt16 (header + 12), readUInt16 (header + 14));

    std::vector<juce::int64*> inExtra;
    const auto field = [&] (juce::int64& value, int at)
    {
        value = readUInt32 (header + at);
        if (value == inZip64Field)
            inExtra.push_back (&value);
    };
    field (entry.size, 24);
    field (entry.packedSize, 20);
    field (entry.localHeaderOffset, 42);

    const auto* extra = header + centralHeaderSize + readUInt16 (header + 28);
    if (const auto time = readExtendedTime (extra, extraLength))
        entry.fileTime = *time;
    return readZip64Values (extra, extraLength, inExtra);
}

// An entry's local header and data lie before the directory.
bool liesBefore (const StoredEntry& entry, juce::int64 directoryOffset)
{
    const auto room = directoryOffset - localHeaderSize;
    return entry.size >= 0 && entry.packedSize >= 0 && entry.localHeaderOffset >= 0
           && entry.localHeaderOffset <= room && entry.packedSize <= room - entry.localHeaderOffset;
}
} // namespace

std::optional<std::vector<StoredEntry>> readStoredEntries (juce::InputStream& in)
{
    const auto directory = findCentralDirectory (in);
    if (! directory)
        return std::nullopt;

    const auto size = (size_t) directory->size;
    juce::MemoryBlock headers;
    in.setPosition (directory->offset);
    if (in.readIntoMemoryBlock (headers, (ssize_t) size) != size)
        return std::nullopt;

    auto* bytes = static_cast<const juce::uint8*> (headers.getData());
    std::vector<StoredEntry> entries;
    size_t pos = 0;

    for (juce::int64 i = 0; i < directory->numEntries && pos + centralHeaderSize <= size; ++i)
    {
        auto* header = bytes + pos;
        const auto nameLength = readUInt16 (header + 28);
        const auto extraLength = readUInt16 (header + 30);
        if (readUInt32 (header) != centralHeaderSignature || pos + centralHeaderSize + nameLength + extraLength > size)
            break;

        StoredEntry entry;
        entry.rawName.assign ((const char*) header + centralHeaderSize, nameLength);
        if (! readEntry (header, extraLength, entry) || ! liesBefore (entry, directory->offset))
            return std::nullopt;

        if (BA::TextEncoding::isValidUtf8 (entry.rawName.data(), entry.rawName.size()))
            entry.name = juce::String::fromUTF8 (entry.rawName.data(), (int) entry.rawName.size());

        entries.push_back (std::move (entry));
        pos += (size_t) centralHeaderSize + nameLength + extraLength + readUInt16 (header + 32);
    }

    if ((juce::int64) entries.size() != directory->numEntries)
        return std::nullopt;

    return entries;
}

juce::String StoredEntry::problem() const
{
    return ArchiveEntryNames::problemWith (rawName.data(), rawName.size(), externalAttributes);
}

std::optional<juce::StringArray> entryNamesOf (const juce::File& archiveFile)
{
    juce::FileInputStream in (archiveFile);
    const auto entries = in.openedOk() ? readStoredEntries (in) : std::nullopt;
    if (! entries)
        return std::nullopt;

    juce::StringArray names;
    for (const auto& entry : *entries)
        names.add (juce::String::fromUTF8 (entry.rawName.data(), (int) entry.rawName.size()));
    return names;
}
} // namespace KivAudio::ArchiveDirectory
