// The installers as a user runs them: each test starts a real installer executable, headless,
// and looks at its output, its exit code and what it left on the machine. Natively the
// installers work on a simulated machine shared with the test; under Wine on the prefix.
// The runs keep the product's own pauses, so each one takes a few seconds.

#include "engine/system/ExitCodes.h"
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/manifest/ManifestProperties.h"

using namespace KivAudio;
using AppInstallerRun::describe;
using AppInstallerRun::runRegisteredCommand;
using AppInstallerRun::sibling;
using RunHarness::Leftovers;
using RunHarness::startMenuFolder;

namespace
{
// Maps a Windows-style path to the file it names on the machine these runs use.
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

// The Windows form of a file's path, as the installers print it and write it into the registry.
juce::String text (const juce::File& file)
{
    return Platform::windowsPathOf (file);
}

// Lines as they come out of a process: trimmed, like AppInstallerRun::run trims them.
juce::StringArray outputLines (std::initializer_list<juce::String> lines)
{
    // Expected lines are trimmed the same way as the output, so "   >> Success!" compares as ">>
    // Success!".
    auto result = RunHarness::linesOf (lines);
    result.trim();
    return result;
}

juce::File registeredUninstaller()
{
    // Where Tessel's entry says its uninstaller is: its copy under Program Files, not the one in
    // the user's folder.
    return Platform::knownFolder (Platform::KnownFolder::programFiles).getChildFile ("Valdrune Tests/Tessel/Uninstall Tessel.exe");
}

bool isRegistryReadLine (const juce::String& line)
{
    // A failed registry read is a line that the platform prints on its own. runSection leaves it
    // out.
    return line.startsWith ("Error reading registry value from path: ");
}

// The lines of a run from its first line to "Exiting...". Lines that the platform adds on its own
// (registry read failures, Wine's device notices) and the empty halves of CR LF output lines of
// the programs the run starts are left out.
juce::StringArray runSection (const AppInstallerRun::Result& result, const juce::String& firstLine)
{
    juce::StringArray section;
    // When the first line is missing, the section is empty. The comparison with the expected lines
    // then fails and shows the difference.
    const auto start = result.lines.indexOf (firstLine);

    if (start < 0)
        return section;

    for (int i = start; i < result.lines.size(); ++i)
    {
        const auto& line = result.lines[i];

        // Empty lines are dropped along with registry-read notices and Wine's device notices.
        if (line.isEmpty() || isRegistryReadLine (line) || line.startsWith ("Read access denied for device"))
            continue;

        section.add (line);

        // The section stops at the first "Exiting...". If that line never comes, the section runs
        // to the end of the output.
        if (line == "Exiting...")
            break;
    }

    return section;
}

} // namespace

