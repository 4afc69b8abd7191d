/*
 * Checks that cancelling an installation run puts the machine back exactly as it was before. Each
 * product version gets a manifest with four objects and a nested-zip payload; 1.1 changes every
 * file and adds one. A step hook fires for every step of the run and requests a cancel at a chosen
 * moment. A snapshot of every file under the test root, taken before the run and after it, must
 * come out the same, and the registry entry and exit code must show the cancel.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
#include "engine/system/ExitCodes.h"

#include <map>

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

const juce::String productUuid = "AB00000000000000000000000000F006";

juce::String manifestOf (const juce::String& version)
{
    // The uninstaller is also the main application, and every object installs below C:/KivCancel
    // so a snapshot of that root sees the whole run.
    return R"(<Manifest AppName="Tarn" CompanyName="Kiv Tests" AppVersion=")" + version + R"(" AppUuid=")" + productUuid + R"(" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/KivCancel/VST3"/>
    <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/KivCancel/Documents/Tarn"/>
    <Object objectName="Readme" objectPath="Readme.txt" defaultInstallPath="C:/KivCancel/Tarn"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivCancel/Tarn"/>
  </Objects>
</Manifest>)";
}

// Each copy of the text is followed by its index, so bytesOf ("ab", 3) gives "ab0ab1ab2" and a
// large file still differs along its length.
juce::MemoryBlock bytesOf (const juce::String& text, int repeat = 1)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < repeat; ++i)
        out << text << juce::String (i);

    return out.getMemoryBlock();
}

// 1.1 changes every file and has one more in the bundle and in the data folder.
std::unique_ptr<juce::MemoryBlock> payloadOf (const juce::String& version)
{
    const auto is11 = version == "1.1";
    Archive bundle;
    bundle.add ("Tarn.vst3/Contents/x86_64-win/Tarn.vst3", bytesOf ("binary " + version, 20000))
        .add ("Tarn.vst3/Contents/Resources/first.png", "first " + version)
        .add ("Tarn.vst3/Contents/Resources/second.png", "second " + version);

    Archive content;
    content.add ("Content/Kits/Basic.wav", "basic " + version);

    if (is11)
    {
        bundle.add ("Tarn.vst3/Contents/Resources/third.png", "third");
        content.add ("Content/Kits/New Kit.wav", "new kit");
    }

    // The payload nests the bundle and content archives as entries of the outer archive.
    return Archive()
        .add ("Tarn.vst3.zip", bundle.build())
        .add ("Content.zip", content.build())
        .add ("Readme.txt", "read me " + version)
        .add ("Uninstall.exe", "uninstaller " + version)
        .release();
}

const juce::File root() { return windowsFile ("C:/KivCancel"); }

// Every file and folder below the root, with the files' bytes.
std::map<juce::String, juce::String> snapshot()
{
    std::map<juce::String, juce::String> items;

    for (const auto& entry : juce::RangedDirectoryIterator (root(), true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        // Files are compared by a 64-bit hash of their text and folders by a marker; keys use '/'
        // so both snapshots name paths the same way.
        items[file.getRelativePathFrom (root()).replaceCharacter ('\\', '/')] = file.isDirectory() ? "<folder>" : juce::String::toHexString (file.loadFileAsString().hashCode64());
    }

    return items;
}

struct Moment
{
    const char* what;
    std::function<bool (const juce::String& step)> isTheStep;
};

// Step names are "object" or "file" followed by a name; the three moments fall at the start,
// inside the first bundle, and after the last object's file.
const std::vector<Moment> moments{
    {"before the first file", [] (const juce::String& step)
     { return step == "object Tarn.vst3"; }},
    {"in the middle of a bundle", [] (const juce::String& step)
     { return step.startsWith ("file ") && step.endsWith ("first.png"); }},
    {"after the last file", [] (const juce::String& step)
     { return step.startsWith ("file ") && step.endsWith ("Uninstall.exe"); }},
};

struct CancelAt
{
    explicit CancelAt (const Moment& moment)
    {
        // The hook holds the moment by reference, so the moment must outlive this object; every
        // step that comes while the run no longer accepts a cancel is recorded.
        Installation::setStepHookForTesting ([&moment, this] (Installation& run, const juce::String& step)
                                            {
                                                if (moment.isTheStep (step))
                                                    taken = run.requestCancel();
                                                else if (! run.canBeCancelled())
                                                    stepsAfterCancel.add (step); });
    }

    // Clearing the hook keeps later runs in the same test from being cancelled.
    ~CancelAt() { Installation::setStepHookForTesting ({}); }

    // Atomic because it is set inside the hook while the test reads it afterwards.
    std::atomic<bool> taken{false};
    juce::StringArray stepsAfterCancel;
};

// A failed ASSERT here only leaves this helper; the calling test carries on.
void install (RunHarness::Run& run, const juce::String& version)
{
    run.useManifest (manifestOf (version));
    run.install (payloadOf (version));
    ASSERT_TRUE (run.waitForEnd());
}
} // namespace

// A cancelled upgrade puts back the earlier version byte for byte (the bundle it had replaced,
// the data folder with the user's file, the plain files, the record), and a cancelled first
// installation leaves nothing at all; either way the run ends with the cancel as its one error.
TEST (CancelledRun, PutsBackWhatWasThereBefore)
{
    for (const auto upgrade : {true, false})
    {
        for (const auto& moment : moments)
        {
            SCOPED_TRACE (juce::String (upgrade ? "upgrade, " : "first installation, ") + moment.what);
            RunHarness::Run run;
            // The test root and the product's uninstall entry are removed when the run is cleaned
            // up.
            run.cleanUp = {root()};
            run.entriesToDelete.add (productUuid);

            if (upgrade)
            {
                install (run, "1.0");
                ASSERT_EQ (run.installationErrors(), "");
                // A file of the user's own inside the data folder must survive both the cancel and
                // the later upgrade.
                ASSERT_TRUE (RunHarness::writeFile (root().getChildFile ("Documents/Tarn/Content/Kits/My Kit.wav"), "mine"));
            }

            const auto before = snapshot();
            {
                CancelAt cancel (moment);
                install (run, "1.1");
                EXPECT_TRUE (cancel.taken);
                // No step may follow the one that was cancelled.
                EXPECT_EQ (cancel.stepsAfterCancel, juce::StringArray());
            }

            EXPECT_EQ (snapshot(), before);
            EXPECT_EQ (run.installationErrors(), "The installation was cancelled. Everything it had changed was put back as it was.");
            // "<missing>" is what a cancelled first installation must leave: no uninstall entry.
            EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayVersion"), upgrade ? "1.0" : "<missing>");
            // A run that has ended cannot be cancelled again.
            EXPECT_FALSE (run.process->requestCancel());
            EXPECT_EQ (run.installer.getApplicationReturnValue(), ExitCode::cancelledByUser);
            // The return value is reset so the next installation in this loop starts from 0.
            run.installer.setApplicationReturnValue (0);

            if (upgrade)
            {
                // An upgrade after the cancel must still succeed, adding the new file and keeping
                // the user's.
                install (run, "1.1");
                EXPECT_EQ (run.installationErrors(), "");
                EXPECT_EQ (root().getChildFile ("VST3/Tarn.vst3/Contents/Resources/third.png").loadFileAsString(), "third");
                EXPECT_EQ (root().getChildFile ("Documents/Tarn/Content/Kits/My Kit.wav").loadFileAsString(), "mine");
            }
        }
    }
}

// Once the run has gone past what it can undo (the uninstall entry and the shortcut follow), a
// cancel is refused and the run finishes as usual.
TEST (CancelledRun, ARunPastItsLastObjectCannotBeCancelled)
{
    RunHarness::Run run;
    run.cleanUp = {root()};
    run.entriesToDelete.add (productUuid);
    install (run, "1.0");

    // Once the run has ended it no longer accepts a cancel.
    EXPECT_FALSE (run.process->canBeCancelled());
    EXPECT_FALSE (run.process->requestCancel());
    EXPECT_EQ (run.installationErrors(), "");
    EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayVersion"), "1.0");
}
