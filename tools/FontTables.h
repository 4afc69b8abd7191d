#pragma once

// A TrueType face without its OpenType layout tables (glyph substitution and positioning).
// JUCE 7 lays text out itself, from the character map, the outlines, the advance widths and
// the old 'kern' table; only a shaping engine reads the layout tables, and the installer has
// none. In Roboto they are a quarter of each face, and every installer carries four faces.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace FontTables
{
using Bytes = std::vector<unsigned char>;

struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Read by shaping engines only. A signature no longer matches once a table is gone.
inline const std::array<std::string, 6> layoutTables{"BASE", "DSIG", "GDEF", "GPOS", "GSUB", "JSTF"};

inline uint32_t read32 (const Bytes& data, size_t at)
{
    if (at > data.size() || data.size() - at < 4)
        throw Error ("the font is cut short");
    return (uint32_t) data[at] << 24 | (uint32_t) data[at + 1] << 16 | (uint32_t) data[at + 2] << 8 | data[at + 3];
}

inline uint16_t read16 (const Bytes& data, size_t at)
{
    if (at > data.size() || data.size() - at < 2)
        throw Error ("the font is cut short");
    return (uint16_t) (data[at] << 8 | data[at + 1]);
}

inline void put32 (Bytes& data, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data[at + (size_t) i] = (unsigned char) (value >> (24 - 8 * i));
}

inline void put16 (Bytes& data, size_t at, uint16_t value)
{
    data[at] = (unsigned char) (value >> 8);
    data[at + 1] = (unsigned char) value;
}

struct Table
{
    std::string tag;
    uint32_t checksum, offset, length;
};

inline std::vector<Table> tablesOf (const Bytes& font)
{
    const auto version = read32 (font, 0);
    if (version != 0x00010000 && version != 0x4f54544f && version != 0x74727565) // 1.0, 'OTTO', 'true'
        throw Error ("not a TrueType or OpenType face (a collection is not supported)");

    std::vector<Table> tables;
    for (size_t i = 0, count = read16 (font, 4); i < count; ++i)
    {
        const auto record = 12 + 16 * i;
        const auto tagBytes = read32 (font, record);
        const std::string tag{(char) (tagBytes >> 24), (char) (tagBytes >> 16), (char) (tagBytes >> 8), (char) tagBytes};
        const Table table{tag, read32 (font, record + 4), read32 (font, record + 8), read32 (font, record + 12)};
        if (table.offset > font.size() || font.size() - table.offset < table.length)
            throw Error ("the table " + tag + " lies outside the font");
        tables.push_back (table);
    }
    return tables;
}

inline uint32_t checksumOf (const Bytes& data)
{
    uint32_t sum = 0;
    for (size_t at = 0; at < data.size(); at += 4)
        sum += read32 (data, at);
    return sum;
}

inline bool isLayoutTable (const Table& table)
{
    return std::find (layoutTables.begin(), layoutTables.end(), table.tag) != layoutTables.end();
}

// The header's search fields for a directory of count records.
inline void writeDirectoryHeader (Bytes& out, uint32_t version, size_t count)
{
    uint16_t power = 1, log = 0;
    while (power * 2u <= count)
    {
        power = (uint16_t) (power * 2);
        ++log;
    }
    put32 (out, 0, version);
    put16 (out, 4, (uint16_t) count);
    put16 (out, 6, (uint16_t) (power * 16));
    put16 (out, 8, log);
    put16 (out, 10, (uint16_t) (count * 16 - power * 16u));
}

/** The face without its layout tables; the other tables are copied byte for byte, in the
    directory's order, and the whole-font checksum in 'head' is made anew. */
inline Bytes withoutLayoutTables (const Bytes& font)
{
    auto tables = tablesOf (font);
    tables.erase (std::remove_if (tables.begin(), tables.end(), isLayoutTable), tables.end());

    Bytes out (12 + 16 * tables.size(), 0);
    writeDirectoryHeader (out, read32 (font, 0), tables.size());
    size_t headAt = 0;

    for (size_t i = 0; i < tables.size(); ++i)
    {
        const auto& table = tables[i];
        const auto record = 12 + 16 * i;
        if (table.tag == "head")
            headAt = out.size();
        std::copy (table.tag.begin(), table.tag.end(), out.begin() + (std::ptrdiff_t) record);
        put32 (out, record + 4, table.checksum);
        put32 (out, record + 8, (uint32_t) out.size());
        put32 (out, record + 12, table.length);
        out.insert (out.end(), font.begin() + table.offset, font.begin() + table.offset + table.length);
        out.resize ((out.size() + 3) & ~(size_t) 3, 0);
    }

    if (headAt == 0 || read32 (out, headAt + 12) != 0x5f0f3cf5) // the header's magic number
        throw Error ("the font has no valid 'head' table");
    put32 (out, headAt + 8, 0);
    put32 (out, headAt + 8, 0xb1b0afba - checksumOf (out));
    return out;
}
} // namespace FontTables
