/*
 * Checks font handling against the embedded Roboto font. GlyphCoverage must answer from the font's
 * character map, and unreadable data must cover nothing. fontFor must keep the medium face for
 * text that face can draw and switch to another face, at the same height, for text it cannot. A
 * CheckmarkWithText must draw each character of a name as its own shape. The drawn results are
 * compared pixel by pixel with samePixels and with the render and countBright helpers.
 */
#include "resources/ResourceSet.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/GlyphCoverage.h"

using namespace UiTest;

namespace
{
// Reads the bytes as UTF-8, so a multi-byte sequence becomes one character rather than one per
// byte.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Images of different sizes count as different. Otherwise every pixel is compared, stopping at the
// first mismatch.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

TEST (GlyphFallback, RobotoCoverageIsReadFromItsCharacterMap)
{
    const GlyphCoverage roboto (BinaryData::RobotoRegular_ttf, (size_t) BinaryData::RobotoRegular_ttfSize);

    // Each entry pairs a character with whether Roboto's map holds it. A failure prints the
    // character in hex to identify the entry.
    const std::pair<juce::juce_wchar, bool> cases[] = {
        {'A', true},
        {0xFC, true},
        {0x0416, true},
        {0x03A9, true},
        {0x20AC, true},
        {0x30D4, false},
        {0x5B89, false},
        {0xAC00, false},
        {0xE000, false},
        {0x1F3B9, false},
    };

    for (const auto& [character, covered] : cases)
        EXPECT_EQ (roboto.covers (character), covered) << std::hex << (int) character;

    // coversAll passes only when every character is covered; the embedded newline does not make it
    // fail here.
    EXPECT_TRUE (roboto.coversAll (utf8 ("Gr\xc3\xbc\xc3\x9f"
                                         "e\nPlexor")));
    // One uncovered character is enough to fail the whole text.
    EXPECT_FALSE (roboto.coversAll (utf8 ("Plexor \xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e")));
}

// A font whose map cannot be read covers nothing, and reading it stays inside its bytes.
TEST (GlyphFallback, BrokenFontsCoverNothing)
{
    // Only the font's first 300 bytes, so whatever the header lists past that point is absent.
    juce::MemoryBlock truncated (BinaryData::RobotoRegular_ttf, 300);
    // Zero-filled, so apart from the two bytes set below the header is empty.
    juce::MemoryBlock huge (64, true);
    // Claims 0xFFFF tables in 64 bytes.
    static_cast<juce::uint8*> (huge.getData())[4] = 0xFF;
    static_cast<juce::uint8*> (huge.getData())[5] = 0xFF;

    const std::pair<const juce::MemoryBlock*, const char*> fonts[] = {{&truncated, "truncated"}, {&huge, "too many tables"}};

    for (const auto& [font, name] : fonts)
    {
        const GlyphCoverage coverage (font->getData(), font->getSize());
        EXPECT_FALSE (coverage.covers ('A')) << name;
    }

    // No data at all is treated the same way and reports nothing covered.
    EXPECT_FALSE (GlyphCoverage (nullptr, 0).covers ('A'));
}

TEST (GlyphFallback, LatinTextsKeepRobotoOthersGetAFaceThatHasTheirGlyphs)
{
    const auto medium = getMediumFont().withHeight (19.0f);
    // A face that can draw the text is kept unchanged.
    EXPECT_EQ (fontFor (medium, "Plexor VST3").getTypefaceName(), medium.getTypefaceName());
    // Text outside ASCII is not by itself a reason to switch face.
    EXPECT_EQ (fontFor (medium, utf8 ("\xd0\x9f\xd0\xbb\xd0\xb5\xd0\xba\xd1\x81\xd0\xbe\xd1\x80")).getTypefaceName(), medium.getTypefaceName());

    const auto japanese = fontFor (medium, utf8 ("\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e"));
    // Text the medium face lacks gets another typeface but the same height, so the layout does not
    // move.
    EXPECT_NE (japanese.getTypefaceName(), medium.getTypefaceName());
    EXPECT_FLOAT_EQ (japanese.getHeight(), medium.getHeight());
}

// Drawn with boxes, every character of the name would look the same.
TEST (GlyphFallback, JapaneseObjectNameIsDrawnWithoutMissingGlyphs)
{
    const auto name = utf8 ("\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e\xe9\x9f\xb3\xe6\xba\x90"); // ピアノ音源
    CheckmarkWithText whole (name);
    whole.setBounds (0, 0, 400, 20);
    // The whole name is drawn only for the saved picture; the checks below use single characters.
    writePng (render (whole), "JapaneseObjectName");

    std::vector<juce::Image> glyphs;

    for (int i = 0; i < name.length(); ++i)
    {
        CheckmarkWithText single (name.substring (i, i + 1));
        single.setBounds (0, 0, 100, 20);
        const auto image = render (single);
        // The text sits right of the checkmark, so the area from x = 55 must hold lit pixels.
        EXPECT_GT (countBright (image, {55, 0, 45, 20}), 10) << "character " << i << " is drawn";
        glyphs.push_back (image);
    }

    // A character the table above shows Roboto lacks, drawn as the reference for a missing glyph.
    CheckmarkWithText missing (juce::String::charToString (0xE000));
    missing.setBounds (0, 0, 100, 20);
    const auto box = render (missing);

    // Each character must differ from the box and from every other character.
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        EXPECT_FALSE (samePixels (glyphs[i], box)) << "character " << i << " is no box";

        for (size_t j = i + 1; j < glyphs.size(); ++j)
            EXPECT_FALSE (samePixels (glyphs[i], glyphs[j])) << "characters " << i << " and " << j;
    }
}
} // namespace
