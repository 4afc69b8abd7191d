/*
 * Tests the planning steps of deinstallation, which use no files: one uninstall option per id, the
 * user's choice replacing the default selections, requirements closed over, the ordered list of
 * objects to remove, and where each object is found on disk. The helpers build minimal
 * ManifestObject values and read back selected ids or names as string arrays, so each expectation
 * compares plain lists in order. The calls follow the order a run uses: buildUninstallOptions,
 * then applySelectedUninstallOptions only when a choice exists, then
 * selectRequiredUninstallOptions, and buildUninstallList takes the objects together with those
 * options.
 */
#include <juce_core/juce_core.h>

#include "engine/runs/Deinstallation.h"
#include "platform/Platform.h"
#include "tests/engine/app/AppInstallerRun.h"

#include <gtest/gtest.h>

using namespace KivAudio;

namespace
{
// Builds an object whose path is its name plus ".dll", so tests about options or ordering need
// only a name. The required string goes through ManifestProperties::splitIdList, so "c; b" becomes
// two ids just as a manifest attribute would.
ManifestObject object (const juce::String& name, const juce::String& optionId = {}, bool defaultSelection = false,
                       const juce::String& required = {})
{
    ManifestObject o;
    o.objectName = name;
    o.objectPath = name + ".dll";
    o.uninstallOptionId = optionId;
    o.uninstallOptionDefaultSelection = defaultSelection;
    o.uninstallOptionRequires = ManifestProperties::splitIdList (required);
    return o;
}

// Keeps the order buildUninstallOptions produced, so comparing with an expected array also checks
// that the options come in first-seen order.
juce::StringArray selectedIds (const juce::Array<UninstallOption>& options)
{
    juce::StringArray ids;

    for (const auto& option : options)
        if (option.selected)
            ids.add (option.id);

    return ids;
}

// Names come in list order, so an expectation on them checks the sort as well as the membership.
juce::StringArray namesOf (const juce::Array<ManifestObject>& objects)
{
    juce::StringArray names;

    for (const auto& o : objects)
        names.add (o.objectName);

    return names;
}
} // namespace

// Three objects share id "a" and "Free" has none, so exactly two options result, "a" before "b"
// because "a" is seen first. The requirements of "a" merge A1's "b" with A2's "c; b" into {"b",
// "c"}: the repeated "b" is kept once, in order of first appearance.
TEST (UninstallOptions, OneOptionPerIdSelectedWhenAnyObjectSaysSoWithMergedRequirements)
{
    const juce::Array<ManifestObject> objects{
        object ("A1", "a", false, "b"),
        object ("Free"),
        object ("A2", "a", true, "c; b"),
        object ("A3", "a", false),
        object ("B", "b", false, "a"),
    };

    const auto options = buildUninstallOptions (objects);

    ASSERT_EQ (options.size(), 2);
    EXPECT_EQ (options[0].id, "a");
    EXPECT_TRUE (options[0].selected); // A2 said true; A3's false does not clear it
    EXPECT_EQ (options[0].requiredIds, juce::StringArray ({"b", "c"}));
    EXPECT_EQ (options[1].id, "b");
    EXPECT_FALSE (options[1].selected);
}

