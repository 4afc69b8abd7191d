/*
 * Runs Deinstallation end to end through RunHarness. Each test installs a product from a manifest
 * and an in-memory archive, or writes an uninstall entry by hand. It then switches the app to
 * uninstall mode, starts Deinstallation and waits for the end. The checks cover the log lines, the
 * files left on disk and the product's registry entry. The shared product manifest mixes options,
 * an uninstaller, a kept folder, a pre-uninstall action and neighbouring files, so one run covers
 * ordering, option choice and folder cleanup together. Off Windows, the simulated platform records
 * hidden commands and lets a test choose the running executable, so the self-deletion script can
 * be examined.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/runs/Deinstallation.h"
#include "engine/system/SafeDelete.h"

#if ! JUCE_WINDOWS
#include "platform/Simulation.h"
#endif

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
// Converts in both directions through Platform, so expected log lines hold the same path text the
// run prints.
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

juce::String text (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

// Equal to the AppUuid in productManifest; the registry lines and the entry lookup use this value.
const juce::String productUuid = "AB00000000000000000000000000D001";

// A product with uninstall options, an uninstaller, a folder kept on purpose, a pre-uninstall
// action on a folder, and files whose folders are left empty or not.
const juce::String productManifest = R"(
<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="3.0" AppUuid="AB00000000000000000000000000D001" WebLink="">
  <Objects>
    <Object objectName="Plexor.vst3" objectPath="Plexor.vst3.zip" defaultInstallPath="C:/KivRuns/Common Files/VST3"
            uninstallOptionId="plugins" uninstallOptionDefaultSelection="false" uninstallOrder="20"/>
    <Object objectName="Plexor App" objectPath="App.exe" isMainApplication="1" defaultInstallPath="C:/KivRuns/Plexor"
            uninstallOrder="10"/>
    <Object objectName="Notes" objectPath="Notes.txt" defaultInstallPath="C:/KivRuns/Notes"/>
    <Object objectName="Neighbour" objectPath="Readme.txt" defaultInstallPath="C:/KivRuns/Shared"/>
    <Object objectName="Presets" objectPath="Presets.zip" defaultInstallPath="C:/KivRuns/Sounds"
            uninstallOptionId="presets" uninstallOptionDefaultSelection="true"/>
    <Object objectName="Cache" objectPath="" createDirectoryOnly="1" defaultInstallPath="C:/KivRuns/Cache"
            runPreUninstall="1" preUninstallArgs="--ignored"/>
    <Object objectName="Kept Data" objectPath="" createDirectoryOnly="1" preventUninstall="1"
            defaultInstallPath="C:/KivRuns/Kept"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" defaultInstallPath="C:/KivRuns/Plexor"/>
  </Objects>
</Manifest>)";

// Each top-level entry name matches an objectPath in productManifest. The two zips are nested
// archives built in memory, so they unpack to a Plexor.vst3 bundle folder and a Presets folder.
// The directory-only objects Cache and Kept Data have no payload.
std::unique_ptr<juce::MemoryBlock> productPayload()
{
    return Archive()
        .add ("Plexor.vst3.zip", Archive().add ("Plexor.vst3/Contents/x86_64-win/Plexor.vst3", "binary").build())
        .add ("App.exe", "app")
        .add ("Notes.txt", "notes")
        .add ("Readme.txt", "read me")
        .add ("Presets.zip", Archive().add ("Presets/Warm.preset", "warm").build())
        .add ("Uninstall.exe", "uninstaller")
        .release();
}
} // namespace

TEST (DeinstallationRun, RemovesTheChosenObjectsInOrderThenTheFolderAndTheEntry)
{
    RunHarness::Run run;
    // These name the folders and the registry entry that the install creates, for the harness to
    // clean up.
    run.cleanUp = {windowsFile ("C:/KivRuns"), windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests")};
    run.entriesToDelete.add (productUuid);
    run.useManifest (productManifest);
    run.install (productPayload());
    ASSERT_TRUE (run.waitForEnd());
    ASSERT_EQ (run.installationErrors(), "");

    const auto installFolder = windowsFile ("C:/KivRuns/Plexor");
    const auto vst3Folder = windowsFile ("C:/KivRuns/Common Files/VST3");
    const auto hiddenNeighbour = windowsFile ("C:/KivRuns/Shared/.settings");
    const auto shortcut = startMenuShortcutFile ("Kiv Tests", "App.exe");
    ASSERT_TRUE (shortcut.existsAsFile());
    // A hidden file in Shared keeps that folder from being empty after Readme.txt is deleted. The
    // log therefore has no "Deleting empty directory" line for Shared, and the file survives.
    ASSERT_TRUE (RunHarness::writeFile (hiddenNeighbour, "hidden"));
    Platform::setFileAttributes (hiddenNeighbour, true, false);

    // The user keeps the presets, which are selected by default, and removes the plug-ins.
    {
        // Edits to the working manifest are made under ManifestProperties' lock. The value
        // "plugins" replaces the defaults, so "plugins" is selected and "presets", selected by
        // default, is not.
        const juce::ScopedLock lock (ManifestProperties::getLock());
        run.workingManifest().setProperty (IDs::SelectedUninstallOptions, "plugins", nullptr);
    }

    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    // The order follows the plan: App.exe (order 10), then the plug-in bundle (order 20), then the
    // objects at the default order by name: Cache, Neighbour, Notes. Presets, Kept Data and the
    // uninstaller are absent. The Notes folder goes once empty, and the install folder goes last,
    // before the registry entry.
    EXPECT_EQ (run.runLines(), RunHarness::linesOf ({
                                   "Starting deinstallation...",
                                   "Looking for Kiv in Registry... " + productUuid,
                                   "Registry Entry:",
                                   "AppName: Kiv",
                                   "AppUuid: " + productUuid,
                                   "Uninstalling: Kiv v3.0",
                                   "Company: Kiv Tests",
                                   "AppUUID: " + productUuid,
                                   "Deleting " + text (installFolder.getChildFile ("App.exe")),
                                   "Deleting " + text (vst3Folder.getChildFile ("Plexor.vst3")),
                                   "Skipping pre-uninstall action for Cache: file not found at " + text (windowsFile ("C:/KivRuns/Cache")),
                                   "Deleting " + text (windowsFile ("C:/KivRuns/Cache")),
                                   "Deleting " + text (windowsFile ("C:/KivRuns/Shared/Readme.txt")),
                                   "Deleting " + text (windowsFile ("C:/KivRuns/Notes/Notes.txt")),
                                   "Deleting empty directory: " + text (windowsFile ("C:/KivRuns/Notes")),
                                   "Deleting shortcut: " + text (shortcut),
                                   "Deleting empty directory: " + text (shortcut.getParentDirectory()),
                                   "Deleting directory: " + text (installFolder),
                                   "Removing Registry entries...",
                                   "Success cleaning registry",
                                   // The test program is no uninstaller of the product: it does not delete itself.
                               }));
    EXPECT_EQ (run.lines.strings.getLast(), "Deinstallation finished successfully.");

    EXPECT_FALSE (installFolder.exists());  // with its hidden, read-only icon.ico
    EXPECT_FALSE (shortcut.getParentDirectory().exists());
    EXPECT_TRUE (vst3Folder.isDirectory()); // empty, but shared by plug-ins
    EXPECT_FALSE (vst3Folder.getChildFile ("Plexor.vst3").exists());
    EXPECT_TRUE (hiddenNeighbour.existsAsFile());
    EXPECT_FALSE (windowsFile ("C:/KivRuns/Notes").exists());
    EXPECT_TRUE (windowsFile ("C:/KivRuns/Sounds/Presets/Warm.preset").existsAsFile());
    EXPECT_TRUE (windowsFile ("C:/KivRuns/Kept").isDirectory());
    // "<missing>" is what the harness returns for an absent value, showing that the entry was
    // removed.
    EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayName"), "<missing>");
}

// Uninstalling a product that is not installed is an error with the code msiexec gives it, and
// the running program (an installer started with --uninstall) is not deleted.
TEST (DeinstallationRun, WithoutEntryNothingIsRemovedAndTheRunSaysNotInstalled)
{
    // Nothing is installed. The file is written by hand, so only the missing registry entry stands
    // between the run and the file.
    RunHarness::Run run;
    const auto installed = windowsFile ("C:/KivRuns/Plexor/App.exe");
    ASSERT_TRUE (RunHarness::writeFile (installed, "app"));
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    run.useManifest (productManifest);
    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    // The same text appears as the last run line and as the run's error, and the file written
    // above is untouched.
    const auto error = juce::String ("Kiv is not installed: it has no entry in Windows' list of installed programs. Nothing was removed.");
    EXPECT_EQ (run.runLines(), RunHarness::linesOf ({
                                   "Starting deinstallation...",
                                   "Looking for Kiv in Registry... " + productUuid,
                                   "Registry Entry:",
                                   "AppName: ",
                                   "AppUuid: " + productUuid,
                                   error,
                               }));
    EXPECT_EQ (run.installationErrors(), error);
    EXPECT_TRUE (installed.existsAsFile());

#if ! JUCE_WINDOWS
    // No hidden command ran, so no self-deletion script was started.
    EXPECT_EQ (Platform::Simulation::hiddenCommands(), juce::StringArray());
#endif
}

// With no objects the run stops before its first log line, so the run lines are empty and the
// error appears only as the final line.
TEST (DeinstallationRun, EmptyManifestGivesUpWithItsOwnErrorOnly)
{
    RunHarness::Run run;
    run.useManifest ("<Manifest AppName=\"Kiv\" AppUuid=\"AB00000000000000000000000000D002\"><Objects/></Manifest>");
    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());

    EXPECT_TRUE (run.runLines().isEmpty()) << run.runLines().joinIntoString ("\n");
    EXPECT_EQ (run.installationErrors(), "Uninstallation failed: installer manifest is empty.");
    EXPECT_EQ (run.lines.strings.getLast(), "Uninstallation failed: installer manifest is empty.");
}

// Service.exe holds the recorder's program, so running it stores its arguments. The &quot;
// entities make "all of it" one quoted argument, and the recorder joins arguments with "|", which
// gives "--stop|all of it".
TEST (DeinstallationRun, APreUninstallProgramRunsWithItsArguments)
{
    RunHarness::ArgumentRecorder recorder;
    RunHarness::Run run;
    const juce::String uuid = "AB00000000000000000000000000D003";
    run.cleanUp = {windowsFile ("C:/KivRuns"), windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests")};
    run.entriesToDelete.add (uuid);
    run.useManifest ("<Manifest AppName=\"Kiv\" CompanyName=\"Kiv Tests\" AppVersion=\"1\" AppUuid=\"" + uuid + "\"><Objects>"
                                                                                                                "<Object objectName=\"Service\" objectPath=\"Service.exe\" defaultInstallPath=\"C:/KivRuns/Service\""
                                                                                                                " runPreUninstall=\"1\" preUninstallArgs=\"--stop &quot;all of it&quot;\"/>"
                                                                                                                "<Object objectName=\"Uninstaller\" objectPath=\"Uninstall.exe\" isUninstaller=\"1\" defaultInstallPath=\"C:/KivRuns/Service\"/>"
                                                                                                                "</Objects></Manifest>");
    run.install (Archive().add ("Service.exe", RunHarness::ArgumentRecorder::programBytes()).add ("Uninstall.exe", "u").release());
    ASSERT_TRUE (run.waitForEnd());

    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    EXPECT_EQ (recorder.recorded(), juce::StringArray ({"Service.exe: --stop|all of it"}));
    EXPECT_TRUE (run.runLines().contains ("Running pre-uninstall action for Service..."));
    // The whole Service folder is gone once the self-deletion scripts have ended, the uninstaller
    // in it included.
    EXPECT_FALSE (windowsFile ("C:/KivRuns/Service").exists());
}

#if ! JUCE_WINDOWS
// An entry that names a shared folder as the install location (a damaged one, or a product put
// there by choice) loses neither that folder nor, through the self-deletion script, its content.
// (Natively, where the running executable can be chosen. Under Wine the end-to-end tests show
// the script removing the folder of an uninstaller that runs from a real install folder.)
TEST (DeinstallationRun, NeitherTheRunNorTheScriptRemovesASharedInstallLocation)
{
    // The entry names Program Files itself as the install location, while another product and this
    // product's App.exe both live there.
    RunHarness::Run run;
    const auto programFiles = windowsFile ("C:/Program Files");
    const auto otherProduct = programFiles.getChildFile ("Other/Other.exe");
    ASSERT_TRUE (RunHarness::writeFile (otherProduct, "other"));
    ASSERT_TRUE (RunHarness::writeFile (programFiles.getChildFile ("App.exe"), "app"));

    UninstallEntry entry;
    entry.displayName = "Kiv";
    entry.appUuid = "AB00000000000000000000000000D004";
    entry.installLocation = programFiles;
    entry.uninstaller = programFiles.getChildFile ("Uninstall.exe");
    ASSERT_TRUE (writeUninstallEntry (entry, {}));

    // Setting the executable makes the run see itself as the entry's uninstaller, so it starts the
    // self-deletion script. The reset after the run returns later tests to the default executable.
    Platform::Simulation::setExecutableFile (programFiles.getChildFile ("Uninstall.exe"));
    run.useManifest ("<Manifest AppName=\"Kiv\" AppUuid=\"AB00000000000000000000000000D004\"><Objects>"
                     "<Object objectName=\"App\" objectPath=\"App.exe\" defaultInstallPath=\"C:/Program Files\"/>"
                     "</Objects></Manifest>");
    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    Platform::Simulation::setExecutableFile ({});

    const auto lines = run.runLines();
    EXPECT_TRUE (lines.contains ("Deleting " + text (programFiles.getChildFile ("App.exe"))));
    // Only the folder "Other" remains unremoved, so the count is 1 and the example named is
    // "Other".
    EXPECT_TRUE (lines.contains ("Keeping directory: " + text (programFiles) + ": it still holds 1 item that this uninstall does not remove, such as Other.")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("Started script to delete uninstaller...")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (otherProduct.existsAsFile());
    EXPECT_FALSE (programFiles.getChildFile ("App.exe").exists());

    const auto commands = Platform::Simulation::hiddenCommands();
    ASSERT_EQ (commands.size(), 1);
    // The command line quotes the script path, so the text between its first and last quote is the
    // path.
    const auto script = Platform::fileFromWindowsPath (commands[0].fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false));
    EXPECT_TRUE (script.existsAsFile()) << commands[0];
    // Without "rmdir" the script cannot remove Program Files or anything left in it.
    EXPECT_FALSE (script.loadFileAsString().contains ("rmdir"));
}
#endif

// The install folder is shared with what the uninstall does not remove: a file the user put
// there, an object the user chose to keep and one marked to stay. All three survive, and so
// does the folder, with the reason in the log.
TEST (DeinstallationRun, KeepsTheInstallFolderWhileOtherItemsAreInIt)
{
    // Three items remain in the install folder after the run: "my notes.txt", written by the user,
    // "Manual.pdf", marked preventUninstall, and the "Sounds" folder, whose option is not selected
    // by default. The uninstaller is not counted among them.
    RunHarness::Run run;
    const juce::String uuid = "AB00000000000000000000000000D005";
    run.cleanUp = {windowsFile ("C:/KivRuns"), windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests")};
    run.entriesToDelete.add (uuid);
    run.useManifest ("<Manifest AppName=\"Kiv\" CompanyName=\"Kiv Tests\" AppVersion=\"1\" AppUuid=\"" + uuid + "\"><Objects>"
                     "<Object objectName=\"App\" objectPath=\"App.exe\" isMainApplication=\"1\" defaultInstallPath=\"C:/KivRuns/Plexor\"/>"
                     "<Object objectName=\"Manual\" objectPath=\"Manual.pdf\" preventUninstall=\"1\" defaultInstallPath=\"C:/KivRuns/Plexor\"/>"
                     "<Object objectName=\"Sounds\" objectPath=\"Sounds.zip\" uninstallOptionId=\"sounds\" defaultInstallPath=\"C:/KivRuns/Plexor\"/>"
                     "<Object objectName=\"Uninstaller\" objectPath=\"Uninstall.exe\" isUninstaller=\"1\" defaultInstallPath=\"C:/KivRuns/Plexor\"/>"
                     "</Objects></Manifest>");
    run.install (Archive()
                     .add ("App.exe", "app")
                     .add ("Manual.pdf", "manual")
                     .add ("Sounds.zip", Archive().add ("Sounds/Rain.wav", "rain").build())
                     .add ("Uninstall.exe", "u")
                     .release());
    ASSERT_TRUE (run.waitForEnd());
    ASSERT_EQ (run.installationErrors(), "");

    const auto folder = windowsFile ("C:/KivRuns/Plexor");
    const auto notes = folder.getChildFile ("my notes.txt");
    ASSERT_TRUE (RunHarness::writeFile (notes, "mine"));

    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    const auto lines = run.runLines();
    EXPECT_TRUE (lines.contains ("Deleting " + text (folder.getChildFile ("App.exe")))) << lines.joinIntoString ("\n");
    EXPECT_FALSE (folder.getChildFile ("App.exe").exists());
    EXPECT_TRUE (notes.existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Manual.pdf").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Sounds/Rain.wav").existsAsFile());
    // The example named in the log may be any of the three items, so the check accepts each of
    // them.
    const auto kept = "Keeping directory: " + text (folder) + ": it still holds 3 items that this uninstall does not remove, such as ";
    EXPECT_TRUE (lines.contains (kept + "my notes.txt.") || lines.contains (kept + "Manual.pdf.") || lines.contains (kept + "Sounds."))
        << lines.joinIntoString ("\n");
    EXPECT_EQ (run.installationErrors(), "");
    EXPECT_EQ (RunHarness::registryValue (uuid, "DisplayName"), "<missing>"); // everything it meant to remove is gone
}
