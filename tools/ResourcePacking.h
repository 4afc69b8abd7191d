/*
 * Turns folders and files into build outputs: reproducible zip archives, numbered pieces of a
 * file, pseudo-random filler or wave files, generated C++ sources that embed files through
 * assembler .incbin with a hashed name lookup, and a copy of a stub with a container set appended.
 * Each run function takes its command's arguments without the command name, returns 0 on success
 * and reports errors by throwing std::runtime_error through fail. ZipWriter is driven by
 * collectFolder's sorted item list. pieceName gives splitFile and payloadPieces the same piece
 * names, so embedded and appended pieces get the same resource names. Everything sits in an
 * anonymous namespace, so each file that includes this header gets its own copy.
 */
#pragma once

// The resource tool's packing steps (zip writing, splitting, embedding and appending a
// resource set), shared by the resource tool and the packer. Plain C++ and zlib.

#include "engine/container/ContainerFormat.h"

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <cwctype>

namespace fs = std::filesystem;

namespace
{
// Every error path in this header ends here; callers see a std::runtime_error carrying the message
// and nothing is printed.
[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

// Replaces any existing file. Errors from opening or writing show only in the stream state, which
// is checked once after the write; a size of 0 leaves an empty file.
void writeFile (const fs::path& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    if (! out)
        fail ("cannot write " + path.u8string());
}

void writeText (const fs::path& path, const std::string& text)
{
    writeFile (path, text.data(), text.size());
}

// Rejects trailing text: for "12k" stoull stops after two characters, so used is 2, not 3, and
// fail is called. Text with no leading digits or out of range makes stoull throw instead.
uint64_t parseSize (const std::string& text)
{
    size_t used = 0;
    const auto value = std::stoull (text, &used);
    if (used != text.size())
        fail ("not a number: " + text);
    return value;
}

//==============================================================================
// Zip writing

// Entry times. A file's entry carries the file's own modification time, so installed samples
// and presets keep their dates; what the packer makes itself (folders, nested archives) carries
// this fixed time, 2024-01-01 12:00:00 UTC, so the same files give the same archive. The time
// is written twice: as DOS fields (UTC, clamped to the years DOS can hold) and in an extended
// timestamp field, which readers prefer because it says which time zone it is in.
constexpr int64_t madeEntryTime = 1704110400;
// Header ID of the extended timestamp extra field; add writes its data as a flag byte and a 32-bit
// Unix time.
constexpr uint16_t extendedTimestampId = 0x5455;

// Seconds since 1970 (UTC); fs::last_write_time has no portable epoch before C++20.
int64_t modificationTime (const fs::path& file)
{
#ifdef _WIN32
    // The wide-path 64-bit variant, so that non-ASCII paths and times past 2038 are read on
    // Windows.
    struct _stat64 status;
    if (_wstat64 (file.c_str(), &status) != 0)
#else
    struct stat status;
    if (stat (file.c_str(), &status) != 0)
#endif
        fail ("cannot read the time of " + file.u8string());
    // Whole seconds; any sub-second part of the time is not used.
    return (int64_t) status.st_mtime;
}

// The two packed 16-bit fields that zip headers carry for time and date.
struct DosTime
{
    uint16_t time, date;
};

DosTime dosTimeOf (int64_t unixSeconds)
{
    // Clamping keeps year - 1980 in 0..127, the 7 bits the date field has, and keeps t
    // non-negative so the % and / below round as the algorithm expects.
    constexpr int64_t first = 315532800, last = 4354819199; // 1980-01-01 and 2107-12-31 23:59:59
    const auto t = std::clamp (unixSeconds, first, last);
    const auto seconds = t % 86400;

    // Days to a civil date, in 400-year eras that start on 1 March.
    const auto days = t / 86400 + 719468;
    // An era is 146097 days, so dayOfEra lies in 0..146096.
    const auto era = days / 146097;
    const auto dayOfEra = days - era * 146097;
    // Subtracting the leap days inside the era leaves a count that divides by 365 into the year
    // within the era, 0..399.
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // monthIndex 0 is March and 11 is February; 153 is the day count of each five-month 31/30 run,
    // so (5 * dayOfYear + 2) / 153 finds the month without a table.
    const auto monthIndex = (5 * dayOfYear + 2) / 153;
    const auto day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Index 10 and 11 are January and February; they belong to the next calendar year because the
    // era's years start in March, hence the +1 below.
    const auto month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const auto year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // DOS time keeps hours in 5 bits, minutes in 6 and seconds halved in 5; for 43200 seconds into
    // a day (noon) the field is 12 << 11 = 0x6000. The date keeps years from 1980 in 7 bits, then
    // month and day.
    return {(uint16_t) ((seconds / 3600) << 11 | (seconds % 3600 / 60) << 5 | (seconds % 60) / 2),
            (uint16_t) ((year - 1980) << 9 | month << 5 | day)};
}

// zlib level used for data that compresses; chooseCompressionLevel swaps in 0 for data that does
// not.
constexpr int compressionLevel = 6;

// Little-endian appender shared by the zip headers and the wave header, both of which store
// integers low byte first.
struct ByteWriter
{
    std::vector<unsigned char> bytes;

    void u8 (uint32_t v)
    {
        bytes.push_back ((unsigned char) v);
    }

    void u16 (uint32_t v)
    {
        bytes.push_back ((unsigned char) v);
        bytes.push_back ((unsigned char) (v >> 8));
    }

    // Low half first, so the four bytes come out least significant first.
    void u32 (uint32_t v)
    {
        u16 (v & 0xffff);
        u16 (v >> 16);
    }

    void u64 (uint64_t v)
    {
        u32 ((uint32_t) v);
        u32 ((uint32_t) (v >> 32));
    }

    void append (const void* data, size_t size)
    {
        auto* p = static_cast<const unsigned char*> (data);
        bytes.insert (bytes.end(), p, p + size);
    }
};

// crc is CRC-32 of the uncompressed bytes; size counts those bytes and packedSize the deflate
// output.
struct PackedSizes
{
    uint32_t crc = 0;
    uint64_t size = 0, packedSize = 0;
};

// Data that is already compressed (nested archives, samples) gains nothing from
// deflate's search for matches, which costs about 50 ms per MB. Such files are
// stored in deflate's own uncompressed blocks instead: still a deflate entry,
// written at disk speed. The first MiB decides, so the choice is deterministic.
int chooseCompressionLevel (std::ifstream& in)
{
    // Up to 1 MiB; for a shorter file gcount below gives the real count.
    std::vector<unsigned char> sample (1 << 20);
    in.read (reinterpret_cast<char*> (sample.data()), (std::streamsize) sample.size());
    const auto count = (uLong) in.gcount();
    // A short read leaves eof and fail set; clearing them lets seekg work, so deflateFile reads
    // the file again from its start.
    in.clear();
    in.seekg (0);

    // An empty file has nothing to test.
    if (count == 0)
        return compressionLevel;

    uLongf packedSize = compressBound (count);
    std::vector<unsigned char> packed (packedSize);
    // Level 1 is the cheapest trial; its ratio is only used for the choice.
    if (compress2 (packed.data(), &packedSize, sample.data(), count, 1) != Z_OK)
        fail ("compress2 failed");

    // Stored when deflate saves under 3 %: a 1 MiB sample (1048576 bytes) packing to 1030000 bytes
    // gives 103000000 > 101711872, so level 0.
    return packedSize * 100 > count * 97 ? 0 : compressionLevel;
}

// Streams a file through raw deflate into out, a piece at a time, so that
// memory use stays small whatever the file's size.
PackedSizes deflateFile (const fs::path& source, std::ostream& out)
{
    // The level choice reads from and rewinds this same stream before packing starts.
    std::ifstream in (source, std::ios::binary);
    if (! in)
        fail ("cannot read " + source.u8string());

    // Negative window bits (-15) give raw deflate with no zlib header or trailer, which is what a
    // zip entry of method 8 holds.
    z_stream stream{};
    if (deflateInit2 (&stream, chooseCompressionLevel (in), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail ("deflateInit2 failed");

    PackedSizes sizes;
    std::vector<unsigned char> input (1 << 20), output (1 << 20);
    int flush = Z_NO_FLUSH;

    do
    {
        in.read (reinterpret_cast<char*> (input.data()), (std::streamsize) input.size());
        const auto count = (size_t) in.gcount();
        if (in.bad())
            fail ("cannot read " + source.u8string());

        // The CRC is chained over the pieces in reading order.
        sizes.crc = (uint32_t) crc32 (sizes.crc, input.data(), (uInt) count);
        sizes.size += count;
        // eof marks the last piece. When the size is an exact multiple of 1 MiB, the last full
        // read leaves eof unset, so one more pass reads 0 bytes and finishes with empty input.
        flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = input.data();
        stream.avail_in = (uInt) count;

        // A full output buffer may mean deflate holds more output, so it is called again with the
        // same flush until some room is left.
        do
        {
            stream.next_out = output.data();
            stream.avail_out = (uInt) output.size();
            if (deflate (&stream, flush) == Z_STREAM_ERROR)
                fail ("deflate failed");
            const auto produced = output.size() - stream.avail_out;
            out.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) produced);
            sizes.packedSize += produced;
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);

    // Frees zlib's state; the output has been written through out already.
    deflateEnd (&stream);
    return sizes;
}

// One archive entry: name is the path inside the archive, source the file whose content it holds.
struct ZipItem
{
    std::string name;
    fs::path source;            // empty for a folder
    bool madeByPacker = false;  // a file the packer wrote: carries madeEntryTime
};

// Sizes and offsets past 32 bits go into zip64 records. Whether an entry's local header needs
// them is known only after packing, so a file that could reach 4 GiB packed gets them up front:
// stored blocks add about 5 bytes per 64 KiB, far less than the margin below the threshold.
constexpr uint64_t zip64FileSize = 0xf0000000ull;
// Written in a 32-bit field to say the real value is in the zip64 extra field; also the limit at
// which a value has to move there.
constexpr uint32_t zip64Marker = 0xffffffffu;

// Builds a zip archive in one pass: construct, add each item, then finish once. Entry data is
// streamed to the file while the central directory collects in memory; offset must always equal
// the number of bytes written so far, because it is stored as each entry's header offset and the
// directory's start.
class ZipWriter
{
public:
    /** alwaysZip64 writes every entry and the end with zip64 records (for tests of readers);
        fixedTime, when set, is every entry's time instead of its file's. */
    explicit ZipWriter (const fs::path& path, bool alwaysZip64 = false, std::optional<int64_t> fixedTime = {})
        : out (path, std::ios::binary | std::ios::trunc)
        , forceZip64 (alwaysZip64)
        , fixedTime (fixedTime)
    {
        if (! out)
            fail ("cannot write " + path.u8string());
    }

    void add (const ZipItem& item)
    {
        // A folder is stored (method 0) with no data and all sizes 0.
        const bool isFolder = item.source.empty();
        const auto method = isFolder ? 0 : 8;
        const auto headerOffset = offset;
        // Decided before packing from the uncompressed size, since the local header's length
        // cannot change after its data follows it.
        const bool localZip64 = forceZip64 || (! isFolder && fs::file_size (item.source) >= zip64FileSize);
        // One time for both headers and the timestamp field of this entry.
        const auto time = timeOf (item);

        // The local header is written with zero sizes and completed once the
        // data has been packed.
        put (localHeader (item.name, method, {}, localZip64, time));

        // Stays zero for a folder, so its completed header keeps CRC and sizes at 0.
        PackedSizes sizes;
        if (! isFolder)
        {
            sizes = deflateFile (item.source, out);
            offset += sizes.packedSize;
        }

        // Same name, method and zip64 flag as the placeholder, so the completed header has the
        // same length and overwrites it byte for byte.
        const auto completed = localHeader (item.name, method, sizes, localZip64, time);
        // Back to the header, then to the end of the data, where the next entry starts.
        out.seekp ((std::streamoff) headerOffset);
        out.write (reinterpret_cast<const char*> (completed.data()), (std::streamsize) completed.size());
        out.seekp ((std::streamoff) offset);

        ByteWriter extra;
        // Call order matters: the zip64 extra field holds its values in the order uncompressed
        // size, packed size, offset, so the three calls below keep that order. For a file of 5 GiB
        // packing to 3 GiB at offset 0 only the size goes into the extra (8 bytes) and returns the
        // marker.
        const auto field = [&] (uint64_t value)
        {
            const bool inExtra = forceZip64 || value >= zip64Marker;
            if (inExtra)
                extra.u64 (value);
            return inExtra ? zip64Marker : (uint32_t) value;
        };
        const auto size = field (sizes.size);
        const auto packedSize = field (sizes.packedSize);
        const auto localOffset = field (headerOffset);

        // Without forceZip64 a central entry gets zip64 data only when a value reached the marker.
        const bool zip64 = ! extra.bytes.empty();
        central.u32 (0x02014b50);
        central.u16 (zip64 ? 45 : 20); // made by: MS-DOS attributes, zip 2.0 or 4.5
        writeCommonFields (central, item.name, method, sizes.crc, packedSize, size, zip64, time);
        // Extra field length: the zip64 block (4 header bytes plus its values) when present, plus
        // 9 for the timestamp block (4 header bytes, a flag and a 4-byte time).
        central.u16 ((zip64 ? (uint32_t) extra.bytes.size() + 4 : 0) + 9);
        central.u16 (0);                      // comment length
        central.u16 (0);                      // disk number
        central.u16 (0);                      // internal attributes
        // Attribute bits for a folder and an archived file, read by tools that use the DOS
        // attributes named in the made-by field.
        central.u32 (isFolder ? 0x10 : 0x20); // FILE_ATTRIBUTE_DIRECTORY / ARCHIVE
        central.u32 (localOffset);
        central.append (item.name.data(), item.name.size());
        if (zip64)
        {
            central.u16 (1);
            central.u16 ((uint32_t) extra.bytes.size());
            central.append (extra.bytes.data(), extra.bytes.size());
        }
        // Each central entry carries the timestamp field; the clamp keeps times before 1970 or
        // past 2038 inside the signed 32 bits the field holds.
        central.u16 (extendedTimestampId);
        central.u16 (5);
        central.u8 (1); // the modification time alone
        central.u32 ((uint32_t) std::clamp<int64_t> (time, 0, INT32_MAX));
        ++count;
    }

    void finish()
    {
        // The central directory starts where the last entry's data ended.
        const auto centralOffset = offset;
        put (central.bytes);

        const uint64_t centralSize = central.bytes.size();
        // 0xffff is the 16-bit marker for the entry count, so a count of 0xffff or more also needs
        // the zip64 records.
        const bool zip64 = forceZip64 || count >= 0xffff || centralOffset >= zip64Marker || centralSize >= zip64Marker;
        if (zip64)
            put (zip64End (centralOffset, centralSize));

        ByteWriter end;
        end.u32 (0x06054b50);
        end.u16 (0);
        end.u16 (0);
        // Entries on this disk and in total; both the same, as this writer makes a single-disk
        // archive.
        end.u16 (zip64 ? 0xffff : count);
        end.u16 (zip64 ? 0xffff : count);
        end.u32 (zip64 ? zip64Marker : (uint32_t) centralSize);
        end.u32 (zip64 ? zip64Marker : (uint32_t) centralOffset);
        end.u16 (0);
        put (end.bytes);

        // Closing flushes the buffer; the state check then also covers failures of earlier writes.
        out.close();
        if (! out)
            fail ("writing the archive failed");
    }

private:
    // Names with any byte of 0x80 or more get the UTF-8 flag; the bytes themselves are written as
    // given.
    static bool isAscii (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c)
                            { return (unsigned char) c < 0x80; });
    }

    // Order of choice: the writer's fixed time, then madeEntryTime for folders and packer-made
    // files, then the file's own modification time.
    int64_t timeOf (const ZipItem& item) const
    {
        if (fixedTime)
            return *fixedTime;
        return item.source.empty() || item.madeByPacker ? madeEntryTime : modificationTime (item.source);
    }

    // Fields shared by local and central headers, from version needed to name length; the caller
    // writes what follows.
    static void writeCommonFields (ByteWriter& w, const std::string& name, int method, uint32_t crc, uint32_t packedSize, uint32_t size, bool zip64, int64_t time)
    {
        const auto dos = dosTimeOf (time);
        w.u16 (zip64 ? 45 : 20);             // version needed
        w.u16 (isAscii (name) ? 0 : 0x0800); // flag: the name is UTF-8
        w.u16 ((uint32_t) method);
        w.u16 (dos.time);
        w.u16 (dos.date);
        w.u32 (crc);
        w.u32 (packedSize);
        w.u32 (size);
        w.u16 ((uint32_t) name.size());
    }

    // A zip64 local header always holds both sizes in its extra field.
    static std::vector<unsigned char> localHeader (const std::string& name, int method, const PackedSizes& sizes, bool zip64, int64_t time)
    {
        // In zip64 form both 32-bit size fields hold the marker and the real sizes go into a
        // 20-byte extra field (4 header bytes and two 8-byte values), whether or not they exceed
        // 32 bits.
        ByteWriter local;
        local.u32 (0x04034b50);
        if (zip64)
            writeCommonFields (local, name, method, sizes.crc, zip64Marker, zip64Marker, true, time);
        else
            writeCommonFields (local, name, method, sizes.crc, (uint32_t) sizes.packedSize, (uint32_t) sizes.size, false, time);
        // Local headers carry no timestamp field; only the zip64 block can be here.
        local.u16 (zip64 ? 20 : 0); // extra field length
        local.append (name.data(), name.size());
        if (zip64)
        {
            local.u16 (1);
            local.u16 (16);
            local.u64 (sizes.size);
            local.u64 (sizes.packedSize);
        }
        return local.bytes;
    }

    // The zip64 end record and its locator, which the end record follows.
    std::vector<unsigned char> zip64End (uint64_t centralOffset, uint64_t centralSize) const
    {
        // Zip64 end record followed by its locator; counts, size and offset are 64-bit here, so
        // none needs a marker.
        ByteWriter record;
        record.u32 (0x06064b50);
        // 44 bytes follow the size field: two versions, two disk numbers, two counts, directory
        // size and directory offset.
        record.u64 (44); // the record's size after this field
        record.u16 (45);
        record.u16 (45);
        record.u32 (0);
        record.u32 (0);
        record.u64 (count);
        record.u64 (count);
        record.u64 (centralSize);
        record.u64 (centralOffset);
        record.u32 (0x07064b50);
        record.u32 (0);
        // put has already advanced offset past the central directory, so this is where the zip64
        // end record begins, the position the locator has to name.
        record.u64 (offset);
        // Total number of disks.
        record.u32 (1);
        return record.bytes;
    }

    // Writes bytes and advances offset together; deflated data is the only other place that
    // advances it.
    void put (const std::vector<unsigned char>& bytes)
    {
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        offset += bytes.size();
    }

    // Opened by the constructor, written in order, with seeks only for completing local headers.
    std::ofstream out;
    bool forceZip64;
    std::optional<int64_t> fixedTime;
    // Central directory entries in the same order as add was called.
    ByteWriter central;
    uint64_t offset = 0;
    // Entries added so far.
    uint32_t count = 0;
};

// A folder's files (and, unless payloadStyle, its folders) named below it. A link is packed
// under its own name with the content of what it leads to, and only when that lies inside root:
// a payload never carries a file from elsewhere on the packing machine, and no name leaves it.
struct CollectedItems
{
    // items is sorted by collectFolder; links records each link followed; problems records entries
    // left out, and collectZipItems fails on the first of them.
    std::vector<ZipItem> items;
    std::vector<std::string> links, problems; // what was followed, and what was refused
};

// True when canonicalPath is root itself or below it: root /a with /a/b/c gives "b/c", inside; /x
// gives "../x", outside. Paths with different roots give an empty relative path, outside.
bool liesInside (const fs::path& canonicalPath, const fs::path& canonicalRoot)
{
#ifdef _WIN32
    // Windows does not tell names apart by letter case.
    const auto fold = [] (const fs::path& path)
    {
        auto text = path.wstring();
        std::transform (text.begin(), text.end(), text.begin(), [] (wchar_t c) { return (wchar_t) towlower (c); });
        return fs::path (text);
    };
    const auto relative = fold (canonicalPath).lexically_relative (fold (canonicalRoot));
#else
    const auto relative = canonicalPath.lexically_relative (canonicalRoot);
#endif
    // Root itself gives ".", which counts as inside.
    return ! relative.empty() && *relative.begin() != "..";
}

// payloadStyle uses backslash separators and leaves out folder entries; root is where links may
// lead; skipped holds full prefixed names.
struct CollectOptions
{
    bool payloadStyle = false;
    fs::path root;                     // links may lead below it
    std::vector<std::string> skipped;  // names left out with what they hold
};

// Walks folder depth first; chain holds the canonical folders from the start folder down to this
// one and is restored on return.
void collectInto (CollectedItems& collected, const fs::path& folder, const std::string& prefix, const CollectOptions& options,
                  std::vector<fs::path>& chain)
{
    const auto payloadStyle = options.payloadStyle;
    const auto& root = options.root;
    // Only used between levels; the first level's names carry prefix as given.
    const auto separator = payloadStyle ? "\\" : "/";
    for (const auto& entry : fs::directory_iterator (folder))
    {
        const auto name = prefix + entry.path().filename().u8string();
        // Compared with the full name, so "a/b" skips only that entry, and a skipped folder's
        // content is left out with it.
        if (std::find (options.skipped.begin(), options.skipped.end(), name) != options.skipped.end())
            continue;
        auto source = entry.path();
        if (entry.is_symlink())
        {
            std::error_code error;
            // canonical follows the whole chain of links; a link to nothing sets error and is
            // refused as a problem.
            source = fs::canonical (entry.path(), error);
            if (error || ! liesInside (source, root))
            {
                collected.problems.push_back (entry.path().u8string() + " is a link to " + fs::read_symlink (entry.path()).u8string()
                                              + ", which is not inside the folder " + root.u8string() + ": put the file itself there");
                continue;
            }
            collected.links.push_back (entry.path().u8string() + " is a link: packed as \"" + name + "\" with the content of " + source.u8string());
        }

        // Follows links, so a link to a folder is walked like a folder under the link's name.
        if (fs::is_directory (source))
        {
            const auto canonical = fs::canonical (source);
            // A folder already on the chain would recurse forever: a link a/loop leading to a is
            // found here.
            if (std::find (chain.begin(), chain.end(), canonical) != chain.end())
            {
                collected.problems.push_back (entry.path().u8string() + " is a link to a folder that holds it: packing it would never end");
                continue;
            }
            // Folder entries end in "/" and have no source, which makes ZipWriter store them
            // empty.
            if (! payloadStyle)
                collected.items.push_back ({name + "/", {}});
            chain.push_back (canonical);
            // Contents are named below name, so a linked folder's files take the link's name
            // rather than the target's.
            collectInto (collected, source, name + separator, options, chain);
            chain.pop_back();
        }
        else if (fs::is_regular_file (source))
            collected.items.push_back ({name, source});
        else
            collected.problems.push_back (entry.path().u8string() + " is neither a file nor a folder");
    }
}

// Names start with prefix; links may lead below options.root (the folder itself when empty).
CollectedItems collectFolder (const fs::path& folder, CollectOptions options, const std::string& prefix = {})
{
    // Checked before canonical is called on the folder.
    if (! fs::is_directory (folder))
        fail ("not a folder: " + folder.u8string());

    CollectedItems collected;
    // The chain starts with the folder itself, so a link back to it is caught.
    std::vector<fs::path> chain{fs::canonical (folder)};
    // Canonical root, because liesInside compares canonical paths.
    options.root = fs::canonical (options.root.empty() ? folder : options.root);
    collectInto (collected, folder, prefix, options, chain);

    // Byte order of the names; a folder ("x/") sorts before its contents.
    std::sort (collected.items.begin(), collected.items.end(), [] (const ZipItem& a, const ZipItem& b)
               { return a.name < b.name; });
    return collected;
}

std::vector<ZipItem> collectZipItems (const fs::path& folder, bool payloadStyle)
{
    // Whole folder, no prefix, no skipped names, links allowed only below the folder.
    auto collected = collectFolder (folder, {payloadStyle, {}, {}});
    // Any refused entry stops the whole archive.
    if (! collected.problems.empty())
        fail (collected.problems.front());
    return std::move (collected.items);
}

// args: output path, folder, and optional "--payload" for backslash names without folder entries.
int runZip (const std::vector<std::string>& args)
{
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--payload"))
        fail ("usage: zip <out.zip> <folder> [--payload]");

    const auto items = collectZipItems (args[1], args.size() == 3);
    // Written under a temporary name; the output name only changes when finish has succeeded and
    // the rename runs.
    const auto temporary = fs::path (args[0] + ".partial");
    {
        // Built from the checkout, whose file times say nothing: the fixed time keeps builds alike.
        ZipWriter zip (temporary, false, madeEntryTime);
        for (const auto& item : items)
            zip.add (item);
        zip.finish();
    }
    // The writer is closed at the end of the block above, before the rename.
    fs::rename (temporary, args[0]);
    return 0;
}

//==============================================================================
// Splitting

std::string pieceName (const std::string& archiveName, size_t index)
{
    // "set.zip" with index 2 gives "set.zip.kivChunk2".
    return archiveName + ".kivChunk" + std::to_string (index);
}

// Splits archive into pieces of pieceSize bytes in outFolder and returns their paths in order; the
// last piece holds the rest.
std::vector<fs::path> splitFile (const fs::path& archive, uint64_t pieceSize, const fs::path& outFolder)
{
    if (pieceSize == 0)
        fail ("the piece size must be greater than 0");

    fs::create_directories (outFolder);
    const auto archiveName = archive.filename().u8string();
    const auto prefix = archiveName + ".kivChunk";

    // Earlier pieces of the same name are removed first, so a shorter archive does not leave stale
    // higher-numbered pieces behind.
    for (const auto& entry : fs::directory_iterator (outFolder))
        if (entry.path().filename().u8string().rfind (prefix, 0) == 0)
            fs::remove (entry.path());

    std::ifstream in (archive, std::ios::binary);
    if (! in)
        fail ("cannot read " + archive.u8string());

    std::vector<fs::path> pieces;
    // At most 1 MiB held in memory, less when pieces are smaller.
    std::vector<char> buffer ((size_t) std::min<uint64_t> (pieceSize, 1 << 20));

    do
    {
        const auto path = outFolder / pieceName (archiveName, pieces.size());
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        uint64_t written = 0;

        // Stops at pieceSize or when the input fails at its end.
        while (written < pieceSize && in)
        {
            in.read (buffer.data(), (std::streamsize) std::min<uint64_t> (buffer.size(), pieceSize - written));
            out.write (buffer.data(), in.gcount());
            written += (uint64_t) in.gcount();
        }

        if (! out)
            fail ("cannot write " + path.u8string());

        // An empty piece is kept only as the first, so an empty archive still gives one empty
        // piece. For 8 bytes in pieces of 4 the second read ends exactly at the end without
        // setting eof; a third pass reads nothing and its file is removed here.
        if (written == 0 && ! pieces.empty())
        {
            out.close();
            fs::remove (path);
            break;
        }

        // With 10 bytes in pieces of 4 the pieces are 4, 4 and 2 bytes.
        pieces.push_back (path);
    } while (in);

    return pieces;
}

// args: archive, piece size, output folder; prints each piece's path on its own line.
int runSplit (const std::vector<std::string>& args)
{
    if (args.size() != 3)
        fail ("usage: split <archive> <pieceSize> <outFolder>");

    for (const auto& piece : splitFile (args[0], parseSize (args[1]), args[2]))
        std::cout << piece.u8string() << "\n";
    return 0;
}

//==============================================================================
// Deterministic filler

struct SplitMix64
{
    // The seed; each call to next advances it, so equal seeds give equal byte streams.
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// 44-byte header for 16-bit stereo PCM at 48 kHz whose data runs to totalSize; the caller must
// pass at least 44.
std::vector<unsigned char> waveHeader (uint64_t totalSize)
{
    // For totalSize 1044 the data size is 1000 and the RIFF size written next is 1036, the file's
    // length minus 8.
    const auto dataSize = (uint32_t) (totalSize - 44);
    ByteWriter w;
    w.append ("RIFF", 4);
    w.u32 (dataSize + 36);
    w.append ("WAVEfmt ", 8);
    w.u32 (16);
    w.u16 (1);             // PCM
    w.u16 (2);             // channels
    w.u32 (48000);         // sample rate
    w.u32 (48000 * 2 * 2); // bytes per second
    w.u16 (4);             // block align
    w.u16 (16);            // bits per sample
    w.append ("data", 4);
    w.u32 (dataSize);
    return w.bytes;
}

int runNoise (const std::vector<std::string>& args)
{
    // args: output, size, seed, then optional "--wav".
    const bool wave = args.size() == 4 && args[3] == "--wav";
    if (args.size() != 3 && ! wave)
        fail ("usage: noise <out> <size> <seed> [--wav]");

    const auto size = parseSize (args[1]);
    // The size fields are 32-bit and a stereo 16-bit frame is 4 bytes, hence these limits.
    if (wave && (size < 44 || size % 4 != 0 || size > 0xffffffffull))
        fail ("a wave file needs a size of at least 44 that is a multiple of 4");

    std::ofstream out (args[0], std::ios::binary | std::ios::trunc);
    // The header goes first in the first buffer, and the random bytes follow it.
    std::vector<unsigned char> bytes = wave ? waveHeader (size) : std::vector<unsigned char>();
    SplitMix64 random{parseSize (args[2])};
    uint64_t written = 0;

    while (written < size)
    {
        // Fills up to 1 MiB or to the requested size, whichever comes first.
        while (bytes.size() < (1 << 20) && written + bytes.size() < size)
        {
            const auto value = random.next();
            // Each value gives up to 8 bytes, low byte first; the last value is cut at the
            // requested size.
            for (int i = 0; i < 8 && written + bytes.size() < size; ++i)
                bytes.push_back ((unsigned char) (value >> (8 * i)));
        }

        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        written += bytes.size();
        bytes.clear();
    }

    // Checked once at the end, after all writes.
    if (! out)
        fail ("cannot write " + args[0]);
    return 0;
}

//==============================================================================
// Embedding

struct Resource
{
    // listed resources appear in the name list and the hashed lookup; others get only their data
    // and size variables.
    std::string name;             // identifier
    std::string originalFilename; // source file name
    fs::path file;
    uint64_t size = 0;
    bool listed = true;
};

// The identifier JUCE's resource generator derives from a file name.
std::string resourceNameFor (const std::string& filename)
{
    // Spaces and dots become underscores, other characters outside letters, digits and "_" are
    // dropped: "my file.wav" gives "my_file_wav".
    std::string name;
    for (char c : filename)
    {
        if (c == ' ' || c == '.')
            name += '_';
        else if (std::isalnum ((unsigned char) c) || c == '_')
            name += c;
    }

    // A name must not start with a digit or be empty: "1.png" gives "_1_png".
    if (name.empty() || std::isdigit ((unsigned char) name[0]))
        name = "_" + name;
    return name;
}

// 31-based string hash; each byte is taken as signed, the same cast as the generated
// getNamedResource, so the hashes in its switch match what it computes at run time. "ab" gives 31
// * 97 + 98 = 3105.
int32_t resourceHash (const std::string& name)
{
    uint32_t hash = 0;
    for (char c : name)
        hash = 31 * hash + (uint32_t) (int32_t) (signed char) c;
    return (int32_t) hash;
}

// Absolute path, so the generated .incbin finds the file whatever folder the build runs in.
Resource makeResource (const fs::path& file, bool listed)
{
    if (! fs::is_regular_file (file))
        fail ("not a file: " + file.u8string());

    const auto filename = file.filename().u8string();
    return {resourceNameFor (filename), filename, fs::absolute (file), (uint64_t) fs::file_size (file), listed};
}

// Quotes text, escaping only quotes and backslashes.
std::string cString (const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Drops the characters that would need escaping in an assembler message.
std::string plainText (std::string text)
{
    // Removes rather than escapes, so an error message keeps its quoting intact.
    text.erase (std::remove_if (text.begin(), text.end(), [] (char c)
                                { return c == '"' || c == '\\'; }),
                text.end());
    return text;
}

// Generates the data source: one asm block that puts each file's bytes under a global symbol
// symbolBase plus its index.
std::string dataFileText (const std::vector<Resource>& resources, const std::string& symbolBase)
{
    std::ostringstream s;
    s << "// Generated by kiv-resource-tool. The assembler copies each file in\n"
         "// with .incbin, so building this costs about as much as reading the files.\n\n"
         "#if defined(_WIN32)\n"
         " #define KIV_RESOURCE_SECTION \".section .rdata,\\\"dr\\\"\\n\"\n"
         "#else\n"
         " #define KIV_RESOURCE_SECTION \".section .rodata\\n\"\n"
         "#endif\n\n"
         "__asm__ (KIV_RESOURCE_SECTION\n";

    // Symbols are numbered in resource order, the same order lookupFileText uses, so index i names
    // the same file in both files.
    for (size_t i = 0; i < resources.size(); ++i)
    {
        const auto symbol = symbolBase + std::to_string (i);
        const auto& r = resources[i];
        // The path is quoted twice: once for the assembler's string, once for the C++ string the
        // asm text sits in; C:\x becomes "C:\\x" and then "\"C:\\\\x\"". The zero byte after _end
        // ends each resource without counting in its size, and the .if check fails the build when
        // the file's size no longer matches the recorded one.
        s << "         \".globl " << symbol << "\\n\"\n"
          << "         \".balign 16\\n\"\n"
          << "         \"" << symbol << ":\\n\"\n"
          << "         \".incbin \" " << cString (cString (r.file.u8string())) << " \"\\n\"\n"
          << "         \"" << symbol << "_end:\\n\"\n"
          << "         \".byte 0\\n\"\n"
          << "         \".if (" << symbol << "_end - " << symbol << ") != " << r.size << "\\n\"\n"
          << "         \".error \\\"" << plainText (r.originalFilename) << " changed after its lookup was generated\\\"\\n\"\n"
          << "         \".endif\\n\"\n";
    }

    // Switches back to the text section after the data.
    s << "         \".text\\n\");\n";
    return s.str();
}

// Generates the lookup source: size and pointer variables for each resource, name lists and lookup
// functions for the listed ones.
std::string lookupFileText (const std::vector<Resource>& resources, const std::string& ns, const std::string& symbolBase)
{
    // Pointers into resources, which outlives this function's use of them.
    std::vector<const Resource*> listed;
    for (const auto& r : resources)
        if (r.listed)
            listed.push_back (&r);

    std::ostringstream s;
    s << "// Generated by kiv-resource-tool: the lookup over the resources whose\n"
         "// bytes come from the matching _data.cpp.\n\n"
         "#include \"resources/ResourceSet.h\"\n\n"
         "#include <cstring>\n\n"
         "extern \"C\"\n{\n";
    // Unmangled declarations matching the symbols the data source defines.
    for (size_t i = 0; i < resources.size(); ++i)
        s << "extern const char " << symbolBase << i << "[];\n";
    s << "}\n\nnamespace " << ns << "\n{\n";

    // A const variable at namespace scope has internal linkage unless declared extern, so each
    // definition is preceded by an extern declaration to make it visible to other files.
    for (size_t i = 0; i < resources.size(); ++i)
        s << "extern const char* " << resources[i].name << ";\n"
          << "extern const int " << resources[i].name << "Size;\n"
          << "const char* " << resources[i].name << " = " << symbolBase << i << ";\n"
          << "const int " << resources[i].name << "Size = " << resources[i].size << ";\n\n";

    s << "extern const int namedResourceListSize;\n"
         "const int namedResourceListSize = "
      << listed.size() << ";\n\n";

    // Both lists end in nullptr and hold listed resources in the same order, so index i pairs a
    // name with its file name.
    s << "const char* namedResourceList[] = {\n";
    for (auto* r : listed)
        s << "    " << cString (r->name) << ",\n";
    s << "    nullptr\n};\n\n";

    s << "const char* originalFilenames[] = {\n";
    for (auto* r : listed)
        s << "    " << cString (r->originalFilename) << ",\n";
    s << "    nullptr\n};\n\n";

    // Generated lookup: hashes the name, picks the case and confirms with strcmp; numBytes is 0
    // when nothing matches.
    s << "const char* getNamedResource (const char* resourceNameUTF8, int& numBytes);\n"
         "const char* getNamedResource (const char* resourceNameUTF8, int& numBytes)\n"
         "{\n"
         "    numBytes = 0;\n\n"
         "    if (resourceNameUTF8 == nullptr)\n"
         "        return nullptr;\n\n"
         "    unsigned int hash = 0;\n\n"
         "    for (auto* c = resourceNameUTF8; *c != 0; ++c)\n"
         "        hash = 31 * hash + (unsigned int) (signed char) *c;\n\n"
         "    // The name is compared too, so that an unknown name whose hash happens\n"
         "    // to match a resource's does not return that resource.\n"
         "    switch (hash)\n"
         "    {\n";
    // One case per listed resource; checkNames makes the hashes distinct, without which the
    // duplicate case labels would not compile. std::dec restores decimal for the sizes that
    // follow.
    for (auto* r : listed)
        s << "        case 0x" << std::hex << (uint32_t) resourceHash (r->name) << std::dec << "u:\n"
          << "            if (std::strcmp (resourceNameUTF8, " << cString (r->name) << ") == 0)\n"
          << "            {\n"
          << "                numBytes = " << r->name << "Size;\n"
          << "                return " << r->name << ";\n"
          << "            }\n"
          << "            break;\n";
    s << "        default:\n"
         "            break;\n"
         "    }\n\n"
         "    return nullptr;\n"
         "}\n\n";

    // The file-name lookup is linear over the name list; the two error functions return nullptr in
    // this generated form.
    s << "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
         "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)\n"
         "{\n"
         "    if (resourceNameUTF8 != nullptr)\n"
         "        for (int i = 0; i < namedResourceListSize; ++i)\n"
         "            if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)\n"
         "                return originalFilenames[i];\n\n"
         "    return nullptr;\n"
         "}\n\n"
         "const char* getResourceSetError();\n"
         "const char* getResourceSetError()\n"
         "{\n"
         "    return nullptr;\n"
         "}\n\n"
         "const char* checkDataFiles();\n"
         "const char* checkDataFiles()\n"
         "{\n"
         "    return nullptr;\n"
         "}\n"
         "} // namespace "
      << ns << "\n";
    return s.str();
}

// All names must differ, since each becomes a variable; hashes must differ only among listed
// resources, since only those become switch cases.
void checkNames (const std::vector<Resource>& resources)
{
    std::map<std::string, std::string> names;
    std::map<int32_t, std::string> hashes;

    for (const auto& r : resources)
    {
        if (! names.emplace (r.name, r.originalFilename).second)
            fail (r.originalFilename + " and " + names[r.name] + " both give the resource name " + r.name);

        if (r.listed && ! hashes.emplace (resourceHash (r.name), r.name).second)
            fail ("the resource names " + r.name + " and " + hashes[resourceHash (r.name)] + " have the same hash");
    }
}

// args: output prefix, then options in any order; resources keep the order of their options.
int runEmbed (const std::vector<std::string>& args)
{
    if (args.empty())
        fail ("usage: embed <outPrefix> [--namespace ns] items...");

    const fs::path prefix = args[0];
    std::string ns = "BinaryData";
    std::vector<Resource> resources;

    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& option = args[i];
        // Advances the shared index, so each option consumes its argument.
        const auto next = [&]
        {
            if (++i >= args.size())
                fail (option + " needs an argument");
            return args[i];
        };

        if (option == "--namespace")
            ns = next();
        else if (option == "--named")
            resources.push_back (makeResource (next(), true));
        else if (option == "--plain")
            resources.push_back (makeResource (next(), false));
        else if (option == "--payload")
        {
            const fs::path archive = next();
            const auto pieceSize = parseSize (next());
            // Piece size 0 embeds the archive whole.
            if (pieceSize == 0)
                resources.push_back (makeResource (archive, true));
            else
                for (const auto& piece : splitFile (archive, pieceSize, prefix.parent_path()))
                    resources.push_back (makeResource (piece, true));
        }
        else
            fail ("unknown option " + option);
    }

    // Checked before anything is written.
    checkNames (resources);

    // Both files are written every time, even with the same text: the files
    // the data file includes may have changed.
    // Symbols named after the set, so that several sets can share a binary.
    const auto symbolBase = "kiv_" + resourceNameFor (prefix.filename().u8string()) + "_";
    writeText (prefix.u8string() + "_data.cpp", dataFileText (resources, symbolBase));
    writeText (prefix.u8string() + "_lookup.cpp", lookupFileText (resources, ns, symbolBase));
    return 0;
}
//==============================================================================
// Appending

std::vector<Resource> payloadPieces (const fs::path& archive, uint64_t pieceSize)
{
    // The same pieces splitFile would make, named and sized alike, without writing them; each
    // piece points at the whole archive and runAppend gives it its offset.
    if (pieceSize == 0)
        return {makeResource (archive, true)};

    const auto total = (uint64_t) fs::file_size (archive);
    std::vector<Resource> pieces;
    // pieces.empty() makes an empty archive give one piece of size 0. 10 bytes with pieceSize 4
    // give offsets 0, 4, 8 and sizes 4, 4, 2; 8 bytes give two pieces, as splitFile does.
    for (uint64_t offset = 0; offset < total || pieces.empty(); offset += pieceSize)
    {
        const auto filename = pieceName (archive.filename().u8string(), pieces.size());
        pieces.push_back ({resourceNameFor (filename), filename, fs::absolute (archive), std::min (pieceSize, total - offset), true});
    }
    return pieces;
}

// args: stub, output, then options; the output is the stub followed by the container set.
int runAppend (const std::vector<std::string>& args)
{
    if (args.size() < 2)
        fail ("usage: append <stub> <out> items...");

    std::vector<KivAudio::Container::Source> sources;
    std::vector<Resource> resources;

    // Options start after the stub and output.
    for (size_t i = 2; i < args.size(); ++i)
    {
        const auto& option = args[i];
        const auto next = [&]
        {
            if (++i >= args.size())
                fail (option + " needs an argument");
            return args[i];
        };

        using KivAudio::Container::Kind;
        if (option == "--named" || option == "--plain")
        {
            resources.push_back (makeResource (next(), option == "--named"));
            // Named and plain files are read whole: offset 0 and the file's size.
            sources.push_back ({option == "--named" ? Kind::named : Kind::plain, resources.back().name,
                                resources.back().originalFilename, resources.back().file.u8string(), 0, resources.back().size, {}});
        }
        else if (option == "--payload")
        {
            const fs::path archive = next();
            uint64_t offset = 0;
            // Pieces follow each other in the archive, so each offset is the previous one plus its
            // size.
            for (auto& piece : payloadPieces (archive, parseSize (next())))
            {
                sources.push_back ({Kind::payload, piece.name, piece.originalFilename, piece.file.u8string(), offset, piece.size, {}});
                offset += piece.size;
                resources.push_back (std::move (piece));
            }
        }
        else
            fail ("unknown option " + option);
    }

    // Same rules as embedding, so a set can be embedded or appended under the same names.
    checkNames (resources);

    const fs::path out = args[1];
    // Built under a temporary name and renamed only once complete.
    const auto temporary = out.u8string() + ".part";
    // Overwrites a temporary left by an earlier failed run.
    fs::copy_file (args[0], temporary, fs::copy_options::overwrite_existing);
    {
        // Append mode keeps the stub's bytes and writes the set after them.
        std::ofstream stream (temporary, std::ios::binary | std::ios::app);
        KivAudio::Container::writeSet (stream, sources);
        stream.close();
        if (! stream)
            fail ("cannot write " + temporary);
    }
    // Gives the output the stub's permission bits.
    fs::permissions (temporary, fs::status (args[0]).permissions());
    // Moves the finished file to its name; if anything above threw, the old output is left as it
    // was.
    fs::rename (temporary, out);
    return 0;
}
} // namespace

