/*
 * Tests the simulated Windows platform used off Windows: how Windows paths map into a machine's
 * root folder and back, where the standard folders and process details come from, the file-backed
 * registry and its budget of opens, and the logs of hidden commands and elevated launches. Most
 * tests start with a TestMachine, which points the simulation at a fresh root folder; one builds
 * its own Simulation::Machine instead to choose the user name.
 */
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS

using namespace KivAudio::Platform;

namespace
{
// One path mapping: the Windows path given, the folder below the machine root it must resolve to,
// and the text windowsPathOf gives back for that folder.
struct PathCase
{
    const char* windowsPath;
    const char* insideRoot; // relative to the machine's root
    const char* canonical;  // windowsPathOf the result
};

TEST (SimulatedPlatform, WindowsPathsLandInsideTheMachineAndMapBack)
{
    TestSupport::TestMachine machine;
    const auto root = machine.root.folder;

    // Cases cover backslashes and forward slashes, a trailing separator, a lower-case drive
    // letter, a second drive, a drive root and a rooted path without a drive; e.g. "\ProgramData"
    // lands on drive C, and the VST3 path's trailing slash is gone from its canonical form.
    const PathCase cases[] = {
        {"C:\\Program Files\\Valdrune\\Plexor", "drive_c/Program Files/Valdrune/Plexor", "C:\\Program Files\\Valdrune\\Plexor"},
        {"C:/Program Files/Common Files/VST3/", "drive_c/Program Files/Common Files/VST3", "C:\\Program Files\\Common Files\\VST3"},
        {"c:\\users", "drive_c/users", "C:\\users"},
        {"D:\\Data\\x.bin", "drive_d/Data/x.bin", "D:\\Data\\x.bin"},
        {"C:\\", "drive_c", "C:\\"},
        {"\\ProgramData", "drive_c/ProgramData", "C:\\ProgramData"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.windowsPath);
        const auto file = fileFromWindowsPath (c.windowsPath);
        EXPECT_EQ (file, root.getChildFile (c.insideRoot));
        EXPECT_EQ (windowsPathOf (file), juce::String (c.canonical));
    }

    // An empty path gives the empty File, and a POSIX path outside the machine passes through
    // unchanged in both directions.
    EXPECT_EQ (fileFromWindowsPath ({}), juce::File());
    EXPECT_EQ (windowsPathOf (juce::File ("/usr/share")), "/usr/share");
    EXPECT_EQ (fileFromWindowsPath ("/usr/share"), juce::File ("/usr/share"));
}

TEST (SimulatedPlatform, FoldersAndProcessComeFromTheChosenMachine)
{
    Simulation::Machine chosen;
    TestSupport::TempFolder root;
    chosen.root = root.folder;
    chosen.userName = "alice";
    // This useMachine overload takes the whole Machine, so the user folders checked below follow
    // its chosen user name.
    Simulation::useMachine (chosen);

    EXPECT_EQ (windowsPathOf (userAppDataFolder()), "C:\\users\\alice\\AppData\\Roaming");
    EXPECT_EQ (windowsPathOf (userDocumentsFolder()), "C:\\users\\alice\\Documents");
    EXPECT_EQ (windowsPathOf (commonAppDataFolder()), "C:\\ProgramData");
    EXPECT_EQ (windowsPathOf (tempFolder()), "C:\\users\\alice\\AppData\\Local\\Temp");

    // The folders must also exist on disk once the machine is in use, the Start Menu programs
    // folder included.
    for (auto folder : {userAppDataFolder(), userDocumentsFolder(), commonAppDataFolder(), tempFolder(),
                        fileFromWindowsPath ("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs")})
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    // This machine starts without administrator rights; setAdministrator changes what
    // isRunningAsAdministrator reports from then on.
    EXPECT_FALSE (isRunningAsAdministrator());
    Simulation::setAdministrator (true);
    EXPECT_TRUE (isRunningAsAdministrator());

    // Until setExecutableFile is called, the executable is the real test binary; afterwards it and
    // the process id report the values that were set.
    EXPECT_EQ (executableFile(), juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    Simulation::setExecutableFile (fileFromWindowsPath ("C:\\Program Files\\Valdrune\\Plexor\\Uninstaller.exe"));
    Simulation::setProcessId (4711);
    EXPECT_EQ (windowsPathOf (executableFile()), "C:\\Program Files\\Valdrune\\Plexor\\Uninstaller.exe");
    EXPECT_EQ (processId(), 4711u);
}

TEST (SimulatedPlatform, RegistryFileHoldsValuesInWriteOrderAndSurvivesAReload)
{
    TestSupport::TestMachine machine;
    const juce::String keyPath ("SOFTWARE\\Test\\Key");

    // The value mixes XML-special characters, a line break, a non-ASCII character and a trailing
    // space, so the stored registry file must keep each of them through a reload.
    const auto awkwardText = juce::String::fromUTF8 ("<&\"> line\nbreak, \xc3\xa9 and a trailing space ");
    RegistryKey key;
    ASSERT_EQ (RegistryKey::create (keyPath, key), ErrorCode::success);
    EXPECT_EQ (key.setString ("B", awkwardText), ErrorCode::success);
    EXPECT_EQ (key.setString ("A", "first"), ErrorCode::success);
    EXPECT_EQ (key.setString ("a", ""), ErrorCode::success); // value names ignore case
    key.close();

    // registryValues finds the key under other letter case and lists names in first-write order:
    // writing "a" replaced the value of "A" with an empty string but kept its place and its
    // spelling.
    const auto values = Simulation::registryValues ("software\\TEST\\key");
    EXPECT_EQ (values.getAllKeys(), (juce::StringArray{"B", "A"}));
    EXPECT_EQ (values.getAllValues(), (juce::StringArray{awkwardText, juce::String()}));

    // A key opened for reading refuses writes, and a failed open leaves the key object closed.
    RegistryKey readOnly;
    ASSERT_EQ (RegistryKey::open (keyPath, RegistryKey::Access::read, readOnly), ErrorCode::success);
    EXPECT_EQ (readOnly.setString ("C", "x"), ErrorCode::accessDenied);
    EXPECT_EQ (RegistryKey::open (keyPath + "\\Missing", RegistryKey::Access::read, readOnly), ErrorCode::fileNotFound);
    EXPECT_FALSE (readOnly.isOpen());

    EXPECT_EQ (deleteRegistryKey ("SOFTWARE\\Test"), ErrorCode::accessDenied); // still has a subkey
    EXPECT_TRUE (Simulation::registryFile().existsAsFile());
}

TEST (SimulatedPlatform, RegistryOpensFailAfterTheChosenNumber)
{
    TestSupport::TestMachine machine;
    // With a budget of two, the create and the first open succeed and the third call fails with
    // access denied, so a create counts against the budget too.
    Simulation::failRegistryOpensAfter (2);

    RegistryKey key;
    EXPECT_EQ (RegistryKey::create ("SOFTWARE\\Budget", key), ErrorCode::success);
    EXPECT_EQ (RegistryKey::open ("SOFTWARE\\Budget", RegistryKey::Access::read, key), ErrorCode::success);
    EXPECT_EQ (RegistryKey::open ("SOFTWARE\\Budget", RegistryKey::Access::read, key), ErrorCode::accessDenied);
    EXPECT_FALSE (key.isOpen());
}

TEST (SimulatedPlatform, RecordsHiddenCommandsAndElevatedLaunchesInTheMachine)
{
    // TestMachine (false) sets up the machine without administrator rights.
    TestSupport::TestMachine machine (false);

    // Both calls are recorded in memory and as one line each in log files in the machine's root;
    // the elevated launch is recorded by its Windows path even though it was declined.
    EXPECT_TRUE (startHiddenProcess ("cmd /c \"C:\\x.bat\""));
    Simulation::setElevatedLaunchOutcome (ElevatedLaunch::declined);
    EXPECT_EQ (launchElevated (fileFromWindowsPath ("C:\\Setup.exe")), ElevatedLaunch::declined);

    EXPECT_EQ (Simulation::hiddenCommands(), juce::StringArray ("cmd /c \"C:\\x.bat\""));
    EXPECT_EQ (Simulation::elevatedLaunches(), juce::StringArray ("C:\\Setup.exe"));
    EXPECT_EQ (machine.root.folder.getChildFile ("hidden-commands.log").loadFileAsString(), "cmd /c \"C:\\x.bat\"\n");
    EXPECT_EQ (machine.root.folder.getChildFile ("elevated-launches.log").loadFileAsString(), "C:\\Setup.exe\n");
}
} // namespace

#endif
