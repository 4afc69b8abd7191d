/*
 * Simulates installations killed partway through and checks that the next installation or an
 * uninstall still finishes. Each case installs a product and then leaves on disk what a killed run
 * would leave: a half-written nested archive, staging folders named .new and .old beside the
 * bundle, or an install record cut in the middle of a line. It then runs again through the
 * RunHarness. namesIn lists a folder's entries sorted, so the checks compare whole folder contents
 * and catch any staging name left behind.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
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

// It must equal the AppUuid in both manifests, because the registry checks and entriesToDelete use
// this value.
const juce::String productUuid = "AB00000000000000000000000000F003";

const juce::String productManifest = R"(
<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="AB00000000000000000000000000F003" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/KivRuns/VST3"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivRuns/Tarn"/>
  </Objects>
</Manifest>)";

// The plug-in is a zip inside the payload, and the run unpacks it into Tarn.vst3.new before moving
// it in. The leftovers below mirror that sequence.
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

// Each entry lists the staging paths a kill at that moment leaves. The third is the only one with
// no bundle in place, because the old bundle is already aside and the new one is not yet moved in.
const std::vector<Leftover> leftovers{
    {"while the nested archive was written out", true, {"Tarn.vst3.zip"}},
    {"while the new bundle was unpacked", true, {"Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"}},
    {"between moving the old bundle aside and the new one in", false, {"Tarn.vst3.old/Contents/x86_64-win/Tarn.vst3", "Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3"}},
    {"before the old bundle was removed", true, {"Tarn.vst3.old/Contents/x86_64-win/Tarn.vst3"}},
};

void leave (const Leftover& leftover)
{
    // The installed bundle is removed only for the moment when neither the old nor the new one
    // sits under its own name.
    if (! leftover.bundleInPlace)
        TestSupport::TestMachine::deleteTree (bundle());

    // The contents "half" match no real file, so a later run that used them instead of the payload
    // would fail the binary check.
    for (auto* path : leftover.stagedFiles)
        ASSERT_TRUE (RunHarness::writeFile (vst3Folder().getChildFile (path), "half"));
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());

    // Sorting makes the comparison independent of the order in which the file system lists
    // entries.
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
        // Only the bundle's own name may remain; any Tarn.vst3.new, Tarn.vst3.old or Tarn.vst3.zip
        // would fail this check.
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
            // For "Tarn.vst3.new/Tarn.vst3/Contents/x86_64-win/Tarn.vst3", the top name is
            // "Tarn.vst3.new", and the run must log deleting that whole folder.
            const auto topName = juce::String (path).upToFirstOccurrenceOf ("/", false, false);
            EXPECT_TRUE (run.runLines().contains ("Deleting " + Platform::windowsPathOf (vst3Folder().getChildFile (topName))));
        }
        // "<missing>" is what the harness reports for an absent value, so the entry is gone, and
        // this check comes after the staging deletions.
        EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayName"), "<missing>");
    }
}

namespace
{
const juce::String recordedUuid = "AB00000000000000000000000000F005";

const juce::String recordedManifest = R"(
<Manifest AppName="Tarn" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="AB00000000000000000000000000F005" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/KivRuns/VST3"/>
    <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/KivRuns/Documents/Tarn"/>
    <Object objectName="Readme" objectPath="Readme.txt" defaultInstallPath="C:/KivRuns/Tarn"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivRuns/Tarn"/>
  </Objects>
</Manifest>)";

std::unique_ptr<juce::MemoryBlock> recordedPayload()
{
    return Archive()
        .add ("Tarn.vst3.zip", Archive().add ("Tarn.vst3/Contents/x86_64-win/Tarn.vst3", "binary").build())
        .add ("Content.zip", Archive().add ("Content/Kits/Basic.wav", "basic").add ("Content/Read me.txt", "read").build())
        .add ("Readme.txt", "read me")
        .add ("Uninstall.exe", "uninstaller")
        .release();
}

// The record as a run killed at that moment leaves it: its first lines, and half of the next.
juce::MemoryBlock recordCutAfter (const juce::StringArray& lines, int count)
{
    // It joins the first count lines, then adds the first half of the next one. For example, with
    // count 2 and a third line "object\tX", the text ends in "obje".
    auto text = lines.joinIntoString ("\n", 0, count) + "\n" + lines[count].substring (0, lines[count].length() / 2);
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

// A record cut at any line, with the staging names such a run leaves: the next run finishes the
// product, and the uninstall after it leaves nothing of it.
TEST (InterruptedRun, ARecordCutAnywhereStillLetsTheNextRunAndTheUninstallFinish)
{
    juce::StringArray lines;

    // Each pass installs afresh, then cuts the record after count lines. The loop stops once count
    // reaches the number of lines, so every cut from after the first line to after the
    // second-to-last is tried.
    for (int count = 1;; ++count)
    {
        RunHarness::Run run;
        run.cleanUp = {windowsFile ("C:/KivRuns")};
        run.entriesToDelete.add (recordedUuid);
        run.useManifest (recordedManifest);
        run.install (recordedPayload());
        ASSERT_TRUE (run.waitForEnd());

        const auto recordFile = installRecordFile (windowsFile ("C:/KivRuns/Tarn"), recordedUuid);

        // The lines come from the first run's record only, and later passes cut that same text.
        if (lines.isEmpty())
            lines = juce::StringArray::fromLines (recordFile.loadFileAsString().trimEnd());

        if (count >= lines.size())
            break;

        SCOPED_TRACE ("cut after: " + lines[count - 1]);
        const auto cut = recordCutAfter (lines, count);
        ASSERT_TRUE (recordFile.replaceWithData (cut.getData(), cut.getSize()));
        // These are staging leftovers in both the plug-in folder and the data folder, as a killed
        // run could leave them.
        ASSERT_TRUE (RunHarness::writeFile (vst3Folder().getChildFile ("Tarn.vst3.new/Tarn.vst3/Contents/half"), "half"));
        ASSERT_TRUE (RunHarness::writeFile (windowsFile ("C:/KivRuns/Documents/Tarn/Content.zip"), "half"));

        run.install (recordedPayload());
        ASSERT_TRUE (run.waitForEnd());
        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_EQ (namesIn (vst3Folder()), juce::StringArray ("Tarn.vst3"));
        EXPECT_EQ (namesIn (windowsFile ("C:/KivRuns/Documents/Tarn")), juce::StringArray ("Content"));

        run.app.setOperationMode (OperationMode::uninstall);
        run.start<Deinstallation>();
        ASSERT_TRUE (run.waitForEnd());
        RunHarness::endSelfDeletionScripts();
        EXPECT_EQ (run.installationErrors(), "");
        EXPECT_EQ (namesIn (vst3Folder()), juce::StringArray());
        EXPECT_FALSE (windowsFile ("C:/KivRuns/Documents/Tarn").exists());
        EXPECT_FALSE (windowsFile ("C:/KivRuns/Tarn").exists());
    }

    // The record must have had more than ten lines, so at least ten cut points were exercised.
    EXPECT_GT (lines.size(), 10);
}

// An installation killed while the older copy of a data folder still held the user's files
// (it is kept until the run ends): the uninstall keeps those files in the folder, as it keeps
// the user's files in the folder itself, and removes the rest.
TEST (InterruptedRun, UninstallKeepsTheUsersFilesThatAKilledRunLeftInAnOlderDataFolder)
{
    RunHarness::Run run;
    run.cleanUp = {windowsFile ("C:/KivRuns")};
    run.entriesToDelete.add (recordedUuid);
    run.useManifest (recordedManifest);
    run.install (recordedPayload());
    ASSERT_TRUE (run.waitForEnd());

    const auto content = windowsFile ("C:/KivRuns/Documents/Tarn/Content");
    // Content.old is the older copy of the data folder, which the record's run keeps until it
    // ends; here it holds a user's kit and one shipped kit.
    const auto older = content.getSiblingFile ("Content.old");
    ASSERT_TRUE (RunHarness::writeFile (older.getChildFile ("Kits/My Kit.wav"), "mine"));
    ASSERT_TRUE (RunHarness::writeFile (older.getChildFile ("Kits/Basic.wav"), "basic"));

    run.app.setOperationMode (OperationMode::uninstall);
    run.start<Deinstallation>();
    ASSERT_TRUE (run.waitForEnd());
    RunHarness::endSelfDeletionScripts();

    EXPECT_EQ (run.installationErrors(), "");
    // The user's kit from the older copy now sits in the data folder, while the shipped Basic.wav
    // and the older copy itself are removed.
    EXPECT_EQ (content.getChildFile ("Kits/My Kit.wav").loadFileAsString(), "mine");
    EXPECT_FALSE (content.getChildFile ("Kits/Basic.wav").exists());
    EXPECT_FALSE (older.exists());
}
