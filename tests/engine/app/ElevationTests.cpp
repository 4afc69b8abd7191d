/*
 * Tests the elevation hand-off, in which a standard user's installer saves a pending state into
 * its settings file and an elevated copy of the installer restores it. The path predicates and the
 * chosen-folder check are tested as plain functions. The tree-file reader and writer and the
 * working-manifest comparison are tested against a small manifest parsed from text. SavedState and
 * pendingTree build saved settings trees; restoreFrom writes one to the installer's settings file
 * and runs restorePendingElevation through ElevatedStart, then records what was left behind. The
 * executable tests start the demo installer as a child process through watch, and on non-Windows
 * builds a simulated machine stands in for administrators, other accounts, symbolic links and
 * elevation prompts.
 */
#include "engine/app/AppInstaller.h"
#include "engine/app/CommandLine.h"
#include "engine/app/Elevation.h"
#include "engine/system/PathPlaceholders.h"
#include "engine/system/WindowsIntegration.h"
#include "tests/engine/app/AppInstallerRun.h"
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Elevation = KivAudio::Elevation;
namespace Keys = KivAudio::Elevation::Keys;
namespace Platform = KivAudio::Platform;
using KivAudio::AppInstaller;

namespace
{
// Milliseconds in one minute. Added to createdAt, -31 * minute sets the state 1,860,000 ms in the
// past.
constexpr juce::int64 minute = 60 * 1000;

// Uses the Windows spelling that the elevation code stores and compares, so the expected strings
// match what ends up in the settings tree.
juce::String windowsPath (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

//==============================================================================
// Paths

TEST (ElevationPaths, UsableSameAndInside)
{
    // One row per input, with whether isUsableDirectory should accept it.
    struct Usable
    {
        const char* path;
        bool usable;
    };
    // The accepted rows are absolute paths with at least one folder below a root: drive-letter,
    // rooted or share paths. A bare drive, a root in either slash, a relative path, a share with
    // no folder below it and the empty string are refused.
    const Usable usable[] = {
        {"C:\\Users\\ann", true},   {"\\Users\\ann", true}, {"\\\\server\\share\\x", true}, {"C:\\Users\\", true},
        {"", false},                {"C:", false},          {"C:\\", false},              {"C:/", false},
        {"\\", false},              {"Users\\ann", false},  {"\\\\server\\share", false},
    };

    // The streamed path names the failing row in the test output.
    for (const auto& c : usable)
        EXPECT_EQ (Elevation::isUsableDirectory (c.path), c.usable) << c.path;

    struct Same
    {
        const char* a;
        const char* b;
        bool same;
    };
    // samePath ignores letter case and trailing separators, and a forward slash or a doubled
    // backslash counts as a separator. Drive roots and the empty string are refused even when both
    // sides are identical.
    const Same same[] = {
        {"C:\\Users\\Ann\\Documents", "c:\\users\\ann\\documents", true},
        {"C:\\Users\\Ann\\Documents\\", "C:\\Users\\Ann\\Documents", true},
        {"C:\\Users\\Ann\\Documents/", "C:\\Users\\Ann\\Documents\\\\", true},
        {"C:\\Users\\Ann\\Documents", "C:\\Users\\Bob\\Documents", false},
        {"C:\\", "c:\\", false},
        {"", "", false},
    };

    // Both inputs are printed so a failure shows which pair was compared.
    for (const auto& c : same)
        EXPECT_EQ (Elevation::samePath (c.a, c.b), c.same) << c.a << " | " << c.b;

    // isInside ignores case and a trailing separator on the folder, but the file must lie strictly
    // below it. Roaming2 shares the text prefix without being inside Roaming, and a folder is not
    // inside itself.
    EXPECT_TRUE (Elevation::isInside ("C:\\Users\\Ann\\AppData\\Roaming\\K\\A.properties", "c:\\users\\ann\\appdata\\roaming\\"));
    EXPECT_FALSE (Elevation::isInside ("C:\\Users\\Ann\\AppData\\Roaming2\\A.properties", "C:\\Users\\Ann\\AppData\\Roaming"));
    EXPECT_FALSE (Elevation::isInside ("C:\\Users\\Ann\\AppData\\Roaming", "C:\\Users\\Ann\\AppData\\Roaming"));
}

TEST (ElevationPaths, ChosenFolderMustBeAUsableUnprotectedAbsolutePath)
{
    TestSupport::TestMachine machine;

    // A chosen folder passes only as a drive-letter absolute path below the root. The Windows
    // folder, Program Files and its common VST3 folder are refused, but a folder below the VST3
    // folder is allowed. Dot segments, share and device spellings, streams, a trailing dot or
    // space, device names (also with an extension), wildcard, angle and control characters are
    // refused. For length, "C:\Audio\" is 9 characters, so maxChosenFolderLength - 9 x's give
    // exactly the limit and pass, while one more character fails.
    const std::pair<juce::String, bool> cases[] = {
        {"C:/Audio/Plug-Ins", true},
        {"D:\\Studio\\VST3", true},
        {"C:\\Program Files\\Common Files\\VST3\\Valdrune", true},
        {"C:\\", false},
        {"C:", false},
        {"Audio\\Plug-Ins", false},
        {"\\Audio\\Plug-Ins", false},
        {"C:Audio", false},
        {"C:\\Audio\\..\\Windows", false},
        {"C:/Audio/./VST3", false},
        {"C:\\Windows", false},
        {"C:/Windows/", false},
        {"C:\\Program Files", false},
        {"C:\\Program Files\\Common Files\\VST3", false},
        {"", false},
        // Share and device spellings of local folders, and shares as such.
        {"\\\\localhost\\C$\\windows", false},
        {"\\\\127.0.0.1\\c$\\Program Files\\Common Files", false},
        {"//localhost/C$/Windows/System32", false},
        {"\\\\?\\UNC\\localhost\\C$\\Windows", false},
        {"\\\\?\\C:\\Windows", false},
        {"\\\\.\\C:\\Audio", false},
        {"\\\\studio-nas\\plugins\\VST3", false},
        // Names that Windows refuses or reads as something else, and lengths around the limit.
        {"C:\\Acme:stream", false},
        {"C:\\Acme\\Plug-Ins:$DATA", false},
        {"C:\\Audio\\Plug-Ins.", false},
        {"C:\\Audio\\Plug-Ins \\VST3", false},
        {"C:\\Audio\\NUL", false},
        {"C:\\Audio\\com1.txt", false},
        {"C:\\Audio\\Plug*Ins", false},
        {"C:\\Audio\\Plug<Ins>", false},
        {"C:\\Audio\\Tab\tName", false},
        {"C:\\Audio\\" + juce::String::repeatedString ("x", Elevation::maxChosenFolderLength - 9), true},
        {"C:\\Audio\\" + juce::String::repeatedString ("x", Elevation::maxChosenFolderLength - 8), false},
        {"C:\\Audio\\" + juce::String::repeatedString ("y\\", 600), false},
    };

    // The structured binding names each row's path and expected result.
    for (const auto& [path, accepted] : cases)
        EXPECT_EQ (Elevation::isAcceptableChosenFolder (path), accepted) << path;
}

//==============================================================================
// Settings files read and written by the hand-off

TEST (ElevationTreeFiles, ReadErrorsAndWrittenTrees)
{
    // A throwaway folder keeps these file checks away from any real settings file.
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");

    // The file does not exist yet. The reader returns an invalid tree and an error that names the
    // file in Windows spelling.
    const auto missing = Elevation::readTreeFile (file);
    EXPECT_FALSE (missing.tree.isValid());
    EXPECT_TRUE (missing.error.startsWith ("Could not read " + windowsPath (file) + ": ")) << missing.error;
    // The error must continue past the colon, so a reason from the failed read follows the file
    // name.
    EXPECT_GT (missing.error.length(), ("Could not read " + windowsPath (file) + ": ").length());

    // Text that is not a serialised tree gives a fixed message with no path in it.
    file.replaceWithText ("not a tree");
    EXPECT_EQ (Elevation::readTreeFile (file).error, "The saved installer configuration is invalid.");

    juce::ValueTree tree (IDs::AppProperties);
    // setProperty returns the tree, so the calls chain onto the same node.
    tree.setProperty (IDs::NextPageToShow, 2, nullptr).setProperty (Keys::pending, true, nullptr);
    // Writing and then reading the tree back must give an equivalent tree and an empty error.
    ASSERT_TRUE (Elevation::writeTreeFile (file, tree));
    const auto read = Elevation::readTreeFile (file);
    EXPECT_TRUE (read.error.isEmpty());
    EXPECT_TRUE (read.tree.isEquivalentTo (tree));
    // Only the target file remains, so a write through a temporary file must not leave that file
    // behind.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file stays";

    // The six elevation keys plus one unrelated property. clearElevationProperties must remove
    // exactly the six, which leaves a count of 1.
    juce::ValueTree keys (IDs::AppProperties);
    keys.setProperty ("Other", 1, nullptr);
    for (const auto* key : {&Keys::configVersion, &Keys::appUuid, &Keys::createdAt, &Keys::userAppDataDirectory,
                            &Keys::userDocumentsDirectory, &Keys::pending})
        keys.setProperty (*key, 1, nullptr);
    Elevation::clearElevationProperties (keys);
    EXPECT_EQ (keys.getNumProperties(), 1);
}

//==============================================================================
// The working manifest against the embedded one

const char* const manifestXml = R"(<Manifest AppName="Gadget" AppVersion="1.0.0" AppUuid="0123456789abcdef0123456789abcdef" CompanyName="Maker" WebLink="">
  <PreRun><HasOpenGLOption value="false" defaultValue="false"/></PreRun>
  <Objects>
    <Object objectName="Gadget.vst3" objectPath="Gadget.vst3.zip" visible="1" installationOptional="1" defaultSelection="1"
            defaultInstallPath="C:/Program Files/Common Files/VST3" uninstallOptionId="plugins" uninstallOptionLabel="Plug-ins"/>
    <Object objectName="Gadget App" objectPath="Gadget.exe" visible="1" allowUserPath="1" installationOptional="1"
            defaultSelection="1" defaultInstallPath="C:/Program Files/Maker/Gadget"/>
    <Object objectName="Data" objectPath="" createDirectoryOnly="true" defaultInstallPath="C:/__userAppDataDir__/Maker/Gadget"
            uninstallOptionId="data" preventUninstall="true"/>
  </Objects>
  <PostRun/>
</Manifest>)";

// The parsed manifest has two optional objects, one of them with allowUserPath, and a required
// data folder. Its uninstall options are "plugins" and "data".
juce::ValueTree embeddedManifest()
{
    return ManifestProperties::parseManifest (manifestXml);
}

// Matches on objectName and returns a default, invalid tree when no object has that name.
juce::ValueTree objectNamed (juce::ValueTree manifest, const juce::String& name)
{
    // Iterates the children of the Objects node in manifest order.
    for (auto object : manifest.getChildWithName (IDs::Objects))
        if (object[IDs::objectName].toString() == name)
            return object;

    return {};
}

TEST (ElevationManifest, OnlyTheEmbeddedManifestWithTheUsersChoicesIsAccepted)
{
    TestSupport::TestMachine machine;

    using Edit = std::function<void (juce::ValueTree&)>;
    // Each helper returns an edit that a case applies to its own copy of the manifest. Arguments
    // are captured by value, so the edit outlives the helper call.
    const auto setOn = [] (const char* object, const juce::Identifier& attribute, juce::var value) -> Edit
    {
        return [=] (juce::ValueTree& m) { objectNamed (m, object).setProperty (attribute, value, nullptr); };
    };
    const auto removeObject = [] (const char* object) -> Edit
    {
        // Removes the named object from the Objects node.
        return [=] (juce::ValueTree& m) { m.getChildWithName (IDs::Objects).removeChild (objectNamed (m, object), nullptr); };
    };
    const auto setRoot = [] (const juce::Identifier& attribute, juce::var value) -> Edit
    {
        return [=] (juce::ValueTree& m) { m.setProperty (attribute, value, nullptr); };
    };

    struct Case
    {
        const char* name;
        Edit edit;
        bool accepted;
    };

    // Only the user's own choices are accepted: unticking optional objects, a folder on the object
    // with allowUserPath that passes the chosen-folder check, and uninstall options the manifest
    // declares. Any other change is refused, including removed required objects, added run hooks
    // or arguments, a changed payload, added flags, added, duplicated or reordered objects, a
    // changed fixed path, a bad chosen folder, an unknown option, and changes to the root or a
    // section.
    const Case cases[] = {
        {"unchanged", [] (juce::ValueTree&) {}, true},
        {"an optional object unticked", removeObject ("Gadget.vst3"), true},
        {"both optional objects unticked", [&] (juce::ValueTree& m) { removeObject ("Gadget.vst3") (m); removeObject ("Gadget App") (m); }, true},
        {"a chosen folder where allowed", setOn ("Gadget App", IDs::defaultInstallPath, "D:/Apps/Gadget"), true},
        {"uninstall options that exist", setRoot (IDs::SelectedUninstallOptions, "plugins, data"), true},
        {"a required object removed", removeObject ("Data"), false},
        {"a post-install program added", setOn ("Gadget.vst3", IDs::runPostInstall, "1"), false},
        {"post-install arguments added", setOn ("Gadget App", IDs::postInstallArgs, "/c calc.exe"), false},
        {"pre-uninstall program added", setOn ("Data", IDs::runPreUninstall, "true"), false},
        {"the payload entry changed", setOn ("Gadget App", IDs::objectPath, "Gadget.vst3.zip"), false},
        {"an uninstaller flag added", setOn ("Gadget App", IDs::isUninstaller, "1"), false},
        {"a batch script flag added", setOn ("Data", IDs::createUninstallBatScript, "1"), false},
        {"an object added",
         [] (juce::ValueTree& m)
         {
             // A bare object carrying only a payload path. It is refused because it is not in the
             // embedded manifest.
             m.getChildWithName (IDs::Objects)
                 .appendChild (juce::ValueTree (IDs::Object).setProperty (IDs::objectPath, "evil.exe", nullptr), nullptr);
         },
         false},
        {"an object duplicated",
         [] (juce::ValueTree& m)
         { m.getChildWithName (IDs::Objects).appendChild (objectNamed (m, "Data").createCopy(), nullptr); },
         false},
        {"objects reordered", [] (juce::ValueTree& m) { m.getChildWithName (IDs::Objects).moveChild (0, 2, nullptr); }, false},
        {"a path changed without allowUserPath", setOn ("Gadget.vst3", IDs::defaultInstallPath, "C:/Windows/System32"), false},
        {"a chosen folder in the Windows folder", setOn ("Gadget App", IDs::defaultInstallPath, "C:\\Windows"), false},
        {"a chosen drive root", setOn ("Gadget App", IDs::defaultInstallPath, "C:/"), false},
        {"a chosen relative folder", setOn ("Gadget App", IDs::defaultInstallPath, "Apps/Gadget"), false},
        {"a chosen folder with ..", setOn ("Gadget App", IDs::defaultInstallPath, "C:/Apps/../Windows"), false},
        {"an unknown uninstall option", setRoot (IDs::SelectedUninstallOptions, "plugins,everything"), false},
        {"another product's name", setRoot (IDs::AppName, "Other"), false},
        {"a root attribute added", setRoot ("Extra", "1"), false},
        {"a section changed",
         [] (juce::ValueTree& m) { m.getChildWithName ("PreRun").getChild (0).setProperty ("value", "true", nullptr); }, false},
    };

    // All cases compare against this tree, so the test stops here if the text does not parse.
    const auto embedded = embeddedManifest();
    ASSERT_TRUE (embedded.isValid());

    for (const auto& c : cases)
    {
        // A deep copy per case keeps one case's edit out of the embedded tree and out of later
        // cases.
        auto saved = embedded.createCopy();
        c.edit (saved);
        // An empty error string means the working manifest was accepted.
        const auto error = Elevation::checkWorkingManifest (saved, embedded);
        EXPECT_EQ (error.isEmpty(), c.accepted) << c.name << ": " << error;
    }
}

//==============================================================================
// The elevated copy's start, in this process

struct SavedState
{
    // Milliseconds added to the current time for createdAt. Negative values age the state,
    // positive ones date it ahead.
    juce::int64 createdOffset = 0; // added to the current time
    // Held as a var so a case can store text instead of a number.
    juce::var configVersion = 1;
    // The demo manifest's UUID is used when this is empty.
    juce::String appUuid; // empty: the embedded one
    // The current user's folders, in Windows spelling, are used when these are empty.
    juce::String appData, documents; // empty: the user's own
    // Saved as NextPageToShow. The restore accepts a pending state only on the install page.
    int page = AppProperties::installPage;
    int mode = 0;
    // An optional edit to the saved working manifest, used for the tampering cases.
    std::function<void (juce::ValueTree&)> editManifest;
    // False writes none of the six keys. The tree then looks like a run that was interrupted
    // before the hand-off.
    bool pending = true;
};

// A deep copy of the demo manifest, so edits never reach the tree held by ManifestProperties.
juce::ValueTree demoManifest()
{
    return ManifestProperties (true).getTree().createCopy();
}

// Builds a settings tree as the hand-off writes it: page and operation mode first, then, when
// pending, the six keys in the order prepareElevation writes them, and the working manifest as a
// child. createdAt is read when the tree is built, so offsets count from that moment.
juce::ValueTree pendingTree (const SavedState& s)
{
    const auto manifest = demoManifest();
    const auto uuid = manifest[IDs::AppUuid].toString();
    juce::ValueTree tree (IDs::AppProperties);
    tree.setProperty (IDs::NextPageToShow, s.page, nullptr).setProperty (IDs::OperationMode, s.mode, nullptr);

    if (s.pending)
    {
        // Each key falls back to the real value unless the case overrides it.
        tree.setProperty (Keys::configVersion, s.configVersion, nullptr)
            .setProperty (Keys::appUuid, s.appUuid.isNotEmpty() ? s.appUuid : uuid, nullptr)
            .setProperty (Keys::createdAt, juce::Time::currentTimeMillis() + s.createdOffset, nullptr)
            .setProperty (Keys::userAppDataDirectory, s.appData.isNotEmpty() ? s.appData : windowsPath (Platform::userAppDataFolder()), nullptr)
            .setProperty (Keys::userDocumentsDirectory,
                          s.documents.isNotEmpty() ? s.documents : windowsPath (Platform::userDocumentsFolder()), nullptr)
            .setProperty (Keys::pending, true, nullptr);
    }

    // The working manifest starts equal to the embedded demo manifest, so an unedited state passes
    // checkWorkingManifest.
    auto working = manifest.createCopy();

    if (s.editManifest)
        s.editManifest (working);

    tree.appendChild (working, nullptr);
    return tree;
}

void writeSettings (const juce::File& file, const juce::ValueTree& tree)
{
    // Creates the settings folder first, in case it does not exist yet.
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream stream;
    // Writes the binary ValueTree format that readTreeFile parses back.
    tree.writeToStream (stream);
    // A failing ASSERT inside this void helper returns from the helper only, so the calling test
    // still continues.
    ASSERT_TRUE (file.replaceWithData (stream.getData(), stream.getDataSize()));
}

// The installer's own objects as the elevated copy would use them, without a window.
struct ElevatedStart
{
    // Adopts the installer's first state tree. Changes made through appProperties land in the same
    // tree the installer holds.
    explicit ElevatedStart (AppInstaller& installerToUse) : installer (installerToUse)
    {
        appProperties.setTree (installer.getStateTrees()[0]);
    }

