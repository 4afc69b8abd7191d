/*
 * Merges two faces into one. Each unbroken run of characters that the coverage assigns to the
 * primary face is laid out by the primary face, and every other run by the fallback face. The
 * runs' glyphs and offsets are then joined end to end. Glyph numbers from the fallback are shifted
 * up by fallbackGlyphOffset, so getOutlineForGlyph can tell from the number alone which face to
 * ask.
 */
#include "ui/FallbackTypeface.h"

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr primaryFace, const GlyphCoverage& primaryCoverage, juce::Typeface::Ptr fallbackFace)
    // A name of its own, so that glyphs cached for one face are never taken for another's.
    : juce::Typeface (primaryFace->getName() + " + " + fallbackFace->getName(), primaryFace->getStyle())
    , primary (std::move (primaryFace))
    , fallback (std::move (fallbackFace))
    , coverage (primaryCoverage)
{
}

float FallbackTypeface::getAscent() const { return primary->getAscent(); }
float FallbackTypeface::getDescent() const { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return primary->getHeightToPointsFactor(); }

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions (text, glyphs, offsets);
    // The last offset is where the last glyph ends, so it is the whole advance; an empty text
    // leaves only the leading 0.
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}

// Each run of characters goes to one face whole, so that the face's own kerning applies within it.
void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    float x = 0.0f;
    xOffsets.add (x);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto fromPrimary = coverage.covers (*p);
        const auto start = p;

        while (! p.isEmpty() && coverage.covers (*p) == fromPrimary)
            ++p;

        const juce::String run (start, p);
        auto& face = fromPrimary ? *primary : *fallback;
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        face.getGlyphPositions (run, runGlyphs, runOffsets);

        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            // Glyph 5 of the fallback face is stored as 0x1000005, and getOutlineForGlyph
            // subtracts the offset again.
            glyphs.add (runGlyphs[i] + (fromPrimary ? 0 : fallbackGlyphOffset));
            // runOffsets starts at 0 and has one more entry than runGlyphs, so entry i + 1 is
            // where glyph i ends. For "ab日", with "ab" at 0, 5, 10 and "日" at 0, 12, the offsets
            // become 0, 5, 10, 22.
            xOffsets.add (x + runOffsets[i + 1]);
        }

        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (glyphNumber >= fallbackGlyphOffset)
        return fallback->getOutlineForGlyph (glyphNumber - fallbackGlyphOffset, path);

    return primary->getOutlineForGlyph (glyphNumber, path);
}
