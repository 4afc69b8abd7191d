/*
 * Reads the code point ranges a font maps straight from its raw bytes. findCmap locates the cmap
 * table, the constructor picks a Windows Unicode subtable, and readFormat12 or readFormat4 appends
 * that subtable's ranges. Every read is checked against the size handed down, so a short or
 * malformed font yields fewer ranges or none.
 */
#include "ui/GlyphCoverage.h"

#include <algorithm>
#include <cstring>

namespace
{
std::uint32_t read16 (const juce::uint8* p) { return (std::uint32_t) ((p[0] << 8) | p[1]); }
// Font data is big-endian.
std::uint32_t read32 (const juce::uint8* p) { return (read16 (p) << 16) | read16 (p + 2); }

// The "cmap" table of the font, bounds-checked; {nullptr, 0} when there is none.
std::pair<const juce::uint8*, size_t> findCmap (const juce::uint8* font, size_t size)
{
    if (size < 12)
        return {};

    const auto tables = read16 (font + 4);

    // Each table record is 16 bytes after a 12-byte header: tag, checksum, offset, length. The
    // loop stops at the first record that would run past the data.
    for (size_t i = 0; i < tables && 12 + 16 * (i + 1) <= size; ++i)
    {
        const auto* record = font + 12 + 16 * i;
        const auto offset = (size_t) read32 (record + 8);
        const auto length = (size_t) read32 (record + 12);

        // length is compared with size - offset, so a huge length cannot wrap around. With size
        // 1000 and offset 900, a length of 200 is refused.
        if (std::memcmp (record, "cmap", 4) == 0 && offset <= size && length <= size - offset)
            return {font + offset, length};
    }

    return {};
}
} // namespace

GlyphCoverage::GlyphCoverage (const void* fontData, size_t size)
{
    const auto [cmap, length] = findCmap (static_cast<const juce::uint8*> (fontData), size);

    if (cmap == nullptr || length < 4)
        return;

    const juce::uint8* format4 = nullptr;
    const juce::uint8* format12 = nullptr;
    const auto subtables = read16 (cmap + 2);

    for (size_t i = 0; i < subtables && 4 + 8 * (i + 1) <= length; ++i)
    {
        const auto* record = cmap + 4 + 8 * i;
        const auto platform = read16 (record);
        const auto encoding = read16 (record + 2);
        const auto offset = (size_t) read32 (record + 4);

        // Keeping offset + 4 within the cmap makes the format number at the subtable's start
        // readable.
        if (platform != 3 || offset + 4 > length)
            continue;

        if (encoding == 10 && read16 (cmap + offset) == 12)
            format12 = cmap + offset;
        else if (encoding == 1 && read16 (cmap + offset) == 4)
            format4 = cmap + offset;
    }

    // Structured bindings are not captured by lambdas before C++20.
    const auto rest = [cmapStart = cmap, cmapLength = length] (const juce::uint8* table)
    { return cmapLength - (size_t) (table - cmapStart); };

    // rest is the number of bytes from a subtable to the end of the cmap, and it is the bound each
    // reader checks against.
    if (format12 != nullptr)
        readFormat12 (format12, rest (format12));
    else if (format4 != nullptr)
        readFormat4 (format4, rest (format4));
}

// Segments of 16-bit characters; the last one (ending at 0xFFFF) only closes the list.
void GlyphCoverage::readFormat4 (const juce::uint8* table, size_t size)
{
    if (size < 14)
        return;

    const auto segments = (size_t) read16 (table + 6) / 2;

    // The count is stored doubled. End codes start at 14, and start codes follow a 2-byte pad:
    // with 3 segments the arrays end at byte 28, which is 14 + 12 + 2.
    if (14 + 4 * segments + 2 > size)
        return;

    for (size_t i = 0; i < segments; ++i)
    {
        const auto last = read16 (table + 14 + 2 * i);
        const auto first = read16 (table + 16 + 2 * segments + 2 * i);

        if (first <= last && first != 0xFFFF)
            ranges.emplace_back (first, last);
    }
}

void GlyphCoverage::readFormat12 (const juce::uint8* table, size_t size)
{
    if (size < 16)
        return;

    const auto groups = (size_t) read32 (table + 12);

    // Groups of 12 bytes (first code, last code, first glyph) follow a 16-byte header.
    for (size_t i = 0; i < groups && 16 + 12 * (i + 1) <= size; ++i)
    {
        const auto* group = table + 16 + 12 * i;

        if (read32 (group) <= read32 (group + 4))
            ranges.emplace_back (read32 (group), read32 (group + 4));
    }
}

bool GlyphCoverage::covers (juce::juce_wchar character) const
{
    const auto c = (std::uint32_t) character;
    return std::any_of (ranges.begin(), ranges.end(), [c] (const auto& range)
                        { return range.first <= c && c <= range.second; });
}

bool GlyphCoverage::coversAll (const juce::String& text) const
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // An empty text counts as covered, so fontFor keeps it on Roboto.
        if (c != '\n' && c != '\r' && c != '\t' && ! covers (c))
            return false;
    }

    return true;
}
