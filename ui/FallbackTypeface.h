#pragma once

#include "ui/GlyphCoverage.h"

#include <juce_graphics/juce_graphics.h>

/** A face that draws each character from the primary face when that has it, and from the
    fallback face otherwise, so that a Japanese name in a Latin text keeps both its Latin and
    its Japanese glyphs. Metrics are the primary face's; glyph numbers of the fallback face are
    kept apart by an offset. */
class FallbackTypeface : public juce::Typeface
{
public:
    FallbackTypeface (juce::Typeface::Ptr primary, const GlyphCoverage& primaryCoverage, juce::Typeface::Ptr fallback);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;

private:
    static constexpr int fallbackGlyphOffset = 0x1000000;

    juce::Typeface::Ptr primary, fallback;
    const GlyphCoverage& coverage;

    JUCE_DECLARE_NON_COPYABLE (FallbackTypeface)
};
