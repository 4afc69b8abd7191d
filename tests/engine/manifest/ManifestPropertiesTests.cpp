/*
 * Tests for ManifestProperties, which parses manifest XML into a juce::ValueTree and reads it back
 * as ManifestObject values, version numbers and uninstall selections. The tests also edit objects
 * in the tree and check which listeners hear of it and that reader copies on another thread see
 * whole object lists. Later tests check findDescendant's search order and the manifest embedded in
 * the program. The helpers build a ManifestProperties from XML text with setTree and extract
 * object paths for comparison.
 */
#include "engine/manifest/ManifestProperties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace juce
{
// Lets gtest print a StringArray as its items joined by "|" when an equality check fails, instead
// of as raw bytes.
static void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "{" << strings.joinIntoString ("|") << "}";
}
} // namespace juce

namespace
{
// Parses the text and installs the result with setTree. If the text is unparsable, the tree is
// invalid and every getter gets its empty default.
ManifestProperties manifestFromXml (const juce::String& xmlText)
{
    ManifestProperties manifest;
    manifest.setTree (ManifestProperties::parseManifest (xmlText));
    return manifest;
}

ManifestProperties manifestWithObjects (const juce::String& objectElements)
{
    return manifestFromXml ("<Manifest><Objects>" + objectElements + "</Objects></Manifest>");
}

// Records a test failure unless exactly one object is read, and returns a default ManifestObject
// when there are none, so the caller never indexes an empty array.
ManifestObject singleObjectWithAttributes (const juce::String& attributes)
{
    const auto objects = manifestWithObjects ("<Object " + attributes + "/>").getObjects();
    EXPECT_EQ (objects.size(), 1);
    return objects.isEmpty() ? ManifestObject{} : objects.getFirst();
}

juce::StringArray objectPathsOf (const ManifestProperties& manifest)
{
    juce::StringArray paths;

    for (const auto& object : manifest.getObjects())
        paths.add (object.objectPath);

    return paths;
}

// Builds a StringArray from literals, as expected values for ID lists and object paths.
juce::StringArray ids (std::initializer_list<const char*> texts)
{
    juce::StringArray result;

    for (auto* text : texts)
        result.add (text);

    return result;
}
} // namespace

// The version number puts one dotted part in each byte. Three parts fill the low three bytes, and
// a fourth part shifts them up.
TEST (ManifestVersionNumber, PacksDottedVersionIntoBytes)
{
    struct Case
    {
        const char* version;
        int expected;
    };

    const Case cases[] = {
        {"1.0.0", 65536},
        {"1.2.3.4", 16909060},
        {"2", 131072},
        {"1,2,3", 66051},
        {" 1 . 2 ", 66048},
        {"1..2", 66048},
        {"1.2.3.4.5", 16909060},
        {"", 0},
        {"1.0.0-beta", 65536},
        {"255.255.255.255", -1},
    };

    for (const auto& c : cases)
    {
        const auto manifest = manifestFromXml (juce::String ("<Manifest AppVersion=\"") + c.version + "\"/>");
        EXPECT_EQ (manifest.getVersionNumber(), c.expected) << "AppVersion \"" << c.version << "\"";
    }
}