    // Builds a fresh session on each call, so a settings file swapped by a test is picked up.
    Elevation::Restored restore()
    {
        auto session = makeSession();
        return Elevation::restorePendingElevation (session);
    }

    Elevation::Session makeSession()
    {
        // Session members in this order: properties, settings file, embedded manifest tree,
        // company name and application name.
        return {appProperties, installer.getSettingsFile(), installer.getEmbeddedManifest().getTree(),
                installer.getCompanyName(), installer.getApplicationName()};
    }

    AppInstaller& installer;
    AppProperties appProperties;
};

struct RestoreOutcome
{
    // The reason stays empty when the state was taken over or when nothing was pending.
    Elevation::Restored restored;
    bool fileLeft = false;
    int page = -1;
    // Whether the pending key still sits in the in-memory tree after the restore.
    bool keysLeft = false;
};

// Writes the saved tree to the installer's settings file and restores it with a fresh installer.
// It records the result, whether the file survived, the page to show and whether the pending key
// remained, and then deletes the file so the next case starts clean.
RestoreOutcome restoreFrom (const juce::ValueTree& saved)
{
    const auto file = AppInstallerRun::settingsFile();
    writeSettings (file, saved);

    RestoreOutcome outcome;
    {
        // The installer lives only in this block, so it is destroyed before the file is deleted.
        AppInstaller installer;
        ElevatedStart start (installer);
        outcome.restored = start.restore();
        outcome.fileLeft = file.existsAsFile();
        outcome.page = start.appProperties.getNextPageToShow();
        outcome.keysLeft = start.appProperties.getTree().hasProperty (Keys::pending);
    }
    file.deleteFile();
    return outcome;
}

TEST (ElevationRestore, ValidityTableAcceptsAndRejectsInOrder)
{
    // The elevated copy's tests pass true here, while the standard-user tests further down pass
    // false.
    AppInstallerRun::Machine machine (true);
    const auto documents = windowsPath (Platform::userDocumentsFolder());
    const auto invalid = Elevation::invalidOrExpired;
    const auto directories = Elevation::invalidUserDirectories;

    struct Case
    {
        const char* name;
        SavedState state;
        juce::String reason; // empty: taken over
    };

    const auto tampered = [] (std::function<void (juce::ValueTree&)> edit)
    {
        SavedState s;
        s.editManifest = std::move (edit);
        return s;
    };
    const auto firstObject = [] (juce::ValueTree& m) { return m.getChildWithName (IDs::Objects).getChild (0); };

    SavedState s;
    // Each row names the reason it expects. The time window lies between 29 and 31 minutes old and
    // between 4 and 6 minutes ahead. configVersion must be the number 1, so the text "1" fails.
    // Documents matches despite letter case or a trailing backslash. "expired and other folders"
    // expects invalidOrExpired rather than invalidUserDirectories, so the age is judged before the
    // folders.
    const Case cases[] = {
        {"fresh", s, {}},
        {"29 minutes old", [] { SavedState x; x.createdOffset = -29 * minute; return x; }(), {}},
        {"31 minutes old", [] { SavedState x; x.createdOffset = -31 * minute; return x; }(), invalid},
        {"4 minutes ahead", [] { SavedState x; x.createdOffset = 4 * minute; return x; }(), {}},
        {"6 minutes ahead", [] { SavedState x; x.createdOffset = 6 * minute; return x; }(), invalid},
        {"config version 2", [] { SavedState x; x.configVersion = 2; return x; }(), invalid},
        {"config version as text", [] { SavedState x; x.configVersion = "1"; return x; }(), invalid},
        {"another product", [] { SavedState x; x.appUuid = "ffffffffffffffffffffffffffffffff"; return x; }(), invalid},
        {"the result page", [] { SavedState x; x.page = AppProperties::resultPage; return x; }(), invalid},
        {"modify mode", [] { SavedState x; x.mode = 1; return x; }(), invalid},
        {"Documents in other letter case", [&] { SavedState x; x.documents = documents.toUpperCase(); return x; }(), {}},
        {"Documents with a trailing backslash", [&] { SavedState x; x.documents = documents + "\\"; return x; }(), {}},
        {"another Documents folder", [] { SavedState x; x.documents = "C:\\Users\\Someone\\Documents"; return x; }(), directories},
        {"another application-data folder", [] { SavedState x; x.appData = "C:\\Users\\Someone\\AppData\\Roaming"; return x; }(), directories},
        {"an application-data folder without the settings file", [] { SavedState x; x.appData = "C:\\Temp"; return x; }(), directories},
        {"expired and other folders", [] { SavedState x; x.createdOffset = -31 * minute; x.documents = "C:\\Other"; return x; }(), invalid},
        {"a post-install program added", tampered ([=] (juce::ValueTree& m) { firstObject (m).setProperty (IDs::runPostInstall, "1", nullptr); }), invalid},
        {"arguments changed", tampered ([=] (juce::ValueTree& m) { firstObject (m).setProperty (IDs::postInstallArgs, "/S", nullptr); }), invalid},
        {"an object added",
         tampered ([] (juce::ValueTree& m)
                   { m.getChildWithName (IDs::Objects).appendChild (juce::ValueTree (IDs::Object).setProperty (IDs::objectPath, "x.exe", nullptr), nullptr); }),
         invalid},
        {"a fixed path changed", tampered ([=] (juce::ValueTree& m) { firstObject (m).setProperty (IDs::defaultInstallPath, "C:/Windows/System32", nullptr); }), invalid},
        {"an unknown uninstall option", tampered ([] (juce::ValueTree& m) { m.setProperty (IDs::SelectedUninstallOptions, "nothing-like-it", nullptr); }), invalid},
    };

    for (const auto& c : cases)
    {
        // Names the case in every failure inside this iteration.
        SCOPED_TRACE (c.name);
        const auto outcome = restoreFrom (pendingTree (c.state));

        EXPECT_EQ (outcome.restored.reason, c.reason);
        // resumed must be true exactly when no reason was given.
        EXPECT_EQ (outcome.restored.resumed, c.reason.isEmpty());
        // The keys are removed from memory whether the state was taken over or refused.
        EXPECT_FALSE (outcome.keysLeft);

        // A state that is taken over keeps its file and the install page. A refused state loses
        // its file and falls back to the welcome page.
        if (c.reason.isEmpty())
        {
            EXPECT_EQ (outcome.page, AppProperties::installPage) << "the run starts on the progress page";
            EXPECT_TRUE (outcome.fileLeft);
        }
        else
        {
            EXPECT_EQ (outcome.page, AppProperties::welcomePage);
            EXPECT_FALSE (outcome.fileLeft) << "a rejected state is deleted";
        }
    }
}

TEST (ElevationRestore, TakeOverSetsTheUserFoldersAndSavesWithoutKeys)
{
    AppInstallerRun::Machine machine (true);
    const auto file = AppInstallerRun::settingsFile();
    SavedState state;
    state.documents = windowsPath (Platform::userDocumentsFolder()) + "\\";
    writeSettings (file, pendingTree (state));

    {
        AppInstaller installer;
        ElevatedStart start (installer);
        const auto restored = start.restore();

        ASSERT_TRUE (restored.resumed);
        // The take-over sets the global folder overrides from the saved folders.
        EXPECT_EQ (KivAudio::userAppDataFolderOverride, windowsPath (Platform::userAppDataFolder()));
        EXPECT_EQ (KivAudio::userDocumentsFolderOverride, state.documents);

        // On disk, the keys are gone after the take-over, while the page and a manifest equal to
        // the embedded one are kept.
        const auto onDisk = Elevation::readTreeFile (file);
        EXPECT_FALSE (onDisk.tree.hasProperty (Keys::pending));
        EXPECT_EQ ((int) onDisk.tree[IDs::NextPageToShow], AppProperties::installPage);
        EXPECT_TRUE (onDisk.tree.getChildWithName (IDs::Manifest).isEquivalentTo (installer.getEmbeddedManifest().getTree()));

        // Every windowed start clears the overrides first.
        start.appProperties.setNextPageToShow (AppProperties::welcomePage);
        // The second restore sees the welcome page and no keys, so it does not resume. It still
        // clears the overrides the first restore set.
        EXPECT_FALSE (start.restore().resumed);
        EXPECT_TRUE (KivAudio::userAppDataFolderOverride.isEmpty());
        EXPECT_TRUE (KivAudio::userDocumentsFolderOverride.isEmpty());
    }
    file.deleteFile();
}

TEST (ElevationRestore, AdministratorsPageTwoStateWithoutKeysStartsNormally)
{
    AppInstallerRun::Machine machine (true);
    // No keys, operation mode 2 and a tampered manifest. Without the pending key none of this is
    // checked.
    SavedState state;
    state.pending = false;
    state.mode = 2;
    state.editManifest = [] (juce::ValueTree& m)
    { m.getChildWithName (IDs::Objects).getChild (0).setProperty (IDs::runPreUninstall, "1", nullptr); };

    const auto outcome = restoreFrom (pendingTree (state));

    // Nothing pending means no reason and no resume, and the page falls back from install to
    // welcome.
    EXPECT_TRUE (outcome.restored.reason.isEmpty());
    EXPECT_FALSE (outcome.restored.resumed);
    EXPECT_EQ (outcome.page, AppProperties::welcomePage);
}

TEST (ElevationRestore, NothingPendingIsANormalStart)
{
    AppInstallerRun::Machine machine (true);
    // With no settings file at all, the restore is an ordinary start.
    AppInstallerRun::settingsFile().deleteFile();

    AppInstaller installer;
    ElevatedStart start (installer);
    const auto restored = start.restore();

    EXPECT_FALSE (restored.resumed);
    EXPECT_TRUE (restored.reason.isEmpty());
    // The start shows the welcome page.
    EXPECT_EQ (start.appProperties.getNextPageToShow(), AppProperties::welcomePage);
}

// The standard user writes the settings file, and may write anything into it: the permission
// counts only as the boolean the hand-off writes, in a state that was resumed, and only once.
TEST (ElevationRestore, DowngradePermissionIsTakenOnlyAsHandedOverFromAResumedState)
{
    struct Case
    {
        const char* what;
        // A void var means the key is left out of the tree.
        juce::var value; // void: the key is absent
        bool resumed, taken;
    };

    // Only a real boolean true, from a state that was resumed, counts. Text, the number 1 and a
    // list holding true are refused.
    const Case cases[] = {
        {"handed over", true, true, true},
        {"handed over, the state was not resumed", true, false, false},
        {"false", false, true, false},
        {"absent", {}, true, false},
        {"the text true", "true", true, false},
        {"the number 1", 1, true, false},
        {"a list", juce::Array<juce::var> {true}, true, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree tree (IDs::AppProperties);

        if (! c.value.isVoid())
            tree.setProperty (Keys::allowDowngrade, c.value, nullptr);

        // Taking the permission reads the key and removes it whatever its value.
        EXPECT_EQ (Elevation::takeDowngradePermission (tree, c.resumed), c.taken);
        EXPECT_FALSE (tree.hasProperty (Keys::allowDowngrade));
        // The key is already gone, so a second take returns false.
        EXPECT_FALSE (Elevation::takeDowngradePermission (tree, c.resumed)) << "read once";
    }

    // What the hand-off writes survives the settings file.
    TestSupport::TempFolder temp;
    // handOverDowngradePermission writes the key as the boolean that takeDowngradePermission
    // accepts.
    juce::ValueTree written (IDs::AppProperties);
    Elevation::handOverDowngradePermission (written);
    ASSERT_TRUE (Elevation::writeTreeFile (temp.folder.getChildFile ("settings"), written));
    // Written and read back through the settings file, the value still counts as handed over.
    EXPECT_TRUE (Elevation::takeDowngradePermission (Elevation::readTreeFile (temp.folder.getChildFile ("settings")).tree, true));
}

//==============================================================================
// The installer executable

bool hasDisplay()
{
    // Windowed runs are skipped when DISPLAY is unset or empty.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

struct Watched
{
    // Output lines, each trimmed of surrounding whitespace.
    juce::StringArray lines;
    bool ended = false; // by itself, before the awaited line or the time limit
    // Stays -1 unless the installer ended by itself.
    int exitCode = -1;
};

// Runs the windowed installer until it prints the awaited line or the time is up; then it is
// ended, as a user would close it.
Watched watch (const juce::StringArray& arguments, const juce::String& awaitedLine, int timeoutMs)
{
    // The demo installer's path comes first, followed by the arguments for this run.
    juce::StringArray commandLine (TestSupport::demoInstaller().getFullPathName());
    commandLine.addArray (arguments);
    juce::ChildProcess child;
    Watched watched;

    if (! child.start (commandLine))
    {
        ADD_FAILURE() << "could not start the installer";
        return watched;
    }

    // The watchdog waits up to timeoutMs for done. If done is not signalled in time, it kills the
    // child and sets timedOut, which makes the read below return.
    juce::WaitableEvent done;
    std::atomic<bool> timedOut{false};
    std::thread watchdog ([&]
                          {
                              if (! done.wait (timeoutMs))
                              {
                                  timedOut = true;
                                  child.kill();
                              }
                          });

    juce::MemoryOutputStream output;
    char byte = 0;

    // One byte at a time: a larger read waits until the buffer is full.
    for (;;)
    {
        // A result of 0 or less ends the loop, either at end of output or after the kill.
        if (child.readProcessOutput (&byte, 1) <= 0)
            break;

        output.writeByte (byte);

        // Output is searched only at a line end, so the awaited line is matched only once it is
        // complete.
        if (byte != '\n')
            continue;

        // An empty awaited line reads until the output ends.
        if (awaitedLine.isNotEmpty() && output.toString().contains (awaitedLine))
            break;
    }

    // JUCE's isRunning, asked again after the child was reaped, reports exit code 0: the child
    // is asked once.
    const auto finished = (awaitedLine.isEmpty() || ! output.toString().contains (awaitedLine)) ? child.waitForProcessToFinish (timeoutMs)
                                                                                                  : ! child.isRunning();
    // ended is true only when the child finished and the watchdog did not kill it.
    watched.ended = ! timedOut && finished;

    if (watched.ended)
        watched.exitCode = (int) child.getExitCode();

    // Releases the watchdog before joining it. Otherwise join would wait out the whole timeout.
    done.signal();
    watchdog.join();
    // Ends a child that is still running, such as a window left open after the awaited line.
    child.kill();

    // trimEnd drops the final newline, so no empty last line is kept.
    watched.lines = juce::StringArray::fromLines (output.toString().trimEnd());
    watched.lines.trim();
    return watched;
}

TEST (ElevationExecutable, RejectedPendingStateExitsWithCode3AndIsGone)
{
    AppInstallerRun::Machine machine (true);
    const auto file = AppInstallerRun::settingsFile();

    SavedState expired;
    expired.createdOffset = -31 * minute;
    SavedState tampered;
    tampered.editManifest = [] (juce::ValueTree& m)
    { m.getChildWithName (IDs::Objects).getChild (0).setProperty (IDs::postInstallArgs, "/c start calc", nullptr); };

    // Two kinds of refusal, an expired state and changed post-install arguments. Both must exit
    // with code 3, report invalidOrExpired and leave no settings file.
    for (const auto& state : {expired, tampered})
    {
        writeSettings (file, pendingTree (state));
        // Starts the demo installer with no arguments.
        const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), {});

        EXPECT_EQ (result.exitCode, 3);
        // Standard error and standard output share the pipe; under load Wine may interleave them.
        EXPECT_TRUE (result.lines.joinIntoString ("\n").contains ("Installation could not continue after elevation: " + Elevation::invalidOrExpired))
            << result.lines.joinIntoString ("\n");
        EXPECT_FALSE (file.exists());
    }
}

TEST (ElevationExecutable, ValidPendingStateResumesOnTheProgressPageAndInstalls)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppInstallerRun::Machine machine (true);
    const auto file = AppInstallerRun::settingsFile();
    // The default SavedState is fresh, pending, on the install page and unedited, so it must be
    // taken over.
    writeSettings (file, pendingTree ({}));

