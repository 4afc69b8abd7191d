/*
 * Installs a product with a VST3 bundle, a single-file CLAP plug-in and an AAX bundle, then
 * upgrades and uninstalls it through the RunHarness. formatsPayload stamps each plug-in's contents
 * with the version, so the checks can tell that an upgrade overwrote the files. The uninstall must
 * remove only this product's plug-ins, leaving the format folders and another vendor's bundle in
 * place.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/runs/Deinstallation.h"

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
// It must equal the AppUuid in formatsManifest, because entriesToDelete uses this value.
const juce::String formatsUuid = "AB00000000000000000000000000C1A9";

const juce::String formatsManifest = R"(
<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="AB00000000000000000000000000C1A9" WebLink="">
  <Objects>
    <Object objectName="VST3" objectPath="Kiv.vst3.zip" defaultInstallPath="C:/KivRuns/Common Files/VST3"/>
    <Object objectName="CLAP" objectPath="Kiv.clap" defaultInstallPath="C:/KivRuns/Common Files/CLAP"/>
    <Object objectName="AAX" objectPath="Kiv.aaxplugin.zip" defaultInstallPath="C:/KivRuns/Common Files/Avid/Audio/Plug-Ins"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" defaultInstallPath="C:/KivRuns/Kiv"/>
  </Objects>
</Manifest>)";

std::unique_ptr<juce::MemoryBlock> formatsPayload (const juce::String& version)
{
    return Archive()
        .add ("Kiv.vst3.zip", Archive().add ("Kiv.vst3/Contents/x86_64-win/Kiv.vst3", "vst3 " + version).build())
        .add ("Kiv.clap", "clap " + version)
        .add ("Kiv.aaxplugin.zip", Archive().add ("Kiv.aaxplugin/Contents/x64/Kiv.aaxplugin", "aax " + version).build())
        .add ("Uninstall.exe", "uninstaller")
        .release();
}

juce::File commonFiles (const juce::String& rest)
{
    return Platform::fileFromWindowsPath ("C:/KivRuns/Common Files/" + rest);
}

// Each install here must finish without errors, so the later steps start from a complete product.
void install (RunHarness::Run& run, const juce::String& version)
{
    run.useManifest (formatsManifest);
    run.install (formatsPayload (version));
    ASSERT_TRUE (run.waitForEnd());
    ASSERT_EQ (run.installationErrors(), "");
}
} // namespace

// A CLAP plug-in is one file: installed, replaced by an upgrade, and removed like the bundles,
// while the format folders that other vendors share stay.
TEST (PluginFormatRun, ClapInstallsUpgradesAndUninstallsBesideVst3AndAax)
{
    RunHarness::Run run;
    run.cleanUp = {Platform::fileFromWindowsPath ("C:/KivRuns")};
    run.entriesToDelete.add (formatsUuid);
    install (run, "1");

    const auto clap = commonFiles ("CLAP/Kiv.clap");
    EXPECT_EQ (clap.loadFileAsString(), "clap 1");
    EXPECT_EQ (commonFiles ("VST3/Kiv.vst3/Contents/x86_64-win/Kiv.vst3").loadFileAsString(), "vst3 1");

    install (run, "2");
    EXPECT_EQ (clap.loadFileAsString(), "clap 2");
    EXPECT_EQ (commonFiles ("Avid/Audio/Plug-Ins/Kiv.aaxplugin/Contents/x64/Kiv.aaxplugin").loadFileAsString(), "aax 2");

    // This bundle is planted just before the uninstall and appears nowhere in the manifest or
    // payload, so the uninstall must leave it untouched.
    const auto otherVendors = commonFiles ("VST3/Other.vst3/Contents/x86_64-win/Other.vst3");
    ASSERT_TRUE (RunHarness::writeFile (otherVendors, "other"));

    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    // On failure, the whole run log is printed to show where the run stopped.
    EXPECT_EQ (run.lines.strings.getLast(), "Deinstallation finished successfully.") << run.lines.joinIntoString ("\n");
    EXPECT_TRUE (run.lines.contains ("Deleting " + Platform::windowsPathOf (clap)));

    for (const auto* plugin : {"VST3/Kiv.vst3", "CLAP/Kiv.clap", "Avid/Audio/Plug-Ins/Kiv.aaxplugin"})
    {
        EXPECT_FALSE (commonFiles (plugin).exists()) << plugin;
        // The folder stays even with Kiv's plug-in gone, because a folder of a shared format must
        // not be removed with one product.
        EXPECT_TRUE (commonFiles (plugin).getParentDirectory().isDirectory()) << plugin; // shared by other plug-ins
    }

    EXPECT_TRUE (otherVendors.existsAsFile());
}
