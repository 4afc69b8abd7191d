#pragma once

// The resource set that follows an installer stub in its file. Plain C++ and zlib, so that
// the packer builds without JUCE.
//
//   [resource bytes, each followed by one zero byte] [table] [trailer]
//
// Numbers are little-endian. Offsets count from the set's first byte, so a set does not
// depend on the stub in front of it. A table entry is a 32-byte header (kind, CRC-32 of the
// bytes, offset, size, name length, file name length) followed by the name and the file
// name, each ending in a zero byte. The trailer is the set's last 48 bytes and ends in the
// magic; an Authenticode signature's certificate table may come after it.
//
// A payload too large for one program file has its pieces in numbered data files beside the
// installer: a dataFile entry (its bytes: the file's SHA-256 and size, its file name: the data
// file's plain name) is followed by the entries of the pieces held in that file, whose offsets
// and sizes count in that file. A data file is its pieces, each followed by one zero byte.

#include "engine/container/Sha256.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KivAudio::Container
{
constexpr char magic[8] = {'K', 'i', 'v', 'S', 'e', 't', '\x1a', '\x01'};
constexpr uint32_t formatVersion = 1;
constexpr size_t trailerSize = 48;
constexpr size_t entryHeaderSize = 32;
constexpr uint32_t maxEntries = 65536;
constexpr uint64_t maxResourceSize = 0x7fffffffu - 1; // sizes reach callers as int

enum class Kind : uint32_t
{
    named = 0,   // in the name lists, checked when the set is opened
    plain = 1,   // data without a list entry (the fonts), checked when the set is opened
    payload = 2, // a payload piece: in the name lists, checked entry by entry as it unpacks
    dataFile = 3, // a data file beside the installer: its SHA-256 and size, not in the lists
    externalPayload = 4, // a payload piece in the data file of the nearest dataFile before it
};

constexpr size_t dataFileRecordSize = 40; // SHA-256 and a 64-bit size
constexpr uint64_t defaultDataFileSize = 2147483648u;

inline uint32_t readU32 (const unsigned char* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

inline uint64_t readU64 (const unsigned char* p)
{
    return (uint64_t) readU32 (p) | ((uint64_t) readU32 (p + 4) << 32);
}

inline void appendU32 (std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += (char) ((v >> (8 * i)) & 0xff);
}

inline void appendU64 (std::string& out, uint64_t v)
{
    appendU32 (out, (uint32_t) v);
    appendU32 (out, (uint32_t) (v >> 32));
}

inline uint32_t crcOf (const void* data, size_t size, uint32_t crc = 0)
{
    const auto* bytes = static_cast<const Bytef*> (data);
    while (size > 0)
    {
        const auto n = (uInt) std::min<size_t> (size, 1u << 30);
        crc = (uint32_t) crc32 (crc, bytes, n);
        bytes += n;
        size -= n;
    }
    return crc;
}

/** A resource to write: a range of a file on disk. */
struct Source
{
    Kind kind = Kind::named;
    std::string name;             // identifier, as the lookup knows it
    std::string originalFilename; // the source file name
    std::string file; // UTF-8
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string bytes; // used instead of a file when file is empty (a dataFile's record)
};

/** Copies a source's bytes and the zero byte after them to out; returns their CRC-32. */
inline uint32_t copyBytes (const Source& source, std::ostream& out, std::vector<char>& buffer, Sha256* sha = nullptr)
{
    const char zero = 0;
    uint32_t crc = 0;
    const auto put = [&] (const char* data, size_t n)
    {
        crc = crcOf (data, n, crc);
        if (sha != nullptr)
            sha->update (data, n);
        out.write (data, (std::streamsize) n);
    };

    if (source.file.empty())
    {
        put (source.bytes.data(), source.bytes.size());
        put (&zero, 1);
        return crcOf (source.bytes.data(), source.bytes.size());
    }

    std::ifstream in (std::filesystem::u8path (source.file), std::ios::binary);
    in.seekg ((std::streamoff) source.offset);

    for (uint64_t left = source.size; left > 0;)
    {
        const auto n = (size_t) std::min<uint64_t> (left, buffer.size());
        if (! in.read (buffer.data(), (std::streamsize) n))
            throw std::runtime_error ("cannot read " + source.file);
        put (buffer.data(), n);
        left -= n;
    }
    const auto bytesCrc = crc;
    put (&zero, 1);
    return bytesCrc;
}

/** Writes the set for these resources to out (after whatever out already holds) and
    returns the number of bytes written. Throws std::runtime_error when a source cannot be
    read or the set would break the format's limits. */
inline uint64_t writeSet (std::ostream& out, const std::vector<Source>& sources)
{
    if (sources.size() > maxEntries)
        throw std::runtime_error ("too many resources (" + std::to_string (sources.size()) + ")");

    std::string table;
    std::vector<char> buffer (1 << 20);
    uint64_t position = 0;

    for (const auto& source : sources)
    {
        if (source.size > maxResourceSize)
            throw std::runtime_error (source.originalFilename + " is larger than a resource can be");

        const bool external = source.kind == Kind::externalPayload;
        uint32_t crc = 0;
        if (! external)
            crc = copyBytes (source, out, buffer);

        appendU32 (table, (uint32_t) source.kind);
        appendU32 (table, crc);
        appendU64 (table, external ? source.offset : position);
        appendU64 (table, source.size);
        appendU32 (table, (uint32_t) source.name.size());
        appendU32 (table, (uint32_t) source.originalFilename.size());
        table += source.name + '\0' + source.originalFilename + '\0';
        position += external ? 0 : source.size + 1;
    }

    const auto tableOffset = position;
    out.write (table.data(), (std::streamsize) table.size());
    position += table.size();

    std::string trailer;
    appendU32 (trailer, formatVersion);
    appendU32 (trailer, (uint32_t) sources.size());
    appendU64 (trailer, tableOffset);
    appendU64 (trailer, table.size());
    appendU64 (trailer, position + trailerSize);
    appendU32 (trailer, crcOf (table.data(), table.size()));
    appendU32 (trailer, crcOf (trailer.data(), trailer.size()));
    trailer.append (magic, sizeof (magic));
    out.write (trailer.data(), (std::streamsize) trailer.size());

    if (! out)
        throw std::runtime_error ("cannot write the resource set");
    return position + trailerSize;
}

/** The name of a product's n-th data file beside the installer installerName (".exe" dropped). */
inline std::string dataFileName (std::string installerName, size_t number)
{
    auto extension = installerName.size() > 4 ? installerName.substr (installerName.size() - 4) : std::string();
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    if (extension == ".exe")
        installerName.resize (installerName.size() - 4);
    return installerName + "-" + std::to_string (number) + ".bin";
}

/** Writes the payload pieces into numbered data files in folder (dataFileName), whole pieces
    in order, each file at most maxFileSize bytes, and returns the entries that replace the
    pieces in the set: each file's dataFile entry followed by its pieces. Throws
    std::runtime_error when a piece does not fit into a file or a file cannot be written. */
inline std::vector<Source> writeDataFiles (const std::vector<Source>& pieces, uint64_t maxFileSize,
                                           const std::filesystem::path& folder, const std::string& installerName)
{
    std::vector<Source> entries;
    std::vector<char> buffer (1 << 20);

    for (size_t next = 0, number = 1; next < pieces.size(); ++number)
    {
        const auto name = dataFileName (installerName, number);
        std::ofstream out (folder / std::filesystem::u8path (name), std::ios::binary | std::ios::trunc);
        std::vector<Source> held;
        uint64_t used = 0;
        Sha256 sha;

        for (; next < pieces.size() && (held.empty() || pieces[next].size + 1 <= maxFileSize - used); ++next)
        {
            if (pieces[next].size + 1 > maxFileSize)
                throw std::runtime_error ("a payload piece of " + std::to_string (pieces[next].size) + " bytes does not fit into a data file of "
                                          + std::to_string (maxFileSize) + " bytes");
            auto piece = pieces[next];
            copyBytes (piece, out, buffer, &sha);
            piece.kind = Kind::externalPayload;
            piece.file.clear();
            piece.offset = used;
            held.push_back (std::move (piece));
            used += pieces[next].size + 1;
        }

        out.close();
        if (! out)
            throw std::runtime_error ("cannot write " + name);

        const auto digest = sha.finish();
        std::string record (digest.begin(), digest.end());
        appendU64 (record, used);
        entries.push_back ({Kind::dataFile, "DataFile_" + std::to_string (number), name, {}, 0, record.size(), record});
        entries.insert (entries.end(), held.begin(), held.end());
    }

    return entries;
}
} // namespace KivAudio::Container
