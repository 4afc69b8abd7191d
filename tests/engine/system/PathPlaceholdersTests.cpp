#include "engine/system/PathPlaceholders.h"
#include "tests/engine/app/AppInstallerRun.h"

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
