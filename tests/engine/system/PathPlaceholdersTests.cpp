#include "engine/system/PathPlaceholders.h"
#include "tests/engine/app/AppInstallerRun.h"
#include "tests/engine/runs/InstallationRunHarness.h"

#include <gtest/gtest.h>

using KivAudio::substitutePathPlaceholders;

namespace
{
juce::String forwardSlashes (const juce::File& folder)
{
    return folder.getFullPathName().replaceCharacter ('\\', '/');
}

juce::String substituted (juce::String path)
{
    substitutePathPlaceholders (path);
    return path;
}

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
    ASSERT_TRUE (documents.isNotEmpty() && appData.isNotEmpty() && common.isNotEmpty());
    ASSERT_FALSE (documents.containsChar ('\\'));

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
    KivAudio::userAppDataFolderOverride = Platform::windowsPathOf (otherUsers.getChildFile ("AppData"));
    KivAudio::userDocumentsFolderOverride = Platform::windowsPathOf (otherUsers.getChildFile ("Documents"));

    EXPECT_EQ (substituted ("C:/__userAppDataDir__/Valdrune"), forwardSlashes (otherUsers) + "/AppData/Valdrune");
    EXPECT_EQ (substituted ("C:/__userDocumentsDir__/Presets"), forwardSlashes (otherUsers) + "/Documents/Presets");
}

#if ! JUCE_WINDOWS
// Device installs (Intune's default) run as SYSTEM, whose folders lie inside the Windows folder;
// an account may also have no folders at all. What the product puts in "the user's" folders then
// goes where every user finds it, or is skipped with a warning when there is no such folder, and
// the run still succeeds.
TEST (PathPlaceholdersRun, AnAccountWithoutAProfileInstallsForEveryUser)
{
    namespace Platform = KivAudio::Platform;
    using Platform::KnownFolder;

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

        for (const auto folder : c.missing)
            Platform::Simulation::setKnownFolderFailure (folder, (juce::int32) 0x80070002);

        run.useManifest (R"(<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="5A5A0000000000000000000000000001"><Objects>
            <Object objectName="Presets" objectPath="Presets.zip" defaultInstallPath="C:/__userDocumentsDir__/Kiv Tests"/>
            <Object objectName="Data" objectPath="" createDirectoryOnly="1" defaultInstallPath="C:/__userAppDataDir__/Kiv Tests/Data"/>
            </Objects></Manifest>)");
        run.install (RunHarness::Archive().add ("Presets.zip", RunHarness::Archive().add ("Presets/Warm.preset", "warm").build()).release());
        ASSERT_TRUE (run.waitForEnd());

        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_TRUE (Platform::fileFromWindowsPath (c.data).isDirectory());

        const auto machineWide = juce::String (c.user) != "user";
        EXPECT_EQ (run.lines.contains ("This account has no user profile of its own (such as SYSTEM): what the product puts in a user's "
                                       "folders goes to ProgramData and the public Documents folder, for every user."),
                   machineWide);

        if (juce::String (c.presets).isNotEmpty())
            EXPECT_TRUE (Platform::fileFromWindowsPath (c.presets).getChildFile ("Warm.preset").existsAsFile()) << run.lines.joinIntoString ("\n");
        else
            EXPECT_TRUE (run.lines.contains ("Warning: skipping Presets: there is no folder for \"C:/__userDocumentsDir__/Kiv Tests\" on this account."))
                << run.lines.joinIntoString ("\n");
    }
}
#endif
