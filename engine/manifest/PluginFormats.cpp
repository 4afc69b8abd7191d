/*
 * Tells a plug-in's format from the extension of the last part of a path, once a ".zip" is
 * dropped; it also names each format and lists the folders hosts search for it. folderMismatch
 * ties these together. It takes the object's format from formatOf, then tests the install path
 * against every other format's folders from standardFoldersOf with isSameOrInside. The warning it
 * returns is built from nameOf and standardFoldersOf.
 */
#include "engine/manifest/PluginFormats.h"

namespace KivAudio::PluginFormats
{
namespace
{
constexpr Format allFormats[] = {Format::vst3, Format::clap, Format::aax};

juce::String withoutTrailingSlashes (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/').trimCharactersAtEnd ("/");
}

// Backslashes in path become slashes and trailing slashes are trimmed, but folder is used as
// given, so it must already use "/" with no trailing one. The appended "/" keeps ".../Common
// Files/VST34" from counting as inside ".../Common Files/VST3".
bool isSameOrInside (const juce::String& path, const juce::String& folder)
{
    const auto p = withoutTrailingSlashes (path);
    return p.equalsIgnoreCase (folder) || p.startsWithIgnoreCase (folder + "/");
}
} // namespace

Format formatOf (const juce::String& path)
{
    auto name = withoutTrailingSlashes (path).fromLastOccurrenceOf ("/", false, false);

    // An archive counts as the bundle it holds: "X.vst3.zip" loses four characters and is then
    // read as "X.vst3".
    if (name.endsWithIgnoreCase (".zip"))
        name = name.dropLastCharacters (4);

    if (name.endsWithIgnoreCase (".vst3"))
        return Format::vst3;
    if (name.endsWithIgnoreCase (".clap"))
        return Format::clap;
    if (name.endsWithIgnoreCase (".aaxplugin"))
        return Format::aax;

    return Format::none;
}

bool isPlugin (const juce::File& item)
{
    // A ".zip" archive still gets a format from formatOf, but it is not an installed plug-in
    // itself.
    return formatOf (item.getFileName()) != Format::none && ! item.hasFileExtension (".zip");
}

juce::String nameOf (Format format)
{
    switch (format)
    {
        case Format::vst3: return "VST3";
        case Format::clap: return "CLAP";
        case Format::aax:  return "AAX";
        case Format::none: break;
    }

    return {};
}

juce::StringArray standardFoldersOf (Format format)
{
    switch (format)
    {
        case Format::vst3:
        case Format::clap:
        {
            const auto name = nameOf (format);
            return {"C:/__commonFilesDir__/" + name, "C:/Program Files/Common Files/" + name, "C:/__localAppDataDir__/Programs/Common/" + name};
        }
        case Format::aax:
            return {"C:/__commonFilesDir__/Avid/Audio/Plug-Ins", "C:/Program Files/Common Files/Avid/Audio/Plug-Ins"};
        case Format::none:
            break;
    }

    return {};
}

juce::String folderMismatch (const juce::String& objectPath, const juce::String& installPath)
{
    const auto format = formatOf (objectPath);

    if (format == Format::none)
        return {};

    // The object's own format is skipped. For example, "A.clap" installed into ".../Common
    // Files/VST3/Sub" matches the VST3 list, and the first matching folder returns the message.
    for (const auto other : allFormats)
    {
        if (other == format)
            continue;

        for (const auto& folder : standardFoldersOf (other))
            if (isSameOrInside (installPath, folder))
                return nameOf (format) + " plug-in in the " + nameOf (other) + " folder " + installPath.quoted() + ": hosts look there for "
                       + nameOf (other) + " plug-ins only; " + nameOf (format) + " plug-ins belong in " + standardFoldersOf (format).joinIntoString (" or ");
    }

    return {};
}
} // namespace KivAudio::PluginFormats