//==============================================================================
TEST (EndToEnd, DemoInstallsHeadlessAndItsUninstallFindsNoEntry)
{
    AppInstallerRun::Machine machine{true};
    // The manifest supplies Plexor's UUID for the expected uninstall lines.
    ManifestProperties manifest (true);
    const auto vst3 = windowsFile ("C:/Program Files/Common Files/VST3/Plexor.vst3");
    const auto aax = windowsFile ("C:/Program Files/Common Files/Avid/Audio/Plug-Ins/Plexor.aaxplugin");
    const auto app = windowsFile ("C:/Program Files/Valdrune/Plexor/Plexor.exe");
    const auto presets = Platform::userDocumentsFolder().getChildFile ("Valdrune/Plexor/Presets/Factory Presets");
    const auto data = Platform::userAppDataFolder().getChildFile ("Valdrune/Plexor");
    const auto shortcut = startMenuFolder ("Valdrune").getChildFile ("Plexor.lnk");

    // The items this install puts on the machine are handed to Leftovers.
    Leftovers leftovers;
    leftovers.items = {vst3, aax, windowsFile ("C:/Program Files/Valdrune"), Platform::userDocumentsFolder().getChildFile ("Valdrune"),
                       Platform::userAppDataFolder().getChildFile ("Valdrune"), startMenuFolder ("Valdrune")};

    const auto install = AppInstallerRun::run (TestSupport::demoInstaller(), {"--headless"});
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    // No mode option was given, so the install is the headless default and says so.
    EXPECT_TRUE (install.lines.contains ("Operation mode source: headless default (install)"));
    // The whole install section is compared line by line, so any extra, missing or reordered line
    // fails.
    EXPECT_EQ (runSection (install, "Installing Plexor v1.0.0"), outputLines ({
                                                                     "Installing Plexor v1.0.0",
                                                                     "Installing Plexor.vst3...",
                                                                     "   >> Success!",
                                                                     "Installing Plexor.aaxplugin...",
                                                                     "   >> Success!",
                                                                     "Installing Plexor.exe...",
                                                                     "   >> Success!",
                                                                     "Installing Factory Presets...",
                                                                     "   >> Success!",
                                                                     "Creating Plexor Service Data...",
                                                                     "Adding Plexor.exe to Start Menu...",
                                                                     "   >> Success!",
                                                                     "Installation finished successfully.",
                                                                     "Exiting...",
                                                                 }));

    // Both plug-in bundles must be folders. Outside Windows they must also be read-only.
    for (const auto& bundle : {vst3, aax})
    {
        EXPECT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
#if ! JUCE_WINDOWS // Wine ignores the read-only attribute of folders
        EXPECT_TRUE (Platform::getFileAttributes (bundle).readOnly) << bundle.getFullPathName();
#endif
    }

    EXPECT_TRUE (app.existsAsFile());
    EXPECT_TRUE (presets.isDirectory());
    EXPECT_TRUE (data.isDirectory());
    EXPECT_TRUE (shortcut.existsAsFile());

    // The demo installer is also the uninstaller. Its install writes no registry entry, so this
    // uninstall finds none.
    const auto uninstall = AppInstallerRun::run (TestSupport::demoInstaller(), {"--headless", "--uninstall"});
    // The not-installed code goes through seenExitCode, like the other expected codes.
    ASSERT_EQ (uninstall.exitCode, AppInstallerRun::seenExitCode (ExitCode::notInstalled)) << describe (uninstall);
    EXPECT_TRUE (uninstall.lines.contains ("Operation mode source: explicit command line"));
    EXPECT_TRUE (uninstall.lines.contains ("Operation mode: uninstall"));
    // The lookup prints an empty AppName because nothing was found. The not-installed line appears
    // once before the finish line and once after it.
    EXPECT_EQ (runSection (uninstall, "Starting deinstallation..."), outputLines ({
                                                                         "Starting deinstallation...",
                                                                         "Looking for Plexor in Registry... " + manifest.getAppUuid(),
                                                                         "Registry Entry:",
                                                                         "AppName:",
                                                                         "AppUuid: " + manifest.getAppUuid(),
                                                                         "Plexor is not installed: it has no entry in Windows' list of installed programs. Nothing was removed.",
                                                                         "Deinstallation finished with errors.",
                                                                         "Plexor is not installed: it has no entry in Windows' list of installed programs. Nothing was removed.",
                                                                         "Exiting...",
                                                                     }));

    // Nothing was removed.
    for (const auto& item : {vst3, aax, app, presets, data, shortcut})
        EXPECT_TRUE (item.exists()) << item.getFullPathName();
}

//==============================================================================
namespace
{
// Tessel's uninstall entry key, used for the registry lookups and for Leftovers.
const juce::String tesselUuid = "5E55E1A0C0DE4F1E8A11D0E5E55E1A01";

// The places a Tessel install touches, as these tests expect them. Several tests share one
// instance.
struct TesselPlaces
{
    // The install folder lies in the user's roaming data folder, unlike the copy of the
    // uninstaller under Program Files.
    juce::File installFolder = Platform::userAppDataFolder().getChildFile ("Valdrune Tests/Tessel");
    juce::File vst3Folder = windowsFile ("C:/Program Files/Common Files/VST3");
    juce::File bundle = vst3Folder.getChildFile ("Tessel.vst3");
    // The extras go to a folder under C:/KivE2E, outside the install folder.
    juce::File extras = windowsFile ("C:/KivE2E/Chosen/Extras.dat");
    juce::File helper = windowsFile ("C:/KivE2E/Helper/Helper.exe");
    juce::File presets = Platform::userDocumentsFolder().getChildFile ("Valdrune Tests/Tessel Presets");
    juce::File data = Platform::commonAppDataFolder().getChildFile ("Valdrune Tests/Tessel Data");
    juce::File shortcut = startMenuFolder ("Valdrune Tests").getChildFile ("Tessel.lnk");

    // This assigns leftovers.items rather than appending to it. Any items set before the call are
    // replaced.
    void addTo (Leftovers& leftovers) const
    {
        // The parent of the uninstaller's parent is the company folder under Program Files, so the
        // whole copy is covered.
        leftovers.items = {installFolder.getParentDirectory(), bundle, windowsFile ("C:/KivE2E"), presets.getParentDirectory(),
                           data.getParentDirectory(), shortcut.getParentDirectory(), registeredUninstaller().getParentDirectory().getParentDirectory()};
        leftovers.entries.add (tesselUuid);
    }
};

// A default headless Tessel install, with the product's own pauses.
AppInstallerRun::Result installTessel()
{
    return AppInstallerRun::run (sibling ("Tessel Installer"), {"--headless"});
}
} // namespace

