// The administrator's options on the real installer executables, run as separate processes
// (natively on a simulated machine, under Wine on the prefix).

#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/system/SafeDelete.h"

using namespace KivAudio;
using AppInstallerRun::describe;
using AppInstallerRun::sibling;
using RunHarness::Leftovers;
using RunHarness::startMenuFolder;

namespace
{
// Maps a Windows-style path to the file it stands for on the machine these runs work on. The same
// expected paths then hold natively on the simulated machine and under Wine.
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

// Returns true at the first line that begins with start, and false for an empty array. Used where
// the rest of a line varies, or to show that no line of a kind was printed at all.
bool anyLineStartsWith (const juce::StringArray& lines, const juce::String& start)
{
    for (const auto& line : lines)
        if (line.startsWith (start))
            return true;

    return false;
}

} // namespace

TEST (AdministratorCommandLine, HelpPrintsTheUsageAndOpensNothing)
{
    // Both spellings of the help option are run. The Machine is built inside the loop, so each
    // option gets its own.
    for (const auto* option : {"--help", "/?"})
    {
        SCOPED_TRACE (option);
        AppInstallerRun::Machine machine (true);

        // The option is the only argument, with no --headless. The checks below show that the run
        // still prints and ends without opening anything.
        const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), {option});

        EXPECT_EQ (result.exitCode, 0) << describe (result);
        ASSERT_FALSE (result.lines.isEmpty());
        // The macro is a string literal pasted between the quotes at compile time, so the first
        // line must quote the demo installer's own name.
        EXPECT_TRUE (result.lines[0].startsWith ("Usage: \"" KIV_DEMO_INSTALLER_NAME "\"")) << describe (result);
        // The component list uses the exact names and quoting that the refusal messages in the
        // next test use.
        EXPECT_TRUE (result.lines.contains ("This product's: \"Plexor.vst3\", \"Plexor.aaxplugin\", \"Plexor App\""));
        // The usage text must not carry the manifest's XML, which the installer holds as a
        // resource.
        EXPECT_FALSE (anyLineStartsWith (result.lines, "<Manifest")) << "the manifest text is not part of the usage";
        EXPECT_FALSE (anyLineStartsWith (result.lines, "Operation mode"));
        // Help must leave no settings file behind.
        EXPECT_FALSE (AppInstallerRun::settingsFile().exists());
    }
}

// Every refused command line must end with the same code, print its own reason, and leave nothing
// installed.
TEST (AdministratorCommandLine, UnusableCommandLinesEndWithCode1639AndSayWhy)
{
    AppInstallerRun::Machine machine (true);
    // The temporary folder is passed as a --log target: a log path that is a folder is one of the
    // refusals.
    TestSupport::TempFolder temp;

    // Each case pairs the arguments with the exact line they must print. The last two cases test
    // path length. "C:\Apps\" plus 1031 x's is 1039 characters, well over 248. Three characters
    // plus 6000 copies of "Deep\" is 30,003 characters, still inside one command line's limit, so
    // the installer itself must refuse it.
    const struct
    {
        juce::StringArray arguments;
        juce::String message;
    } cases[] = {
        {{"--headless", "--components=Plexor App,Plexor.clap"},
         "Unknown component \"Plexor.clap\". Valid names: \"Plexor.vst3\", \"Plexor.aaxplugin\", \"Plexor App\"."},
        {{"--headless", "--uninstall", "--remove-options=presets"}, "Unknown uninstall option \"presets\": this product has none."},
        {{"--headless", "--components=Plexor App", "--uninstall"}, "--components applies to an installation, not to an uninstall."},
        {{"--headless", "--log=" + temp.folder.getFullPathName()}, "Cannot write the log file " + temp.folder.getFullPathName() + ": it is a folder"},
        {{"/S", "--headless"}, "Unknown option \"/S\". Run with --help to see the valid options."},
        {{"--install", "--uninstall", "--headless"}, "The command line asks for two modes (install and uninstall). Give one mode option."},
        // Refused before the window: this run would otherwise open one.
        {{"--uninstal"}, "Unknown option \"--uninstal\". Run with --help to see the valid options."},
        {{"--HEADLESS"}, "Unknown option \"--HEADLESS\": a run without a window is asked for with --headless, written in small letters."},
        {{"--Headless", "--uninstall"}, "Unknown option \"--Headless\": a run without a window is asked for with --headless, written in small letters."},
        // Folders no Windows folder can be; a command line holds at most 32,767 characters.
        {{"--headless", "--dir=C:\\Apps\\" + juce::String::repeatedString ("x", 1031)},
         "--dir: \"C:\\Apps\\" + juce::String::repeatedString ("x", 1031) + "\" cannot be an install folder: it is longer than 248 characters."},
        {{"--headless", "--dir=C:\\" + juce::String::repeatedString ("Deep\\", 6000)},
         "--dir: \"C:\\" + juce::String::repeatedString ("Deep\\", 6000) + "\" cannot be an install folder: it is longer than 248 characters."},
        {{"--headless", "--dir=C:\\Acme:stream"},
         "--dir: \"C:\\Acme:stream\" cannot be an install folder: \"Acme:stream\" cannot be a folder name (its name holds \":\", which Windows reads as a drive or an alternate data stream)."},
    };

    // Every case runs the demo installer on the one machine built above. No case installs
    // anything, so the cases cannot disturb each other.
    for (const auto& c : cases)
    {
        // The joined arguments label a failure with the case that caused it.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), c.arguments);

        // The expected code goes through seenExitCode instead of being compared as the raw number.
        EXPECT_EQ (result.exitCode, AppInstallerRun::seenExitCode (1639)) << describe (result);
        // The message must match a whole output line exactly, not just be part of one.
        EXPECT_TRUE (result.lines.contains (c.message)) << describe (result);
        // Neither an install nor an uninstall may have begun.
        EXPECT_FALSE (anyLineStartsWith (result.lines, "Installing ")) << describe (result);
        EXPECT_FALSE (anyLineStartsWith (result.lines, "Starting deinstallation")) << describe (result);
        // A refused run must not have written the plug-in or the company folder.
        EXPECT_FALSE (windowsFile ("C:/Program Files/Common Files/VST3/Plexor.vst3").exists());
        EXPECT_FALSE (windowsFile ("C:/Program Files/Valdrune").exists());
    }
}

