/*
 * Reads and rewrites a PE image's resources as a three-level map of type, name and language to
 * bytes. readHeaders finds the header offsets and the section table; read walks the resource
 * directory through TreeReader into a Tree. write keeps the sections ahead of the resources and
 * base relocations, serialises the Tree with TreeWriter into a new section there, appends the
 * relocations behind it and rewrites the section table and sizes. versionResource and
 * versionStrings build and parse version data, and setIcon swaps the icons in a Tree, so callers
 * read, edit the Tree, then write.
 */
#pragma once

// The Windows resources of a PE executable (icon, version), rewritten without Windows: the
// resource tree is read from the image, changed, and written again as a new resource section
// in place of the old one. Plain C++, so that the packer does the same on Linux and Windows.
//
// The resource section can only change size where nothing after it refers to it: it must be
// the last section, or followed only by the base relocations (GNU ld's layout), which move up
// behind it. Anything else is refused rather than guessed at.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace PeResources
{
using Bytes = std::vector<unsigned char>;

// The standard resource type numbers for icon pictures, icon groups and version information.
constexpr uint16_t typeIcon = 3, typeGroupIcon = 14, typeVersion = 16;
constexpr uint16_t languageEnglishUs = 0x409;

/** A resource type or name: a number, or a text when name is not empty. */
struct Key
{
    // Used only when name is empty; a named key keeps id 0.
    uint16_t id = 0;
    std::u16string name;

    // Orders the keys of the maps, and TreeWriter writes entries in map order, so this order is
    // the order in the file.
    bool operator< (const Key& other) const
    {
        if (name.empty() != other.name.empty())
            return ! name.empty(); // names come before numbers, as the format requires
        // Names compare by UTF-16 code unit, numbers by value: {id 3} sorts before {id 14}, and
        // any name sorts before both.
        return name.empty() ? id < other.id : name < other.name;
    }

    bool operator== (const Key& other) const { return id == other.id && name == other.name; }
};

using Languages = std::map<uint16_t, Bytes>;
using Names = std::map<Key, Languages>;
using Tree = std::map<Key, Names>;

struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

namespace detail
{
// Reads size bytes little-endian. The bound is tested as at > size, then against the remaining
// length, so at + size cannot overflow; for bytes 4d 5a at 0, size 2 gives 0x5a4d.
inline uint32_t get (const Bytes& b, size_t at, int size)
{
    if (at > b.size() || (size_t) size > b.size() - at)
        throw Error ("the executable is damaged (a field lies past its end)");
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | b[at + (size_t) i];
    return v;
}

// Little-endian, up to 8 bytes: PE32+ headers hold 8-byte fields.
inline void put (Bytes& b, size_t at, uint64_t v, int size)
{
    // Grows the buffer with zeros when writing past its end, which is what lets append write at
    // size().
    if (b.size() < at + (size_t) size)
        b.resize (at + (size_t) size);
    for (int i = 0; i < size; ++i)
        b[at + (size_t) i] = (unsigned char) (v >> (8 * i));
}

inline void append (Bytes& b, uint64_t v, int size)
{
    put (b, b.size(), v, size);
}

inline void pad (Bytes& b, size_t multiple)
{
    // Rounds the size up with zero bytes: size 10, multiple 4 gives 12.
    b.resize ((b.size() + multiple - 1) / multiple * multiple);
}

inline uint32_t alignUp (uint32_t v, uint32_t multiple)
{
    // A multiple of 0 leaves v as it is; 0x1234 aligned to 0x1000 gives 0x2000.
    return multiple == 0 ? v : (v + multiple - 1) / multiple * multiple;
}

// One 40-byte section table entry: virtual size at +8, RVA at +12, raw size at +16, raw pointer at
// +20, characteristics at +36.
struct Section
{
    std::string name;
    uint32_t virtualSize, address, rawSize, rawPointer, characteristics;
};

// Byte offsets into the image of the COFF header, the optional header, the data directory array
// and the section table, plus the header values write needs.
struct Headers
{
    size_t coff, optional, directories, sectionTable;
    uint32_t directoryCount, fileAlignment, sectionAlignment, sizeOfHeaders;
    std::vector<Section> sections;
};

inline Headers readHeaders (const Bytes& image)
{
    if (get (image, 0, 2) != 0x5a4d)
        throw Error ("not a Windows executable");
    Headers h{};
    // The offset of the PE signature is stored at 0x3c; the COFF header follows the 4-byte
    // signature and is 20 bytes long.
    const size_t pe = get (image, 0x3c, 4);
    if (get (image, pe, 4) != 0x4550)
        throw Error ("not a Windows executable");
    h.coff = pe + 4;
    h.optional = h.coff + 20;
    const auto magic = get (image, h.optional, 2);
    if (magic != 0x20b && magic != 0x10b)
        throw Error ("not a Windows executable (unknown optional header)");
    // The directory count sits at a different offset in the PE32+ (0x20b) and PE32 (0x10b)
    // optional headers; it is capped at 16 entries.
    const size_t countAt = h.optional + (magic == 0x20b ? 108 : 92);
    h.directoryCount = std::min<uint32_t> (get (image, countAt, 4), 16);
    h.directories = countAt + 4;
    h.sectionAlignment = get (image, h.optional + 32, 4);
    h.fileAlignment = get (image, h.optional + 36, 4);
    h.sizeOfHeaders = get (image, h.optional + 60, 4);
    // The section table follows the optional header, whose size the COFF header gives at +16.
    h.sectionTable = h.optional + get (image, h.coff + 16, 2);

    for (uint32_t i = 0, n = get (image, h.coff + 2, 2); i < n; ++i)
    {
        const auto at = h.sectionTable + i * 40;
        // Called only for its bounds check, so the 8-byte name read below stays inside the image.
        get (image, at, 40);
        std::string name (reinterpret_cast<const char*> (&image[at]), 8);
        // A name filling all 8 bytes has no NUL; find then gives npos and the name is kept whole.
        name = name.substr (0, name.find ('\0'));
        h.sections.push_back ({name, get (image, at + 8, 4), get (image, at + 12, 4), get (image, at + 16, 4), get (image, at + 20, 4), get (image, at + 36, 4)});
    }
    return h;
}

inline uint32_t directoryField (const Bytes& image, const Headers& h, int index, int field)
{
    // field 0 is a directory's RVA, field 1 its size; indices past the image's directory count
    // read as 0, as if absent.
    return (uint32_t) index < h.directoryCount ? get (image, h.directories + (size_t) index * 8 + (size_t) field * 4, 4) : 0;
}

// The section holding an RVA, or -1.
inline int sectionAt (const Headers& h, uint32_t rva)
{
    for (size_t i = 0; i < h.sections.size(); ++i)
    {
        const auto& s = h.sections[i];
        // The larger of virtual and raw size counts, since either may be the bigger; comparing rva
        // - address avoids overflow.
        if (rva >= s.address && rva - s.address < std::max (s.virtualSize, s.rawSize))
            return (int) i;
    }
    return -1;
}

// Offsets inside the resource tree are relative to the section's start; the raw data is taken to
// begin at rawPointer.
struct TreeReader
{
    const Bytes& image;
    const Section& section;
    // Shared by the whole walk: at most 4096 entries in all, which bounds the work on a looping or
    // oversized tree.
    int entriesLeft = 4096;

    size_t fileOffset (uint32_t sectionOffset, uint32_t size) const
    {
        // Both the section's raw size and the image's length bound the range, with 64-bit
        // arithmetic for the sum.
        if (sectionOffset > section.rawSize || size > section.rawSize - sectionOffset
            || (uint64_t) section.rawPointer + sectionOffset + size > image.size())
            throw Error ("the executable's resources are damaged (an entry lies outside them)");
        return section.rawPointer + sectionOffset;
    }

    Key key (uint32_t field) const
    {
        // High bit clear: a numeric id in the low 16 bits. High bit set: the offset of a
        // length-prefixed UTF-16 name.
        if ((field & 0x80000000u) == 0)
            return {(uint16_t) field, {}};
        const auto at = fileOffset (field & 0x7fffffffu, 2);
        const auto length = get (image, at, 2);
        Key k;
        for (uint32_t i = 0; i < length; ++i)
            k.name += (char16_t) get (image, fileOffset ((field & 0x7fffffffu) + 2 + 2 * i, 2), 2);
        // Rejected because an empty name would make the key look numeric.
        if (k.name.empty())
            throw Error ("the executable's resources are damaged (an empty name)");
        return k;
    }

    // Calls visit (key, entry field) for each entry of the directory at that offset.
    template <typename Visit>
    void entries (uint32_t offset, Visit&& visit)
    {
        const auto at = fileOffset (offset, 16);
        // A directory is 16 bytes, with the named and numeric entry counts at +12 and +14; 8-byte
        // entries follow.
        const auto count = get (image, at + 12, 2) + get (image, at + 14, 2);
        if ((entriesLeft -= (int) count) < 0)
            throw Error ("the executable's resources are damaged (too many entries)");
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto entry = fileOffset (offset + 16 + 8 * i, 8);
            visit (key (get (image, entry, 4)), get (image, entry + 4, 4));
        }
    }

    uint32_t subdirectory (uint32_t field) const
    {
        // Between levels, the high bit marks a subdirectory offset.
        if ((field & 0x80000000u) == 0)
            throw Error ("the executable's resources are damaged (data where a folder belongs)");
        return field & 0x7fffffffu;
    }

    Bytes data (uint32_t field) const
    {
        if ((field & 0x80000000u) != 0)
            throw Error ("the executable's resources are damaged (a folder where data belongs)");
        // A data entry holds an RVA and a size; the RVA becomes a section offset by subtracting
        // the section's address.
        const auto at = fileOffset (field, 16);
        const auto rva = get (image, at, 4), size = get (image, at + 4, 4);
        if (rva < section.address)
            throw Error ("the executable's resources are damaged (data outside them)");
        const auto from = fileOffset (rva - section.address, size);
        return Bytes (image.begin() + (std::ptrdiff_t) from, image.begin() + (std::ptrdiff_t) (from + size));
    }
};

// The directories and the data entries first, then each name and each resource as the walk meets them.
class TreeWriter
{
public:
    // sectionAddress is the RVA the new section will load at, needed for the data RVAs. The tree
    // is held by reference, so it must outlive the writer.
    TreeWriter (const Tree& tree, uint32_t sectionAddress)
        : tree (tree), address (sectionAddress)
    {
    }

    // Lays out every directory first, then the 16-byte data entries, then names and data. One
    // type, one name and one language give 24 + 24 + 24 = 72 bytes of directories, a data entry at
    // 72, and names and data from 88 on.
    Bytes write()
    {
        uint32_t directories = size (tree.size()), leaves = 0;
        for (const auto& [type, names] : tree)
        {
            directories += size (names.size());
            for (const auto& [name, languages] : names)
            {
                directories += size (languages.size());
                leaves += (uint32_t) languages.size();
            }
        }

        // The root takes offset 0; each further directory is claimed as the walk meets it.
        nextDirectory = size (tree.size());
        nextLeaf = directories;
        out.assign (directories + 16 * leaves, 0);
        // Three levels deep; the innermost descend does nothing, since language entries hold
        // bytes, not maps.
        directory (0, tree, [&] (const Names& names, uint32_t at)
                   { directory (at, names, [&] (const Languages& languages, uint32_t at2)
                                { directory (at2, languages, [] (const Bytes&, uint32_t) {}); }); });
        return out;
    }

private:
    static uint32_t size (size_t entries) { return 16 + 8 * (uint32_t) entries; }

    // Names are stored at a 2-byte-aligned offset as a length and UTF-16 units, without a
    // terminating NUL; the high bit marks the field as a name.
    uint32_t nameField (const Key& key)
    {
        if (key.name.empty())
            return key.id;
        pad (out, 2);
        const auto at = (uint32_t) out.size();
        append (out, (uint32_t) key.name.size(), 2);
        for (auto c : key.name)
            append (out, (uint32_t) c, 2);
        return at | 0x80000000u;
    }

    uint32_t leaf (const Bytes& data)
    {
        // Each resource's data starts on an 8-byte boundary.
        pad (out, 8);
        const auto at = (uint32_t) out.size(), entry = nextLeaf;
        out.insert (out.end(), data.begin(), data.end());
        // Fills the data entry reserved for this leaf with the data's RVA and size; its offset,
        // high bit clear, goes in the parent's entry.
        put (out, entry, address + at, 4);
        put (out, entry + 4, (uint32_t) data.size(), 4);
        nextLeaf += 16;
        return entry;
    }

    template <typename Map, typename Descend>
    void directory (uint32_t at, const Map& entries, Descend&& descend)
    {
        // Named entries come first in the file because Key orders names before numbers, so the two
        // counts describe two consecutive runs.
        uint32_t named = 0, slot = at + 16;
        for (const auto& [key, child] : entries)
        {
            const auto k = toKey (key);
            named += k.name.empty() ? 0 : 1;
            put (out, slot, nameField (k), 4);
            if constexpr (std::is_same_v<std::decay_t<decltype (child)>, Bytes>)
                put (out, slot + 4, leaf (child), 4);
            else
            {
                // The child's directory is claimed before descending, so a subtree's directories
                // follow their parent's in the walk's order.
                const auto sub = nextDirectory;
                nextDirectory += size (child.size());
                put (out, slot + 4, sub | 0x80000000u, 4);
                descend (child, sub);
            }
            slot += 8;
        }
        put (out, at + 12, named, 2);
        put (out, at + 14, (uint32_t) entries.size() - named, 2);
    }

    static Key toKey (const Key& k) { return k; }
    // Language keys are plain numbers.
    static Key toKey (uint16_t language) { return {language, {}}; }

    const Tree& tree;
    uint32_t address, nextDirectory = 0, nextLeaf = 0;
    Bytes out;
};
} // namespace detail