// True comes from "1", any case of "true" or "yes" with surrounding spaces, or any non-zero number
// such as "-1". Every other word, including "on", and an empty or absent attribute gives false.
TEST (ManifestObjects, BooleanAttributesFollowTextToBoolRule)
{
    struct Case
    {
        const char* attribute;
        bool expected;
    };

    const Case cases[] = {
        {"visible=\"1\"", true},
        {"visible=\"true\"", true},
        {"visible=\"TRUE\"", true},
        {"visible=\"yes\"", true},
        {"visible=\" Yes \"", true},
        {"visible=\"-1\"", true},
        {"visible=\"0\"", false},
        {"visible=\"false\"", false},
        {"visible=\"on\"", false},
        {"visible=\"\"", false},
        {"", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (singleObjectWithAttributes (c.attribute).visible, c.expected) << c.attribute;
}

TEST (ManifestObjects, EveryFieldIsReadFromItsOwnAttribute)
{
    // Every field gets a distinct value, so a field read from the wrong attribute would show up in
    // one of the checks below.
    const auto object = singleObjectWithAttributes (
        "objectName=\"Name\" objectPath=\"Path.zip\" isMainApplication=\"1\" isUninstaller=\"1\" visible=\"1\" "
        "allowUserPath=\"1\" installationOptional=\"1\" defaultSelection=\"1\" defaultInstallPath=\"C:/Dest\" "
        "createDirectoryOnly=\"1\" runPostInstall=\"1\" postInstallArgs=\"--post\" preventUninstall=\"1\" "
        "createUninstallBatScript=\"1\" uninstallOptionId=\"presets\" uninstallOptionLabel=\"Remove presets\" "
        "uninstallOptionDefaultSelection=\"1\" uninstallOptionRequires=\"base\" uninstallOrder=\"7\" "
        "runPreUninstall=\"1\" preUninstallArgs=\"--pre\"");

    EXPECT_EQ (object.objectName, "Name");
    EXPECT_EQ (object.objectPath, "Path.zip");
    EXPECT_TRUE (object.isMainApplication);
    EXPECT_TRUE (object.isUninstaller);
    EXPECT_TRUE (object.visible);
    EXPECT_TRUE (object.allowUserPath);
    EXPECT_TRUE (object.installationOptional);
    EXPECT_TRUE (object.defaultSelection);
    EXPECT_EQ (object.defaultInstallPath, "C:/Dest");
    EXPECT_TRUE (object.createDirectoryOnly);
    EXPECT_TRUE (object.runPostInstall);
    EXPECT_EQ (object.postInstallArgs, "--post");
    EXPECT_TRUE (object.preventUninstall);
    EXPECT_TRUE (object.createUninstallBatScript);
    EXPECT_EQ (object.uninstallOptionId, "presets");
    EXPECT_EQ (object.uninstallOptionLabel, "Remove presets");
    EXPECT_TRUE (object.uninstallOptionDefaultSelection);
    // A single ID with no separator still comes back as a one-item list.
    EXPECT_EQ (object.uninstallOptionRequires, ids ({"base"}));
    EXPECT_EQ (object.uninstallOrder, 7);
    EXPECT_TRUE (object.runPreUninstall);
    EXPECT_EQ (object.preUninstallArgs, "--pre");
}

TEST (ManifestObjects, AbsentAttributesTakeDefaults)
{
    const auto object = singleObjectWithAttributes ("");

    EXPECT_TRUE (object.objectName.isEmpty());
    EXPECT_TRUE (object.objectPath.isEmpty());
    EXPECT_TRUE (object.defaultInstallPath.isEmpty());
    EXPECT_FALSE (object.isMainApplication || object.isUninstaller || object.visible || object.allowUserPath || object.installationOptional || object.defaultSelection || object.createDirectoryOnly || object.runPostInstall || object.preventUninstall || object.createUninstallBatScript || object.uninstallOptionDefaultSelection || object.runPreUninstall);
    EXPECT_TRUE (object.uninstallOptionRequires.isEmpty());
    // An absent uninstallOrder defaults to 1000, unlike an empty one, which reads as 0 in the next
    // test.
    EXPECT_EQ (object.uninstallOrder, 1000);
}

// ManifestObject reads uninstallOrder leniently, from the leading digits after any spaces, so "
// 5th" gives 5 and "last" gives 0. ManifestCheck::uninstallOrderOf refuses these same texts.
TEST (ManifestObjects, UninstallOrderConvertsLeadingDigits)
{
    struct Case
    {
        const char* attribute;
        int expected;
    };

    const Case cases[] = {
        {"", 1000},
        {"uninstallOrder=\"\"", 0},
        {"uninstallOrder=\"20\"", 20},
        {"uninstallOrder=\" 5th\"", 5},
        {"uninstallOrder=\"-3\"", -3},
        {"uninstallOrder=\"last\"", 0},
    };

    for (const auto& c : cases)
        EXPECT_EQ (singleObjectWithAttributes (c.attribute).uninstallOrder, c.expected) << c.attribute;
}

TEST (ManifestObjects, UninstallOptionRequiresSplitsAtCommaAndSemicolon)
{
    struct Case
    {
        const char* text;
        juce::StringArray expected;
    };

    // Commas and semicolons both separate IDs. Each ID is trimmed, empty pieces are dropped, and
    // spaces inside an ID are kept.
    const Case cases[] = {
        {"a, b;;c", ids ({"a", "b", "c"})},
        {" presets ", ids ({"presets"})},
        {"", {}},
        {" ; ,, ", {}},
        {"with space;x", ids ({"with space", "x"})},
    };

    for (const auto& c : cases)
    {
        const auto object = singleObjectWithAttributes (juce::String ("uninstallOptionRequires=\"") + c.text + "\"");
        EXPECT_EQ (object.uninstallOptionRequires, c.expected) << "\"" << c.text << "\"";
    }
}

TEST (ManifestObjects, ReadsChildrenOfFirstObjectsInDocumentOrder)
{
    // Only the direct children of the first top-level <Objects> are read, whatever their tag. The
    // <Objects> under PreRun and the second list are ignored, and the comment and text content add
    // no entries.
    const auto manifest = manifestFromXml ("<Manifest>"
                                           "  <PreRun><Objects><Object objectPath=\"nested\"/></Objects></PreRun>"
                                           "  <Objects>"
                                           "    <Object objectPath=\"one\"/>"
                                           "    <!-- a comment -->"
                                           "    <Plugin objectPath=\"two\">text content</Plugin>"
                                           "    <Object objectPath=\"three\"/>"
                                           "  </Objects>"
                                           "  <Objects><Object objectPath=\"second list\"/></Objects>"
                                           "</Manifest>");

    EXPECT_EQ (objectPathsOf (manifest), ids ({"one", "two", "three"}));
}

TEST (ManifestObjects, MissingObjectsOrUnparsableManifestGivesNoObjects)
{
    // A manifest with no <Objects>, or with an empty one, gives an empty list rather than an
    // error.
    EXPECT_TRUE (manifestFromXml ("<Manifest AppName=\"X\"><PreRun/></Manifest>").getObjects().isEmpty());
    EXPECT_TRUE (manifestFromXml ("<Manifest><Objects></Objects></Manifest>").getObjects().isEmpty());

    // The closing </Manifest> tag is missing, so parsing fails. The tree stays invalid, and the
    // app name and version number fall back to empty and 0.
    const auto broken = manifestFromXml ("<Manifest AppName=\"X\"><Objects><Object objectPath=\"a\"></Objects>");
    EXPECT_FALSE (broken.getTree().isValid());
    EXPECT_TRUE (broken.getObjects().isEmpty());
    EXPECT_TRUE (broken.getAppName().isEmpty());
    EXPECT_EQ (broken.getVersionNumber(), 0);
}

// Attributes are stored as strings, not converted to numbers, so ManifestObject does all the typed
// reading.
TEST (ManifestObjects, ParsedTreeKeepsAttributesAsText)
{
    const auto tree = ManifestProperties::parseManifest (
        "<Manifest AppName=\"Plexor\"><Objects><Object uninstallOrder=\"5\"/></Objects></Manifest>");

    ASSERT_TRUE (tree.hasType (IDs::Manifest));
    const auto object = tree.getChildWithName (IDs::Objects).getChild (0);
    EXPECT_TRUE (object[IDs::uninstallOrder].isString());
    EXPECT_FALSE (ManifestProperties::parseManifest ("not xml").isValid());
}

// Every object whose path matches exactly is removed. "Shared" differs only in case and stays, and
// an unknown path changes nothing.
TEST (ManifestEditing, RemoveObjectRemovesEverySharingObject)
{
    auto manifest = manifestWithObjects ("<Object objectPath=\"keep\"/>"
                                         "<Object objectPath=\"shared\"/>"
                                         "<Object objectPath=\"shared\"/>"
                                         "<Object objectPath=\"Shared\"/>"
                                         "<Object objectPath=\"last\"/>");

    manifest.removeObject ("shared");
    EXPECT_EQ (objectPathsOf (manifest), ids ({"keep", "Shared", "last"}));

    manifest.removeObject ("unknown");
    EXPECT_EQ (objectPathsOf (manifest), ids ({"keep", "Shared", "last"}));
}

// Only the first object with the matching path changes. The call with "SHARED" matches nothing,
// because the comparison is case-sensitive.
TEST (ManifestEditing, SetObjectInstallPathChangesOnlyFirstMatch)
{
    auto manifest = manifestWithObjects ("<Object objectPath=\"other\" defaultInstallPath=\"A\"/>"
                                         "<Object objectPath=\"shared\" defaultInstallPath=\"B\"/>"
                                         "<Object objectPath=\"shared\" defaultInstallPath=\"C\"/>");

    manifest.setObjectInstallPath ("shared", "D:/Chosen");
    manifest.setObjectInstallPath ("SHARED", "D:/Wrong case");

    const auto objects = manifest.getObjects();
    ASSERT_EQ (objects.size(), 3);
    EXPECT_EQ (objects[0].defaultInstallPath, "A");
    EXPECT_EQ (objects[1].defaultInstallPath, "D:/Chosen");
    EXPECT_EQ (objects[2].defaultInstallPath, "C");
}

// Counts only changes to defaultInstallPath, so other property changes cannot affect the count.
TEST (ManifestEditing, SetObjectInstallPathNotifiesEveryListenerOnChange)
{
    struct CountingListener : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            changes += id == IDs::defaultInstallPath ? 1 : 0;
        }
    };

    auto manifest = manifestWithObjects ("<Object objectPath=\"a\" defaultInstallPath=\"X\"/>");
    CountingListener listener;
    auto tree = manifest.getTree();
    tree.addListener (&listener);

    manifest.setObjectInstallPath ("a", "Y");
    // Setting the value it already has triggers no second notification, so the count stays at 1.
    manifest.setObjectInstallPath ("a", "Y");
    EXPECT_EQ (listener.changes, 1);

    tree.removeListener (&listener);
}

