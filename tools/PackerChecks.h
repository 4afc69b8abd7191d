#pragma once

// The packer's checks of a manifest beyond what the installer's reader refuses: mistakes that
// a manifest can make and still be read, each of which installs something wrong. Each problem
// names its line in the manifest's text.

#include "engine/manifest/ManifestCheck.h"
#include "engine/manifest/ManifestSource.h"
#include "engine/manifest/PluginFormats.h"
#include "engine/system/PathPlaceholders.h"

#include <juce_core/juce_core.h>

#include <iterator>

namespace PackerChecks
{
namespace detail
{
const juce::StringArray booleanAttributes{"isMainApplication", "isUninstaller", "visible", "allowUserPath",
                                          "installationOptional", "defaultSelection", "createDirectoryOnly",
                                          "runPostInstall", "preventUninstall", "createUninstallBatScript",
                                          "uninstallOptionDefaultSelection", "runPreUninstall"};
const juce::StringArray placeholders (KivAudio::Placeholders::all, (int) std::size (KivAudio::Placeholders::all));

// The forms the installer reads as a yes or a no; anything else ("ture", "yes please") is
// silently false there.
inline bool isBoolean (const juce::String& value)
{
    const auto digits = value.startsWithChar ('-') ? value.substring (1) : value;
    return juce::StringArray{"true", "false", "yes", "no"}.contains (value, true) || (digits.isNotEmpty() && digits.containsOnly ("0123456789"));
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

inline bool hasUnknownAttribute (const juce::XmlElement& object)
{
    for (int i = 0; i < object.getNumAttributes(); ++i)
        if (! KivAudio::ManifestCheck::isObjectAttribute (object.getAttributeName (i)))
            return true;
    return false;
}

// A misspelt defaultInstallPath is reported as the unknown attribute it is, not a second time.
inline juce::String missingInstallPathProblem (const juce::XmlElement& object)
{
    if (object.hasAttribute ("defaultInstallPath"))
        return installPathProblem (object.getStringAttribute ("defaultInstallPath"));
    return hasUnknownAttribute (object) ? juce::String() : "is missing: it names the folder the object goes into";
}
} // namespace detail

/** The manifest's problems, each as "<line>: <problem>"; source is the manifest's text, bound
    to this tree. */
inline juce::StringArray problems (const juce::XmlElement& manifest, const KivAudio::ManifestSource& source)
{
    using namespace detail;
    juce::StringArray found;
    const auto add = [&] (const juce::XmlElement& element, const juce::String& attribute, const juce::String& problem)
    { found.add (juce::String (source.lineOf (element, attribute)) + ": " + problem); };

    const auto uuid = manifest.getStringAttribute ("AppUuid");
    if (uuid.length() != 32 || ! uuid.containsOnly ("0123456789abcdefABCDEF"))
        add (manifest, "AppUuid", "AppUuid \"" + uuid + "\" must be 32 hexadecimal digits, without braces or dashes");

    const auto version = manifest.getStringAttribute ("AppVersion");
    const auto parts = juce::StringArray::fromTokens (version, ".", "");
    if (version.isEmpty() || parts.size() > 4 || ! version.containsOnly ("0123456789.") || parts.contains (""))
        add (manifest, "AppVersion", "AppVersion \"" + version + "\" must be one to four numbers separated by dots");

    for (auto* child : manifest.getChildIterator())
        if (! child->isTextElement() && ! juce::StringArray{"PreRun", "Objects", "PostRun"}.contains (child->getTagName()))
            add (*child, {}, "unknown element <" + child->getTagName() + "> (expected PreRun, Objects or PostRun)");

    auto* objects = manifest.getChildByName ("Objects");
    if (objects == nullptr || objects->getNumChildElements() == 0)
    {
        add (objects != nullptr ? *objects : manifest, {}, "the manifest has no objects: the installer would have nothing to install");
        return found;
    }

    juce::StringArray names, paths;
    for (auto* object : objects->getChildIterator())
    {
        const auto name = object->getStringAttribute ("objectName");
        const auto describe = "object \"" + name + "\": ";
        for (const auto& attribute : booleanAttributes)
            if (object->hasAttribute (attribute) && ! isBoolean (object->getStringAttribute (attribute)))
                add (*object, attribute, describe + attribute + "=\"" + object->getStringAttribute (attribute) + "\" is not a boolean (true, false, yes, no or a number)");

        const auto order = object->getStringAttribute ("uninstallOrder");
        if (object->hasAttribute ("uninstallOrder") && ! KivAudio::ManifestCheck::uninstallOrderOf (order))
            add (*object, "uninstallOrder", describe + "uninstallOrder=\"" + order + "\" is not a whole number (objects are removed in ascending order)");

        const auto path = object->getStringAttribute ("objectPath");
        if (path.containsChar ('\\'))
            add (*object, "objectPath", describe + "objectPath has \"\\\": write \"/\" between folders");
        if (path.isNotEmpty() && paths.contains (path))
            add (*object, "objectPath", describe + "objectPath \"" + path + "\" is already another object's");
        if (names.contains (name))
            add (*object, "objectName", describe + "objectName is already another object's");
        if (auto problem = missingInstallPathProblem (*object); problem.isNotEmpty())
            add (*object, "defaultInstallPath", describe + "defaultInstallPath " + problem);

        names.add (name);
        paths.add (path);
    }

    return found;
}

/** What the packer warns about without refusing the manifest, each as "<line>: <warning>":
    plug-ins that hosts would not find where they go. */
inline juce::StringArray warnings (const juce::XmlElement& manifest, const KivAudio::ManifestSource& source)
{
    juce::StringArray found;

    if (auto* objects = manifest.getChildByName ("Objects"))
        for (auto* object : objects->getChildIterator())
            if (const auto mismatch = KivAudio::PluginFormats::folderMismatch (object->getStringAttribute ("objectPath"), object->getStringAttribute ("defaultInstallPath"));
                mismatch.isNotEmpty())
                found.add (juce::String (source.lineOf (*object, "defaultInstallPath")) + ": object \"" + object->getStringAttribute ("objectName") + "\": " + mismatch);

    return found;
}
} // namespace PackerChecks