// Tessel brings its own uninstaller: the installation writes the entry, and the uninstall finds
// every object through it, the one installed to a folder of the user's choice included, runs the
// pre-uninstall program and removes the install folder with its read-only icon.
TEST (EndToEnd, ProductWithUninstallerIsRemovedThroughItsEntry)
{
    AppInstallerRun::Machine machine{true};
    // The recorder collects the arguments that the programs started by the runs record. It is read
    // back at the end through recorded().
    RunHarness::ArgumentRecorder recorder;
    const TesselPlaces places;
    Leftovers leftovers;
    // addTo sets the leftovers before anything is installed.
    places.addTo (leftovers);

    const auto install = installTessel();
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    // The "Recorded" lines are echoed by the started programs, each with its arguments joined by
    // "|".
    EXPECT_EQ (runSection (install, "Installing Tessel v2.1.0"), outputLines ({
                                                                     "Installing Tessel v2.1.0",
                                                                     "Installing Tessel.vst3...",
                                                                     "   >> Success!",
                                                                     "Installing Tessel.exe...",
                                                                     "Running Tessel App...",
                                                                     "Recorded Tessel.exe: /Silent",
                                                                     "   >> Success!",
                                                                     "Installing Extras.dat...",
                                                                     "   >> Success!",
                                                                     "Installing Tessel Presets...",
                                                                     "   >> Success!",
                                                                     "Installing Helper.exe...",
                                                                     "Running Setup Helper...",
                                                                     "Recorded Helper.exe: --configure|fast",
                                                                     "   >> Success!",
                                                                     "Creating Tessel Data...",
                                                                     "Installing Uninstall Tessel.exe...",
                                                                     "   >> Success!",
                                                                     "Creating registry entries...",
                                                                     "Adding Tessel.exe to Start Menu...",
                                                                     "   >> Success!",
                                                                     "Installation finished successfully.",
                                                                     "Exiting...",
                                                                 }));

    // The entry: the main folder with its placeholder resolved, the items outside it. The
    // uninstaller in the user's folder is registered from its copy under Program Files.
    const auto uninstaller = registeredUninstaller();
    // Each entry value is read back and compared with the expected place in Windows form.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayName"), "Tessel");
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "InstallLocation"), text (places.installFolder));
    // The items outside the main folder are numbered from ExtraPath0 in install order.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath0"), text (places.bundle));
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath1"), text (places.extras));
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath2"), text (places.presets));
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath3"), text (places.helper));
    // No fifth extra path: exactly four items lie outside the install folder.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath4"), "<missing>");
    // The normal command quotes the uninstaller's path and adds --uninstall. The quiet one adds
    // --headless too.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "UninstallString"), "\"" + text (uninstaller) + "\" --uninstall");
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "QuietUninstallString"), "\"" + text (uninstaller) + "\" --uninstall --headless");
    // The icon is registered from the install folder.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayIcon"), text (places.installFolder.getChildFile ("icon.ico")));
    EXPECT_TRUE (uninstaller.existsAsFile());
    EXPECT_TRUE (places.shortcut.existsAsFile());
    // The icon is read-only. The uninstall below must still remove the folder that holds it.
    EXPECT_TRUE (Platform::getFileAttributes (places.installFolder.getChildFile ("icon.ico")).readOnly);
    // This folder would exist if the placeholder had been used as a literal path instead of being
    // resolved.
    EXPECT_FALSE (windowsFile ("C:/__userAppDataDir__").exists());

    // The uninstaller as the user got it: the extras were put into another folder than its manifest names.
    const auto uninstall = AppInstallerRun::run (sibling ("Tessel Uninstaller"), {"--headless", "--uninstall"});
    // This must succeed even though the extras lie in a folder that the uninstaller's own manifest
    // does not name.
    ASSERT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    // The expected order is: the pre-uninstall action, then each item followed by its emptied
    // parent, then the entry, then the registered uninstaller's copy. A target that is missing is
    // skipped without failing the run.
    EXPECT_EQ (runSection (uninstall, "Starting deinstallation..."), outputLines ({
                                                                         "Starting deinstallation...",
                                                                         "Looking for Tessel in Registry... " + tesselUuid,
                                                                         "Registry Entry:",
                                                                         "AppName: Tessel",
                                                                         "AppUuid: " + tesselUuid,
                                                                         "Uninstalling: Tessel v2.1.0",
                                                                         "Company: Valdrune Tests",
                                                                         "AppUUID: " + tesselUuid,
                                                                         "Running pre-uninstall action for Tessel App...",
                                                                         "Recorded Tessel.exe: --before-removal|now",
                                                                         "Deleting " + text (places.installFolder.getChildFile ("Tessel.exe")),
                                                                         "Deleting " + text (places.extras),
                                                                         "Deleting empty directory: " + text (places.extras.getParentDirectory()),
                                                                         "Deleting " + text (places.bundle),
                                                                         "Skipping missing uninstall target: " + text (windowsFile ("C:/KivE2E/Missing/NotInPayload.dll")),
                                                                         "Deleting " + text (places.helper),
                                                                         "Deleting empty directory: " + text (places.helper.getParentDirectory()),
                                                                         "Deleting shortcut: " + text (places.shortcut),
                                                                         "Deleting empty directory: " + text (places.shortcut.getParentDirectory()),
                                                                         "Deleting directory: " + text (places.installFolder),
                                                                         "Removing Registry entries...",
                                                                         "Success cleaning registry",
                                                                         // Not the registered uninstaller that runs: it removes that one, which does not delete itself.
                                                                         "Deleting " + text (uninstaller),
                                                                         "Deleting empty directory: " + text (uninstaller.getParentDirectory()),
                                                                         "Deinstallation finished successfully.",
                                                                         "Exiting...",
                                                                     }));

    // The recorded calls, in order across the install and the uninstall.
    EXPECT_EQ (recorder.recorded(), outputLines ({"Tessel.exe: /Silent", "Helper.exe: --configure|fast", "Tessel.exe: --before-removal|now"}));

    // On failure, the message counts what is still in the folder.
    EXPECT_FALSE (places.installFolder.exists()) << "left: " << places.installFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    EXPECT_FALSE (places.bundle.exists());
    // The shared VST3 folder stays although the bundle in it is gone.
    EXPECT_TRUE (places.vst3Folder.isDirectory());
    // The folders emptied by the uninstall are removed.
    EXPECT_FALSE (places.extras.getParentDirectory().exists());
    EXPECT_FALSE (places.helper.getParentDirectory().exists());
    EXPECT_TRUE (places.presets.getChildFile ("Warm.tpreset").existsAsFile()); // an option not chosen
    EXPECT_TRUE (places.data.isDirectory());                                   // kept on purpose
    EXPECT_FALSE (places.shortcut.getParentDirectory().exists());
    // The entry is removed on success.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayName"), "<missing>");
}