// A headless install of one optional component, with the output also in a log file whose
// name has a blank.
TEST (AdministratorCommandLine, HeadlessInstallOfChosenComponentsWritesItsLog)
{
    AppInstallerRun::Machine machine (true);
    TestSupport::TempFolder temp;
    // The blank in the file name shows that a spaced path reaches --log intact.
    const auto log = temp.folder.getChildFile ("install log.txt");
    Leftovers leftovers;
    // These are the folders this install may create, handed to Leftovers.
    leftovers.items = {windowsFile ("C:/Program Files/Valdrune"), Platform::userDocumentsFolder().getChildFile ("Valdrune"),
                       Platform::userAppDataFolder().getChildFile ("Valdrune"), startMenuFolder ("Valdrune")};
    const auto vst3 = windowsFile ("C:/Program Files/Common Files/VST3/Plexor.vst3");
    // Any VST3 bundle from an earlier run is removed first. Its absence afterwards then shows that
    // this run skipped that component.
    deleteRecursivelySafely (vst3, {});

    // The component is written in small letters ("plexor app"). Exit code 0 below shows that the
    // name matches regardless of case.
    const auto result = AppInstallerRun::run (TestSupport::demoInstaller(),
                                              {"--headless", "--components=plexor app", "--log=" + log.getFullPathName()});

    // Stops the test here if the run failed, since every later check assumes an install.
    ASSERT_EQ (result.exitCode, 0) << describe (result);
    // The chosen component brings both the executable and the factory presets.
    EXPECT_TRUE (result.lines.contains ("Installing Plexor.exe..."));
    EXPECT_TRUE (result.lines.contains ("Installing Factory Presets..."));
    // The plug-in components were not chosen, so neither may be installed.
    EXPECT_FALSE (result.lines.contains ("Installing Plexor.vst3..."));
    EXPECT_FALSE (result.lines.contains ("Installing Plexor.aaxplugin..."));
    EXPECT_TRUE (windowsFile ("C:/Program Files/Valdrune/Plexor/Plexor.exe").existsAsFile());
    EXPECT_FALSE (vst3.exists());

    // The log is read back from disk, and blank lines are dropped before comparing.
    juce::StringArray logged;
    log.readLines (logged);
    logged.removeEmptyStrings();

    // The time stamp is taken to be exactly 20 characters wide. A different stamp format would
    // shift every line and fail every check below.
    for (auto& line : logged)
        line = line.substring (20).trim(); // after the time stamp
    // These lines must appear in the log file as well as on the console.
    for (const auto* line : {"Operation mode source: headless default (install)", "Installing Plexor.exe...", "Installation finished successfully.", "Exiting..."})
        EXPECT_TRUE (logged.contains (line)) << line << "\nlog:\n" << logged.joinIntoString ("\n");

    // Each file the run put in place is named once, a nested archive's files by where they went.
    auto written = Platform::userDocumentsFolder().getChildFile ("Valdrune/Plexor/Presets").findChildFiles (juce::File::findFiles, true);
    // The executable is added to the preset files found on disk, giving every file this run should
    // have logged.
    written.add (windowsFile ("C:/Program Files/Valdrune/Plexor/Plexor.exe"));
    // More than one file means at least one preset was found. Otherwise the per-file checks would
    // cover only the executable.
    ASSERT_GT (written.size(), 1);

    // Each written file must appear in a "Wrote" line under its Windows path, including files that
    // came from a nested archive.
    for (const auto& file : written)
        EXPECT_TRUE (logged.contains ("Wrote " + Platform::windowsPathOf (file))) << Platform::windowsPathOf (file) << "\nlog:\n" << logged.joinIntoString ("\n");

    int writtenLines = 0; // as many as there are files: none twice, none that is not there
    for (const auto& line : logged)
        writtenLines += line.startsWith ("Wrote ") ? 1 : 0;

    // Equal counts together with the per-file check above rule out a duplicate line and a line for
    // a file that is not on disk.
    EXPECT_EQ (writtenLines, written.size()) << logged.joinIntoString ("\n");
    // The console lines are compared with their indentation, so a "Wrote" line printed there would
    // show up as "   Wrote ".
    EXPECT_FALSE (anyLineStartsWith (result.lines, "   Wrote ")); // the console keeps its lines
}