TEST (UninstallOptions, UserChoiceReplacesTheDefaultsAndRequirementsAreClosedOver)
{
    struct Case
    {
        const char* description;
        juce::Array<ManifestObject> objects;
        juce::var selection; // void: no SelectedUninstallOptions property
        juce::StringArray expectedSelected;
    };

    const juce::Array<ManifestObject> abc{object ("A", "a", true), object ("B", "b"), object ("C", "c", true), object ("D", "d")};
    const juce::Array<ManifestObject> chain{object ("A", "a", false, "b"), object ("B", "b", false, "c"), object ("C", "c"), object ("D", "d")};
    const juce::Array<ManifestObject> cycle{object ("A", "a", false, "b"), object ("B", "b", false, "a"), object ("C", "c")};
    // Closing over requires a second pass when a later option requires an earlier one.
    const juce::Array<ManifestObject> backwards{object ("A", "a", false, "x"), object ("B", "b", false, "a"), object ("C", "c", false, "b")};

    // Worked cases: "A,b" selects only "b" because "A" matches no id. In the cycle, choosing "b"
    // adds "a", whose requirement "b" is already selected, so the loop stops. In "backwards",
    // choosing "c" adds "b" and then "a" only on a later pass, and the unknown "x" adds nothing.
    // In the last case "a" is unselected, so its need for "b" is ignored.
    const Case cases[] = {
        {"no property: the defaults", abc, {}, {"a", "c"}},
        {"present but empty: nothing", abc, juce::String(), {}},
        {"separators, spaces, unknown ids", abc, " a ; b,, c,zz", {"a", "b", "c"}},
        {"letter case counts", abc, "A,b", {"b"}},
        {"a requires b requires c", chain, "a", {"a", "b", "c"}},
        {"a cycle ends", cycle, "b", {"a", "b"}},
        {"requirements found in a later pass", backwards, "c", {"a", "b", "c"}},
        {"unselected options impose nothing", chain, "d", {"d"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        auto options = buildUninstallOptions (c.objects);

        // A void selection stands for an absent property and keeps the defaults, while an empty
        // string is a present property and clears every default selection.
        if (! c.selection.isVoid())
            applySelectedUninstallOptions (options, ManifestProperties::splitIdList (c.selection.toString()));

        // Runs in every case, the defaults case included, so requirements also apply to options
        // selected only by default.
        selectRequiredUninstallOptions (options);
        EXPECT_EQ (selectedIds (options), c.expectedSelected);
    }
}

// Five objects are left out: "Uninstaller" (isUninstaller), "Kept Folder" (preventUninstall) and
// "Optional Kept", whose option is unselected by default. "optional removed" stays because its
// option defaults to selected. The two objects given order 5 come ahead of all those left at the
// default order.
TEST (UninstallList, ExcludesUninstallerKeptAndUnselectedObjectsAndSortsByOrderThenName)
{
    auto withOrder = [] (ManifestObject o, int order)
    {
        o.uninstallOrder = order;
        return o;
    };

    auto uninstaller = object ("Uninstaller");
    uninstaller.isUninstaller = true;
    auto kept = object ("Kept Folder");
    kept.preventUninstall = true;
    kept.createDirectoryOnly = true;

    const juce::Array<ManifestObject> objects{
        withOrder (object ("Zeta"), 5),
        object ("Plexor.vst3"),
        withOrder (object ("Alpha"), 5),
        object ("Plexor.aaxplugin"),
        uninstaller,
        kept,
        object ("Plexor App"),
        object ("Factory Presets"),
        object ("Optional Kept", "opt", false),
        object ("optional removed", "sel", true),
        object ("Zulu"),
    };

    // No user choice is applied, so the options keep their defaults: "sel" is selected and "opt"
    // is not.
    const auto list = buildUninstallList (objects, buildUninstallOptions (objects));

    // A space sorts before a dot, capitals before small letters.
    EXPECT_EQ (namesOf (list), juce::StringArray ({"Alpha", "Zeta", "Factory Presets", "Plexor App", "Plexor.aaxplugin",
                                                   "Plexor.vst3", "Zulu", "optional removed"}));
}

//==============================================================================
TEST (ResolveUninstallTarget, DefaultPlaceExtraPathByNameMainApplicationUnderInstallLocation)
{
    AppInstallerRun::Machine machine{true};
    auto file = [] (const char* path)
    { return Platform::fileFromWindowsPath (path); };

    const auto vst3Bundle = file ("C:/Program Files/Common Files/VST3/Plexor.vst3");
    const auto chosenPresets = file ("C:/My Sounds/factory presets");
    const auto movedApp = file ("C:/Apps/Plexor/Plexor.exe");
    // A file inside each bundle folder makes those folders exist as directories, and the moved
    // application exists as a file, so the lookups by name and below the install location can find
    // them.
    for (const auto& f : {vst3Bundle.getChildFile ("x"), chosenPresets.getChildFile ("x"), movedApp})
        ASSERT_TRUE (f.create().wasOk());

    UninstallEntry entry;
    entry.installLocation = file ("C:/Apps/Plexor");
    // Both extra paths stay listed. The presets case finds its folder only through the name match,
    // because its default place holds nothing.
    entry.extraPaths = {chosenPresets, vst3Bundle};

    auto makeObject = [] (const char* path, const char* folder, bool main = false)
    {
        ManifestObject o;
        o.objectPath = path;
        o.defaultInstallPath = folder;
        o.isMainApplication = main;
        return o;
    };

    struct Case
    {
        ManifestObject object;
        juce::File expected;
    };

    // Traces: "Plexor.vst3.ZIP" loses ".ZIP" and exists at its default folder. "Factory
    // Presets.zip" becomes "Factory Presets", which matches the extra path "factory presets"
    // ignoring case. "Plexor.exe" is absent from its default folder but found under
    // C:/Apps/Plexor. "Gone.exe" is found nowhere and falls back to the default folder. A
    // backslash in "Sub\\Readme.txt" becomes a folder separator.
    const Case cases[] = {
        // Listed at its default place; ".zip" dropped, in any letter case.
        {makeObject ("Plexor.vst3.ZIP", "C:/Program Files/Common Files/VST3"), vst3Bundle},
        // Installed elsewhere: found by name, ignoring case.
        {makeObject ("Factory Presets.zip", "C:/__userDocumentsDir__/Valdrune/Plexor"), chosenPresets},
        // The main application below the entry's install location.
        {makeObject ("Plexor.exe", "C:/Program Files/Valdrune/Plexor", true), movedApp},
        // Not there either: the default place.
        {makeObject ("Gone.exe", "C:/Program Files/Valdrune/Plexor", true), file ("C:/Program Files/Valdrune/Plexor/Gone.exe")},
        {makeObject ("Sub\\Readme.txt", "C:/Program Files/Valdrune/Plexor"), file ("C:/Program Files/Valdrune/Plexor/Sub/Readme.txt")},
        // A folder-only object is its folder; placeholders are substituted.
        {makeObject ("", "C:/__userAppDataDir__/Valdrune/Plexor"), Platform::userAppDataFolder().getChildFile ("Valdrune/Plexor")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.object.objectPath.toStdString());
        EXPECT_EQ (resolveUninstallTarget (entry, c.object).getFullPathName(), c.expected.getFullPathName());
    }

#if JUCE_WINDOWS
    // Deleting these three folders removes every file created above.
    for (const auto& f : {vst3Bundle, file ("C:/My Sounds"), file ("C:/Apps")})
        f.deleteRecursively();
#endif
}