/** The resources of an executable's image. Throws Error when it is not a PE image or its
    resources are damaged. */
inline Tree read (const Bytes& image)
{
    using namespace detail;
    const auto h = readHeaders (image);
    const auto rva = directoryField (image, h, 2, 0);
    Tree tree;
    // No resource directory gives an empty tree rather than an error.
    if (rva == 0)
        return tree;

    const auto index = sectionAt (h, rva);
    // The tree must start its section, because TreeReader's offsets are relative to the section's
    // start.
    if (index < 0 || rva != h.sections[(size_t) index].address)
        throw Error ("the executable's resources do not start their section");

    TreeReader reader{image, h.sections[(size_t) index]};
    // A type, name and language met twice keeps the data read last.
    reader.entries (0, [&] (const Key& type, uint32_t typeField)
                    { reader.entries (reader.subdirectory (typeField), [&] (const Key& name, uint32_t nameField)
                                      { reader.entries (reader.subdirectory (nameField), [&] (const Key& language, uint32_t dataField)
                                                        { tree[type][name][language.id] = reader.data (dataField); }); }); });
    return tree;
}

/** The image with its resources replaced by the tree. The resource section is written anew
    behind the sections that stay; the base relocations, when they follow it, move behind it.
    The checksum is cleared (Windows checks it only for drivers). */