// A worker thread reads objects repeatedly while the main thread edits the same tree. Any object
// read with an empty path counts as a torn read.
TEST (ManifestEditing, ReadersOnAnotherThreadSeeConsistentObjectLists)
{
    juce::String objectElements;

    for (int i = 0; i < 200; ++i)
        objectElements << "<Object objectPath=\"" << i << "\" defaultInstallPath=\"C:/Start\"/>";

    auto manifest = manifestWithObjects (objectElements);
    // reader is built from manifest, and the worker's reads are meant to see the main thread's
    // edits to it.
    ManifestProperties reader (manifest);
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};

    std::thread worker ([&]
                        {
        while (! done)
            for (const auto& object : reader.getObjects())
                if (object.objectPath.isEmpty())
                    ++badReads; });

    // Each pass moves the odd-numbered object and removes the even-numbered one. There are 100
    // passes over 0..198, so 100 of the 200 objects remain.
    for (int i = 0; i < 200; i += 2)
    {
        manifest.setObjectInstallPath (juce::String (i + 1), "D:/Moved");
        manifest.removeObject (juce::String (i));
    }

    done = true;
    worker.join();

    EXPECT_EQ (badReads, 0);
    EXPECT_EQ (manifest.getObjects().size(), 100);
}

// The search goes depth first and returns the first match in document order, so a match deep under
// an earlier child beats a shallower match that comes later.
TEST (ManifestSearch, FindDescendantVisitsEachChildBeforeItsChildren)
{
    const auto tree = ManifestProperties::parseManifest ("<Manifest>"
                                                         "  <PostRun/>"
                                                         "  <PreRun><Group><HasOpenGLOption id=\"deep\"/></Group></PreRun>"
                                                         "  <HasOpenGLOption id=\"shallow but later\"/>"
                                                         "</Manifest>");

    EXPECT_EQ (ManifestProperties::findDescendant (tree, IDs::HasOpenGLOption)["id"].toString(), "deep");
    EXPECT_EQ (ManifestProperties::findDescendant (tree, "Group").getChild (0)["id"].toString(), "deep");
    // The root itself is never a match, and <Objects> is absent here, so both searches return an
    // invalid tree, as does a search from an invalid tree.
    EXPECT_FALSE (ManifestProperties::findDescendant (tree, IDs::Manifest).isValid());
    EXPECT_FALSE (ManifestProperties::findDescendant (tree, IDs::Objects).isValid());
    EXPECT_FALSE (ManifestProperties::findDescendant ({}, IDs::Objects).isValid());

    const auto nested = ManifestProperties::parseManifest ("<Manifest><A id=\"outer\"><A id=\"inner\"/></A></Manifest>");
    // An outer element with the searched name is returned before a nested one of the same name.
    EXPECT_EQ (ManifestProperties::findDescendant (nested, "A")["id"].toString(), "outer");
}