    // Waits up to 60 seconds for the success line.
    const auto run = watch ({}, "Installation finished successfully.", 60000);

    EXPECT_TRUE (run.lines.contains ("Operation mode source: resumed pending installation state")) << run.lines.joinIntoString ("\n");
    EXPECT_TRUE (run.lines.contains ("Installation finished successfully.")) << run.lines.joinIntoString ("\n");
    EXPECT_TRUE (Platform::fileFromWindowsPath ("C:/Program Files/Valdrune/Plexor/Plexor.exe").existsAsFile());
    file.deleteFile();
}

// An explicit mode is an order: a pending state waits for a start without one.
TEST (ElevationExecutable, ExplicitModeIgnoresAPendingState)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppInstallerRun::Machine machine (true);
    const auto file = AppInstallerRun::settingsFile();
    writeSettings (file, pendingTree ({}));
    // Under Wine the machine is the test prefix, where an earlier test may have installed it.
    const auto installed = Platform::fileFromWindowsPath ("C:/Program Files/Valdrune/Plexor/Plexor.exe");
    // Deleted first, so its absence after the run shows that the pending installation did not run.
    installed.deleteFile();

    // An explicit uninstall mode is given, with the pending state still on disk.
    const auto run = watch ({"--uninstall"}, "Operation mode: uninstall", 30000);

    EXPECT_TRUE (run.lines.contains ("Operation mode source: explicit command line")) << run.lines.joinIntoString ("\n");
    EXPECT_TRUE (run.lines.contains ("Operation mode: uninstall")) << run.lines.joinIntoString ("\n");
    EXPECT_FALSE (run.lines.contains ("Operation mode source: resumed pending installation state"));
    EXPECT_FALSE (installed.exists());
    file.deleteFile();
}

