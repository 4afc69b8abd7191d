/*
 * Checks UninstallOptionToggles on its own, without a window: it is built from manifest objects,
 * boxes are ticked with setTicked, and update applies the requirement rules, after which isTicked
 * and isEnabled give each option's state and writeSelection sets SelectedUninstallOptions on a
 * manifest. The tests drive it through a click helper that, like a real box, reacts only when
 * enabled, and describe states in the compact form stateOf builds. The last test checks
 * uninstallDisplayPaths, which turns objects and a registered uninstall entry into the list of
 * paths shown to the user.
 */
#include "engine/manifest/ManifestProperties.h"
#include "engine/system/WindowsIntegration.h"
#include "tests/platform/TestMachine.h"
#include "ui/UninstallOptionToggles.h"

#include <gtest/gtest.h>

namespace
{
using Uninstaller::UninstallOptionToggles;

// required is split by ManifestProperties::splitIdList, so "extras; data" gives extras and data;
// an empty label makes the toggle fall back to the id.
ManifestObject option (const juce::String& id, bool onByDefault = false, const juce::String& required = {},
                       const juce::String& label = {})
{
    ManifestObject o;
    // Name and path come from the id, so id presets gives the path presets.zip.
    o.objectName = "Object " + id;
    o.objectPath = id + ".zip";
    o.uninstallOptionId = id;
    o.uninstallOptionDefaultSelection = onByDefault;
    o.uninstallOptionRequires = ManifestProperties::splitIdList (required);
    o.uninstallOptionLabel = label;
    return o;
}

// "a+" ticked, "a#" ticked and locked, "a-" off; "a=" would be off and locked.
juce::String stateOf (const UninstallOptionToggles& toggles)
{
    juce::StringArray parts;

    for (int i = 0; i < toggles.size(); ++i)
        parts.add (toggles.getId (i) + (toggles.isTicked (i) ? (toggles.isEnabled (i) ? "+" : "#") : (toggles.isEnabled (i) ? "-" : "=")));

    return parts.joinIntoString (" ");
}

// What the working manifest holds after UNINSTALL is pressed.
juce::String writtenSelection (const UninstallOptionToggles& toggles)
{
    // A bare manifest with no objects, so the only thing writeSelection can change is its
    // property.
    ManifestProperties manifest;
    manifest.setTree (ManifestProperties::parseManifest ("<Manifest><Objects/></Manifest>"));
    toggles.writeSelection (manifest);

    // "(absent)" keeps a missing property apart from the empty text, which the no-options case
    // expects to be written.
    if (! manifest.getTree().hasProperty ("SelectedUninstallOptions"))
        return "(absent)";

    return manifest.getTree()["SelectedUninstallOptions"].toString();
}

// A click reaches only an enabled box; the box flips, then the rules are applied.
void click (UninstallOptionToggles& toggles, const juce::String& id)
{
    // Every index with the id is tried, though merged toggles hold each id only once.
    for (int i = 0; i < toggles.size(); ++i)
    {
        if (toggles.getId (i) == id && toggles.isEnabled (i))
        {
            // Flip first, then update, so the rules see the new tick and lock or release the boxes
            // it requires.
            toggles.setTicked (i, ! toggles.isTicked (i));
            toggles.update();
        }
    }
}

TEST (UninstallOptionToggles, RequirementsTickAndLockUntilNothingNeedsThem)
{
    struct Step
    {
        juce::String click; // empty: the state at construction
        juce::String state;
        // Expected SelectedUninstallOptions after the step: the ticked ids joined by commas, in
        // option order.
        juce::String written;
    };

    struct Case
    {
        const char* description;
        juce::Array<ManifestObject> objects;
        std::vector<Step> steps;
    };

    // In the cycle case, clicking b ticks it; b requires a, so a is ticked and locked, and a
    // requires b, so b locks too, giving "a# b#".
    const Case cases[] = {
        {"a requires b",
         {option ("a", false, "b"), option ("b")},
         {{"", "a- b-", ""}, {"a", "a+ b#", "a,b"}, {"b", "a+ b#", "a,b"}, {"a", "a- b+", "b"}, {"b", "a- b-", ""}}},
        {"a requires b requires c, a on by default",
         {option ("a", true, "b"), option ("b", false, "c"), option ("c")},
         {{"", "a+ b# c#", "a,b,c"}, {"a", "a- b+ c#", "b,c"}, {"b", "a- b- c+", "c"}}},
        {"a chain through options earlier in the order takes a second pass; ids are written in option order",
         {option ("b", false, "c"), option ("c"), option ("a", false, "b")},
         {{"a", "b# c# a+", "b,c,a"}}},
        {"an option that requires itself stays on",
         {option ("a", false, "a"), option ("b")},
         {{"", "a- b-", ""}, {"a", "a# b-", "a"}, {"a", "a# b-", "a"}}},
        {"a cycle locks both once one is on",
         {option ("a", false, "b"), option ("b", false, "a"), option ("c")},
         {{"", "a- b- c-", ""}, {"b", "a# b# c-", "a,b"}, {"c", "a# b# c+", "a,b,c"}}},
        {"unknown ids are ignored, and ids compare with letter case",
         {option ("a", false, "zz; B"), option ("b")},
         {{"a", "a+ b-", "a"}, {"b", "a+ b+", "a,b"}}},
        {"two options need the same one: it stays locked until both are off",
         {option ("a", true, "c"), option ("b", true, "c"), option ("c")},
         {{"", "a+ b+ c#", "a,b,c"}, {"a", "a- b+ c#", "b,c"}, {"b", "a- b- c+", "c"}}},
        {"no options", {}, {{"", "", ""}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // In the chain case the order is b, c, a: clicking a requires b, and b requires c, which
        // sits before b, so the expected "b# c# a+" needs c reached after b has been handled.
        UninstallOptionToggles toggles (c.objects);

        for (const auto& step : c.steps)
        {
            // An empty click checks the state straight after construction, with defaults and their
            // requirements already applied.
            if (step.click.isNotEmpty())
                click (toggles, step.click);

            EXPECT_EQ (stateOf (toggles), step.state) << "after clicking " << step.click;
            EXPECT_EQ (writtenSelection (toggles), step.written) << "after clicking " << step.click;
        }
    }
}

TEST (UninstallOptionToggles, AnOptionSwitchedOffWhileNeededComesBackOn)
{
    // a is on by default and requires b, so b starts ticked and locked; setTicked bypasses the
    // enabled check that click keeps.
    UninstallOptionToggles toggles ({option ("a", true, "b"), option ("b")});
    toggles.setTicked (1, false);
    // update ticks b again because a still needs it.
    toggles.update();
    EXPECT_EQ (stateOf (toggles), "a+ b#");
}

TEST (UninstallOptionToggles, EntriesMergeByIdInFirstSeenOrder)
{
    // The uninstaller and the two preventUninstall objects are dropped together with their ids,
    // defaults and requirements.
    auto uninstaller = option ("u", true);
    uninstaller.isUninstaller = true;
    auto kept = option ("k", true);
    kept.preventUninstall = true;
    auto keptPresets = option ("presets", true, "kept");
    keptPresets.preventUninstall = true;
    // No option id, so this object gives no box.
    ManifestObject plain;
    plain.objectName = "Plugin";

    const UninstallOptionToggles toggles ({
        plain,
        option ("presets", false, "data", "Factory presets"),
        uninstaller,
        option ("data", false, {}, {}),
        option ("presets", true, "extras; data", "Other label"),
        kept,
        keptPresets,
        option ("presets", false, "data"),
        option ("extras", false, {}, "Extras"),
    });

    // Nine objects merge into three ids: presets, data and extras.
    ASSERT_EQ (toggles.size(), 3);
    const juce::StringArray ids{toggles.getId (0), toggles.getId (1), toggles.getId (2)};
    EXPECT_EQ (ids, juce::StringArray ({"presets", "data", "extras"}));

    EXPECT_EQ (toggles.getLabel (0), "Factory presets") << "the first label wins";
    EXPECT_EQ (toggles.getLabel (1), "data") << "no label: the id";
    EXPECT_EQ (toggles.getLabel (2), "Extras");

    // The second presets object ticks it; the third's false does not clear it. The kept
    // object's default and requirement take no part.
    EXPECT_EQ (toggles.getRequiredIds (0), juce::StringArray ({"data", "extras"}));
    // presets is ticked and requires data and extras, so both are locked on.
    EXPECT_EQ (stateOf (toggles), "presets+ data# extras#");
}

TEST (UninstallDisplayPaths, ListWhereTheRunWillRemoveEachObjectNotInAnOption)
{
    TestSupport::TestMachine machine;
    const auto file = [] (const char* path)
    { return KivAudio::Platform::fileFromWindowsPath (path); };
    const auto windowsPath = [] (const juce::File& f)
    { return KivAudio::Platform::windowsPathOf (f); };

    // An object at a default folder, with no flags and no option id.
    auto objectAt = [] (const char* path, const char* folder)
    {
        ManifestObject o;
        o.objectName = path;
        o.objectPath = path;
        o.defaultInstallPath = folder;
        return o;
    };

    auto bundle = objectAt ("Plexor.vst3.zip", "C:/Program Files/Common Files/VST3");
    auto application = objectAt ("Plexor.exe", "C:/Program Files/Valdrune/Plexor");
    application.isMainApplication = true;
    auto uninstaller = objectAt ("Uninstall.exe", "C:/Program Files/Valdrune/Plexor");
    uninstaller.isUninstaller = true;
    auto kept = objectAt ("Shared.dll", "C:/Program Files/Common Files/Valdrune");
    kept.preventUninstall = true;
    auto presets = objectAt ("Factory Presets.zip", "C:/__userDocumentsDir__/Valdrune/Plexor");
    presets.uninstallOptionId = "presets";
    // The upper-case ".Zip" is still dropped, giving Readme.TXT under the user app-data folder.
    const auto readme = objectAt ("Readme.TXT.Zip", "C:/__userAppDataDir__/Valdrune/Plexor");

    // Only bundle, application and readme are expected, in that order: the uninstaller, the
    // preventUninstall object and the option object are left out.
    const juce::Array<ManifestObject> objects{bundle, uninstaller, application, kept, presets, readme};
    const auto readmeAtDefault = windowsPath (KivAudio::Platform::userAppDataFolder().getChildFile ("Valdrune/Plexor/Readme.TXT"));

    // Nothing registered: the default places, placeholders substituted and ".zip" dropped.
    const juce::StringArray defaults{windowsPath (file ("C:/Program Files/Common Files/VST3/Plexor.vst3")),
                                     windowsPath (file ("C:/Program Files/Valdrune/Plexor/Plexor.exe")), readmeAtDefault};
    EXPECT_EQ (Uninstaller::uninstallDisplayPaths (objects, {}), defaults);

    // Installed to folders of the user's choice: the places the entry records.
    const auto chosenBundle = machine.newFolderOnDriveC ("My Plugins").getChildFile ("Plexor.vst3");
    const auto installLocation = machine.newFolderOnDriveC ("My Apps");
    ASSERT_TRUE (chosenBundle.createDirectory());
    ASSERT_TRUE (installLocation.getChildFile ("Plexor.exe").create());

    KivAudio::UninstallEntry entry;
    entry.displayName = "Plexor";
    // A fresh upper-case id per run keeps this entry apart from any other registered one.
    entry.appUuid = juce::Uuid().toString().toUpperCase();
    entry.installLocation = installLocation;
    entry.extraPaths = {chosenBundle};
    entry.uninstaller = installLocation.getChildFile ("Uninstall.exe");
    ASSERT_TRUE (KivAudio::writeUninstallEntry (entry, {}));
    // The entry is read back and then deleted before the call, so uninstallDisplayPaths works from
    // the value read alone.
    const auto registered = KivAudio::readUninstallEntry (entry.appUuid);
    KivAudio::deleteUninstallEntry (entry.appUuid);

    const juce::StringArray chosen{windowsPath (chosenBundle), windowsPath (installLocation.getChildFile ("Plexor.exe")), readmeAtDefault};
    // Bundle and application take the entry's extra path and install location, while the readme,
    // for which the entry records no path, keeps its default.
    EXPECT_EQ (Uninstaller::uninstallDisplayPaths (objects, registered), chosen);
}
} // namespace
