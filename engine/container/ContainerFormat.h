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

#include <zlib.h>

#include <algorithm>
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
};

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
};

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

        std::ifstream in (std::filesystem::u8path (source.file), std::ios::binary);
        in.seekg ((std::streamoff) source.offset);
        uint32_t crc = 0;

        for (uint64_t left = source.size; left > 0;)
        {
            const auto n = (size_t) std::min<uint64_t> (left, buffer.size());
            if (! in.read (buffer.data(), (std::streamsize) n))
                throw std::runtime_error ("cannot read " + source.file);
            crc = crcOf (buffer.data(), n, crc);
            out.write (buffer.data(), (std::streamsize) n);
            left -= n;
        }
        out.put ('\0');

        appendU32 (table, (uint32_t) source.kind);
        appendU32 (table, crc);
        appendU64 (table, position);
        appendU64 (table, source.size);
        appendU32 (table, (uint32_t) source.name.size());
        appendU32 (table, (uint32_t) source.originalFilename.size());
        table += source.name + '\0' + source.originalFilename + '\0';
        position += source.size + 1;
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
} // namespace KivAudio::Container
