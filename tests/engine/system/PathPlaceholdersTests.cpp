/*
 * Tests substitutePathPlaceholders, which rewrites a leading "C:/__name__" placeholder, or a
 * literal Program Files path, into the matching folder of the account that runs. The fixture tests
 * cover plain substitution, the user-folder overrides saved across an elevation, and the checks on
 * the VST2 folder read from the registry; TearDown clears the global overrides so they cannot leak
 * into later tests. The tests outside Windows use Platform::Simulation for machines with Windows
 * on C or D, the SYSTEM account, a missing shell window and failing known-folder lookups. The last
 * of them runs a whole installation to show where user-folder objects land.
 */
#include "engine/system/PathPlaceholders.h"
#include "tests/engine/app/AppInstallerRun.h"
#include "tests/engine/runs/InstallationRunHarness.h"

#include <gtest/gtest.h>

using KivAudio::substitutePathPlaceholders;

namespace
{
// Expectations are written with forward slashes, matching what substitution produces.
juce::String forwardSlashes (const juce::File& folder)
{
    return folder.getFullPathName().replaceCharacter ('\\', '/');
}

// substitutePathPlaceholders changes its argument in place; this wrapper returns the changed copy.
juce::String substituted (juce::String path)
{
    substitutePathPlaceholders (path);
    return path;
}

// otherUser supplies folders to point the overrides at. TearDown resets both overrides because
// they are globals that substitution reads.
struct PathPlaceholders : testing::Test
{
    AppInstallerRun::Machine machine{false};
    TestSupport::TempFolder otherUser;

    void TearDown() override
    {
        KivAudio::userAppDataFolderOverride = {};
        KivAudio::userDocumentsFolderOverride = {};
    }
};
} // namespace