#if JUCE_WINDOWS
// Run from the install folder, the uninstaller cannot delete itself: the self-deletion script
// removes it and the folder once it has exited. (Under Wine the script's wait loop never ends, as
// tasklist and findstr are stubs there, so the test checks the script and ends it.)
TEST (EndToEnd, UninstallerInsideTheInstallFolderLeavesItsFolderToTheScript)
{
    RunHarness::ArgumentRecorder recorder; // else Tessel.exe records into the install folder, which then stays
    const TesselPlaces places;
    Leftovers leftovers;
    places.addTo (leftovers);

    const auto install = installTessel();
    ASSERT_EQ (install.exitCode, 0) << describe (install);

    // This time the uninstaller inside the install folder is run, not the copy under Program
    // Files.
    const auto uninstaller = places.installFolder.getChildFile ("Uninstall Tessel.exe");
    // Scripts already in the temp folder are noted, so the one this run creates can be told apart.
    const auto scriptsBefore = Platform::tempFolder().findChildFiles (juce::File::findFiles, false, "SelfDeletion*.bat");
    const auto uninstall = AppInstallerRun::run (uninstaller, {"--headless", "--uninstall"});
    ASSERT_EQ (uninstall.exitCode, 0) << describe (uninstall);

    const auto section = runSection (uninstall, "Starting deinstallation...");
    EXPECT_TRUE (section.contains ("Started script to delete uninstaller and parent directory...")) << section.joinIntoString ("\n");
    // Only the uninstaller itself may remain in the install folder.
    EXPECT_EQ (places.installFolder.findChildFiles (juce::File::findFilesAndDirectories, true), juce::Array<juce::File> ({uninstaller}));

    juce::Array<juce::File> newScripts;
    for (const auto& script : Platform::tempFolder().findChildFiles (juce::File::findFiles, false, "SelfDeletion*.bat"))
        if (! scriptsBefore.contains (script))
            newScripts.add (script);

    // Exactly one new self-deletion script.
    ASSERT_EQ (newScripts.size(), 1);
    // The script must remove the install folder recursively by its Windows path.
    EXPECT_TRUE (newScripts[0].loadFileAsString().contains ("rmdir /S /Q \"" + text (places.installFolder) + "\""));
    // Ends the script's wait loop, which would not end by itself under Wine.
    RunHarness::endSelfDeletionScripts();
}
#endif