inline Bytes write (const Bytes& image, const Tree& tree)
{
    using namespace detail;
    const auto h = readHeaders (image);
    // Directory 4 holds the certificate; changing the image would break the signature.
    if (directoryField (image, h, 4, 0) != 0)
        throw Error ("the executable is signed; give the unsigned program");

    const auto rsrc = sectionAt (h, directoryField (image, h, 2, 0));
    const auto reloc = directoryField (image, h, 5, 0) != 0 ? sectionAt (h, directoryField (image, h, 5, 0)) : -1;
    size_t keep = h.sections.size();
    // Drops trailing sections while they are the resource or relocation section. For .text, .data,
    // .rsrc, .reloc, keep ends at 2; for .text, .rsrc, .data it stays 3 and the check below
    // refuses.
    while (keep > 0 && ((int) keep - 1 == rsrc || (int) keep - 1 == reloc))
        --keep;
    if (rsrc >= 0 && (size_t) rsrc < keep)
        throw Error ("its resource section is not at the end of the program, where it can change size");

    // The next free RVA and file offset: past the headers and every kept section, each rounded to
    // its alignment.
    uint32_t address = alignUp (h.sizeOfHeaders, h.sectionAlignment), raw = alignUp (h.sizeOfHeaders, h.fileAlignment);
    for (size_t i = 0; i < keep; ++i)
    {
        const auto& s = h.sections[i];
        address = std::max (address, alignUp (s.address + std::max (s.virtualSize, s.rawSize), h.sectionAlignment));
        if (s.rawSize > 0)
            raw = std::max (raw, alignUp (s.rawPointer + s.rawSize, h.fileAlignment));
    }

    for (int d = 0; d < (int) h.directoryCount; ++d)
    {
        const auto at = sectionAt (h, directoryField (image, h, d, 0));
        // Any other directory pointing into a dropped section would lose its data, so the image is
        // refused.
        if (d != 2 && d != 4 && d != 5 && directoryField (image, h, d, 0) != 0 && at >= 0 && (size_t) at >= keep)
            throw Error ("a part of the program other than its resources lies behind them");
    }

    std::vector<Section> sections (h.sections.begin(), h.sections.begin() + (std::ptrdiff_t) keep);
    // Everything past the kept sections' raw data is left out; a short image is padded with zeros
    // up to raw.
    Bytes out (image.begin(), image.begin() + (std::ptrdiff_t) std::min<size_t> (raw, image.size()));
    out.resize (raw, 0);

    const auto addSection = [&] (const std::string& name, const Bytes& data, uint32_t virtualSize, uint32_t characteristics)
    {
        // Each added section starts at the current end of the output, its raw size rounded up to
        // the file alignment.
        sections.push_back ({name, virtualSize, address, alignUp ((uint32_t) data.size(), h.fileAlignment), (uint32_t) out.size(), characteristics});
        out.insert (out.end(), data.begin(), data.end());
        pad (out, h.fileAlignment);
        address = alignUp (address + std::max (virtualSize, sections.back().rawSize), h.sectionAlignment);
        return sections.back().address;
    };

    if (! tree.empty())
    {
        const auto data = TreeWriter (tree, address).write();
        // The old resource section's characteristics are kept when there was one.
        const auto characteristics = rsrc >= 0 ? h.sections[(size_t) rsrc].characteristics : 0x40000040u; // initialised data, readable
        put (out, h.directories + 2 * 8, addSection (".rsrc", data, (uint32_t) data.size(), characteristics), 4);
        put (out, h.directories + 2 * 8 + 4, (uint32_t) data.size(), 4);
    }
    else if (h.directoryCount > 2)
        put (out, h.directories + 2 * 8, 0, 8);

    if (reloc >= 0 && (size_t) reloc >= keep)
    {
        const auto& s = h.sections[(size_t) reloc];
        // Keeps the relocation directory's position inside its section when the section moves.
        const auto offset = directoryField (image, h, 5, 0) - s.address;
        if (s.rawPointer + (uint64_t) s.rawSize > image.size())
            throw Error ("the executable is damaged (its relocations lie past its end)");
        const Bytes data (image.begin() + s.rawPointer, image.begin() + s.rawPointer + s.rawSize);
        put (out, h.directories + 5 * 8, addSection (s.name, data, s.virtualSize, s.characteristics) + offset, 4);
    }

    const auto tableEnd = h.sectionTable + sections.size() * 40;
    // The new table must fit inside the existing headers; none of the sections are moved to make
    // room.
    if (tableEnd > h.sizeOfHeaders)
        throw Error ("its headers have no room for another section");
    // Clears the old table, so a table with fewer sections leaves no stale entries.
    std::fill (out.begin() + (std::ptrdiff_t) h.sectionTable, out.begin() + (std::ptrdiff_t) (h.sectionTable + h.sections.size() * 40), 0);
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto at = h.sectionTable + i * 40;
        // Names longer than 8 characters are cut; shorter ones keep the zero fill as their end.
        std::copy (sections[i].name.begin(), sections[i].name.begin() + (std::ptrdiff_t) std::min<size_t> (8, sections[i].name.size()), out.begin() + (std::ptrdiff_t) at);
        put (out, at + 8, sections[i].virtualSize, 4);
        put (out, at + 12, sections[i].address, 4);
        put (out, at + 16, sections[i].rawSize, 4);
        put (out, at + 20, sections[i].rawPointer, 4);
        put (out, at + 36, sections[i].characteristics, 4);
    }

    put (out, h.coff + 2, (uint32_t) sections.size(), 2);
    put (out, h.coff + 8, 0, 8); // no symbol table: it lay behind the sections
    // address has been advanced past the last added section, so it is the aligned image size.
    put (out, h.optional + 56, address, 4); // SizeOfImage
    put (out, h.optional + 64, 0, 4);       // CheckSum
    return out;
}

