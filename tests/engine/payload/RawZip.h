#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Zip archives byte by byte, for entries that no zip writer would produce: names that are not
// UTF-8, symbolic links, declared sizes that do not match the data. Entries are stored unless
// they bring their own packed bytes and method.
namespace RawZip
{
struct Entry
{
    std::string name; // raw bytes
    std::string content;
    juce::uint32 externalAttributes = 0;
    juce::int64 declaredSize = -1; // -1: the content's size
    short method = 0;
    std::string packed; // the bytes written for a method other than 0
};

constexpr juce::uint32 symbolicLink = 0xA1FF0000u;

inline juce::uint32 crc32 (const std::string& bytes)
{
    juce::uint32 crc = 0xffffffffu;
    for (char byte : bytes)
    {
        crc ^= static_cast<unsigned char> (byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xffffffffu;
}

// With zip64 the headers hold 0xffffffff for the sizes and the offset, and their values stand in
// the zip64 extra field; the end record is preceded by the zip64 end record and its locator.
inline void writeHeader (juce::MemoryOutputStream& s, const Entry& e, juce::int64 packedSize, juce::int64 offset, bool central, bool zip64)
{
    const auto size = e.declaredSize >= 0 ? e.declaredSize : (juce::int64) e.content.size();
    const auto marked = [zip64] (juce::int64 value)
    { return zip64 ? -1 : (int) value; };

    s.writeInt (central ? 0x02014b50 : 0x04034b50);
    if (central)
        s.writeShort (0x031e); // made by: Unix
    s.writeShort (zip64 ? 45 : 20);
    s.writeShort (0);
    s.writeShort (e.method);
    s.writeShort (0);
    s.writeShort (0x21);
    s.writeInt ((int) crc32 (e.content));
    s.writeInt (marked (packedSize));
    s.writeInt (marked (size));
    s.writeShort ((short) e.name.size());
    s.writeShort ((short) (zip64 ? (central ? 28 : 20) : 0));
    if (central)
    {
        s.writeShort (0);
        s.writeShort (0);
        s.writeShort (0);
        s.writeInt ((int) e.externalAttributes);
        s.writeInt (marked (offset));
    }
    s.write (e.name.data(), e.name.size());
    if (zip64)
    {
        s.writeShort (1);
        s.writeShort ((short) (central ? 24 : 16));
        s.writeInt64 (size);
        s.writeInt64 (packedSize);
        if (central)
            s.writeInt64 (offset);
    }
}

inline void writeEnd (juce::MemoryOutputStream& out, juce::int64 count, juce::int64 directoryOffset, juce::int64 directorySize, juce::int64 endOffset, bool zip64)
{
    if (zip64)
    {
        out.writeInt (0x06064b50);
        out.writeInt64 (44);
        out.writeShort (45);
        out.writeShort (45);
        out.writeInt (0);
        out.writeInt (0);
        out.writeInt64 (count);
        out.writeInt64 (count);
        out.writeInt64 (directorySize);
        out.writeInt64 (directoryOffset);
        out.writeInt (0x07064b50);
        out.writeInt (0);
        out.writeInt64 (endOffset);
        out.writeInt (1);
    }

    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) (zip64 ? -1 : count));
    out.writeShort ((short) (zip64 ? -1 : count));
    out.writeInt (zip64 ? -1 : (int) directorySize);
    out.writeInt (zip64 ? -1 : (int) directoryOffset);
    out.writeShort (0);
}

inline juce::MemoryBlock build (const std::vector<Entry>& entries, bool zip64 = false)
{
    juce::MemoryOutputStream out;
    juce::MemoryOutputStream directory;

    for (const auto& e : entries)
    {
        const auto offset = (juce::int64) out.getPosition();
        const auto& data = e.method == 0 ? e.content : e.packed;
        writeHeader (out, e, (juce::int64) data.size(), offset, false, zip64);
        out.write (data.data(), data.size());
        writeHeader (directory, e, (juce::int64) data.size(), offset, true, zip64);
    }

    const auto directoryOffset = (juce::int64) out.getPosition();
    out << directory.getMemoryBlock();
    writeEnd (out, (juce::int64) entries.size(), directoryOffset, (juce::int64) directory.getDataSize(), (juce::int64) out.getPosition(), zip64);
    return out.getMemoryBlock();
}
} // namespace RawZip
