/*
 * Tests how the installer picks its operation mode and whether it runs headless, first by calling
 * the decision functions on a table of command lines, then by starting the real installer
 * executables through AppInstallerRun and checking their trimmed output lines and exit codes. Each
 * executable test creates an AppInstallerRun::Machine first, so the child answers from the same
 * simulated root as this process (on Windows, the real machine). The expected message strings are
 * shared by the table and the executable tests. The last tests use an AppInstaller object in this
 * process for the working manifest, and the crash log writer.
 */
#include "engine/system/ExitCodes.h"
#include "engine/app/AppInstaller.h"
#include "engine/app/CrashLog.h"
#include "tests/engine/app/AppInstallerRun.h"

#include <gtest/gtest.h>

// The test binary is an executable of its own and so decides the build-time switch itself;
// both settings are covered through decideOperationMode.
const bool KivAudio::AppInstaller::modifyModeEnabled = false;

using KivAudio::AppInstaller;
namespace OperationMode = KivAudio::OperationMode;

namespace
{
// Whole lines as the installer prints them: the table and the executables are compared by exact
// text, so any change of wording in the installer must be made here too.
const juce::String fromCommandLine = "Operation mode source: explicit command line";
const juce::String windowedDefault = "Operation mode source: no existing installation (install)";
const juce::String headlessDefault = "Operation mode source: headless default (install)";
const juce::String modifyFallback = "Modify mode requested but disabled at build time, falling back to install mode";

// One row: the command line, the build-time modify switch handed to decideOperationMode, and the
// headless flag, mode and source message it must produce.
struct ModeCase
{
    const char* commandLine;
    bool modifyEnabled;
    bool expectedHeadless;
    int expectedMode;
    juce::String expectedMessage;
};

// Mode options and --mode= values match in any case ("--Mode=Uninstall" gives uninstall from the
// command line), while "--HEADLESS" alone leaves the run windowed. Modify falls back to install
// with modifyFallback unless the switch is true, and "--repair" or an unknown value gives install,
// still sourced from the command line.
const ModeCase modeCases[] = {
    {"", false, false, OperationMode::install, windowedDefault},
    {"--headless", false, true, OperationMode::install, headlessDefault},
    {"--headlessly --HEADLESS", false, true, OperationMode::install, headlessDefault},
    {"--HEADLESS", false, false, OperationMode::install, windowedDefault},
    {"--HEADLESS --UNINSTALL", false, false, OperationMode::uninstall, fromCommandLine},
    {"--headless --mode=uninstall", false, true, OperationMode::uninstall, fromCommandLine},
    {"--Mode=Uninstall", false, false, OperationMode::uninstall, fromCommandLine},
    {"--modify", false, false, OperationMode::install, modifyFallback},
    {"--headless --MODE=MODIFY", false, true, OperationMode::install, modifyFallback},
    {"--modify", true, false, OperationMode::modify, fromCommandLine},
    {"--repair", false, false, OperationMode::install, fromCommandLine},
    {"--mode=REPAIR", false, false, OperationMode::install, fromCommandLine},
    {"--Install", false, false, OperationMode::install, fromCommandLine},
    {"--mode=banana", false, false, OperationMode::install, fromCommandLine},
    {"--headless --mode=", false, true, OperationMode::install, fromCommandLine},
    {"--uninstaller-log", false, false, OperationMode::uninstall, fromCommandLine},
    // The values of the value options are no place for a mode or --headless.
    {"--headless \"--log=C:\\logs\\tessel-2.1.0--uninstall-backup.log\"", false, true, OperationMode::install, headlessDefault},
    {"--log=C:\\logs\\run--headless.log --components=--modify,--mode=uninstall", true, false, OperationMode::install, windowedDefault},
    {"\"--remove-options=--uninstall\" --repair", false, false, OperationMode::install, fromCommandLine},
};
} // namespace