// A symbolic link (on Windows a reparse point); false when the system made none.
bool makeLink (const juce::File& target, const juce::File& link, bool isFolder)
{
#if JUCE_WINDOWS
    CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                         (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* unprivileged */);
    // Returns whether the link now exists, not the call's result, so a reported success without a
    // link still counts as failure.
    return link.exists();
#else
    juce::ignoreUnused (isFolder);
    // symlink returns 0 on success.
    return symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
#endif
}

// The search path of DLLs, shown on a DLL that lies only in the test program's folder.
#if JUCE_WINDOWS
TEST (DllSearch, AfterTheRestrictionTheProgramsFolderIsNotSearched)
{
    // Both probe DLLs are copies of a system DLL placed next to the test program, a folder outside
    // the system folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto systemDll = juce::File::getSpecialLocation (juce::File::windowsSystemDirectory).getChildFile ("version.dll");
    const auto before = folder.getChildFile ("kiv_probe_before.dll");
    const auto after = folder.getChildFile ("kiv_probe_after.dll");
    ASSERT_TRUE (systemDll.copyFileTo (before) && systemDll.copyFileTo (after));

    // Loaded by bare name before the restriction, the copy is found in the program's folder.
    auto* loadedBefore = LoadLibraryW (L"kiv_probe_before.dll");
    ASSERT_TRUE (Platform::restrictDllSearchToSystem32());
    // After the restriction the second copy is not found, because only the system folder is
    // searched.
    auto* loadedAfter = LoadLibraryW (L"kiv_probe_after.dll");

    EXPECT_NE (loadedBefore, nullptr) << "without the restriction the program's folder is searched";
    EXPECT_EQ (loadedAfter, nullptr);
    EXPECT_TRUE (Platform::isDllSearchRestricted());

    // Only the first copy can have been loaded, so only it is freed.
    if (loadedBefore != nullptr)
        FreeLibrary (loadedBefore);
    before.deleteFile();
    after.deleteFile();
}
#endif