TEST_F (PathPlaceholders, LeadingPlaceholdersBecomeTheFoldersWithForwardSlashes)
{
    namespace Platform = KivAudio::Platform;
    const auto documents = forwardSlashes (Platform::userDocumentsFolder());
    const auto appData = forwardSlashes (Platform::userAppDataFolder());
    const auto common = forwardSlashes (Platform::commonAppDataFolder());
    // The lookups must succeed, or the expectations below would compare against empty prefixes.
    ASSERT_TRUE (documents.isNotEmpty() && appData.isNotEmpty() && common.isNotEmpty());
    ASSERT_FALSE (documents.containsChar ('\\'));

    // Only a placeholder at the very start of the path, spelled in exactly this case, is replaced.
    // The same name later in the path, or in lower case, passes through unchanged, as do plain
    // paths and the empty string. A bare placeholder becomes the folder with no trailing slash.
    const std::pair<juce::String, juce::String> cases[] = {
        {"C:/__userDocumentsDir__/Valdrune/Plexor/Presets", documents + "/Valdrune/Plexor/Presets"},
        {"C:/__userAppDataDir__/Valdrune/Plexor", appData + "/Valdrune/Plexor"},
        {"C:/__commonAppDataDir__/Valdrune", common + "/Valdrune"},
        {"C:/__userAppDataDir__", appData},
        {"C:/Program Files/Common Files/VST3", "C:/Program Files/Common Files/VST3"},
        {"C:/Data/C:/__userAppDataDir__/x", "C:/Data/C:/__userAppDataDir__/x"},
        {"c:/__userappdatadir__/x", "c:/__userappdatadir__/x"},
        {"", ""},
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (substituted (path), expected) << path;
}

// The overrides replace the user's documents and app data folders, but the common app data folder
// still comes from the system.
TEST_F (PathPlaceholders, UserFolderOverridesWinButNeverForTheCommonFolder)
{
    const auto appData = otherUser.folder.getChildFile ("AppData");
    const auto documents = otherUser.folder.getChildFile ("Documents");
    KivAudio::userAppDataFolderOverride = appData.getFullPathName();
    KivAudio::userDocumentsFolderOverride = documents.getFullPathName();

    EXPECT_EQ (substituted ("C:/__userDocumentsDir__/Valdrune/Plexor/Presets"),
               forwardSlashes (documents) + "/Valdrune/Plexor/Presets");
    EXPECT_EQ (substituted ("C:/__userAppDataDir__/Valdrune"), forwardSlashes (appData) + "/Valdrune");
    EXPECT_EQ (substituted ("C:/__commonAppDataDir__/Valdrune"),
               forwardSlashes (KivAudio::Platform::commonAppDataFolder()) + "/Valdrune");
}

TEST_F (PathPlaceholders, OverridesGivenAsWindowsPathsNameTheirFolders)
{
    // The elevation hand-off saves what the known-folder look-up returned: Windows paths.
    namespace Platform = KivAudio::Platform;
    const auto otherUsers = Platform::commonAppDataFolder().getChildFile ("OtherUser");
    // The overrides use backslashes, yet the results still come out with forward slashes.
    KivAudio::userAppDataFolderOverride = Platform::windowsPathOf (otherUsers.getChildFile ("AppData"));
    KivAudio::userDocumentsFolderOverride = Platform::windowsPathOf (otherUsers.getChildFile ("Documents"));

    EXPECT_EQ (substituted ("C:/__userAppDataDir__/Valdrune"), forwardSlashes (otherUsers) + "/AppData/Valdrune");
    EXPECT_EQ (substituted ("C:/__userDocumentsDir__/Presets"), forwardSlashes (otherUsers) + "/Documents/Presets");
}

namespace
{
namespace Platform = KivAudio::Platform;

// The folder a substituted path names, as Windows writes it.
juce::String windowsPathOfSubstituted (const juce::String& path)
{
    // An empty substitution stays empty instead of being converted, so tests can tell "no folder"
    // apart from a real path.
    const auto result = substituted (path);
    return result.isEmpty() ? juce::String() : Platform::windowsPathOf (Platform::fileFromWindowsPath (result));
}

// Creates the VST2 registry key for the test. The destructor deletes the value, closes the key and
// deletes it, so no value is left for later tests.
struct Vst2Registry
{
    Vst2Registry() { Platform::RegistryKey::create (KivAudio::vst2FolderKey, key); }

    ~Vst2Registry()
    {
        key.deleteValue (KivAudio::vst2FolderValue);
        key.close();
        Platform::deleteRegistryKey (KivAudio::vst2FolderKey);
    }

    Platform::RegistryKey key;
};
} // namespace

// Each placeholder is the known folder of the account that runs, plus what follows it.
TEST_F (PathPlaceholders, EachPlaceholderIsItsKnownFolder)
{
    using Platform::KnownFolder;
    // Builds the expected Windows path from a known folder plus a relative rest.
    const auto windowsPath = [] (KnownFolder folder, const char* rest)
    { return Platform::windowsPathOf (Platform::knownFolder (folder).getChildFile (rest)); };

    // Literal "C:/Program Files" paths are mapped onto the Program Files known folder. With no
    // registry value set here, __vst2Dir__ becomes Program Files\VSTPlugins.
    const std::pair<juce::String, juce::String> cases[] = {
        {"C:/__programFilesDir__/Valdrune/Plexor", windowsPath (KnownFolder::programFiles, "Valdrune\\Plexor")},
        {"C:/__commonFilesDir__/VST3", windowsPath (KnownFolder::programFilesCommon, "VST3")},
        {"C:/__commonFilesDir__/CLAP", windowsPath (KnownFolder::programFilesCommon, "CLAP")},
        {"C:/__localAppDataDir__/Programs/Common/VST3", windowsPath (KnownFolder::localAppData, "Programs\\Common\\VST3")},
        {"C:/__vst2Dir__/Valdrune", windowsPath (KnownFolder::programFiles, "VSTPlugins\\Valdrune")},
        {"C:/Program Files/Common Files/Avid/Audio/Plug-Ins", windowsPath (KnownFolder::programFilesCommon, "Avid\\Audio\\Plug-Ins")},
        {"C:/Program Files/Valdrune", windowsPath (KnownFolder::programFiles, "Valdrune")},
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (windowsPathOfSubstituted (path), expected) << path;
}

// HKLM\SOFTWARE\VST can be written by any installer with administrator rights: its folder is
// used only where a user could have chosen it, else the default in Program Files.
TEST_F (PathPlaceholders, TheRegistrysVst2FolderIsUsedOnlyWhenAUserCouldChooseIt)
{
    Vst2Registry registry;
    // Any value that is rejected gives the default folder under Program Files, with Plexor
    // appended.
    const auto fallback = Platform::windowsPathOf (Platform::knownFolder (Platform::KnownFolder::programFiles).getChildFile ("VSTPlugins\\Plexor"));

    // Accepted values are absolute local folders: a trailing separator is dropped and forward
    // slashes become backslashes. Rejected values fall back: empty, relative, bare Program Files,
    // environment variables, UNC and long-path prefixes, a drive root, the Windows folder, ".."
    // that reaches it, a stream colon and a 300-character name.
    const std::pair<juce::String, juce::String> cases[] = {
        {"C:\\kiv-tests\\VST2 Plug-Ins", "C:\\kiv-tests\\VST2 Plug-Ins\\Plexor"},
        {"C:/kiv-tests/VST2 Plug-Ins/", "C:\\kiv-tests\\VST2 Plug-Ins\\Plexor"},
        {"C:\\Program Files\\Valdrune\\VSTPlugins", "C:\\Program Files\\Valdrune\\VSTPlugins\\Plexor"},
        {"", fallback},
        {"VSTPlugins", fallback},
        {"C:\\Program Files", fallback},
        {"%ProgramFiles%\\VSTPlugins", fallback},
        {"\\\\server\\share\\VST", fallback},
        {"\\\\?\\C:\\kiv-tests\\VST", fallback},
        {"C:\\", fallback},
        {"C:\\Windows", fallback},
        {"C:\\kiv-tests\\..\\Windows", fallback},
        {"C:\\kiv-tests\\VST:stream", fallback},
        {"C:\\kiv-tests\\" + juce::String::repeatedString ("a", 300), fallback},
    };

    for (const auto& [value, expected] : cases)
    {
        registry.key.setString (KivAudio::vst2FolderValue, value);
        EXPECT_EQ (windowsPathOfSubstituted ("C:/__vst2Dir__/Plexor"), expected) << value;
    }

    // A DWORD value in place of a string also gives the fallback.
    registry.key.setDword (KivAudio::vst2FolderValue, 1);
    EXPECT_EQ (windowsPathOfSubstituted ("C:/__vst2Dir__/Plexor"), fallback);
}

#if ! JUCE_WINDOWS
// Windows on another drive, and runs as SYSTEM (Intune's device installs), on the simulated machine.
TEST (PathPlaceholdersMachines, EachPlaceholderForAUserAndForSystemWithWindowsOnCOrD)
{
    // Each of the four pairs of system drive and account gets a fresh simulated administrator
    // machine with its own temporary root.
    struct Case
    {
        const char* path;
        const char* forUser;   // "X" stands for the drive that holds Windows; letter case aside, as Windows compares
        const char* forSystem;
    };

    // The (x86) and "FilesX" paths are not remapped and stay on C, and a drive other than C is
    // left alone. "c:/program files" is matched without regard to case, unlike the placeholders.
    const Case cases[] = {
        {"C:/__userAppDataDir__/V", "X:\\users\\user\\AppData\\Roaming\\V", "X:\\ProgramData\\V"},
        {"C:/__commonAppDataDir__/V", "X:\\ProgramData\\V", "X:\\ProgramData\\V"},
        {"C:/__userDocumentsDir__/V", "X:\\users\\user\\Documents\\V", "X:\\users\\Public\\Documents\\V"},
        {"C:/__programFilesDir__/V", "X:\\Program Files\\V", "X:\\Program Files\\V"},
        {"C:/__commonFilesDir__/VST3", "X:\\Program Files\\Common Files\\VST3", "X:\\Program Files\\Common Files\\VST3"},
        {"C:/__localAppDataDir__/Programs/Common/CLAP", "X:\\users\\user\\AppData\\Local\\Programs\\Common\\CLAP", "X:\\ProgramData\\Programs\\Common\\CLAP"},
        {"C:/__vst2Dir__", "X:\\Program Files\\VSTPlugins", "X:\\Program Files\\VSTPlugins"},
        {"C:/Program Files/Common Files/VST3", "X:\\Program Files\\Common Files\\VST3", "X:\\Program Files\\Common Files\\VST3"},
        {"C:/Program Files/Valdrune/Plexor", "X:\\Program Files\\Valdrune\\Plexor", "X:\\Program Files\\Valdrune\\Plexor"},
        {"c:/program files/Valdrune", "X:\\Program Files\\Valdrune", "X:\\Program Files\\Valdrune"},
        {"C:/Program Files (x86)/Valdrune", "C:\\Program Files (x86)\\Valdrune", "C:\\Program Files (x86)\\Valdrune"},
        {"C:/Program FilesX/Valdrune", "C:\\Program FilesX\\Valdrune", "C:\\Program FilesX\\Valdrune"},
        {"E:/Audio/VST3", "E:\\Audio\\VST3", "E:\\Audio\\VST3"},
    };

    for (const auto* drive : {"C", "D"})
    {
        for (const auto* user : {"user", "SYSTEM"})
        {
            TestSupport::TempFolder root;
            Platform::Simulation::Machine machine;
            machine.root = root.folder;
            machine.administrator = true;
            machine.userName = user;
            machine.systemDrive = drive;
            Platform::Simulation::useMachine (machine);

            for (const auto& c : cases)
            {
                // Picks the column for the account and puts the drive in place of "X:". For
                // example, D with SYSTEM turns the app data case into "D:\ProgramData\V".
                const auto expected = juce::String (juce::String (user) == "user" ? c.forUser : c.forSystem).replace ("X:", juce::String (drive) + ":");
                const auto actual = windowsPathOfSubstituted (c.path);
                EXPECT_TRUE (actual.equalsIgnoreCase (expected)) << c.path << " (" << user << ", Windows on " << drive << "): " << actual;
            }
        }
    }
}

// After an elevation the user's folders are those of the user who started the installer; the
// local one is asked of the desktop's user, whose roaming folder was checked against the saved one.
TEST (PathPlaceholdersMachines, TheLocalFolderAfterAnElevationIsTheDesktopUsers)
{
    TestSupport::TempFolder root;
    // The running account is "admin", while the overrides hold ann's saved roaming and documents
    // folders.
    Platform::Simulation::useMachine ({root.folder, true, "admin", "ann"});
    KivAudio::userAppDataFolderOverride = "C:\\users\\ann\\AppData\\Roaming";
    KivAudio::userDocumentsFolderOverride = "C:\\users\\ann\\Documents";

    // The local app data folder comes from ann's profile, not from the admin account that runs.
    EXPECT_EQ (windowsPathOfSubstituted ("C:/__localAppDataDir__/Programs/Common/VST3"), "C:\\users\\ann\\AppData\\Local\\Programs\\Common\\VST3");

    Platform::Simulation::setShellWindowAvailable (false);
    // With no shell window the desktop's user cannot be asked, so the local placeholder yields an
    // empty path.
    EXPECT_EQ (substituted ("C:/__localAppDataDir__/Programs/Common/VST3"), "");

    // This test has no fixture, so it clears the overrides itself.
    KivAudio::userAppDataFolderOverride = {};
    KivAudio::userDocumentsFolderOverride = {};
}
#endif

#if ! JUCE_WINDOWS
// Device installs (Intune's default) run as SYSTEM, whose folders lie inside the Windows folder;
// an account may also have no folders at all. What the product puts in "the user's" folders then
// goes where every user finds it, or is skipped with a warning when there is no such folder, and
// the run still succeeds.
TEST (PathPlaceholdersRun, AnAccountWithoutAProfileInstallsForEveryUser)
{
    namespace Platform = KivAudio::Platform;
    using Platform::KnownFolder;

    // The four cases are a normal user, SYSTEM, an account whose user folders fail, and SYSTEM
    // with no public Documents.
    const struct
    {
        const char* user;
        std::vector<KnownFolder> missing;
        const char* presets; // "" when skipped
        const char* data;
    } cases[] = {
        {"user", {}, "C:\\users\\user\\Documents\\Kiv Tests\\Presets", "C:\\users\\user\\AppData\\Roaming\\Kiv Tests\\Data"},
        {"SYSTEM", {}, "C:\\users\\Public\\Documents\\Kiv Tests\\Presets", "C:\\ProgramData\\Kiv Tests\\Data"},
        {"service", {KnownFolder::documents, KnownFolder::roamingAppData}, "C:\\users\\Public\\Documents\\Kiv Tests\\Presets", "C:\\ProgramData\\Kiv Tests\\Data"},
        {"SYSTEM", {KnownFolder::publicDocuments}, "", "C:\\ProgramData\\Kiv Tests\\Data"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.user) + " " + juce::String ((int) c.missing.size()));
        RunHarness::Run run;
        Platform::Simulation::useMachine ({run.machine.root.folder, true, c.user});

        // Each listed known folder's lookup is made to fail with this code in the simulation.
        for (const auto folder : c.missing)
            Platform::Simulation::setKnownFolderFailure (folder, (juce::int32) 0x80070002);

        // Presets unpack into the user's Documents, and Data is only created as a folder under the
        // user's app data.
        run.useManifest (R"(<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="5A5A0000000000000000000000000001"><Objects>
            <Object objectName="Presets" objectPath="Presets.zip" defaultInstallPath="C:/__userDocumentsDir__/Kiv Tests"/>
            <Object objectName="Data" objectPath="" createDirectoryOnly="1" defaultInstallPath="C:/__userAppDataDir__/Kiv Tests/Data"/>
            </Objects></Manifest>)");
        run.install (RunHarness::Archive().add ("Presets.zip", RunHarness::Archive().add ("Presets/Warm.preset", "warm").build()).release());
        ASSERT_TRUE (run.waitForEnd());

        // The run succeeds even when Presets has to be skipped.
        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_TRUE (Platform::fileFromWindowsPath (c.data).isDirectory());

        // Every account other than "user" gets the machine-wide notice, including "service", whose
        // own folders fail.
        const auto machineWide = juce::String (c.user) != "user";
        EXPECT_EQ (run.lines.contains ("This account has no user profile of its own (such as SYSTEM): what the product puts in a user's "
                                       "folders goes to ProgramData and the public Documents folder, for every user."),
                   machineWide);

        // An empty presets path marks the case where the object is skipped with a warning rather
        // than installed.
        if (juce::String (c.presets).isNotEmpty())
            EXPECT_TRUE (Platform::fileFromWindowsPath (c.presets).getChildFile ("Warm.preset").existsAsFile()) << run.lines.joinIntoString ("\n");
        else
            EXPECT_TRUE (run.lines.contains ("Warning: skipping Presets: there is no folder for \"C:/__userDocumentsDir__/Kiv Tests\" on this account."))
                << run.lines.joinIntoString ("\n");
    }
}
#endif