// Tessel's uninstall keeps its presets by default; chosen on the command line, they go too.
TEST (AdministratorCommandLine, HeadlessUninstallAppliesTheChosenOptions)
{
    // Tessel's uninstall normally keeps the presets. This test chooses them on the command line
    // and checks that they are deleted.
    AppInstallerRun::Machine machine (true);
    RunHarness::ArgumentRecorder recorder;
    const juce::String tesselUuid = "5E55E1A0C0DE4F1E8A11D0E5E55E1A01";
    // The presets folder that the uninstall keeps unless the option is given.
    const auto presets = Platform::userDocumentsFolder().getChildFile ("Valdrune Tests/Tessel Presets");
    Leftovers leftovers;
    leftovers.items = {Platform::userAppDataFolder().getChildFile ("Valdrune Tests"), windowsFile ("C:/Program Files/Common Files/VST3/Tessel.vst3"),
                       windowsFile ("C:/KivE2E"), presets.getParentDirectory(), Platform::commonAppDataFolder().getChildFile ("Valdrune Tests"),
                       startMenuFolder ("Valdrune Tests")};
    // Tessel's uninstall entry key is also handed to Leftovers.
    leftovers.entries.add (tesselUuid);

    const auto install = AppInstallerRun::run (sibling ("Tessel Installer"), {"--headless"});
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    // The presets must exist after the install. Otherwise their absence after the uninstall would
    // prove nothing.
    ASSERT_TRUE (presets.isDirectory());

    // The option names differ in case from the product's and have a blank after the comma. Exit
    // code 0 shows both are accepted.
    const auto uninstall = AppInstallerRun::run (sibling ("Tessel Uninstaller"), {"--headless", "--uninstall", "--remove-options=Presets, plugins"});
    ASSERT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    // The uninstall must name the presets folder in a Deleting line.
    EXPECT_TRUE (uninstall.lines.contains ("Deleting " + Platform::windowsPathOf (presets))) << describe (uninstall);
    EXPECT_FALSE (presets.exists());
}

