#include "tools/PackerChecks.h"

#include <gtest/gtest.h>

// The install paths the packer lets through are those the installer resolves.
TEST (PackerChecks, InstallPathsWithKnownPlaceholdersOnly)
{
    const std::pair<juce::String, juce::String> cases[] = {
        {"C:/__userAppDataDir__/Valdrune", ""},
        {"C:/__commonAppDataDir__/Valdrune", ""},
        {"C:/__userDocumentsDir__/Valdrune/Presets", ""},
        {"C:/__programFilesDir__/Valdrune/Plexor", ""},
        {"C:/__commonFilesDir__/VST3", ""},
        {"C:/__commonFilesDir__/CLAP", ""},
        {"C:/__localAppDataDir__/Programs/Common/VST3", ""},
        {"C:/__vst2Dir__", ""},
        {"C:/__vst2Dir__/Valdrune", ""},
        {"C:/Program Files/Common Files/VST3", ""},
        {"C:/__vst2Dir__/__x__", "has an unknown placeholder"},
        {"C:/__vstDir__/Valdrune", "has an unknown placeholder"},
        {"C:/__localappdatadir__/Programs", "has an unknown placeholder"},
        {"D:/Audio/C:/__commonFilesDir__", "has an unknown placeholder"},
    };

    for (const auto& [path, problem] : cases)
    {
        const auto found = PackerChecks::detail::installPathProblem (path);
        EXPECT_EQ (found.upToFirstOccurrenceOf (" (", false, false), problem) << path;

        if (problem.isNotEmpty())
            EXPECT_TRUE (found.contains ("C:/__localAppDataDir__") && found.contains ("C:/__vst2Dir__")) << found;
    }
}