TEST (AppInstallerMode, CommandLineDecidesModeHeadlessAndMessage)
{
    for (const auto& c : modeCases)
    {
        SCOPED_TRACE (c.commandLine);
        // Headless is decided first because it chooses the default message: "" gives
        // windowedDefault, "--headless" gives headlessDefault.
        const auto headless = AppInstaller::isHeadlessCommandLine (c.commandLine);
        EXPECT_EQ (headless, c.expectedHeadless);

        const auto decision = AppInstaller::decideOperationMode (c.commandLine, headless, c.modifyEnabled);
        EXPECT_EQ (decision.mode, c.expectedMode);
        EXPECT_EQ (decision.message, c.expectedMessage);
    }
}

//==============================================================================
// The real executables.

namespace
{
// Matches whole lines only, which works because runCommandLine trims every line.
bool contains (const juce::StringArray& lines, const juce::String& line)
{
    return lines.contains (line);
}

// Checks the common ending of a run: the last line is "Exiting...", exactly one of the success and
// error lines appears, and the exit code is 9 after errors, else 0. ASSERT_FALSE leaves only this
// helper, not the calling test.
void expectRunEnd (const AppInstallerRun::Result& result, const juce::String& runName)
{
    ASSERT_FALSE (result.lines.isEmpty());
    EXPECT_EQ (result.lines[result.lines.size() - 1], "Exiting...");

    const auto succeeded = contains (result.lines, runName + " finished successfully.");
    const auto failed = contains (result.lines, runName + " finished with errors.");
    EXPECT_NE (succeeded, failed);
    EXPECT_EQ (result.exitCode, failed ? 9 : 0);
}
} // namespace

#if ! JUCE_WINDOWS
// Windows (and Wine, which always counts as administrator) cannot take this path in a test.
TEST (AppInstallerExecutable, HeadlessWithoutAdministratorExitsWithCode1AndSaysWhy)
{
    // A simulated machine without administrator rights, handed to the child through the
    // environment.
    AppInstallerRun::Machine machine (false);

    const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), {"--headless"});

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (contains (result.lines, headlessDefault));
    ASSERT_GE (result.lines.size(), 2);
    EXPECT_EQ (result.lines[result.lines.size() - 2], "Operation mode: install");
    EXPECT_EQ (result.lines[result.lines.size() - 1], "A run without a window needs administrator rights. "
                                                      "Start it from a command prompt opened with \"Run as administrator\".");
    // The refused run leaves no settings file behind.
    EXPECT_FALSE (AppInstallerRun::settingsFile().exists());
}
#endif

TEST (AppInstallerExecutable, HeadlessUninstallRunsTheDeinstallation)
{
    AppInstallerRun::Machine machine (true);

    const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), {"--headless", "--mode=uninstall"});

    const auto source = result.lines.indexOf (fromCommandLine);
    EXPECT_GE (source, 0);
    // The source line must come immediately before the mode line.
    EXPECT_EQ (result.lines.indexOf ("Operation mode: uninstall"), source + 1);

    // Nothing is installed on the fresh machine: the run ends with the not-installed code.
    ASSERT_FALSE (result.lines.isEmpty());
    EXPECT_EQ (result.lines[result.lines.size() - 1], "Exiting...");
    EXPECT_TRUE (contains (result.lines, "Deinstallation finished with errors."));
    // seenExitCode keeps only the low 8 bits off Windows, matching what the parent receives.
    EXPECT_EQ (result.exitCode, AppInstallerRun::seenExitCode (KivAudio::ExitCode::notInstalled));
}

TEST (AppInstallerExecutable, SettingsFileIsDeletedAtTheEndUnlessTheInstallPageWaits)
{
    // Each pass gets a fresh Machine, so settingsFile() points into a new root; deleting it first
    // makes sure a file found afterwards comes from this run.
    for (const auto installPageWaits : {false, true})
    {
        SCOPED_TRACE (installPageWaits ? "NextPageToShow 2" : "NextPageToShow 0");
        AppInstallerRun::Machine machine (true);
        const auto settings = AppInstallerRun::settingsFile();
        settings.deleteFile();

        if (installPageWaits)
        {
            juce::ValueTree saved (IDs::AppProperties);
            saved.setProperty (IDs::NextPageToShow, 2, nullptr);
            settings.getParentDirectory().createDirectory();
            // The stream lives inside these braces, so it is destroyed and the file written before
            // the child starts.
            juce::FileOutputStream stream (settings);
            saved.writeToStream (stream);
        }

        const auto result = AppInstallerRun::run (TestSupport::demoInstaller(), {"--headless"});

        expectRunEnd (result, "Installation");
        // The file survives only when the saved state says the install page is next
        // (NextPageToShow 2).
        EXPECT_EQ (settings.existsAsFile(), installPageWaits);
        settings.deleteFile();
    }
}

