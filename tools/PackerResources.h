/*
 * Builds the Windows resources a packed installer carries for its product: a version resource and,
 * optionally, an icon. Identity's strings become UTF-16 version strings and numbers. A picture is
 * turned into a multi-size .ico, while an .ico file is taken as it is. withProductResources reads
 * the program image's resource tree through PeResources, replaces the version entry, sets the icon
 * if one is given and writes the image back.
 */
#pragma once

// The product's own Windows resources in a packed installer: the version resource from the
// manifest and the packer's flags, and the icon from an .ico file or a picture.

#include "tools/PeResources.h"

#include <juce_graphics/juce_graphics.h>

namespace PackerResources
{
/** What the version resource says about one executable. */
struct Identity
{
    juce::String appName, appVersion, companyName, fileName, copyright, description;
};

// Converts text to UTF-16. The UTF-16 pointer yields whole code points, so any above 0xFFFF are
// split again into a surrogate pair.
inline std::u16string utf16 (const juce::String& text)
{
    std::u16string result;
    for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= 0x10000)
        {
            // For example, U+1F600 gives 0xF600 after subtracting 0x10000, so the pair is 0xD800 +
            // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            result += (char16_t) (0xd800 + ((c - 0x10000) >> 10));
            result += (char16_t) (0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
            result += (char16_t) c;
    }
    return result;
}

inline PeResources::Bytes versionOf (const Identity& identity)
{
    const auto numbers = juce::StringArray::fromTokens (identity.appVersion, ".", "");
    // Missing parts stay 0, and each part is clamped to 16 bits. For example, "2.70000" gives {2,
    // 65535, 0, 0}.
    uint16_t version[4] = {};
    for (int i = 0; i < 4 && i < numbers.size(); ++i)
        version[i] = (uint16_t) juce::jlimit (0, 65535, numbers[i].getIntValue());

    // The file name without its last extension serves as both the internal name and the product
    // name, so "Setup.exe" becomes "Setup".
    const auto product = identity.fileName.upToLastOccurrenceOf (".", false, false);
    const auto copyright = identity.copyright.isNotEmpty() ? identity.copyright : "Copyright (C) " + identity.companyName;
    const auto description = identity.description.isNotEmpty() ? identity.description : identity.appName + " " + identity.appVersion + " Installer";
    return PeResources::versionResource (version, {{u"CompanyName", utf16 (identity.companyName)},
                                                   {u"FileDescription", utf16 (description)},
                                                   {u"FileVersion", utf16 (identity.appVersion)},
                                                   {u"InternalName", utf16 (product)},
                                                   {u"LegalCopyright", utf16 (copyright)},
                                                   {u"OriginalFilename", utf16 (identity.fileName)},
                                                   {u"ProductName", utf16 (product)},
                                                   {u"ProductVersion", utf16 (identity.appVersion)}});
}

/** A multi-size .ico of a picture (PNG, JPEG): 16, 32, 48 and 256 pixels, each stored as PNG,
    which Windows reads at every size since Vista. Throws PeResources::Error if it is no picture. */
inline PeResources::Bytes icoOf (const juce::File& picture)
{
    // Converting to ARGB keeps transparency for the PNGs. An unreadable file yields an invalid
    // image and is refused just below.
    const auto image = juce::ImageFileFormat::loadFrom (picture).convertedToFormat (juce::Image::ARGB);
    if (! image.isValid())
        throw PeResources::Error (picture.getFullPathName().toStdString() + " is not a picture (PNG or JPEG) or an .ico file");

    std::vector<juce::MemoryBlock> pictures;
    for (int size : {16, 32, 48, 256})
    {
        juce::MemoryOutputStream png (pictures.emplace_back(), false);
        // Each size is a square rescale, so a picture that is not square is stretched.
        juce::PNGImageFormat().writeImageToStream (image.rescaled (size, size, juce::Graphics::highResamplingQuality), png);
    }

    PeResources::Bytes ico;
    using PeResources::detail::append;
    // This is the ICO header: a reserved 0, type 1 and the image count.
    append (ico, 0, 2);
    append (ico, 1, 2);
    append (ico, (uint32_t) pictures.size(), 2);
    // The first image data starts after the 6-byte header and one 16-byte entry per image, at 6 +
    // 16 * 4 = 70.
    auto offset = (uint32_t) (6 + 16 * pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        const uint32_t size[] = {16, 32, 48, 0}; // 0 stands for 256
        // Width and height take one byte each, which is why 256 is stored as 0.
        ico.push_back ((unsigned char) size[i]);
        ico.push_back ((unsigned char) size[i]);
        append (ico, 0, 2); // no palette
        append (ico, 1, 2); // planes
        append (ico, 32, 2);
        append (ico, (uint32_t) pictures[i].getSize(), 4);
        append (ico, offset, 4);
        // Each entry's offset is where the previous image ended, matching the order in which the
        // PNGs are appended below.
        offset += (uint32_t) pictures[i].getSize();
    }
    for (const auto& png : pictures)
        ico.insert (ico.end(), static_cast<const unsigned char*> (png.getData()), static_cast<const unsigned char*> (png.getData()) + png.getSize());
    return ico;
}

inline PeResources::Bytes iconFile (const juce::File& file)
{
    // A picture with any other extension is converted. An .ico is copied byte for byte without
    // checks.
    if (! file.hasFileExtension ("ico"))
        return icoOf (file);
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw PeResources::Error ("cannot read " + file.getFullPathName().toStdString());
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    return PeResources::Bytes (data, data + bytes.getSize());
}

/** The program's image with the product's version resource and, when one is given, its icon. */
inline PeResources::Bytes withProductResources (const PeResources::Bytes& image, const Identity& identity, const juce::File& icon)
{
    auto tree = PeResources::read (image);
    // Any existing version entries are replaced by a single US English one. The first existing
    // name is kept, or 1 if there was none.
    auto& versions = tree[{PeResources::typeVersion, {}}];
    const auto name = versions.empty() ? PeResources::Key{1, {}} : versions.begin()->first;
    versions.clear();
    versions[name][PeResources::languageEnglishUs] = versionOf (identity);
    // A default-constructed File means no icon was given, and the program's own icon is left in
    // place.
    if (icon != juce::File())
        PeResources::setIcon (tree, iconFile (icon));
    return PeResources::write (image, tree);
}
} // namespace PackerResources
