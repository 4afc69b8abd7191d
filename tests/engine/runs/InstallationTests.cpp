/*
 * Drives whole installation runs through the harness, with payloads built in memory and manifests
 * written as XML, then checks the log lines, the error text, the files on disk and the uninstall
 * entry. Each test creates a Run, which zeroes the pauses and collects log lines. It fills cleanUp
 * and entriesToDelete so that the Run's destructor removes what the run left, on Windows the real
 * machine. It calls useManifest before install, because the process reads the manifest when it is
 * created, and then pumps the message loop with waitForEnd until the summary line arrives. Helpers
 * build manifest and object XML, nested bundle archives and files that are held busy.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
#include "engine/system/PathPlaceholders.h"
#include "platform/Simulation.h"
#include "tests/engine/payload/RawZip.h"

#include <thread>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <csignal>
#endif

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
// Maps a Windows path onto the file system the run works on, which natively is the simulated
// machine.
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

// Company "Kiv Tests" and app "Kiv" give the Start menu folder "Kiv Tests" and the product folder
// "Program Files/Kiv Tests/Kiv" that later tests expect. Tests that touch the registry pass their
// own uuid so that each can delete its entry; the default uuid is the one the install record test
// looks for.
juce::String manifestXml (const juce::String& objects, const juce::String& appUuid = "1234567890ABCDEF1234567890ABCDEF")
{
    return "<Manifest AppName=\"Kiv\" CompanyName=\"Kiv Tests\" AppVersion=\"1.2\" AppUuid=\"" + appUuid + "\" WebLink=\"\"><Objects>" + objects + "</Objects></Manifest>";
}

// extra is pasted into the tag as it is, so it must be well-formed attribute text, with inner
// quotes written as &quot;. An empty path is used for folder-only objects.
juce::String objectXml (const juce::String& name, const juce::String& path, const juce::String& folder, const juce::String& extra = {})
{
    return "<Object objectName=\"" + name + "\" objectPath=\"" + path + "\" defaultInstallPath=\"" + folder + "\" " + extra + "/>";
}

// Lays out a bundle whose binary repeats the top folder's name, e.g.
// "Plexor.vst3/Contents/x86_64-win/Plexor.vst3", with a module info file beside it under
// Contents/Resources.
juce::MemoryBlock nestedArchive (const juce::String& topFolder)
{
    return Archive()
        .add (topFolder + "/Contents/x86_64-win/" + topFolder, "binary")
        .add (topFolder + "/Contents/Resources/moduleinfo.json", "{}")
        .build();
}

// Keeps a file busy as a host that has it open does: it can be neither removed nor replaced. On
// Windows a handle that shares reading only does that (JUCE's input streams share deletion too);
// the simulated machine is told so. A busy file can still be renamed natively, as a running
// program's can on Windows, so a run that moved it aside would show here.
struct FileInUse
{
    // "old" is written first so that tests can check afterwards that the run left the content as
    // it was.
    explicit FileInUse (const juce::File& target) : file (target)
    {
        EXPECT_TRUE (RunHarness::writeFile (target, "old"));
#if JUCE_WINDOWS
        stream = std::make_unique<juce::FileOutputStream> (target);
        EXPECT_TRUE (stream->openedOk());
#else
        Platform::Simulation::setFileInUse (target, true);
#endif
    }

    // Tests declare a FileInUse after their Run, so this destructor releases the file before the
    // Run's destructor deletes the folders that hold it.
    ~FileInUse() { release(); }

    // Called by tests right after the run and again by the destructor; resetting an empty
    // unique_ptr does nothing.
    void release()
    {
        stream.reset();
#if ! JUCE_WINDOWS
        Platform::Simulation::setFileInUse (file, false);
#endif
    }

    juce::File file;
    // Stays null natively, where the simulation flag takes its place.
    std::unique_ptr<juce::FileOutputStream> stream;
};
} // namespace

// The demo manifest's tree is turned into XML and parsed back through useManifest, so it follows
// the same path as the hand-written manifests below.
TEST (InstallationRun, DemoManifestInstallsEveryObjectInOrder)
{
    RunHarness::Run run;
    ManifestProperties embedded (true);
    run.useManifest (embedded.getTree().toXmlString());

    const auto vst3 = windowsFile ("C:/Program Files/Common Files/VST3/Plexor.vst3");
    const auto aax = windowsFile ("C:/Program Files/Common Files/Avid/Audio/Plug-Ins/Plexor.aaxplugin");
    const auto mainFolder = windowsFile ("C:/Program Files/Valdrune");
    const auto presets = Platform::userDocumentsFolder().getChildFile ("Valdrune");
    const auto data = Platform::userAppDataFolder().getChildFile ("Valdrune");
    const auto shortcut = windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Valdrune");
    // Every install target is listed because on Windows the run writes to the real machine.
    run.cleanUp = {vst3, aax, mainFolder, presets, data, shortcut};

    // No payload provider is passed, so the run uses the payload embedded in the program.
    run.installEmbeddedPayload();
    // ASSERT rather than EXPECT, so that a timeout stops the test before it compares lines that
    // never arrived.
    ASSERT_TRUE (run.waitForEnd());

    // The folder-only service data object logs its "Creating" line and no success line; every
    // other object is followed by "   >> Success!".
    EXPECT_EQ (run.runLines(), RunHarness::linesOf ({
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
                               }));
    // With no errors the summary is the very last line, as no error list follows it.
    EXPECT_EQ (run.lines.strings.getLast(), "Installation finished successfully.");
    EXPECT_EQ (run.installationErrors(), "");

    for (const auto& bundle : {vst3, aax})
    {
        EXPECT_TRUE (bundle.isDirectory());
#if ! JUCE_WINDOWS // Wine ignores the read-only attribute of folders
        EXPECT_TRUE (Platform::getFileAttributes (bundle).readOnly);
#endif
        // For a bundle such as Plexor.vst3 the archive Plexor.vst3.zip must not be left beside the
        // extracted folder.
        EXPECT_FALSE (bundle.withFileExtension (bundle.getFileExtension() + ".zip").exists());
    }

    EXPECT_TRUE (vst3.getChildFile ("Contents/x86_64-win/Plexor.vst3").existsAsFile());
    EXPECT_TRUE (aax.getChildFile ("Contents/x64/Plexor.aaxplugin").existsAsFile());
    EXPECT_TRUE (mainFolder.getChildFile ("Plexor/Plexor.exe").existsAsFile());
    EXPECT_TRUE (presets.getChildFile ("Plexor/Presets/Factory Presets").isDirectory());
    EXPECT_TRUE (data.getChildFile ("Plexor").isDirectory());
    EXPECT_TRUE (shortcut.getChildFile ("Plexor.lnk").existsAsFile());

    // No object provides an uninstaller: no entry.
    EXPECT_EQ (RunHarness::registryValue (embedded.getAppUuid(), "DisplayName"), "<missing>");
}

// The uninstall entry records the main folder, with its placeholder resolved, and every item
// installed elsewhere; the main application itself is not among those.
TEST (InstallationRun, EntryHoldsTheResolvedMainFolderAndTheItemsInstalledOutsideIt)
{
    // The objects mix fixed folders, the user placeholders and a folder-only object, so the entry
    // has to tell items inside the main folder from those outside it.
    RunHarness::Run run;
    const juce::String uuid = "AB00000000000000000000000000E001";
    // The Readme and the uninstaller sit in the main application's folder, so they are absent from
    // extraPaths below, and so is the folder-only Data object.
    run.useManifest (manifestXml (objectXml ("Plugin", "Plexor.vst3.zip", "C:/KivRuns/VST3") + objectXml ("App", "App.exe", "C:/__userAppDataDir__/KivRuns/App", "isMainApplication=\"1\"") + objectXml ("Presets", "Factory Presets.zip", "C:/__userDocumentsDir__/KivRuns") + objectXml ("Data", "", "C:/KivRuns/Data", "createDirectoryOnly=\"1\"") + objectXml ("Readme", "Readme.txt", "C:/__userAppDataDir__/KivRuns/App") + objectXml ("Uninstaller", "Uninstall.exe", "C:/__userAppDataDir__/KivRuns/App", "isUninstaller=\"1\""),
                                  uuid));

    const auto appFolder = Platform::userAppDataFolder().getChildFile ("KivRuns/App");
    const auto presets = Platform::userDocumentsFolder().getChildFile ("KivRuns/Factory Presets");
    // The copy for all users goes to Program Files under company and product name: "Kiv
    // Tests/Kiv".
    const auto uninstallerCopy = Platform::knownFolder (Platform::KnownFolder::programFiles).getChildFile ("Kiv Tests/Kiv/Uninstall.exe");
    // Parents are removed rather than the items: the KivRuns folders in the user's folders, and
    // "Kiv Tests" above the uninstaller's copy.
    run.cleanUp = {windowsFile ("C:/KivRuns"), appFolder.getParentDirectory(), presets.getParentDirectory(),
                   windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests"), uninstallerCopy.getParentDirectory().getParentDirectory()};
    run.entriesToDelete.add (uuid);

    // The presets archive holds "Factory Presets/Warm.preset", so extracting it into KivRuns gives
    // the "KivRuns/Factory Presets" folder expected in extraPaths.
    run.install (Archive()
                     .add ("Plexor.vst3.zip", nestedArchive ("Plexor.vst3"))
                     .add ("App.exe", "app")
                     .add ("Factory Presets.zip", Archive().add ("Factory Presets/Warm.preset", "warm").build())
                     .add ("Readme.txt", "read me")
                     .add ("Uninstall.exe", "uninstaller")
                     .release());
    ASSERT_TRUE (run.waitForEnd());
    EXPECT_EQ (run.installationErrors(), "");
    EXPECT_TRUE (run.runLines().contains ("Creating registry entries..."));
    EXPECT_TRUE (run.runLines().contains ("Adding App.exe to Start Menu..."));

    const auto entry = readUninstallEntry (uuid);
    EXPECT_EQ (entry.installLocation, appFolder);
    // Extra paths are the extracted bundle folder (not its .zip name) and the presets folder, in
    // manifest order.
    EXPECT_EQ (entry.extraPaths, juce::Array<juce::File> ({windowsFile ("C:/KivRuns/VST3/Plexor.vst3"), presets}));
    // The uninstaller in the user's folder is registered from its copy for all users.
    const auto uninstaller = "\"" + Platform::windowsPathOf (uninstallerCopy) + "\"";
    // The path is quoted because it contains spaces; the quiet form only adds "--headless".
    EXPECT_EQ (RunHarness::registryValue (uuid, "UninstallString"), uninstaller + " --uninstall");
    EXPECT_EQ (RunHarness::registryValue (uuid, "QuietUninstallString"), uninstaller + " --uninstall --headless");

    // The icon lands in the install location, hidden and read-only.
    const auto icon = Platform::getFileAttributes (appFolder.getChildFile ("icon.ico"));
    EXPECT_TRUE (icon.exists && icon.hidden && icon.readOnly);

    // The placeholder is not taken for a folder name anywhere.
    EXPECT_FALSE (windowsFile ("C:/__userAppDataDir__").exists());
}

// Left without its main application, the product keeps a folder of its own for the entry and
// the icon: the uninstaller's, unless that is shared, else one named after company and product.
TEST (InstallationRun, WithoutTheMainApplicationTheEntryNamesNoSharedFolder)
{
    // First case: the uninstaller has a folder to itself, which becomes the location. Second: it
    // lands in the shared VST3 folder, so the location falls back to "Program Files/Kiv
    // Tests/Kiv".
    const struct
    {
        const char* uninstallerFolder;
        const char* expectedLocation;
    } cases[] = {
        {"C:/KivRuns/Own", "C:/KivRuns/Own"},
        {"C:/Program Files/Common Files/VST3", "C:/Program Files/Kiv Tests/Kiv"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uninstallerFolder);
        RunHarness::Run run;
        const auto vst3 = Platform::knownFolder (Platform::KnownFolder::programFilesCommon).getChildFile ("VST3");
        const auto expectedLocation = windowsFile (c.expectedLocation);
        const auto productFolder = windowsFile ("C:/Program Files/Kiv Tests/Kiv");
        const juce::String uuid = "AB00000000000000000000000000E00A";
        run.useManifest (manifestXml (objectXml ("Plugin", "Plexor.vst3.zip", "C:/Program Files/Common Files/VST3")
                                          + objectXml ("Uninstaller", "Uninstall Kiv.exe", c.uninstallerFolder, "isUninstaller=\"1\""),
                                      uuid));
        // The uninstaller is listed inside the VST3 folder because the second case installs it
        // there, beside other products' bundles.
        run.cleanUp = {windowsFile ("C:/KivRuns"), vst3.getChildFile ("Plexor.vst3"), vst3.getChildFile ("Uninstall Kiv.exe"),
                       productFolder.getParentDirectory()};
        run.entriesToDelete.add (uuid);

        run.install (Archive().add ("Plexor.vst3.zip", nestedArchive ("Plexor.vst3")).add ("Uninstall Kiv.exe", "uninstaller").release());
        ASSERT_TRUE (run.waitForEnd());

        EXPECT_EQ (readUninstallEntry (uuid).installLocation, expectedLocation);
        // DisplayIcon names the icon in the chosen location, not in the uninstaller's folder.
        EXPECT_EQ (RunHarness::registryValue (uuid, "DisplayIcon"), Platform::windowsPathOf (expectedLocation.getChildFile ("icon.ico")));
        EXPECT_TRUE (expectedLocation.getChildFile ("icon.ico").existsAsFile());
        EXPECT_FALSE (vst3.getChildFile ("icon.ico").exists());
        // An icon written there would be read-only, like the one checked above, so its attributes
        // are cleared before it is deleted.
        Platform::setFileAttributes (vst3.getChildFile ("icon.ico"), false, false);
        vst3.getChildFile ("icon.ico").deleteFile();
    }
}

TEST (InstallationRun, FileInUseFailsItsObjectOnlyAndAMissingEntryStaysSilent)
{
    RunHarness::Run run;
    // "Not Packed" has no entry in the archive and must log nothing at all; the other two show
    // that one busy file fails only its own object.
    run.useManifest (manifestXml (objectXml ("Blocked", "Blocked.dll", "C:/KivRuns/Lib") + objectXml ("Not Packed", "Missing.dll", "C:/KivRuns/Lib") + objectXml ("After", "After.dll", "C:/KivRuns/Lib")));
    run.cleanUp = {windowsFile ("C:/KivRuns")};

    const auto blocked = windowsFile ("C:/KivRuns/Lib/Blocked.dll");
    FileInUse inUse (blocked);

    run.install (Archive().add ("Blocked.dll", "new").add ("After.dll", "after").release());
    ASSERT_TRUE (run.waitForEnd());
    inUse.release();

    const auto lines = run.runLines();
    // Exactly five lines: header, Blocked's start and error, After's start and success. Asserting
    // the count also makes the indexing below safe.
    ASSERT_EQ (lines.size(), 5) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "Installing Kiv v1.2");
    EXPECT_EQ (lines[1], "Installing Blocked.dll...");
    EXPECT_TRUE (lines[2].startsWith ("   >> error : ")) << lines[2];
    EXPECT_EQ (lines[3], "Installing After.dll...");
    EXPECT_EQ (lines[4], "   >> Success!");

    // The text after the prefix is the system message, which must also end the stored error.
    const auto message = lines[2].fromFirstOccurrenceOf ("   >> error : ", false, false);
    EXPECT_TRUE (message.isNotEmpty());
    // The stored error names the object's folder, not the file, and asks for the file to be freed.
    EXPECT_EQ (run.installationErrors(), "Error installing C:/KivRuns/Lib.\nMake sure the file is not in use and run the installer again.\nSystem message: " + message);
    EXPECT_TRUE (windowsFile ("C:/KivRuns/Lib/After.dll").existsAsFile());
    EXPECT_FALSE (windowsFile ("C:/KivRuns/Lib/Missing.dll").exists());
    EXPECT_EQ (blocked.loadFileAsString(), "old");
    // No "Blocked.dll.old" beside it: the run did not move the busy file aside, which FileInUse
    // would allow natively.
    EXPECT_FALSE (blocked.getSiblingFile ("Blocked.dll.old").exists());
}

TEST (InstallationRun, UnreadablePayloadIsAnErrorWhileAnEmptyOneIsNot)
{
    const auto objects = manifestXml (objectXml ("Plugin", "Plugin.dll", "C:/KivRuns/Lib"));
    const juce::String damaged ("The installer's payload is damaged and cannot be read. Please download the installer again.");

    // Halving the archive cuts off its end, where the central directory is written.
    auto truncated = std::make_unique<juce::MemoryBlock> (Archive().add ("Plugin.dll", "binary").build());
    truncated->setSize (truncated->getSize() / 2); // a lost piece: no central directory

    struct Case
    {
        std::unique_ptr<juce::MemoryBlock> payload;
        juce::String expectedErrors;
    };
    // An empty payload is expected to give no error at all, while the truncated one gives the
    // damaged-payload message.
    Case cases[] = {{std::move (truncated), damaged}, {std::make_unique<juce::MemoryBlock>(), {}}};

    // The payloads are moved out of the array, so the loop goes through it once.
    for (auto& c : cases)
    {
        RunHarness::Run run;
        run.useManifest (objects);
        run.cleanUp = {windowsFile ("C:/KivRuns")};
        run.install (std::move (c.payload));
        ASSERT_TRUE (run.waitForEnd());

        EXPECT_EQ (run.installationErrors(), c.expectedErrors);
        // The damaged message shows up as a run line exactly when it is expected as the error.
        EXPECT_EQ (run.runLines().contains (damaged), c.expectedErrors.isNotEmpty());
        // Neither case installs the file: the empty payload has nothing to unpack.
        EXPECT_FALSE (windowsFile ("C:/KivRuns/Lib/Plugin.dll").exists());
    }
}

TEST (InstallationRun, FolderOnlyObjectsUseTheSavedUserFoldersAndReportFailures)
{
    RunHarness::Run run;
    TestSupport::TempFolder saved;
    // These overrides make the user placeholders resolve into the saved folder, not the current
    // user's.
    userAppDataFolderOverride = saved.folder.getChildFile ("Roaming").getFullPathName();
    userDocumentsFolderOverride = saved.folder.getChildFile ("Documents").getFullPathName();

    // A file named Blocker makes creating "Blocker/Sub" fail, which gives the failure case.
    const auto blocker = windowsFile ("C:/KivRuns/Blocker");
    ASSERT_TRUE (RunHarness::writeFile (blocker, "a file where a folder should be"));
    // The common app data folder is not overridden, so its KivRuns folder is removed directly.
    run.cleanUp = {windowsFile ("C:/KivRuns"), Platform::commonAppDataFolder().getChildFile ("KivRuns")};

    // "Docs" names an archive but is folder-only, so its archive must not be unpacked or copied.
    run.useManifest (manifestXml (objectXml ("User Data", "", "C:/__userAppDataDir__/KivRuns/Data", "createDirectoryOnly=\"1\"") + objectXml ("Docs", "ignored.zip", "C:/__userDocumentsDir__/KivRuns", "createDirectoryOnly=\"1\"") + objectXml ("Shared", "", "C:/__commonAppDataDir__/KivRuns/Shared", "createDirectoryOnly=\"1\"") + objectXml ("Broken", "", "C:/KivRuns/Blocker/Sub", "createDirectoryOnly=\"1\"")));
    run.install (Archive().add ("ignored.zip", "never looked at").release());
    ASSERT_TRUE (run.waitForEnd());

    // Cleared before the checks; the saved folder's paths are used directly from here on.
    userAppDataFolderOverride = {};
    userDocumentsFolderOverride = {};

    EXPECT_TRUE (saved.folder.getChildFile ("Roaming/KivRuns/Data").isDirectory());
    EXPECT_TRUE (saved.folder.getChildFile ("Documents/KivRuns").isDirectory());
    EXPECT_FALSE (saved.folder.getChildFile ("Documents/KivRuns/ignored.zip").exists());
    EXPECT_TRUE (Platform::commonAppDataFolder().getChildFile ("KivRuns/Shared").isDirectory());

    const auto lines = run.runLines();
    // Six lines: header, four "Creating" lines and the one failure. A folder that is created logs
    // no success line.
    ASSERT_EQ (lines.size(), 6) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[1], "Creating User Data...");
    EXPECT_EQ (lines[2], "Creating Docs...");
    EXPECT_EQ (lines[3], "Creating Shared...");
    EXPECT_EQ (lines[4], "Creating Broken...");

    const auto failurePrefix = "Could not create Broken at " + Platform::windowsPathOf (blocker.getChildFile ("Sub")) + ": ";
    EXPECT_TRUE (lines[5].startsWith (failurePrefix)) << lines[5];
    EXPECT_GT (lines[5].length(), failurePrefix.length());
    // The failure line is stored word for word as the run's whole error text.
    EXPECT_EQ (run.installationErrors(), lines[5]);
}

TEST (InstallationRun, PostInstallProgramsGetSilentOrTheirOwnArguments)
{
    // Declared first, so its environment variable is set before the run starts any program and is
    // cleared only after the Run is gone.
    RunHarness::ArgumentRecorder recorder;
    const auto program = RunHarness::ArgumentRecorder::programBytes();
    // The recorder binary must sit beside the test executable; the message shows where it was
    // looked for.
    ASSERT_FALSE (program.isEmpty()) << RunHarness::ArgumentRecorder::program().getFullPathName();

    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    // First has no arguments and so gets the default; Second's arguments contain a quoted pair of
    // words that must stay one argument.
    run.useManifest (manifestXml (objectXml ("First", "First.exe", "C:/KivRuns/Programs", "runPostInstall=\"1\"") + objectXml ("Second", "Second.exe", "C:/KivRuns/Programs",
                                                                                                                               "runPostInstall=\"1\" postInstallArgs=\"--flag &quot;two words&quot;\"")));
    run.install (Archive().add ("First.exe", program).add ("Second.exe", program).release());
    ASSERT_TRUE (run.waitForEnd());

    // The recorder joins its arguments with "|": "--flag|two words" shows the quoted words arrived
    // as one argument.
    EXPECT_EQ (recorder.recorded(), juce::StringArray ({"First.exe: /Silent", "Second.exe: --flag|two words"}));

    const auto lines = run.runLines();
    EXPECT_EQ (lines[1], "Installing First.exe...");
    EXPECT_EQ (lines[2], "Running First...");
    // The program's own output is relayed into the log after "Running First...".
    EXPECT_TRUE (lines[3].startsWith ("Recorded First.exe: /Silent")) << lines[3];
    EXPECT_EQ (lines.strings.getLast(), "   >> Success!");
}

// Another user swaps the post-install program as soon as it appears (its folder is theirs to
// write). What runs is only ever the installed file: the swapped one is refused by its bytes.
TEST (InstallationRun, APostInstallProgramSwappedAfterUnpackingIsNotRun)
{
    RunHarness::ArgumentRecorder recorder;
    const auto program = RunHarness::ArgumentRecorder::programBytes();
    ASSERT_FALSE (program.isEmpty());

    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    // With pauses at zero the program would start before the other thread could replace it.
    RunPacing::setFactorForTesting (0.2); // the pause before the start leaves the swap its time
    const auto installed = windowsFile ("C:/KivRuns/UserFolder/First.exe");
    run.useManifest (manifestXml (objectXml ("First", "First.exe", "C:/KivRuns/UserFolder", "runPostInstall=\"1\"")));

    juce::MemoryBlock swapped (program);
    // Seven appended bytes make the file differ from the installed one.
    swapped.append ("swapped", 7);
    std::atomic<bool> swappedIn{false};
    // This thread polls for up to 20000 ms, 1 ms at a time, until the unpacked file appears, waits
    // 5 ms more, then overwrites it with the altered bytes.
    std::thread attacker ([&]
                          {
                              for (int i = 0; i < 20000 && ! installed.existsAsFile(); ++i)
                                  juce::Thread::sleep (1);
                              juce::Thread::sleep (5);
                              swappedIn = installed.replaceWithData (swapped.getData(), swapped.getSize()); });

    run.install (Archive().add ("First.exe", program).release());
    const auto ended = run.waitForEnd();
    // Joined before any ASSERT can return, so the thread never outlives the locals it captures by
    // reference.
    attacker.join();
    RunPacing::setFactorForTesting (0);
    ASSERT_TRUE (ended);
    // Without a successful swap the test would prove nothing about refusing it.
    ASSERT_TRUE (swappedIn);

    EXPECT_TRUE (recorder.recorded().isEmpty()) << recorder.recorded().joinIntoString ("\n");
    EXPECT_TRUE (run.installationErrors().contains ("Not running First: " + Platform::windowsPathOf (installed) + " is no longer the file that was installed"))
        << run.installationErrors();
}

// A machine-wide entry never names a file in a user's folder, where a standard user could put
// anything for the next administrator's uninstall to run: the uninstaller goes under Program Files.
TEST (InstallationRun, AnUninstallerInAUsersFolderIsRegisteredFromProgramFiles)
{
    struct Case
    {
        const char* description;
        juce::String object;
        juce::String registered; // in Program Files\Kiv Tests\Kiv
    };

    // The program keeps its name in Program Files; the script object produces "Uninstall Kiv.bat",
    // named after the app.
    const Case cases[] = {
        {"a program", objectXml ("Uninstaller", "Uninstall.exe", "C:/__userAppDataDir__/KivRuns/App", "isUninstaller=\"1\""), "Uninstall.exe"},
        {"a script", objectXml ("Script", "Readme.txt", "C:/__userAppDataDir__/KivRuns/App", "createUninstallBatScript=\"1\""), "Uninstall Kiv.bat"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        RunHarness::Run run;
        const juce::String uuid = "AB00000000000000000000000000E007";
        const auto userFolder = Platform::userAppDataFolder().getChildFile ("KivRuns");
        const auto programFolder = Platform::knownFolder (Platform::KnownFolder::programFiles).getChildFile ("Kiv Tests/Kiv");
        run.cleanUp = {userFolder, programFolder.getParentDirectory()};
        run.entriesToDelete.add (uuid);

        run.useManifest (manifestXml (c.object, uuid));
        run.install (Archive().add ("Uninstall.exe", "uninstaller bytes").add ("Readme.txt", "r").release());
        ASSERT_TRUE (run.waitForEnd());

        const auto registered = programFolder.getChildFile (c.registered);
        EXPECT_TRUE (RunHarness::registryValue (uuid, "UninstallString").contains (Platform::windowsPathOf (registered)))
            << RunHarness::registryValue (uuid, "UninstallString");
        // Checked ignoring case, because Windows paths compare without case.
        EXPECT_FALSE (RunHarness::registryValue (uuid, "UninstallString").containsIgnoreCase (Platform::windowsPathOf (userFolder)));
        EXPECT_TRUE (registered.existsAsFile());

        // Only the program copy is compared by content; the script's content is not fixed by this
        // test.
        if (registered.hasFileExtension (".exe"))
            EXPECT_EQ (registered.loadFileAsString(), "uninstaller bytes");
    }
}

// The uninstaller is the last one provided in manifest order: an isUninstaller object that was
// installed, or the script of a createUninstallBatScript object whatever became of the object.
TEST (InstallationRun, LastProvidedUninstallerWins)
{
    struct Case
    {
        const char* description;
        juce::String objects;
        juce::String expectedUninstaller; // below C:/KivRuns/App, or empty for no entry
    };

    // The blocked variants name Blocked.exe, which FileInUse holds busy, so their objects fail.
    const auto uninstaller = objectXml ("Uninstaller", "Uninstall.exe", "C:/KivRuns/App", "isUninstaller=\"1\"");
    const auto script = objectXml ("Script", "Readme.txt", "C:/KivRuns/App", "createUninstallBatScript=\"1\"");
    const auto blockedUninstaller = objectXml ("Uninstaller", "Blocked.exe", "C:/KivRuns/App", "isUninstaller=\"1\"");
    const auto blockedScript = objectXml ("Script", "Blocked.exe", "C:/KivRuns/App", "createUninstallBatScript=\"1\"");
    const auto app = objectXml ("App", "App.exe", "C:/KivRuns/App", "isMainApplication=\"1\"");

    // In "script, then uninstaller" the script comes first and is superseded, so its file must not
    // exist at all.
    const Case cases[] = {
        {"uninstaller, then script", app + uninstaller + script, "Uninstall Kiv.bat"},
        {"script, then uninstaller", app + script + uninstaller, "Uninstall.exe"},
        {"an uninstaller that failed provides nothing", app + blockedUninstaller, {}},
        {"a script whatever became of its object", app + uninstaller + blockedScript, "Uninstall Kiv.bat"},
        {"neither", app, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        RunHarness::Run run;
        const juce::String uuid = "AB00000000000000000000000000E002";
        run.cleanUp = {windowsFile ("C:/KivRuns"), windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests")};
        run.entriesToDelete.add (uuid);
        // Created in every case, even when no object names Blocked.exe, and destroyed before the
        // Run at the end of each iteration.
        FileInUse inUse (windowsFile ("C:/KivRuns/App/Blocked.exe"));

        run.useManifest (manifestXml (c.objects, uuid));
        run.install (Archive().add ("App.exe", "app").add ("Uninstall.exe", "u").add ("Readme.txt", "r").add ("Blocked.exe", "b").release());
        ASSERT_TRUE (run.waitForEnd());
        inUse.release();

        const auto folder = windowsFile ("C:/KivRuns/App");
        const auto scriptFile = folder.getChildFile ("Uninstall Kiv.bat");

        if (c.expectedUninstaller.isEmpty())
        {
            // Without an uninstaller no registry step runs and no DisplayName is written.
            EXPECT_FALSE (run.runLines().contains ("Creating registry entries..."));
            EXPECT_EQ (RunHarness::registryValue (uuid, "DisplayName"), "<missing>");
            EXPECT_FALSE (scriptFile.exists());
            continue;
        }

        const auto expected = folder.getChildFile (c.expectedUninstaller);
        // A .bat is started through cmd.exe with its quoted path quoted again; an .exe is quoted
        // and given "--uninstall".
        const auto expectedString = expected.hasFileExtension ("bat") ? "cmd.exe /C \"\"" + Platform::windowsPathOf (expected) + "\"\""
                                                                      : "\"" + Platform::windowsPathOf (expected) + "\" --uninstall";
        EXPECT_TRUE (run.runLines().contains ("Creating registry entries..."));
        EXPECT_EQ (RunHarness::registryValue (uuid, "UninstallString"), expectedString);
        // The script file exists exactly when the script is the uninstaller that won.
        EXPECT_EQ (scriptFile.existsAsFile(), expected == scriptFile);
    }
}

TEST (InstallationRun, OnlyAMainApplicationEndingInSmallExeGetsAShortcut)
{
    struct Case
    {
        juce::String mainPath;
        bool inPayload;
        bool expectShortcut;
    };

    // The extension check is case-sensitive: "TOOL.EXE" gets no shortcut; neither does a main
    // application missing from the payload.
    const Case cases[] = {
        {"Tool.exe", true, true},
        {"TOOL.EXE", true, false},
        {"Tool.cmd", true, false},
        {"Tool.exe", false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mainPath.toStdString() + (c.inPayload ? "" : " (not in the payload)"));
        RunHarness::Run run;
        const auto menuFolder = windowsFile ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests");
        run.cleanUp = {windowsFile ("C:/KivRuns"), menuFolder};
        run.useManifest (manifestXml (objectXml ("Tool", c.mainPath, "C:/KivRuns/Tool", "isMainApplication=\"1\"")));
        // Outside the payload case, the archive holds only Other.exe, so the main application is
        // never unpacked.
        run.install (c.inPayload ? Archive().add (c.mainPath, "tool").release() : Archive().add ("Other.exe", "x").release());
        ASSERT_TRUE (run.waitForEnd());

        const auto added = "Adding " + c.mainPath + " to Start Menu...";
        EXPECT_EQ (run.runLines().contains (added), c.expectShortcut);
        EXPECT_EQ (menuFolder.getChildFile ("Tool.lnk").existsAsFile(), c.expectShortcut);
    }
}

TEST (InstallationRun, StopRequestEndsTheRunWithoutSummary)
{
    RunHarness::Run run;
    // With the real pauses, the run is still busy with its first object when it is stopped.
    KivAudio::RunPacing::setFactorForTesting (1); // the real pauses, so that the run is caught midway
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    run.useManifest (manifestXml (objectXml ("First", "First.dll", "C:/KivRuns/Lib") + objectXml ("Second", "Second.dll", "C:/KivRuns/Lib")));
    run.install (Archive().add ("First.dll", "1").add ("Second.dll", "2").release());

    // Waits up to 10 s for the first object to begin.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! run.lines.contains ("Installing First.dll...") && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ASSERT_TRUE (run.lines.contains ("Installing First.dll..."));
    // Destroying the process is the stop request.
    run.process.reset();
    // 800 ms of pumping lets any line already posted arrive before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (800);

    EXPECT_FALSE (run.hasSummary());
    EXPECT_FALSE (run.lines.contains ("Installing Second.dll..."));
    EXPECT_FALSE (windowsFile ("C:/KivRuns/Lib/Second.dll").exists());
    // A stopped run stores no error.
    EXPECT_EQ (run.installationErrors(), "");
}

// Refused entries fail their own objects only; a nested archive that fails keeps the older
// version and runs no post-install program.
TEST (InstallationRun, HostileEntriesFailTheirObjectsOnlyAndRunNothing)
{
    RunHarness::ArgumentRecorder recorder;
    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    const auto old = windowsFile ("C:/KivRuns/Lib/Broken/old.txt");
    ASSERT_TRUE (RunHarness::writeFile (old, "old version"));

    // The nested archive holds a fine entry and an entry whose name carries a stream suffix, so
    // the nested archive fails as a whole.
    const auto broken = RawZip::build ({{"Broken/ok.txt", "fine"}, {"Broken/ok.txt:evil", "x"}});
    // Four objects: a stream-named entry, the nested archive, a symbolic link entry and one
    // ordinary file; the first three must be refused.
    const auto payload = RawZip::build ({{"Stream.dll:evil", "x"},
                                         {"Broken.zip", std::string (static_cast<const char*> (broken.getData()), broken.getSize())},
                                         {"Link.dll", "C:/Windows", RawZip::symbolicLink},
                                         {"Good.dll", "good"}});

    run.useManifest (manifestXml (objectXml ("Stream", "Stream.dll:evil", "C:/KivRuns/Lib") + objectXml ("Broken", "Broken.zip", "C:/KivRuns/Lib", "runPostInstall=\"1\"") + objectXml ("Link", "Link.dll", "C:/KivRuns/Lib") + objectXml ("Good", "Good.dll", "C:/KivRuns/Lib")));
    run.install (std::make_unique<juce::MemoryBlock> (payload));
    ASSERT_TRUE (run.waitForEnd());

    // Errors are separated by ";", one per refused object.
    const auto errors = juce::StringArray::fromTokens (run.installationErrors(), ";", "");
    ASSERT_EQ (errors.size(), 3) << run.installationErrors();
    for (const auto& error : errors)
        EXPECT_TRUE (error.startsWith ("Error installing C:/KivRuns/Lib.") && error.contains ("was refused")) << error;

    // Broken asks for a post-install run, but a failed object runs nothing.
    EXPECT_FALSE (run.runLines().contains ("Running Broken..."));
    EXPECT_TRUE (recorder.recorded().isEmpty());
    EXPECT_EQ (old.loadFileAsString(), "old version");
    EXPECT_EQ (windowsFile ("C:/KivRuns/Lib/Good.dll").loadFileAsString(), "good");
    // Broken, Good.dll and the install record
    EXPECT_EQ (windowsFile ("C:/KivRuns/Lib").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3);
    // The record carries manifestXml's default uuid.
    EXPECT_TRUE (installRecordFile (windowsFile ("C:/KivRuns/Lib"), "1234567890ABCDEF1234567890ABCDEF").existsAsFile());
}

TEST (InstallationRun, PayloadWithANameThatIsNotUtf8IsRefusedAsAWhole)
{
    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    run.useManifest (manifestXml (objectXml ("Good", "Good.dll", "C:/KivRuns/Lib")));
    // The second entry's name is reported as not valid UTF-8, which refuses the whole payload.
    run.install (std::make_unique<juce::MemoryBlock> (RawZip::build ({{"Good.dll", "good"}, {"Bad\xc0\xaf.dll", "x"}})));
    ASSERT_TRUE (run.waitForEnd());

    EXPECT_TRUE (run.installationErrors().startsWith ("The installer's payload is damaged")) << run.installationErrors();
    EXPECT_TRUE (run.installationErrors().contains ("not valid UTF-8"));
    // Even the valid entry is not installed.
    EXPECT_FALSE (windowsFile ("C:/KivRuns/Lib/Good.dll").exists());
}

namespace
{
// Reports whether a process has exited, given its id, without waiting.
bool processHasEnded (int processId)
{
#if JUCE_WINDOWS
    // SYNCHRONIZE is the only right needed to wait on the handle.
    auto process = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) processId);
    // A process that cannot be opened is counted as ended.
    if (process == nullptr)
        return true;
    // A zero timeout polls: the wait succeeds only when the process has already exited.
    const auto ended = WaitForSingleObject (process, 0) == WAIT_OBJECT_0;
    CloseHandle (process);
    return ended;
#else
    // Signal 0 sends nothing and only checks that the process can be signalled; failure is counted
    // as ended.
    return ::kill (processId, 0) != 0;
#endif
}
} // namespace

// A post-install program that prints nothing for 30 s: a stop request ends it and the run at
// once, and the worker ends by itself, long before the forced termination.
TEST (InstallationRun, StopRequestEndsASilentPostInstallProgram)
{
    // The line printer program is expected beside the test executable.
    const auto printer = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (KIV_LINE_PRINTER_NAME);
    juce::MemoryBlock program;
    ASSERT_TRUE (printer.loadFileAsData (program));

    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    const auto pidFile = windowsFile ("C:/KivRuns/silent.pid");
    // The file starts empty so that the loop below can wait for the program to write its id into
    // it.
    ASSERT_TRUE (RunHarness::writeFile (pidFile, ""));

    // The arguments "silent" and the pid file's path are passed to the program, which writes its
    // process id there.
    run.useManifest (manifestXml (objectXml ("Silent", "Silent.exe", "C:/KivRuns/Programs", "runPostInstall=\"1\" postInstallArgs=\"silent &quot;" + pidFile.getFullPathName() + "&quot;\"")));
    run.install (Archive().add ("Silent.exe", program).release());

    // Up to 3000 rounds of 10 ms, about 30 s, for the id to appear.
    for (int i = 0; i < 3000 && pidFile.getSize() == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    const auto processId = pidFile.loadFileAsString().getIntValue();
    ASSERT_GT (processId, 0);
    // The program must still be running, so that the stop request is what ends it.
    EXPECT_FALSE (processHasEnded (processId));

    // Signals the worker thread directly instead of destroying the process, so the test can time
    // how long it takes to exit.
    run.process->signalThreadShouldExit();
    EXPECT_TRUE (run.process->waitForThreadToExit (2000)); // ended by itself, not killed
    EXPECT_TRUE (processHasEnded (processId));
    EXPECT_FALSE (run.hasSummary());
}

TEST (InstallationRun, EmptyManifestGivesUpWithItsOwnErrorOnly)
{
    RunHarness::Run run;
    // An empty object list, not a missing manifest.
    run.useManifest (manifestXml ({}));
    run.install (Archive().release());
    ASSERT_TRUE (run.waitForEnd());

    // The run stops before any line, even the header, and leaves only its own error.
    EXPECT_TRUE (run.runLines().isEmpty()) << run.runLines().joinIntoString ("\n");
    EXPECT_EQ (run.installationErrors(), "Installation failed: installer manifest is empty.");
}