TEST (AppInstallerExecutable, HeadlessModifyExitsWithCode2WhenTheBuildAllowsModify)
{
    AppInstallerRun::Machine machine (true);

    // The fixture installer is used here because its build allows modify: the run reaches
    // "Operation mode: modify" and then refuses headless modify with code 2.
    const auto result = AppInstallerRun::run (AppInstallerRun::fixtureInstaller(), {"--headless", "--modify"});

    EXPECT_EQ (result.exitCode, 2);
    EXPECT_TRUE (contains (result.lines, "Operation mode: modify"));
    EXPECT_EQ (result.lines[result.lines.size() - 1],
               "Headless execution does not support modify mode. Use --mode=install or --mode=uninstall.");
}

//==============================================================================
// The application object in this process, never initialised: no window, no exit.

namespace
{
struct InstallerInThisProcess : testing::Test
{
    // Declared before installer, so the simulated machine exists before AppInstaller is
    // constructed and outlives it.
    AppInstallerRun::Machine machine{true};
    AppInstaller installer;

    // The first state tree, where the working manifest is kept as its Manifest child.
    juce::ValueTree persistentTree() { return installer.getStateTrees()[0]; }
};
} // namespace

TEST_F (InstallerInThisProcess, WorkingManifestIsFilledWhenEmptyAndKeptWhenEdited)
{
    installer.ensureWorkingManifest();

    ManifestProperties working;
    working.setTree (persistentTree().getChildWithName (IDs::Manifest));
    const auto embeddedObjects = installer.getEmbeddedManifest().getObjects();
    // More than one object is needed so that removing one still leaves a non-empty manifest, which
    // tells "kept" apart from "refilled".
    ASSERT_GT (embeddedObjects.size(), 1);
    EXPECT_EQ (working.getObjects().size(), embeddedObjects.size());
    EXPECT_EQ (working.getAppUuid(), installer.getEmbeddedManifest().getAppUuid());

    // working shares the installer's tree, so this removal edits the installer's working manifest;
    // the second ensureWorkingManifest call must leave it at one object fewer.
    working.removeObject (embeddedObjects.getFirst().objectPath);
    installer.ensureWorkingManifest();
    EXPECT_EQ (working.getObjects().size(), embeddedObjects.size() - 1);
}

TEST (AppInstallerCrashLog, IsCrLfTextThatReplacesTheOldLog)
{
    // Without administrator rights; userAppDataFolder() then lies inside the simulated root, which
    // the expected parent folder relies on.
    AppInstallerRun::Machine machine (false);
    TestSupport::TempFolder other;
    const auto log = KivAudio::CrashLog::crashLogFile();
    EXPECT_EQ (log.getFileName(), "Installer Crash.log");
    EXPECT_EQ (log.getParentDirectory(),
               KivAudio::Platform::userAppDataFolder().getChildFile ("Application Support/Kiv Audio/CrashLogs"));

    const auto file = other.folder.getChildFile ("logs/Installer Crash.log");
    // The first, longer text must vanish entirely; its "logs" folder does not exist yet.
    KivAudio::CrashLog::writeCrashLogText (file, "a long old crash log that is to disappear");
    KivAudio::CrashLog::writeCrashLogText (file, "frame 1\nframe 2\r\nframe 3\n");

    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    // Both "\n" and "\r\n" come out as a single "\r\n": "frame 1\nframe 2\r\nframe 3\n" becomes
    // "frame 1\r\nframe 2\r\nframe 3\r\n".
    EXPECT_EQ (written.toString(), "frame 1\r\nframe 2\r\nframe 3\r\n");
}