TEST (ManifestSelectedUninstallOptions, AbsentUntilWrittenThenSplitOnRead)
{
    auto manifest = manifestFromXml ("<Manifest/>");
    // The shared lock from getLock is held for the whole test while the selection is read and
    // written.
    const juce::ScopedLock lock (ManifestProperties::getLock());

    EXPECT_FALSE (manifest.hasSelectedUninstallOptions());
    EXPECT_TRUE (manifest.getSelectedUninstallOptions().isEmpty());

    // Writing joins the IDs with commas into one string property.
    manifest.setSelectedUninstallOptions (ids ({"presets", "data"}));
    EXPECT_EQ (manifest.getTree()[IDs::SelectedUninstallOptions].toString(), "presets,data");

    // A hand-written value with spaces, doubled separators and a trailing comma reads back as just
    // the two IDs.
    manifest.getTree().setProperty (IDs::SelectedUninstallOptions, " presets ;; data,", nullptr);
    EXPECT_EQ (manifest.getSelectedUninstallOptions(), ids ({"presets", "data"}));

    // Writing an empty list still creates the property, so hasSelectedUninstallOptions now tells
    // an empty selection apart from no selection.
    manifest.setSelectedUninstallOptions ({});
    EXPECT_TRUE (manifest.hasSelectedUninstallOptions());
    EXPECT_TRUE (manifest.getSelectedUninstallOptions().isEmpty());
}

