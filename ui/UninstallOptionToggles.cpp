/*
 * Turns manifest objects into uninstall options and tracks which are ticked and which can be
 * changed. The constructor drops objects outside the uninstall, builds the options, sizes the
 * enabled flags and runs update once. Callers tick with setTicked and then call update.
 */
#include "ui/UninstallOptionToggles.h"

namespace Uninstaller
{
namespace
{
bool takesPartInUninstall (const ManifestObject& object)
{
    return ! object.isUninstaller && ! object.preventUninstall;
}
} // namespace

UninstallOptionToggles::UninstallOptionToggles (const juce::Array<ManifestObject>& objects)
{
    juce::Array<ManifestObject> removable;

    for (const auto& object : objects)
        if (takesPartInUninstall (object))
            removable.add (object);

    options = KivAudio::buildUninstallOptions (removable);
    // One flag per option, so enabled index i always matches option i.
    enabled.insertMultiple (0, true, options.size());
    update();
}

void UninstallOptionToggles::setTicked (int index, bool ticked)
{
    // Out-of-range indices are ignored; nothing is re-evaluated until update runs.
    if (juce::isPositiveAndBelow (index, options.size()))
        options.getReference (index).selected = ticked;
}

void UninstallOptionToggles::update()
{
    KivAudio::selectRequiredUninstallOptions (options);

    for (int i = 0; i < options.size(); ++i)
    {
        // Counts ticked options listing this option's id: one ticked option requiring "x" gives
        // neededBy 1, so "x" is disabled.
        int neededBy = 0;

        for (const auto& option : options)
            if (option.selected && option.requiredIds.contains (options.getReference (i).id))
                ++neededBy;

        enabled.set (i, neededBy == 0);
    }
}

juce::StringArray UninstallOptionToggles::getSelectedOptionIds() const
{
    juce::StringArray ids;

    for (const auto& option : options)
        if (option.selected)
            ids.add (option.id);

    return ids;
}

void UninstallOptionToggles::writeSelection (ManifestProperties& workingManifest) const
{
    const juce::ScopedLock lock (ManifestProperties::getLock());
    workingManifest.setSelectedUninstallOptions (getSelectedOptionIds());
}

juce::StringArray uninstallDisplayPaths (const juce::Array<ManifestObject>& objects, const KivAudio::UninstallEntry& entry)
{
    juce::StringArray paths;

    for (const auto& object : objects)
    {
        // Objects with an option id are skipped, since their option stands for them.
        if (! takesPartInUninstall (object) || object.uninstallOptionId.isNotEmpty())
            continue;

        // Objects with no resolvable path are left out.
        if (const auto path = KivAudio::uninstallTargetPath (entry, object); path.isNotEmpty())
            paths.add (path);
    }

    return paths;
}
} // namespace Uninstaller