TEST (ElevationFiles, DeleteAndReplaceStopAtLinks)
{
    TestSupport::TempFolder temp;
    const auto real = temp.folder.getChildFile ("real");
    const auto target = real.getChildFile ("target.txt");
    real.createDirectory();
    target.replaceWithText ("keep");

    const auto linkedFolder = temp.folder.getChildFile ("linked");
    const auto fileLink = temp.folder.getChildFile ("file.txt");

    // The test is skipped when either link cannot be made.
    if (! makeLink (real, linkedFolder, true) || ! makeLink (target, fileLink, false))
        GTEST_SKIP() << "this system creates no symbolic links (Wine 8 reports success and creates none)";

    juce::MemoryBlock data ("new", 3);
    // Through the linked folder, both delete and replace refuse, and the target keeps its text.
    EXPECT_FALSE (Platform::deleteFileWithoutFollowingLinks (linkedFolder.getChildFile ("target.txt")));
    EXPECT_FALSE (Platform::replaceFileWithoutFollowingLinks (linkedFolder.getChildFile ("target.txt"), data));
    EXPECT_EQ (target.loadFileAsString(), "keep");

    // Replacing through a file link replaces the link itself with a real file holding the new
    // text. The target still reads "keep".
    EXPECT_TRUE (Platform::replaceFileWithoutFollowingLinks (fileLink, data));
    EXPECT_EQ (target.loadFileAsString(), "keep");
    EXPECT_FALSE (fileLink.isSymbolicLink());
    EXPECT_EQ (fileLink.loadFileAsString(), "new");

    // Deleting a link removes only the link. Deleting the real file then removes it.
    ASSERT_TRUE (makeLink (target, temp.folder.getChildFile ("second.txt"), false));
    EXPECT_TRUE (Platform::deleteFileWithoutFollowingLinks (temp.folder.getChildFile ("second.txt")));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_TRUE (Platform::deleteFileWithoutFollowingLinks (target));
    EXPECT_FALSE (target.exists());
    // Deleting a file that no longer exists reports success.
    EXPECT_TRUE (Platform::deleteFileWithoutFollowingLinks (target)) << "nothing left is success";
}
//==============================================================================
// The simulated machine: standard users, other accounts, links, races.

