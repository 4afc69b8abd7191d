#pragma once

#include "engine/runs/Deinstallation.h"

namespace Uninstaller
{
/** The uninstall options as the uninstaller's check boxes offer them, without the boxes.

    One option per distinct uninstallOptionId among the objects the uninstall may remove (the
    uninstaller and objects kept by preventUninstall take no part), in order of first occurrence:
    the first label wins, default selections are OR-ed and requirements merged without duplicates.
    An option that a ticked option requires is ticked too, and locked while anything needs it. */
class UninstallOptionToggles
{
public:
    explicit UninstallOptionToggles (const juce::Array<ManifestObject>& objects);

    int size() const noexcept { return options.size(); }
    const juce::String& getId (int index) const { return options.getReference (index).id; }
    const juce::String& getLabel (int index) const { return options.getReference (index).label; }
    const juce::StringArray& getRequiredIds (int index) const { return options.getReference (index).requiredIds; }
    bool isTicked (int index) const { return options.getReference (index).selected; }
    bool isEnabled (int index) const { return enabled[index]; }

    /** Takes a box's state as the user left it; update() then restores the rules. */
    void setTicked (int index, bool ticked);

    /** Ticks what ticked options require, through any chain, until nothing changes; then
        enables each option exactly when no ticked option requires it. */
    void update();

    /** The ids of the ticked options, in option order. */
    juce::StringArray getSelectedOptionIds() const;

    /** Stores the ticked ids, joined with ",", as the working manifest's SelectedUninstallOptions,
        under the manifest lock. The property is present afterwards, empty when nothing is ticked. */
    void writeSelection (ManifestProperties& workingManifest) const;

private:
    juce::Array<KivAudio::UninstallOption> options;
    juce::Array<bool> enabled;
};

/** The paths the uninstall will remove for the objects that belong to no option, as Windows paths
    in manifest order: where the run will look for each object, given the product's uninstall
    entry. Without an entry these are the objects' default places. */
juce::StringArray uninstallDisplayPaths (const juce::Array<ManifestObject>& objects, const KivAudio::UninstallEntry& entry);
} // namespace Uninstaller
