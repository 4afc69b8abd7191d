// The faces every installer carries lose their OpenType layout tables at build time; text must
// come out exactly as with Debian's full faces.

#include "resources/ResourceSet.h"
#include "tools/FontTables.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
// Copies size bytes from data into a new byte vector; both the faces built into the program and
// the bytes read by fullFace go through it.
FontTables::Bytes bytesOf (const char* data, int size)
{
    return FontTables::Bytes (data, data + size);
}

// Reads the full face of the given file name from the folder that KIV_ROBOTO_DIR names at build
// time, and returns its bytes as loaded by loadFileAsData.
FontTables::Bytes fullFace (const char* fileName)
{
    auto folder = juce::String (KIV_ROBOTO_DIR);
#if JUCE_WINDOWS
    folder = "Z:" + folder; // Wine's drive for the build machine's root
#endif
    juce::MemoryBlock bytes;
    juce::File (folder).getChildFile (fileName).loadFileAsData (bytes);
    return bytesOf (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

// Walks the table directory that tablesOf reports and compares tags exactly, so "GPOS" and "gpos"
// are different tags.
bool hasTable (const FontTables::Bytes& face, const std::string& tag)
{
    for (const auto& table : FontTables::tablesOf (face))
        if (table.tag == tag)
            return true;
    return false;
}

// Glyph numbers, positions and outlines of a line of text.
juce::StringArray layout (const FontTables::Bytes& face, const juce::String& text)
{
    // getGlyphPositions fills offsets with one more entry than glyphs: the x position before the
    // first glyph, then the position after each glyph. That is why the loop below reads offsets[i
    // + 1].
    const auto typeface = juce::Typeface::createSystemTypefaceFor (face.data(), face.size());
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions (text, glyphs, offsets);

    juce::StringArray lines;
    for (int i = 0; i < glyphs.size(); ++i)
    {
        juce::Path outline;
        typeface->getOutlineForGlyph (glyphs[i], outline);
        // Each line joins the glyph number, the x position after it and the outline as path text.
        // A change in glyph choice, advance or shape therefore shows as a differing string.
        lines.add (juce::String (glyphs[i]) + " " + juce::String (offsets[i + 1]) + " " + outline.toString());
    }
    return lines;
}

TEST (FontTables, CarriedFacesLayOutTextAsTheFullFaces)
{
    // Each tuple pairs a face built into the program with the file name of its full counterpart in
    // the folder that fullFace reads.
    const std::tuple<const char*, int, const char*> faces[] = {
        {BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize, "Roboto-Bold.ttf"},
        {BinaryData::RobotoLight_ttf, BinaryData::RobotoLight_ttfSize, "Roboto-Light.ttf"},
        {BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize, "Roboto-Medium.ttf"},
        {BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize, "Roboto-Regular.ttf"},
    };
    // The readable parts hold letter pairs such as "AVA", "fi" and "ffl", whose layout OpenType
    // tables can change; the escapes are UTF-8 that fromUTF8 decodes into the same string.
    const auto text = juce::String::fromUTF8 ("Plexor Installer v1.0 AVA To fi ffl Gr\xc3\xb6\xc3\x9f" "e \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 "
                                              "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x80\x9c" "C:\\Program Files\xe2\x80\x9d");

    for (const auto& [data, size, fileName] : faces)
    {
        SCOPED_TRACE (fileName);
        const auto carried = bytesOf (data, size);
        const auto full = fullFace (fileName);
        // Without GPOS in the full face, the two layouts could match only because neither face had
        // the table.
        ASSERT_TRUE (hasTable (full, "GPOS")) << "Debian's face, with its layout tables";

        for (const auto& tag : FontTables::layoutTables)
            EXPECT_FALSE (hasTable (carried, tag)) << tag;
        EXPECT_EQ (FontTables::checksumOf (carried), 0xb1b0afbau) << "the whole-font checksum";
        // Stripping the full face must give the built-in bytes exactly, so the carried faces can
        // be made again from the full ones and compared byte for byte.
        EXPECT_EQ (FontTables::withoutLayoutTables (full), carried) << "made from Debian's face, and the same each time";

        const auto expected = layout (full, text);
        // One glyph per character is required of the full face, so a ligature that merges
        // characters, or a dropped character, stops this case before the comparison.
        ASSERT_EQ (expected.size(), text.length());
        EXPECT_EQ (layout (carried, text), expected);
    }
}

TEST (FontTables, DamagedFacesAreRefused)
{
    // Each damaged face below starts from this real face and changes one thing, so the refusal can
    // only come from that change.
    const auto full = fullFace ("Roboto-Regular.ttf");
    ASSERT_GT (full.size(), 1000u);

    auto collection = full;
    // "ttcf" as the first four bytes marks a font collection rather than a single face.
    collection[0] = 't', collection[1] = 't', collection[2] = 'c', collection[3] = 'f';
    auto tableOutside = full;
    // The table directory starts after the 12-byte header, and each 16-byte record holds tag,
    // checksum, offset and length, each four bytes. Byte 24 is therefore the top byte of the first
    // table's length, and 0x7f there puts the length far past the file's end.
    tableOutside[12 + 12] = 0x7f; // the first table's length
    auto noHead = full;
    // tablesOf is read from the unchanged full face on every pass, so the record index stays
    // valid. Changing the first byte of the "head" record's tag leaves the rest of the directory
    // intact.
    for (size_t i = 0; i < FontTables::tablesOf (full).size(); ++i)
        if (FontTables::tablesOf (full)[i].tag == "head")
            noHead[12 + 16 * i] = 'x';

    // Every case must throw FontTables::Error. The 40-byte slice keeps the header but only part of
    // the directory.
    const std::pair<FontTables::Bytes, const char*> cases[] = {
        {{}, "empty"},
        {FontTables::Bytes (full.begin(), full.begin() + 40), "directory cut short"},
        {FontTables::Bytes (full.begin(), full.end() - 4000), "last table cut short"},
        {collection, "a collection"},
        {tableOutside, "a table's length past the end"},
        {noHead, "no 'head' table"},
    };

    for (const auto& [face, what] : cases)
        EXPECT_THROW (FontTables::withoutLayoutTables (face), FontTables::Error) << what;
}
} // namespace