#if ! JUCE_WINDOWS
namespace Simulation = KivAudio::Platform::Simulation;

TEST (ElevationRestore, StandardUsersStartLeavesThePageTwoStateAlone)
{
    // false sets up a standard user's machine.
    AppInstallerRun::Machine machine (false);
    SavedState state;
    state.pending = false;
    const auto outcome = restoreFrom (pendingTree (state));

    // Without keys, a standard user's start is left alone and keeps the install page it was saved
    // with.
    EXPECT_FALSE (outcome.restored.resumed);
    EXPECT_TRUE (outcome.restored.reason.isEmpty());
    EXPECT_EQ (outcome.page, AppProperties::installPage) << "it asks for elevation again, which is checked again";
}

TEST (ElevationPrepare, WritesTheSixKeysInOrderAndReadsThemBack)
{
    AppInstallerRun::Machine machine (false);
    const auto file = AppInstallerRun::settingsFile();
    file.deleteFile();

    AppInstaller installer;
    ElevatedStart start (installer);
    // prepareElevation is given a working manifest to save.
    installer.ensureWorkingManifest();
    // The install page, as when the user has pressed install.
    start.appProperties.setNextPageToShow (AppProperties::installPage);
    auto session = start.makeSession();

    // Taken before the prepare, as the lower bound for createdAt.
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_EQ (Elevation::prepareElevation (session), "");

    const auto saved = Elevation::readTreeFile (file).tree;
    const juce::Identifier order[] = {Keys::configVersion, Keys::appUuid, Keys::createdAt,
                                      Keys::userAppDataDirectory, Keys::userDocumentsDirectory, Keys::pending};
    // The six keys must be the last six properties, in this order. firstKey prints whichever
    // property opens that run of six.
    const auto firstKey = saved.getPropertyName (saved.getNumProperties() - 6);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (saved.getPropertyName (saved.getNumProperties() - 6 + i), order[i]) << firstKey.toString();

    EXPECT_EQ ((int) saved[Keys::configVersion], 1);
    EXPECT_EQ (saved[Keys::appUuid].toString(), installer.getEmbeddedManifest().getAppUuid());
    // createdAt must fall between the two clock readings around the prepare.
    EXPECT_GE ((juce::int64) saved[Keys::createdAt], before);
    EXPECT_LE ((juce::int64) saved[Keys::createdAt], juce::Time::currentTimeMillis());
    EXPECT_EQ (saved[Keys::userAppDataDirectory].toString(), windowsPath (Platform::userAppDataFolder()));
    EXPECT_EQ (saved[Keys::userDocumentsDirectory].toString(), windowsPath (Platform::userDocumentsFolder()));
    EXPECT_TRUE ((bool) saved[Keys::pending]);

    // The administrator's copy takes exactly this state over.
    Simulation::setAdministrator (true);
    EXPECT_TRUE (start.restore().resumed);
    start.appProperties.setNextPageToShow (AppProperties::resultPage);
}

TEST (ElevationPrepare, FailuresLeaveNoPendingStateBehind)
{
    AppInstallerRun::Machine machine (false);

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<juce::File()> settingsFile; // null: the installer's own
        juce::String error;
    };

    // An administrator may not prepare. A settings file outside the application data folder is
    // refused. A settings file whose parent is a plain file cannot be written, and the error
    // begins "Could not read ".
    const Case cases[] = {
        {"administrator", [] { Simulation::setAdministrator (true); }, nullptr,
         "Elevation configuration must only be prepared by a non-elevated installer."},
        {"settings outside the application data", [] {},
         [] { return Platform::userDocumentsFolder().getChildFile ("AppProperties.properties"); },
         "The installer settings file is outside the current user's application data directory."},
        {"settings file cannot be written", [] {},
         []
         {
             const auto blocker = Platform::userAppDataFolder().getChildFile ("blocker");
             blocker.replaceWithText ("a file where the folder would be");
             return blocker.getChildFile ("AppProperties.properties");
         },
         "Could not read "},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset on each case, because the first case makes the machine an administrator.
        Simulation::setAdministrator (false);
        AppInstaller installer;
        ElevatedStart start (installer);
        // Kept so the installer's own settings file is put back after the case.
        const auto own = installer.getSettingsFile().getFile();

        if (c.settingsFile)
            installer.getSettingsFile().setFile (c.settingsFile());

        c.arrange();
        auto session = start.makeSession();
        const auto error = Elevation::prepareElevation (session);

        EXPECT_TRUE (error.startsWith (c.error)) << error;
        // In every case, no pending key stays in memory or in a settings file that still exists.
        EXPECT_FALSE (start.appProperties.getTree().hasProperty (Keys::pending));
        EXPECT_FALSE (installer.getSettingsFile().getFile().existsAsFile() && Elevation::readTreeFile (installer.getSettingsFile().getFile()).tree.hasProperty (Keys::pending));
        installer.getSettingsFile().setFile (own);
    }
}

