#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/runs/Deinstallation.h"
#include "tests/platform/TestMachine.h"

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

const juce::String productUuid = "AB00000000000000000000000000F003";

const juce::String productManifest = R"(
<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="AB00000000000000000000000000F003" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/KivRuns/VST3"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivRuns/Tarn"/>
  </Objects>
</Manifest>)";

std::unique_ptr<juce::MemoryBlock> productPayload()
{
    return Archive()
        .add ("Tarn.vst3.zip", Archive().add ("Tarn.vst3/Contents/x86_64-win/Tarn.vst3", "new binary").build())
        .add ("Uninstall.exe", "uninstaller")
        .release();
}

const juce::File vst3Folder() { return windowsFile ("C:/KivRuns/VST3"); }
const juce::File bundle() { return vst3Folder().getChildFile ("Tarn.vst3"); }
const juce::File binary() { return bundle().getChildFile ("Contents/x86_64-win/Tarn.vst3"); }

// What a killed run leaves, by the moment it was killed.
struct Leftover
{
    const char* moment;
    bool bundleInPlace;                   // the older bundle is still where it belongs
    std::vector<const char*> stagedFiles; // relative to the VST3 folder
};

const std::vector<Leftover> leftovers{
    {"while the nested archive was written out", true, {"Tarn.vst3.zip"}},
    {"while the new bundle was unpacked", true, {"Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"}},
    {"between moving the old bundle aside and the new one in", false, {"Tarn.vst3.old/Contents/x86_64-win/Tarn.vst3", "Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"}},
    {"before the old bundle was removed", true, {"Tarn.vst3.old/Contents/x86_64-win/Tarn.vst3"}},
};

void leave (const Leftover& leftover)
{
    if (! leftover.bundleInPlace)
        TestSupport::TestMachine::deleteTree (bundle());

    for (auto* path : leftover.stagedFiles)
        ASSERT_TRUE (RunHarness::writeFile (vst3Folder().getChildFile (path), "half"));
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());

    names.sort (true);
    return names;
}

void install (RunHarness::Run& run)
{
    run.useManifest (productManifest);
    run.install (productPayload());
    ASSERT_TRUE (run.waitForEnd());
}
} // namespace

// A second installation after a killed one finishes the product and leaves none of the staging
// names, which a host scanning the plug-in folder would otherwise load.
TEST (InterruptedRun, NextInstallationRemovesTheStagingNamesOfAKilledOne)
{
    for (const auto& leftover : leftovers)
    {
        SCOPED_TRACE (leftover.moment);
        RunHarness::Run run;
        run.cleanUp = {windowsFile ("C:/KivRuns")};
        run.entriesToDelete.add (productUuid);
        install (run);
        leave (leftover);

        install (run);

        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_EQ (namesIn (vst3Folder()), juce::StringArray ("Tarn.vst3"));
        EXPECT_EQ (binary().loadFileAsString(), "new binary");
    }
}

// The uninstall after a killed installation removes the staging names with the product, and
// only then the entry goes.
TEST (InterruptedRun, UninstallRemovesTheStagingNamesOfAKilledInstallation)
{
    for (const auto& leftover : leftovers)
    {
        SCOPED_TRACE (leftover.moment);
        RunHarness::Run run;
        run.cleanUp = {windowsFile ("C:/KivRuns")};
        run.entriesToDelete.add (productUuid);
        install (run);
        leave (leftover);

        run.app.setOperationMode (OperationMode::uninstall);
        run.start<Deinstallation>();
        ASSERT_TRUE (run.waitForEnd());
        RunHarness::endSelfDeletionScripts();

        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_EQ (namesIn (vst3Folder()), juce::StringArray());
        for (auto* path : leftover.stagedFiles)
        {
            const auto topName = juce::String (path).upToFirstOccurrenceOf ("/", false, false);
            EXPECT_TRUE (run.runLines().contains ("Deleting " + Platform::windowsPathOf (vst3Folder().getChildFile (topName))));
        }
        EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayName"), "<missing>");
    }
}
