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

inline juce::MemoryBlock build (const std::vector<Entry>& entries)
{
    juce::MemoryOutputStream out;
    juce::MemoryOutputStream directory;

    for (const auto& e : entries)
    {
        const auto offset = (int) out.getPosition();
        const auto size = (int) (e.declaredSize >= 0 ? e.declaredSize : (juce::int64) e.content.size());
        const auto crc = (int) crc32 (e.content);
        const auto& data = e.method == 0 ? e.content : e.packed;

        auto header = [&] (juce::MemoryOutputStream& s, bool central)
        {
            s.writeInt (central ? 0x02014b50 : 0x04034b50);
            if (central)
                s.writeShort (0x031e); // made by: Unix
            s.writeShort (20);
            s.writeShort (0);
            s.writeShort (e.method);
            s.writeShort (0);
            s.writeShort (0x21);
            s.writeInt (crc);
            s.writeInt ((int) data.size());
            s.writeInt (size);
            s.writeShort ((short) e.name.size());
            s.writeShort (0);
            if (central)
            {
                s.writeShort (0);
                s.writeShort (0);
                s.writeShort (0);
                s.writeInt ((int) e.externalAttributes);
                s.writeInt (offset);
            }
            s.write (e.name.data(), e.name.size());
        };

        header (out, false);
        out.write (data.data(), data.size());
        header (directory, true);
    }

    const auto directoryOffset = (int) out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (directoryOffset);
    out.writeShort (0);
    return out.getMemoryBlock();
}
} // namespace RawZip