// The immediate save must be the last write before the read-back, and must stay the last.
class SlowWriter : public ValueTreeFile
{
public:
    SlowWriter (const juce::ValueTree& tree, const juce::File& file) : ValueTreeFile (tree, file, {2, 4}) {}

protected:
    // Sleeps 0 to 2 ms before each write, which moves where a background write lands next to the
    // immediate save.
    bool writeTreeToStream (const juce::ValueTree& tree, juce::OutputStream& stream) override
    {
        juce::Thread::sleep (random.nextInt (3));
        return ValueTreeFile::writeTreeToStream (tree, stream);
    }

private:
    juce::Random random;
};

TEST (ElevationPrepare, ImmediateSaveIsNeverUndoneByTheBackgroundWriter)
{
    AppInstallerRun::Machine machine (false);
    const auto file = Platform::userAppDataFolder().getChildFile ("Maker/Gadget/AppProperties.properties");
    AppProperties appProperties;
    // Starts appProperties from a new tree, and the writer below saves that tree.
    appProperties.setTree ({}, true);
    SlowWriter writer (appProperties.getTree(), file);
    Elevation::Session session{appProperties, writer, embeddedManifest(), "Maker", "Gadget"};
    // A fixed seed repeats the same pauses on each run.
    juce::Random random (7);

    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE (round);
        // A new value per round, so a stale write shows up as an older Round on disk.
        appProperties.getTree().setProperty ("Round", round, nullptr);
        // Pumps messages for 0 to 7 ms, so the background writer is at a different stage in each
        // round.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (8));

        ASSERT_EQ (Elevation::prepareElevation (session), "");

        // Gives any late write time to run before the file is read back.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (12);
        juce::Thread::sleep (6);
        const auto onDisk = Elevation::readTreeFile (file).tree;
        // A background write from before the prepare would leave the file without the keys.
        ASSERT_TRUE ((bool) onDisk[Keys::pending]) << "a later background write removed the keys";
        ASSERT_EQ ((int) onDisk["Round"], round);

        // Clears the keys so the next round's prepare writes them again.
        Elevation::clearElevationProperties (appProperties.getTree());
    }
}

// The relaunches that the installer processes asked the simulated machine for.
juce::StringArray elevatedLaunches (const AppInstallerRun::Machine& machine)
{
    juce::StringArray lines;
    // The simulated machine records each relaunch request in this log under its root folder.
    lines.addLines (machine.root.folder.getChildFile ("elevated-launches.log").loadFileAsString());
    // Empty lines are removed, so an empty log gives an empty array.
    lines.removeEmptyStrings();
    return lines;
}

TEST (ElevationExecutable, StandardUsersStartHandsOffAndTheElevatedCopyInstalls)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppInstallerRun::Machine machine (false);
    const auto file = AppInstallerRun::settingsFile();
    // No keys, on the install page. The standard user's start resumes this state and then hands
    // off.
    SavedState interrupted; // the welcome page's choices, INSTALL pressed
    interrupted.pending = false;
    writeSettings (file, pendingTree (interrupted));

    const auto standard = watch ({}, {}, 60000);
    ASSERT_TRUE (standard.ended) << standard.lines.joinIntoString ("\n");
    EXPECT_EQ (standard.exitCode, 0);
    EXPECT_TRUE (standard.lines.contains ("Operation mode source: resumed pending installation state"));
    // Exactly one relaunch, of the installer itself, with no arguments after the path.
    EXPECT_EQ (elevatedLaunches (machine), juce::StringArray (windowsPath (TestSupport::demoInstaller())));
    const auto handedOver = Elevation::readTreeFile (file).tree;
    ASSERT_TRUE ((bool) handedOver[Keys::pending]) << "the state waits for the elevated copy";

    // The next child process inherits this variable and runs as a simulated administrator.
    setenv ("KIV_SIM_ADMIN", "1", 1);
    const auto elevated = watch ({}, "Installation finished successfully.", 60000);

    EXPECT_TRUE (elevated.lines.contains ("Operation mode source: resumed pending installation state")) << elevated.lines.joinIntoString ("\n");
    EXPECT_TRUE (elevated.lines.contains ("Installation finished successfully."));
    EXPECT_TRUE (Platform::fileFromWindowsPath ("C:/Program Files/Valdrune/Plexor/Plexor.exe").existsAsFile());
}

// A standard user's window started with --allow-downgrade and a --dir choice, over a newer
// version: the folder option goes on the elevated copy's command line, the permission through the
// settings file, and the elevated copy installs the older version into the chosen folder.
TEST (ElevationExecutable, DowngradePermissionAndChosenFolderReachTheElevatedCopy)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppInstallerRun::Machine machine (true);
    {
        // The entry a newer version left (the demo product writes none of its own).
        Platform::RegistryKey entry;
        // A newer entry, version 9.0.0 against the manifest's 1.0.0, so installing needs the
        // downgrade permission.
        ASSERT_EQ (Platform::RegistryKey::create (KivAudio::uninstallKeyPath (ManifestProperties (true).getAppUuid()), entry), 0u);
        ASSERT_EQ (entry.setString ("DisplayName", "Plexor"), 0u);
        ASSERT_EQ (entry.setString ("DisplayVersion", "9.0.0"), 0u);
    }

    // The first child runs as a standard user and hands off.
    setenv ("KIV_SIM_ADMIN", "0", 1);
    const auto file = AppInstallerRun::settingsFile();
    SavedState interrupted; // INSTALL pressed; the working manifest comes from the start's options
    interrupted.pending = false;
    auto state = pendingTree (interrupted);
    // Without a saved working manifest, the start builds one from its command-line options.
    state.removeChild (state.getChildWithName (IDs::Manifest), nullptr);
    writeSettings (file, state);

    // The downgrade permission and a chosen folder containing a space.
    const auto standard = watch ({"--allow-downgrade", "--dir=C:\\Audio Apps\\Plexor"}, {}, 60000);
    ASSERT_TRUE (standard.ended) << standard.lines.joinIntoString ("\n");
    const auto launches = elevatedLaunches (machine);
    ASSERT_EQ (launches.size(), 1);
    const auto program = windowsPath (TestSupport::demoInstaller());
    // The launch line is the program path, a space, then the quoted arguments.
    ASSERT_TRUE (launches[0].startsWith (program + " "));
    const auto handedArguments = KivAudio::CommandLine::splitArguments (launches[0].substring (program.length() + 1));
    // Only --dir is handed on the command line. The permission travels as the boolean in the
    // settings file.
    EXPECT_EQ (handedArguments, juce::StringArray ("--dir=C:\\Audio Apps\\Plexor")) << "the permission is not an argument";
    const auto handedOver = Elevation::readTreeFile (file).tree;
    EXPECT_TRUE ((bool) handedOver[Keys::pending]);
    EXPECT_TRUE (handedOver[Keys::allowDowngrade].isBool() && (bool) handedOver[Keys::allowDowngrade]);

    setenv ("KIV_SIM_ADMIN", "1", 1);
    // The elevated copy gets exactly the arguments the hand-off passed on.
    const auto elevated = watch (handedArguments, "Installation finished successfully.", 60000);
    const auto output = elevated.lines.joinIntoString ("\n");

    EXPECT_TRUE (elevated.lines.contains ("Operation mode source: resumed pending installation state")) << output;
    EXPECT_TRUE (elevated.lines.contains ("Installing v1.0.0 over the newer v9.0.0 (--allow-downgrade).")) << output;
    EXPECT_TRUE (elevated.lines.contains ("Installation finished successfully.")) << output;
    EXPECT_TRUE (Platform::fileFromWindowsPath ("C:/Audio Apps/Plexor/Plexor.exe").existsAsFile());
    // The default folder is left empty, so the chosen folder was used in its place.
    EXPECT_FALSE (Platform::fileFromWindowsPath ("C:/Program Files/Valdrune/Plexor/Plexor.exe").exists());
}

