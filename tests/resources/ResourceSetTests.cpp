/*
 * Checks the resource table linked into the test binary: the order of names and file names, lookup
 * by name including unknown, empty and null names, that fonts, pictures, the icon and the licence
 * archive are well-formed, and that the payload stored in three pieces joins into one readable
 * archive. The resource helper copies a named resource into a MemoryBlock and gives an empty block
 * for an unknown name.
 */
#include "engine/payload/Payload.h"
#include "resources/ResourceSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstring>

// The resource set of the demo installer, which the test binary links.
namespace
{
// Names as getNamedResource takes them, in the table's order; expectedFilenames below is parallel,
// one original file name per index.
const juce::StringArray expectedNames{
    "Payload_zip_kivChunk0",
    "Payload_zip_kivChunk1",
    "Payload_zip_kivChunk2",
    "EULA_html_zip",
    "BackgroundGradient_png",
    "Close_Hover_svg",
    "Close_Normal_svg",
    "DestChoose_Hover_svg",
    "DestChoose_Normal_svg",
    "Icon_check_svg",
    "Icon_erroroutline_svg",
    "Installer_Icon_1024_png",
    "Manifest_xml",
    "registry_ico",
    "WindowsSecurityIcon_svg",
};

const juce::StringArray expectedFilenames{
    "Payload.zip.kivChunk0",
    "Payload.zip.kivChunk1",
    "Payload.zip.kivChunk2",
    "EULA.html.zip",
    "BackgroundGradient.png",
    "Close_Hover.svg",
    "Close_Normal.svg",
    "DestChoose_Hover.svg",
    "DestChoose_Normal.svg",
    "Icon check.svg",
    "Icon error-outline.svg",
    "Installer_Icon_1024.png",
    "Manifest.xml",
    "registry.ico",
    "WindowsSecurityIcon.svg",
};

juce::MemoryBlock resource (const char* name)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

TEST (ResourceSet, ListsNamesAndFilenamesInTableOrder)
{
    // The count is asserted first so the loop's index cannot run past either table.
    ASSERT_EQ (BinaryData::namedResourceListSize, expectedNames.size());

    for (int i = 0; i < expectedNames.size(); ++i)
    {
        EXPECT_EQ (juce::String (BinaryData::namedResourceList[i]), expectedNames[i]);
        EXPECT_EQ (juce::String (BinaryData::originalFilenames[i]), expectedFilenames[i]);
        EXPECT_EQ (juce::String (BinaryData::getNamedResourceOriginalFilename (expectedNames[i].toRawUTF8())), expectedFilenames[i]);
    }
}

TEST (ResourceSet, EveryNameFindsItsOwnBytes)
{
    for (auto& name : expectedNames)
    {
        int size = 0;
        auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
        // The byte one past each resource's end is read and must be a terminating zero.
        EXPECT_EQ (data[size], 0) << name << ": the bytes end with a terminating zero";
    }

    int size = 0;
    // Lookup returns the table's own pointer, not a copy, and reports the same size as the
    // generated constant.
    EXPECT_EQ (BinaryData::getNamedResource ("Manifest_xml", size), BinaryData::Manifest_xml);
    EXPECT_EQ (size, BinaryData::Manifest_xmlSize);
    EXPECT_TRUE (juce::String::fromUTF8 (BinaryData::Manifest_xml, size).contains ("AppName=\"Plexor\""));
}

TEST (ResourceSet, UnknownAndEmptyNamesGiveNothing)
{
    // Lookup is exact: wrong case, a missing suffix, the original file name, a trailing space and
    // a font that exists only as a direct symbol all miss.
    for (auto* name : {"", "Manifest", "manifest_xml", "Manifest.xml", "Payload_zip", "RobotoBold_ttf", "Manifest_xml "})
    {
        // size starts at 123 so the check shows that a miss sets it to zero rather than leaving it
        // alone.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr) << name;
    }

    int size = 123;
    // A null name is accepted and treated as a miss.
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (ResourceSet, FontsArePlainTrueTypeData)
{
    const std::pair<const char*, int> fonts[] = {
        {BinaryData::RobotoBold_ttf, BinaryData::RobotoBold_ttfSize},
        {BinaryData::RobotoLight_ttf, BinaryData::RobotoLight_ttfSize},
        {BinaryData::RobotoMedium_ttf, BinaryData::RobotoMedium_ttfSize},
        {BinaryData::RobotoRegular_ttf, BinaryData::RobotoRegular_ttfSize},
    };

    for (auto [data, size] : fonts)
    {
        // The size is asserted before memcmp, which then reads the first four bytes of the font.
        ASSERT_GT (size, 1000);
        EXPECT_EQ (std::memcmp (data, "\0\1\0\0", 4), 0);
    }
}

TEST (ResourceSet, PicturesDecode)
{
    const std::tuple<const char*, int, int> images[] = {
        {"BackgroundGradient_png", 495, 660},
        {"Installer_Icon_1024_png", 1024, 1024},
    };

    for (auto [name, width, height] : images)
    {
        const auto bytes = resource (name);
        const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        EXPECT_EQ (image.getWidth(), width) << name;
        EXPECT_EQ (image.getHeight(), height) << name;
    }

    // Every resource whose original file name ends in .svg must build a drawable with non-empty
    // bounds, so an added SVG is checked without listing it here.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (! juce::String (BinaryData::originalFilenames[i]).endsWith (".svg"))
            continue;

        const auto bytes = resource (BinaryData::namedResourceList[i]);
        const auto drawable = juce::Drawable::createFromImageData (bytes.getData(), bytes.getSize());
        ASSERT_NE (drawable, nullptr) << BinaryData::originalFilenames[i];
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty()) << BinaryData::originalFilenames[i];
    }