// The constructor argument true loads the manifest embedded in the program, not a file.
TEST (EmbeddedManifest, DescribesTheDemoProduct)
{
    const ManifestProperties manifest (true);

    EXPECT_EQ (manifest.getAppName(), "Plexor");
    EXPECT_EQ (manifest.getCompanyName(), "Valdrune");
    EXPECT_EQ (manifest.getAppVersion(), "1.0.0");
    EXPECT_EQ (manifest.getVersionNumber(), 65536);
    EXPECT_TRUE (manifest.getWebLink().isEmpty());
    // The app UUID must be exactly 32 hex digits of either case.
    EXPECT_EQ (manifest.getAppUuid().length(), 32);
    EXPECT_TRUE (manifest.getAppUuid().containsOnly ("0123456789abcdefABCDEF"));

    const auto openGLOption = ManifestProperties::findDescendant (manifest.getTree(), IDs::HasOpenGLOption);
    ASSERT_TRUE (openGLOption.isValid());
    EXPECT_FALSE (static_cast<bool> (openGLOption[IDs::value]));
    EXPECT_FALSE (static_cast<bool> (openGLOption[IDs::defaultValue]));
    EXPECT_TRUE (manifest.getTree().getChildWithName (IDs::PostRun).isValid());
}

// For each of the five embedded objects, in order: name, objectPath, destination, and the flags
// isMainApplication, visible, installationOptional, createDirectoryOnly and preventUninstall.
TEST (EmbeddedManifest, ListsTheFiveObjects)
{
    struct Expected
    {
        const char* name;
        const char* path;
        const char* destination;
        bool isMainApplication, visible, optional, directoryOnly, preventUninstall;
    };

    const Expected expected[] = {
        {"Plexor.vst3", "Plexor.vst3.zip", "C:/Program Files/Common Files/VST3", false, true, true, false, false},
        {"Plexor.aaxplugin",
         "Plexor.aaxplugin.zip",
         "C:/Program Files/Common Files/Avid/Audio/Plug-Ins",
         false,
         true,
         true,
         false,
         false},
        {"Plexor App", "Plexor.exe", "C:/Program Files/Valdrune/Plexor", true, true, true, false, false},
        {"Factory Presets",
         "Factory Presets.zip",
         "C:/__userDocumentsDir__/Valdrune/Plexor/Presets",
         false,
         false,
         false,
         false,
         false},
        {nullptr, "", "C:/__userAppDataDir__/Valdrune/Plexor", false, false, false, true, true},
    };

    // The index loop below relies on this count check: ASSERT stops the test before an
    // out-of-range read.
    const auto objects = ManifestProperties (true).getObjects();
    ASSERT_EQ (objects.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        const auto& object = objects.getReference (i);
        const auto& want = expected[i];
        SCOPED_TRACE ("object " + std::to_string (i + 1));

        // A null name in the table means only that the object's name must not be empty, not that
        // it has a particular value.
        if (want.name != nullptr)
            EXPECT_EQ (object.objectName, want.name);
        else
            EXPECT_TRUE (object.objectName.isNotEmpty());

        EXPECT_EQ (object.objectPath, want.path);
        EXPECT_EQ (object.defaultInstallPath, want.destination);
        EXPECT_EQ (object.isMainApplication, want.isMainApplication);
        EXPECT_EQ (object.visible, want.visible);
        EXPECT_EQ (object.installationOptional, want.optional);
        EXPECT_EQ (object.createDirectoryOnly, want.directoryOnly);
        EXPECT_EQ (object.preventUninstall, want.preventUninstall);
        // These fields are the same for all five objects, so they are checked against fixed values
        // rather than the table.
        EXPECT_FALSE (object.allowUserPath);
        EXPECT_TRUE (object.defaultSelection);
        EXPECT_FALSE (object.isUninstaller);
        EXPECT_EQ (object.uninstallOrder, 1000);
    }
}