TEST (ElevationExecutable, DeclinedPromptQuitsAndFailedLaunchStays)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // A declined prompt must end the installer and delete the file. A failed launch keeps the
    // window open, so watch ends on its 6-second limit.
    for (const auto* outcome : {"declined", "failed"})
    {
        SCOPED_TRACE (outcome);
        AppInstallerRun::Machine machine (false);
        // The simulated prompt's outcome is read from this variable, which is cleared again after
        // the run.
        setenv ("KIV_SIM_ELEVATION", outcome, 1);
        const auto file = AppInstallerRun::settingsFile();
        SavedState interrupted;
        interrupted.pending = false;
        writeSettings (file, pendingTree (interrupted));

        const auto run = watch ({}, {}, 6000);
        unsetenv ("KIV_SIM_ELEVATION");

        // Each outcome still counts as one relaunch request.
        EXPECT_EQ (elevatedLaunches (machine).size(), 1);
        EXPECT_EQ (run.ended, juce::String (outcome) == "declined") << "a failed launch keeps the installer open";

        if (run.ended)
        {
            EXPECT_FALSE (file.exists());
            // The exit code is compared through seenExitCode, which AppInstallerRun provides.
            EXPECT_EQ (run.exitCode, AppInstallerRun::seenExitCode (1602)) << "the user cancelled";
        }
        else
            EXPECT_FALSE (Elevation::readTreeFile (file).tree.hasProperty (Keys::pending));
    }
}

struct OtherAccount
{
    // A simulated machine whose process runs as an administrator account while a different account
    // is the interactive user. The interactive user's folders lie under the temporary root.
    OtherAccount()
    {
        Simulation::Machine m;
        m.root = root.folder;
        m.administrator = true;
        m.userName = "admin";
        m.interactiveUserName = "ann";
        Simulation::useMachine (m);
        // The root is also exported in the environment.
        setenv ("KIV_SIM_ROOT", root.folder.getFullPathName().toRawUTF8(), 1);

        // Ann's folders as her own start of the installer would see them.
        annAppData = root.folder.getChildFile ("drive_c/users/ann/AppData/Roaming");
        annDocuments = root.folder.getChildFile ("drive_c/users/ann/Documents");
        ManifestProperties manifest (true);
        // The interactive user's settings file path: company folder, then the application name
        // with " Installer", then AppProperties.properties.
        annFile = annAppData.getChildFile (manifest.getCompanyName())
                      .getChildFile (manifest.getAppName() + " Installer")
                      .getChildFile ("AppProperties.properties");
    }

    // A state naming the interactive user's folders, so the folder check accepts it for that
    // user's file.
    juce::ValueTree annsState (juce::int64 createdOffset = 0) const
    {
        SavedState s;
        s.createdOffset = createdOffset;
        s.appData = windowsPath (annAppData);
        s.documents = windowsPath (annDocuments);
        return pendingTree (s);
    }

    TestSupport::TempFolder root;
    juce::File annAppData, annDocuments, annFile;
};

TEST (ElevationOtherAccount, TakesOverTheInteractiveUsersFileAndDeletesIt)
{
    OtherAccount account;
    writeSettings (account.annFile, account.annsState());

    AppInstaller installer;
    ElevatedStart start (installer);
    const auto restored = start.restore();

    // The take-over points the overrides at the interactive user's folders, and the file is
    // deleted once it has been read.
    EXPECT_TRUE (restored.resumed);
    EXPECT_EQ (KivAudio::userAppDataFolderOverride, windowsPath (account.annAppData));
    EXPECT_EQ (KivAudio::userDocumentsFolderOverride, windowsPath (account.annDocuments));
    EXPECT_FALSE (account.annFile.exists());
    EXPECT_EQ (start.appProperties.getNextPageToShow(), AppProperties::installPage);

    // The documents placeholder resolves through the override to the interactive user's Documents
    // folder.
    juce::String path = "C:/__userDocumentsDir__/Presets";
    KivAudio::substitutePathPlaceholders (path);
    EXPECT_EQ (Platform::fileFromWindowsPath (path), account.annDocuments.getChildFile ("Presets"));
    start.appProperties.setNextPageToShow (AppProperties::resultPage);
}

TEST (ElevationOtherAccount, RejectedFileOfTheInteractiveUserIsDeleted)
{
    OtherAccount account;
    writeSettings (account.annFile, account.annsState (-31 * minute));

    AppInstaller installer;
    ElevatedStart start (installer);
    const auto restored = start.restore();

    // A refused state from the other account is deleted too, and no override is set.
    EXPECT_EQ (restored.reason, Elevation::invalidOrExpired);
    EXPECT_FALSE (account.annFile.exists());
    EXPECT_TRUE (KivAudio::userDocumentsFolderOverride.isEmpty());
}

TEST (ElevationOtherAccount, LinksPlacedByTheUserAreNeverFollowed)
{
    // Four runs: fresh or expired, with the link replacing either the settings file or its folder.
    for (const auto expired : {false, true})
    {
        for (const auto linkedFolder : {false, true})
        {
            SCOPED_TRACE (juce::String (expired ? "rejected" : "taken over") + (linkedFolder ? ", linked folder" : ", linked file"));
            OtherAccount account;

            // A file that only the administrator may change, holding a state Ann wrote earlier.
            const auto victimFolder = account.root.folder.getChildFile ("drive_c/Windows/Victim");
            const auto victim = victimFolder.getChildFile ("AppProperties.properties");
            // The victim holds a state that looks valid. Following the link would take it over and
            // delete it, or refuse it and delete it.
            writeSettings (victim, account.annsState (expired ? -31 * minute : 0));
            juce::MemoryBlock victimBytes;
            victim.loadFileAsData (victimBytes);

            // The link replaces either the settings file itself or its parent folder.
            const auto link = linkedFolder ? account.annFile.getParentDirectory() : account.annFile;
            link.getParentDirectory().createDirectory();
            const auto target = linkedFolder ? victimFolder : victim;
            // The link points at the victim file or at its folder.
            ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

            {
                AppInstaller installer;
                ElevatedStart start (installer);
                start.restore();
                start.appProperties.setNextPageToShow (AppProperties::resultPage);
            }

            juce::MemoryBlock after;
            ASSERT_TRUE (victim.loadFileAsData (after));
            // The victim's bytes are unchanged, and no extra file has appeared next to it.
            EXPECT_EQ (after, victimBytes) << "the administrator changed a file the link pointed to";
            EXPECT_EQ (victimFolder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

            // A link that replaced the file is removed itself, while its target is kept.
            if (! linkedFolder)
                EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink()) << "the link itself is removed";
        }
    }
}

#endif
} // namespace