    // The loop above has already asserted that each SVG builds, so this lambda's unchecked
    // dereference is reached only for drawables that load.
    const auto bounds = [] (const char* name)
    {
        const auto bytes = resource (name);
        return juce::Drawable::createFromImageData (bytes.getData(), bytes.getSize())->getDrawableBounds();
    };

    EXPECT_NEAR (bounds ("WindowsSecurityIcon_svg").getWidth(), 24.089f, 0.01f);
    EXPECT_NEAR (bounds ("WindowsSecurityIcon_svg").getHeight(), 25.438f, 0.01f);

    // A button's two pictures share one frame, so the picture does not move under the mouse.
    EXPECT_EQ (bounds ("Close_Normal_svg"), bounds ("Close_Hover_svg"));
    EXPECT_EQ (bounds ("DestChoose_Normal_svg"), bounds ("DestChoose_Hover_svg"));
}

TEST (ResourceSet, RegistryIconHoldsSeveralSizes)
{
    const auto ico = resource ("registry_ico");
    // More than six bytes are needed for the three 16-bit header fields read next.
    ASSERT_GT (ico.getSize(), 6u);

    juce::MemoryInputStream in (ico, false);
    EXPECT_EQ (in.readShort(), 0);
    EXPECT_EQ (in.readShort(), 1); // an icon, not a cursor
    // count is the number of directory entries; each entry is 16 bytes, starting at offset 6, and
    // begins with its width byte.
    const auto count = in.readShort();
    EXPECT_GE (count, 4);

    juce::Array<int> widths;
    for (int i = 0; i < count; ++i)
    {
        // Entry i starts at 6 + 16 * i; e.g. the third entry (i = 2) starts at byte 38.
        in.setPosition (6 + 16 * i);
        const auto width = (int) (juce::uint8) in.readByte();
        // A stored width of 0 stands for 256, which a single byte cannot hold.
        widths.add (width == 0 ? 256 : width);
    }
    for (int size : {16, 32, 48, 256})
        EXPECT_TRUE (widths.contains (size)) << size;
}

TEST (ResourceSet, LicenceArchiveHoldsTheHtmlDocument)
{
    const auto eula = resource ("EULA_html_zip");
    juce::MemoryInputStream stream (eula, false);
    juce::ZipFile zip (stream);

    // The archive must hold exactly one entry, which is then read back to check the document's
    // text.
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, "EULA.html");
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (0));
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->readEntireStreamAsString().contains ("Plexor"));
}

TEST (ResourceSet, DemoPayloadIsJoinedFromThreePieces)
{
    // loadPayload joins the pieces; the joined size must equal the sum of the three piece sizes.
    const auto payload = KivAudio::loadPayload();

    int piece0 = 0, piece1 = 0, piece2 = 0;
    // Only the sizes are kept: getNamedResource writes each piece's size, and the returned
    // pointers are dropped.
    BinaryData::getNamedResource ("Payload_zip_kivChunk0", piece0);
    BinaryData::getNamedResource ("Payload_zip_kivChunk1", piece1);
    BinaryData::getNamedResource ("Payload_zip_kivChunk2", piece2);
    // The first two pieces have the same full size and the last one is non-empty and no larger.
    EXPECT_EQ (piece0, 8388608);
    EXPECT_EQ (piece1, 8388608);
    EXPECT_GT (piece2, 0);
    EXPECT_LE (piece2, 8388608);
    // The cast widens piece0, so the whole sum is done in int64 and three int sizes cannot
    // overflow it.
    EXPECT_EQ (payload.getSize(), (juce::int64) piece0 + piece1 + piece2);

    // Each listed path must be found in the joined archive; findPayloadEntry gives a negative
    // index when an entry is missing.
    const KivAudio::PayloadArchive archive (payload);
    const auto& zip = archive.getZip();
    for (auto* path : {"Plexor.vst3.zip", "Plexor.aaxplugin.zip", "Plexor.exe", "Factory Presets.zip"})
        EXPECT_GE (KivAudio::findPayloadEntry (zip, path), 0) << path;
}
} // namespace