// One run of a product at a time: while another process holds the product's mutex, a second
// run ends at once, headless or not, and installs nothing.
TEST (AdministratorCommandLine, ARunWhileAnotherRunsEndsWithCode1618)
{
    AppInstallerRun::Machine machine (true);
    // The test process takes the product's named mutex itself, so the installer finds it already
    // held.
    auto* held = Platform::acquireNamedMutex ("KivInstaller-DD271C56369544E096191A3B60BFB5E8", 0);
    // Without the mutex, the runs below would not exercise the refusal.
    ASSERT_NE (held, nullptr);

    // An install and an uninstall are both refused while the mutex is held.
    for (const auto& arguments : {juce::StringArray{"--headless"}, juce::StringArray{"--headless", "--uninstall"}})
    {
        const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), arguments);

        // The expected code goes through seenExitCode, as in the other refusal tests.
        EXPECT_EQ (result.exitCode, AppInstallerRun::seenExitCode (1618)) << describe (result);
        EXPECT_TRUE (result.lines.contains ("Another installer or uninstaller of Plexor is running. Wait until it has finished, then try again."))
            << describe (result);
        // No "Operation mode" line: the run stops before it chooses a mode.
        EXPECT_FALSE (anyLineStartsWith (result.lines, "Operation mode")) << describe (result);
    }

    // Only EXPECT checks come after the acquire, so a failing case still reaches this release.
    Platform::releaseNamedMutex (held);
}


// Tessel's application and its uninstaller share a folder in the user's roaming folder, and its
// extras may go elsewhere: --dir moves the first two, --folder: the extras; the entry names the
// chosen folders, and the uninstall, which knows only the manifest's defaults, removes them.
TEST (AdministratorCommandLine, ChosenFoldersInstallThereAndTheUninstallRemovesThem)
{
    AppInstallerRun::Machine machine (true);
    RunHarness::ArgumentRecorder recorder;
    const juce::String tesselUuid = "5E55E1A0C0DE4F1E8A11D0E5E55E1A01";
    // The product folder is moved with --dir, and the extras with a --folder: option.
    const auto productFolder = windowsFile ("C:/KivE2E/Chosen Apps/Tessel");
    const auto extrasFolder = windowsFile ("C:/KivE2E/Chosen Extras");
    Leftovers leftovers;
    // C:/KivE2E covers both chosen folders.
    leftovers.items = {Platform::userAppDataFolder().getChildFile ("Valdrune Tests"), windowsFile ("C:/Program Files/Common Files/VST3/Tessel.vst3"),
                       windowsFile ("C:/KivE2E"), Platform::userDocumentsFolder().getChildFile ("Valdrune Tests"),
                       Platform::commonAppDataFolder().getChildFile ("Valdrune Tests"), startMenuFolder ("Valdrune Tests")};
    leftovers.entries.add (tesselUuid);

    // The folder's name after --folder: is given in small letters, and exit code 0 below shows it
    // is accepted. Both paths are passed in Windows form.
    const auto install = AppInstallerRun::run (sibling ("Tessel Installer"), {"--headless", "--dir=" + Platform::windowsPathOf (productFolder),
                                                                             "--folder:tessel extras=" + Platform::windowsPathOf (extrasFolder)});
    ASSERT_EQ (install.exitCode, 0) << describe (install);

    // The application and its uninstaller go to the folder chosen with --dir.
    EXPECT_TRUE (productFolder.getChildFile ("Tessel.exe").existsAsFile());
    EXPECT_TRUE (productFolder.getChildFile ("Uninstall Tessel.exe").existsAsFile());
    EXPECT_TRUE (extrasFolder.getChildFile ("Extras.dat").existsAsFile());
    // Nothing is written to the default folder in the roaming data folder.
    EXPECT_FALSE (Platform::userAppDataFolder().getChildFile ("Valdrune Tests/Tessel/Tessel.exe").exists());
    // The entry records the chosen folder as the install location.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "InstallLocation"), Platform::windowsPathOf (productFolder));
    // The quiet command points at the uninstaller in the chosen folder, quoted, with --uninstall
    // --headless.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "QuietUninstallString"),
               "\"" + Platform::windowsPathOf (productFolder.getChildFile ("Uninstall Tessel.exe")) + "\" --uninstall --headless");
    // The extras file is recorded as the second extra path, at its chosen place.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "ExtraPath1"), Platform::windowsPathOf (extrasFolder.getChildFile ("Extras.dat")));

    // The uninstall gets no folder options. It must find both chosen folders through the entry.
    const auto uninstall = AppInstallerRun::run (sibling ("Tessel Uninstaller"), {"--headless", "--uninstall"});
    ASSERT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    EXPECT_FALSE (productFolder.exists()) << describe (uninstall);
    EXPECT_FALSE (extrasFolder.exists()) << describe (uninstall);
    // registryValue reports a value that is not there as "<missing>", so the entry is gone.
    EXPECT_EQ (RunHarness::registryValue (tesselUuid, "DisplayName"), "<missing>");
}
