#pragma once

// The packer's checks of a manifest beyond what the installer's reader refuses: mistakes that
// a manifest can make and still be read, each of which installs something wrong. Each problem
// names its line in the manifest's text.

#include <juce_core/juce_core.h>

namespace PackerChecks
{
namespace detail
{
const juce::StringArray booleanAttributes{"isMainApplication", "isUninstaller", "visible", "allowUserPath",
                                          "installationOptional", "defaultSelection", "createDirectoryOnly",
                                          "runPostInstall", "preventUninstall", "createUninstallBatScript",
                                          "uninstallOptionDefaultSelection", "runPreUninstall"};
const juce::StringArray placeholders{"C:/__userAppDataDir__", "C:/__commonAppDataDir__", "C:/__userDocumentsDir__"};

// The first line of the text that holds the needle, else the first line.
inline int lineOfText (const juce::String& text, const juce::String& needle)
{
    const auto at = text.indexOf (needle);
    return at < 0 ? 1 : text.substring (0, at).retainCharacters ("\n").length() + 1;
}

// The first line that holds the attribute as written.
inline int lineOf (const juce::String& text, const juce::String& name, const juce::String& value)
{
    return lineOfText (text, name + "=\"" + value + "\"");
}

inline bool isBoolean (const juce::String& value)
{
    return value.equalsIgnoreCase ("true") || value.equalsIgnoreCase ("false") || value == "1" || value == "0";
}

// Empty when the path is an absolute folder with "/" and known placeholders only.
inline juce::String installPathProblem (const juce::String& path)
{
    if (path.containsChar ('\\'))
        return "has \"\\\": write \"/\" between folders";
    if (path.length() < 3 || ! juce::CharacterFunctions::isLetter (path[0]) || path.substring (1, 3) != ":/")
        return "is not an absolute path (it would land below the installer's working folder)";
    if (path.contains ("__") && ! std::any_of (placeholders.begin(), placeholders.end(), [&] (const juce::String& p)
                                               { return path.startsWith (p) && ! path.substring (p.length()).contains ("__"); }))
        return "has an unknown placeholder (known: " + placeholders.joinIntoString (", ") + ")";
    return {};
}
} // namespace detail

/** The manifest's problems, each as "<line>: <problem>"; text is the manifest as read. */
inline juce::StringArray problems (const juce::XmlElement& manifest, const juce::String& text)
{
    using namespace detail;
    juce::StringArray found;
    const auto add = [&] (int line, const juce::String& problem)
    { found.add (juce::String (line) + ": " + problem); };

    const auto uuid = manifest.getStringAttribute ("AppUuid");
    if (uuid.length() != 32 || ! uuid.containsOnly ("0123456789abcdefABCDEF"))
        add (lineOf (text, "AppUuid", uuid), "AppUuid \"" + uuid + "\" must be 32 hexadecimal digits, without braces or dashes");

    const auto version = manifest.getStringAttribute ("AppVersion");
    const auto parts = juce::StringArray::fromTokens (version, ".", "");
    if (version.isEmpty() || parts.size() > 4 || ! version.containsOnly ("0123456789.") || parts.contains (""))
        add (lineOf (text, "AppVersion", version), "AppVersion \"" + version + "\" must be one to four numbers separated by dots");

    for (auto* child : manifest.getChildIterator())
        if (! juce::StringArray{"PreRun", "Objects", "PostRun"}.contains (child->getTagName()))
            add (lineOfText (text, "<" + child->getTagName()), "unknown element <" + child->getTagName() + "> (expected PreRun, Objects or PostRun)");

    auto* objects = manifest.getChildByName ("Objects");
    if (objects == nullptr || objects->getNumChildElements() == 0)
    {
        add (1, "the manifest has no objects: the installer would have nothing to install");
        return found;
    }

    juce::StringArray names, paths;
    for (auto* object : objects->getChildIterator())
    {
        const auto name = object->getStringAttribute ("objectName");
        const auto line = lineOf (text, "objectName", name);
        for (const auto& attribute : booleanAttributes)
            if (object->hasAttribute (attribute) && ! isBoolean (object->getStringAttribute (attribute)))
                add (lineOf (text, attribute, object->getStringAttribute (attribute)),
                     "object \"" + name + "\": " + attribute + "=\"" + object->getStringAttribute (attribute) + "\" is not a boolean (true, false, 1 or 0)");

        const auto path = object->getStringAttribute ("objectPath");
        if (path.containsChar ('\\'))
            add (lineOf (text, "objectPath", path), "object \"" + name + "\": objectPath has \"\\\": write \"/\" between folders");
        if (path.isNotEmpty() && paths.contains (path))
            add (lineOf (text, "objectPath", path), "object \"" + name + "\": objectPath \"" + path + "\" is already another object's");
        if (names.contains (name))
            add (line, "object \"" + name + "\": objectName is already another object's");
        if (auto problem = installPathProblem (object->getStringAttribute ("defaultInstallPath")); problem.isNotEmpty())
            add (lineOf (text, "defaultInstallPath", object->getStringAttribute ("defaultInstallPath")), "object \"" + name + "\": defaultInstallPath " + problem);

        names.add (name);
        paths.add (path);
    }

    return found;
}
} // namespace PackerChecks