//==============================================================================
namespace
{
// Quill's uninstall entry key.
const juce::String quillUuid = "0A11C0DEBA7F4C1E9D2B3A4C5D6E7F80";
}

// Quill is uninstalled by a generated script; a second installation meets a file in use.
TEST (EndToEnd, ProductWithUninstallScriptAndAFileInUse)
{
    AppInstallerRun::Machine machine{true};
    const auto appFolder = windowsFile ("C:/KivE2E/Quill");
    const auto library = windowsFile ("C:/KivE2E/Quill Shared/Quill.dll");
    // The uninstall script the install writes into the application folder.
    const auto script = appFolder.getChildFile ("Uninstall Quill.bat");
    Leftovers leftovers;
    leftovers.items = {windowsFile ("C:/KivE2E"), startMenuFolder ("Valdrune Tests")};
    leftovers.entries.add (quillUuid);

    // A first install on a clean machine.
    const auto install = AppInstallerRun::run (sibling ("Quill Installer"), {"--headless"});
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    EXPECT_EQ (runSection (install, "Installing Quill v1.0.0"), outputLines ({
                                                                    "Installing Quill v1.0.0",
                                                                    "Installing Quill.dll...",
                                                                    "   >> Success!",
                                                                    "Installing Quill.exe...",
                                                                    "   >> Success!",
                                                                    "Installing ReadMe.txt...",
                                                                    "   >> Success!",
                                                                    "Creating registry entries...",
                                                                    "Adding Quill.exe to Start Menu...",
                                                                    "   >> Success!",
                                                                    "Installation finished successfully.",
                                                                    "Exiting...",
                                                                }));

    // The outer pair of quotes wraps the whole command given to cmd's /C, and the inner pair the
    // script's path. The quiet form adds the argument quiet inside the outer pair.
    EXPECT_EQ (RunHarness::registryValue (quillUuid, "UninstallString"), "cmd.exe /C \"\"" + text (script) + "\"\"");
    EXPECT_EQ (RunHarness::registryValue (quillUuid, "QuietUninstallString"), "cmd.exe /C \"\"" + text (script) + "\" quiet\"");

    juce::MemoryBlock scriptBytes;
    // The script is read as bytes so that its line endings stay as written.
    ASSERT_TRUE (script.loadFileAsData (scriptBytes));
    const auto scriptText = scriptBytes.toString();
    EXPECT_TRUE (scriptText.startsWith ("@echo off\r\n"));
    // After every CR LF is removed, no lone LF may remain, so every line ends in CR LF.
    EXPECT_FALSE (scriptText.replace ("\r\n", "").containsChar ('\n'));

    const auto scriptLines = juce::StringArray::fromLines (scriptText);
    EXPECT_TRUE (scriptLines.contains ("echo Uninstalling Quill..."));
    // The running program is stopped first, with its output silenced.
    EXPECT_TRUE (scriptLines.contains ("taskkill /im \"Quill.exe\" /f >nul 2>&1"));
    EXPECT_TRUE (scriptLines.contains ("echo Deleting file Quill.exe..."));
    EXPECT_TRUE (scriptLines.contains ("del /f /q \"" + text (appFolder.getChildFile ("Quill.exe")) + "\""));
    EXPECT_TRUE (scriptLines.contains ("echo Deleting file Quill.dll..."));
    EXPECT_TRUE (scriptLines.contains ("del /f /q \"" + text (library) + "\""));
    // The script removes the uninstall entry under HKLM.
    EXPECT_TRUE (scriptLines.contains ("reg delete \"HKLM\\" + uninstallKeyPath (quillUuid) + "\" /f"));
    EXPECT_TRUE (scriptLines.contains ("del /f /q \"" + text (appFolder.getChildFile ("ReadMe.txt")) + "\""));
    // The shortcut's deletion is silenced, so a shortcut that is already gone prints nothing.
    EXPECT_TRUE (scriptLines.contains ("del /f /q \"" + text (startMenuFolder ("Valdrune Tests").getChildFile ("Quill.lnk")) + "\" >nul 2>&1"));
    // No recursive removal of the application folder. The last line removes it only if it is
    // empty.
    EXPECT_FALSE (scriptText.contains ("rmdir /s /q \"" + text (appFolder) + "\""));
    // The last line deletes the script itself (%~f0 is the running batch file's full path), then
    // removes the folder if it is empty. If the folder is still there, the line says why.
    EXPECT_TRUE (scriptText.endsWith ("del /f /q \"%~f0\" & rmdir \"" + text (appFolder) + "\" >nul 2>&1 & if exist \""
                                      + text (appFolder) + "\" echo Keeping the folder " + text (appFolder)
                                      + ": it still holds files that this uninstall did not install.\r\n"));

    // The library is busy now: its object fails, the others are installed again.
    appFolder.getChildFile ("Quill.exe").deleteFile();
#if JUCE_WINDOWS
    // Holding the library open for writing makes the installer's write to it fail.
    juce::FileOutputStream busy (library); // shares reading only
    // If the file cannot be held, the failure below would not be tested.
    ASSERT_TRUE (busy.openedOk());
#else
    ASSERT_TRUE (library.deleteFile());
    ASSERT_TRUE (library.getChildFile ("busy").create().wasOk()); // natively a busy file is a folder in its place
#endif

    // The second install meets the busy library and the deleted executable.
    const auto again = AppInstallerRun::run (sibling ("Quill Installer"), {"--headless"});
    // A failed object gives exit code 9, although the other objects were installed.
    EXPECT_EQ (again.exitCode, 9) << describe (again);
    const auto section = runSection (again, "Installing Quill v1.0.0");
    // At least six lines, so the indexed checks below stay inside the section.
    ASSERT_GE (section.size(), 6) << describe (again);
    EXPECT_EQ (section[1], "Installing Quill.dll...");
    // The error line is trimmed like every output line, so its indentation is gone.
    EXPECT_TRUE (section[2].startsWith (">> error : ")) << section[2];
    EXPECT_EQ (section[3], "Installing Quill.exe...");
    // The library's failure does not stop the run: the next object is still installed.
    EXPECT_EQ (section[4], ">> Success!");
    EXPECT_TRUE (section.contains ("Installation finished with errors."));
    // The error names the library's folder.
    EXPECT_TRUE (section.contains ("Error installing C:/KivE2E/Quill Shared."));
    EXPECT_TRUE (section.contains ("Make sure the file is not in use and run the installer again."));
    // The executable deleted before this run was installed again.
    EXPECT_TRUE (appFolder.getChildFile ("Quill.exe").existsAsFile());
}

