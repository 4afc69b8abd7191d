#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

/** The characters a TrueType or OpenType font has glyphs for, read from its character map
    (the Windows Unicode subtables: format 12, else format 4). A font whose map cannot be read
    covers nothing, so that its texts go to a face that can draw them. */
class GlyphCoverage
{
public:
    GlyphCoverage (const void* fontData, size_t size);

    bool covers (juce::juce_wchar character) const;

    /** True when every character of text that is drawn (not a line break) has a glyph. */
    bool coversAll (const juce::String& text) const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;

    void readFormat4 (const juce::uint8* table, size_t size);
    void readFormat12 (const juce::uint8* table, size_t size);
};