//==============================================================================
// Version

namespace detail
{
// Writes UTF-16 units followed by a NUL unit.
inline void appendText (Bytes& b, const std::u16string& text)
{
    for (auto c : text)
        append (b, (uint32_t) c, 2);
    append (b, 0, 2);
}

// One node of a version resource: length, value length, type, key, value, children.
inline Bytes versionNode (const std::u16string& key, const Bytes& value, uint32_t valueLength, bool text, const std::vector<Bytes>& children)
{
    // The 6-byte header of length, value length and type is filled in once the node is built.
    Bytes b (6, 0);
    appendText (b, key);
    pad (b, 4);
    b.insert (b.end(), value.begin(), value.end());
    for (const auto& child : children)
    {
        pad (b, 4);
        b.insert (b.end(), child.begin(), child.end());
    }
    // The length covers the header, key, value and children, without trailing padding.
    put (b, 0, (uint32_t) b.size(), 2);
    put (b, 2, valueLength, 2);
    put (b, 4, text ? 1 : 0, 2);
    return b;
}
} // namespace detail

/** A VS_VERSIONINFO resource: the four numbers (file and product version, an application for
    Windows NT) and the strings of the table for US English (code page 1252, as rc writes it), in the given order. */
inline Bytes versionResource (const uint16_t (&version)[4], const std::vector<std::pair<std::u16string, std::u16string>>& strings)
{
    using namespace detail;
    Bytes fixed;
    // Two 16-bit numbers per 32-bit field: version {1, 2, 3, 4} gives high 0x00010002 and low
    // 0x00030004.
    const auto high = ((uint32_t) version[0] << 16) | version[1], low = ((uint32_t) version[2] << 16) | version[3];
    // Thirteen 32-bit values, 52 bytes; file and product versions are the same numbers.
    for (uint32_t v : {0xfeef04bdu, 0x00010000u, high, low, high, low, 0x3fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        append (fixed, v, 4);

    std::vector<Bytes> table;
    for (const auto& [key, value] : strings)
    {
        Bytes text;
        appendText (text, value);
        // For text values the value length counts 16-bit units including the NUL, not bytes.
        table.push_back (versionNode (key, text, (uint32_t) value.size() + 1, true, {}));
    }

    Bytes translation;
    append (translation, languageEnglishUs, 2);
    append (translation, 1252, 2);
    // The table's key joins language 0409 with code page 04E4, which is 1252.
    const auto stringInfo = versionNode (u"StringFileInfo", {}, 0, true, {versionNode (u"040904E4", {}, 0, true, table)});
    // The binary value's length counts bytes: one language and one code page, 2 bytes each.
    const auto varInfo = versionNode (u"VarFileInfo", {}, 0, true, {versionNode (u"Translation", translation, 4, false, {})});
    return versionNode (u"VS_VERSION_INFO", fixed, (uint32_t) fixed.size(), false, {stringInfo, varInfo});
}

namespace detail
{
struct VersionNode
{
    std::u16string key;
    size_t value, children, end;
};

inline VersionNode versionNodeAt (const Bytes& resource, size_t at, size_t parentEnd)
{
    const auto length = get (resource, at, 2), valueLength = get (resource, at + 2, 2);
    // A node shorter than its header, or reaching past its parent, is refused.
    if (length < 6 || at + length > parentEnd)
        throw Error ("the version resource is damaged");
    VersionNode node{{}, 0, 0, at + length};
    for (at += 6; at + 2 <= node.end && get (resource, at, 2) != 0; at += 2)
        node.key += (char16_t) get (resource, at, 2);
    // The value starts on the next 4-byte boundary after the key's NUL. Key VS_VERSION_INFO ends
    // at 36, its NUL at 36, so the value starts at 40.
    node.value = (at + 2 + 3) / 4 * 4;
    // The type at the node's start + 4 says whether the value length counts 16-bit units (text,
    // doubled) or bytes. A 52-byte binary value at 40 puts the children at 92.
    node.children = (node.value + valueLength * (get (resource, node.end - length + 4, 2) == 1 ? 2 : 1) + 3) / 4 * 4;
    return node;
}

template <typename Visit>
void forEachChild (const Bytes& resource, const VersionNode& node, Visit&& visit)
{
    // Children follow one another on 4-byte boundaries; fewer than 6 bytes left ends the walk.
    for (auto at = node.children; at + 6 <= node.end; at = (at + 3) / 4 * 4)
    {
        const auto child = versionNodeAt (resource, at, node.end);
        visit (child);
        at = child.end;
    }
}
} // namespace detail

/** The strings of a version resource's string tables, in their order. */
inline std::vector<std::pair<std::u16string, std::u16string>> versionStrings (const Bytes& resource)
{
    using namespace detail;
    std::vector<std::pair<std::u16string, std::u16string>> found;
    // Only StringFileInfo is searched; the strings of all its tables are joined in file order.
    forEachChild (resource, versionNodeAt (resource, 0, resource.size()), [&] (const VersionNode& info)
                  {
                      if (info.key == u"StringFileInfo")
                          forEachChild (resource, info, [&] (const VersionNode& table)
                                        { forEachChild (resource, table, [&] (const VersionNode& string)
                                                        {
                                                            std::u16string text;
                                                            // A string's text ends at its NUL or at the node's
                                                            // end, whichever comes first.
                                                            for (auto at = string.value; at + 2 <= string.end && get (resource, at, 2) != 0; at += 2)
                                                                text += (char16_t) get (resource, at, 2);
                                                            found.emplace_back (string.key, text);
                                                        }); });
                  });
    return found;
}

//==============================================================================
// Icon

/** Replaces the tree's icons by those of an .ico file's bytes: each picture becomes an icon
    resource and the directory a group icon, under the group's existing name (else 1). */
inline void setIcon (Tree& tree, const Bytes& ico)
{
    using namespace detail;
    const auto count = get (ico, 4, 2);
    // The .ico header holds 0, then type 1, then the picture count; zero pictures are refused.
    if (get (ico, 0, 2) != 0 || get (ico, 2, 2) != 1 || count == 0)
        throw Error ("not an icon file (.ico)");

    Key group{1, {}};
    uint16_t language = languageEnglishUs;
    // The first group in map order keeps its name, and its first language is kept as well.
    if (const auto groups = tree.find ({typeGroupIcon, {}}); groups != tree.end() && ! groups->second.empty())
    {
        group = groups->second.begin()->first;
        if (! groups->second.begin()->second.empty())
            language = groups->second.begin()->second.begin()->first;
    }
    // All icon pictures and every group are removed, so only the new group remains.
    tree.erase ({typeIcon, {}});
    tree.erase ({typeGroupIcon, {}});

    Bytes directory;
    append (directory, 0, 2);
    append (directory, 1, 2);
    append (directory, count, 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each .ico directory entry is 16 bytes, with the picture's size at +8 and its file offset
        // at +12.
        const auto entry = 6 + 16 * (size_t) i;
        const auto size = get (ico, entry + 8, 4), offset = get (ico, entry + 12, 4);
        if (offset > ico.size() || size > ico.size() - offset)
            throw Error ("the icon file is damaged (a picture lies past its end)");
        tree[{typeIcon, {}}][{(uint16_t) (i + 1), {}}][language] = Bytes (ico.begin() + offset, ico.begin() + offset + size);
        // A group entry copies the first 12 bytes of the .ico entry and replaces the 4-byte offset
        // with a 2-byte picture id; 3 pictures get ids 1, 2 and 3.
        directory.insert (directory.end(), ico.begin() + (std::ptrdiff_t) entry, ico.begin() + (std::ptrdiff_t) entry + 12);
        append (directory, i + 1, 2);
    }
    tree[{typeGroupIcon, {}}][group][language] = directory;
}
} // namespace PeResources