// A manifest without objects: the run waits about 10 s for them, then ends with its error.
TEST (EndToEnd, EmptyManifestGivesUpAfterTenSecondsWithExitCodeNine)
{
    AppInstallerRun::Machine machine{true};
    // getMillisecondCounter is unsigned 32-bit, so the subtraction stays right even if the counter
    // wraps around.
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = AppInstallerRun::run (sibling ("Hollow Installer"), {"--headless"});
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    EXPECT_EQ (result.exitCode, 9) << describe (result);
    // At least ten seconds passed before the run gave up.
    EXPECT_GE (elapsed, 10000u);
    // No object was installed, so the section starts at the finish line.
    EXPECT_EQ (runSection (result, "Installation finished with errors."), outputLines ({
                                                                              "Installation finished with errors.",
                                                                              "Installation failed: installer manifest is empty.",
                                                                              "Exiting...",
                                                                          }));

    // Not a single "Installing" line.
    for (const auto& line : result.lines)
        EXPECT_FALSE (line.startsWith ("Installing ")) << line;
}

//==============================================================================
namespace
{
// The install folder is left to each caller, which checks it after ending the self-deletion
// scripts.
void expectTesselIsGone (const TesselPlaces& places)
{
    for (const auto& item : {places.bundle, places.installFolder.getChildFile ("Tessel.exe"), places.extras, places.helper, places.shortcut})
        EXPECT_FALSE (item.exists()) << item.getFullPathName();

    // The entry must be gone.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayName"), "<missing>");
}
} // namespace

// The quiet command that deployment tools run uninstalls (it used to start a headless install).
// Run from its folder under Program Files, the uninstaller leaves only itself there for its script.
TEST (EndToEnd, RegisteredQuietCommandUninstalls)
{
    AppInstallerRun::Machine machine{true};
    RunHarness::ArgumentRecorder recorder;
    const TesselPlaces places;
    Leftovers leftovers;
    places.addTo (leftovers);

    ASSERT_EQ (installTessel().exitCode, 0);
    // Both commands are read from the entry that the install wrote.
    const auto quiet = RunHarness::registryValue (tesselUuid, "QuietUninstallString");
    const auto normal = RunHarness::registryValue (tesselUuid, "UninstallString");
    const auto uninstaller = registeredUninstaller();
    EXPECT_EQ (normal, "\"" + text (uninstaller) + "\" --uninstall");
    // The quiet command is run next, so a wrong value stops the test here.
    ASSERT_EQ (quiet, "\"" + text (uninstaller) + "\" --uninstall --headless");

    // Runs the quiet command string from the entry.
    const auto uninstall = runRegisteredCommand (quiet);
    // The self-deletion scripts are ended before the checks, not left running.
    RunHarness::endSelfDeletionScripts();
    EXPECT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    EXPECT_TRUE (uninstall.lines.contains ("Operation mode: uninstall")) << describe (uninstall);
    // Run from its folder, the uninstaller leaves itself to a script.
    EXPECT_TRUE (uninstall.lines.contains ("Started script to delete uninstaller and parent directory...")) << describe (uninstall);
    expectTesselIsGone (places);
    EXPECT_FALSE (places.installFolder.exists());
    // Only the uninstaller remains in its folder.
    EXPECT_EQ (uninstaller.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, true), juce::Array<juce::File> ({uninstaller}));
}

// A plug-in held open by a running host: the uninstall names it and ends with exit code 9, the
// entry stays, and the same uninstall finishes the job once the file is free.
TEST (EndToEnd, AFileInUseKeepsTheEntryForASecondUninstall)
{
    AppInstallerRun::Machine machine{true};
    RunHarness::ArgumentRecorder recorder;
    const TesselPlaces places;
    Leftovers leftovers;
    places.addTo (leftovers);

    ASSERT_EQ (installTessel().exitCode, 0);
    // A file inside the installed bundle, held open as a host would hold it.
    const auto held = places.bundle.getChildFile ("Contents/x86_64-win/Tessel.vst3");
    ASSERT_TRUE (held.existsAsFile());

    {
#if JUCE_WINDOWS
        // On Windows, the stream opened for writing holds the file until the closing brace.
        juce::FileOutputStream inUse (held); // shares reading only
        ASSERT_TRUE (inUse.openedOk());
#else
        // On the simulated machine, the file is marked as in use instead.
        Platform::Simulation::setFileInUse (held, true);
#endif
        const auto first = AppInstallerRun::run (sibling ("Tessel Uninstaller"), {"--headless", "--uninstall"});
        // The held file makes the uninstall end with code 9.
        EXPECT_EQ (first.exitCode, 9) << describe (first);
        EXPECT_TRUE (first.lines.contains ("Deinstallation finished with errors.")) << describe (first);

        // named becomes true once any line names the held file together with the platform's text
        // for a sharing violation.
        bool named = false;
        for (const auto& line : first.lines)
            named = named || line == "Could not delete " + text (held) + ": " + Platform::systemErrorText (Platform::ErrorCode::sharingViolation);

        EXPECT_TRUE (named) << describe (first);
        // Because an item stayed, the entry is kept.
        EXPECT_TRUE (first.lines.contains ("Keeping the uninstall entry: some items could not be removed. Close the programs that use them and uninstall again."));
        // The entry still carries the product's name.
        EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayName"), "Tessel");
        // The other items went on the first run.
        EXPECT_FALSE (places.installFolder.getChildFile ("Tessel.exe").exists()); // the rest went
#if ! JUCE_WINDOWS
        // The mark is cleared before the second run. On Windows the stream frees the file at the
        // closing brace.
        Platform::Simulation::setFileInUse (held, false);
#endif
    }

    // Run again through the kept entry, the same uninstaller now finishes.
    const auto second = AppInstallerRun::run (sibling ("Tessel Uninstaller"), {"--headless", "--uninstall"});
    RunHarness::endSelfDeletionScripts();
    EXPECT_EQ (second.exitCode, 0) << describe (second);
    expectTesselIsGone (places);
    EXPECT_FALSE (places.installFolder.exists());
}

//==============================================================================
namespace
{
// Builds a juce::String from UTF-8 bytes written as escapes.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// The paths and names a test needs for one product with awkward names.
struct NamedProduct
{
    juce::String installer, appUuid;
    juce::File app, library, installFolder, shortcutFolder;
};

// "Brückner Klang", "R&D Labs", "Plexor (x64)" and "100% Wet" as product, company, folder and file names.
NamedProduct klang()
{
    // "\xbc" is closed before "ckner" because 'c' is a hex digit: without the split it would
    // continue the escape.
    return {"Klang Installer", "B0CC0E5A11CE4B1E9D2B3A4C5D6E7F81",
            windowsFile (utf8 ("C:/KivNames/R&D Labs/Br\xc3\xbc" "ckner Klang/Plexor (x64).exe")),
            windowsFile ("C:/KivNames/Shared (x64)/100% Wet.dll"),
            windowsFile (utf8 ("C:/KivNames/R&D Labs/Br\xc3\xbc" "ckner Klang")),
            startMenuFolder ("R&D Labs")};
}

// The same names in other roles, with the cmd characters ^ and % in the library's folder.
NamedProduct wet()
{
    return {"Wet Installer", "B0CC0E5A11CE4B1E9D2B3A4C5D6E7F82",
            windowsFile (utf8 ("C:/KivNames/100% Wet/Plexor (x64)/Br\xc3\xbc" "ckner Klang.exe")),
            windowsFile (utf8 ("C:/KivNames/Br\xc3\xbc" "ckner Klang ^ 100% (x64)/R&D Labs.dll")),
            windowsFile ("C:/KivNames/100% Wet/Plexor (x64)"),
            startMenuFolder ("100% Wet")};
}

// An ASSERT in this void helper ends only the helper. The calling test still goes on to the
// uninstall.
void expectInstalled (const NamedProduct& product)
{
    const auto install = AppInstallerRun::run (sibling (product.installer), {"--headless"});
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    EXPECT_TRUE (product.app.existsAsFile()) << product.app.getFullPathName();
    EXPECT_TRUE (product.library.existsAsFile()) << product.library.getFullPathName();
    // The shortcut folder must exist after the install.
    EXPECT_TRUE (product.shortcutFolder.isDirectory());
}

// The names of everything below a folder, joined with ", ". An empty or missing folder gives an
// empty string.
juce::String namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (child.getFileName());

    return names.joinIntoString (", ");
}

// scriptRemoval allows for an install folder left empty by a script.
void expectRemoved (const NamedProduct& product, const AppInstallerRun::Result& uninstall, bool scriptRemoval = false)
{
    EXPECT_EQ (uninstall.exitCode, 0) << describe (uninstall);

    // The library's own folder must be gone too, not just the file.
    for (const auto& item : {product.app, product.library, product.library.getParentDirectory(), product.shortcutFolder})
        EXPECT_FALSE (item.exists()) << item.getFullPathName() << " holds " << namesIn (item) << "\n" << describe (uninstall);

    // Wine's command interpreter keeps the running script open until it ends, so the folder it
    // deleted itself from can only be emptied there; Windows reads a script line by line.
    const auto folderLeftEmptyByTheScript = scriptRemoval && product.installFolder.isDirectory()
                                            && product.installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0;
    // The folder may remain only when it is empty after a script removal.
    EXPECT_TRUE (! product.installFolder.exists() || folderLeftEmptyByTheScript) << namesIn (product.installFolder) << "\n" << describe (uninstall);

    // The entry must be gone.
    EXPECT_EQ (RunHarness::registryValue (product.appUuid, "DisplayName"), "<missing>");
}
} // namespace

// The uninstall is run through the installer with --uninstall.
TEST (EndToEnd, NamesWithAnyLetterAndCmdOperatorsInstallAndUninstallThroughTheRun)
{
    AppInstallerRun::Machine machine{true};
    const auto product = wet();
    Leftovers leftovers;
    leftovers.items = {windowsFile ("C:/KivNames"), product.shortcutFolder};
    leftovers.entries.add (product.appUuid);

    // The helper installs the product and checks its files and shortcut folder.
    expectInstalled (product);
    const auto uninstall = AppInstallerRun::run (sibling (product.installer), {"--headless", "--uninstall"});
    // The self-deletion scripts are ended before the checks.
    RunHarness::endSelfDeletionScripts();
    expectRemoved (product, uninstall);
}

TEST (EndToEnd, NamesWithAnyLetterAndCmdOperatorsInstallAndUninstallThroughTheScript)
{
    AppInstallerRun::Machine machine{true};
    const auto product = klang();
    Leftovers leftovers;
    leftovers.items = {windowsFile ("C:/KivNames"), product.shortcutFolder};
    leftovers.entries.add (product.appUuid);

    expectInstalled (product);
    // The script's file name carries the product's non-ASCII name.
    const auto script = product.installFolder.getChildFile (utf8 ("Uninstall Br\xc3\xbc" "ckner Klang.bat"));
    const auto quiet = RunHarness::registryValue (product.appUuid, "QuietUninstallString");
    // The quiet command runs this script with the argument quiet.
    EXPECT_EQ (quiet, "cmd.exe /C \"\"" + text (script) + "\" quiet\"");
    ASSERT_TRUE (script.existsAsFile());

#if JUCE_WINDOWS
    // On Windows the registered quiet command runs the script through cmd.
    const auto uninstall = runRegisteredCommand (quiet);
    // true allows the empty install folder that the script may leave.
    expectRemoved (product, uninstall, true);
#else
    // The simulated machine has no command interpreter: the uninstall run stands in for it.
    const auto uninstall = AppInstallerRun::run (sibling (product.installer), {"--headless", "--uninstall"});
    // The self-deletion scripts are ended before the checks.
    RunHarness::endSelfDeletionScripts();
    expectRemoved (product, uninstall);
#endif
}
