/*
 * Tests install runs over an existing installation of one product: upgrades, repairs, runs over an
 * installation with no record or a damaged record, and downgrades. manifestOf and payloadOf
 * describe versions 1.0.0 and 1.1.0, which differ in the legacy DLL, the kit name and the text
 * inside each file. Product wraps one RunHarness::Run and installs or uninstalls through it. Each
 * test installs a first version, changes the disk or the record by hand, runs again, and then
 * compares treeOf listings, file contents, registry values and the install record against fixed
 * expectations.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
#include "engine/runs/Deinstallation.h"
#include "engine/system/ExitCodes.h"

#include <zlib.h>

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
// All test paths are written Windows-style under C:/KivRuns, and Platform maps them onto real
// files.
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

// One product id is shared by the manifest's AppUuid, the install record lookups, the registry
// queries and the harness cleanup, so all of them must name the same product.
const juce::String productUuid = "AB00000000000000000000000000F004";

// The Legacy object is added only when withLegacy is set. Every objectPath must match a name that
// payloadOf puts in the payload archive.
juce::String manifestOf (const juce::String& version, bool withLegacy)
{
    return R"(<Manifest AppName="Tarn" CompanyName="Kiv Tests" AppVersion=")" + version + R"(" AppUuid=")" + productUuid + R"(" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/KivRuns/VST3"/>
    <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/KivRuns/Documents/Tarn"/>)" +
           (withLegacy ? R"(<Object objectName="Legacy" objectPath="Tarn Legacy.dll" defaultInstallPath="C:/KivRuns/Tarn"/>)" : "") + R"(
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivRuns/Tarn"/>
  </Objects>
</Manifest>)";
}

// 1.0.0 has a legacy DLL and the kit "Old Kit.wav"; 1.1.0 dropped the DLL and renamed the kit.
std::unique_ptr<juce::MemoryBlock> payloadOf (const juce::String& version)
{
    // Only the exact string "1.0.0" gives the old layout; any other version gets the 1.1.0 layout.
    const auto is10 = version == "1.0.0";
    Archive content;
    // Basic.wav holds its version, so a test can tell which run wrote it, for example "basic
    // 1.1.0" after an upgrade.
    content.add ("Content/Kits/Basic.wav", "basic " + version);
    content.add (is10 ? "Content/Kits/Old Kit.wav" : "Content/Kits/New Kit.wav", "kit");

    Archive payload;
    // The plug-in bundle ships as a nested archive whose binary names its version.
    payload.add ("Tarn.vst3.zip", Archive().add ("Tarn.vst3/Contents/x86_64-win/Tarn.vst3", "binary " + version).build())
        .add ("Content.zip", content.build())
        .add ("Uninstall.exe", "uninstaller");

    if (is10)
        payload.add ("Tarn Legacy.dll", "legacy");

    // The caller takes ownership of the built payload; Product::install hands it on to
    // run.install.
    return payload.release();
}

const juce::File vst3() { return windowsFile ("C:/KivRuns/VST3"); }
const juce::File content() { return windowsFile ("C:/KivRuns/Documents/Tarn/Content"); }
const juce::File mainFolder() { return windowsFile ("C:/KivRuns/Tarn"); }

// Lists a folder recursively as relative paths with forward slashes, sorted, so results compare
// with literal arrays whatever the platform separator or iteration order.
juce::StringArray treeOf (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder).replaceCharacter ('\\', '/'));

    names.sort (true);
    return names;
}

// Each Product owns one run. The constructor registers C:/KivRuns for cleanup and the product's
// registry entry for deletion by the harness.
struct Product
{
    RunHarness::Run run;

    Product()
    {
        run.cleanUp = {windowsFile ("C:/KivRuns")};
        run.entriesToDelete.add (productUuid);
    }

    void install (const juce::String& version)
    {
        // The legacy object is listed only for 1.0.0, which matches what payloadOf packs.
        run.useManifest (manifestOf (version, version == "1.0.0"));
        run.install (payloadOf (version));
        ASSERT_TRUE (run.waitForEnd());
        ASSERT_EQ (run.installationErrors(), "");
    }

    // Switches the same app to uninstall mode and runs a Deinstallation;
    // RunHarness::endSelfDeletionScripts is called only after the run has ended.
    void uninstall()
    {
        run.app.setOperationMode (OperationMode::uninstall);
        run.start<Deinstallation>();
        ASSERT_TRUE (run.waitForEnd());
        RunHarness::endSelfDeletionScripts();
    }
};

// This file is never shipped by any version, so it stands for data the user saved in the product's
// content folder.
const juce::File userKit() { return content().getChildFile ("Kits/My Kit.wav"); }
} // namespace

// An upgrade leaves exactly the new version plus the user's own files; a repair of it restores
// the product and keeps them too.
TEST (UpgradeAndRepair, LeaveTheNewVersionAndTheUsersFilesOnly)
{
    // Old Kit.wav is absent, whether it came from 1.0.0 or was never there, and My Kit.wav is
    // still present.
    const juce::StringArray contentAfter{"Kits", "Kits/Basic.wav", "Kits/My Kit.wav", "Kits/New Kit.wav"};

    struct Case
    {
        const char* what;
        juce::StringArray versions;
    };

    // The first version is installed, the user's files are made, then the remaining versions are
    // installed in order. For example, "upgrade, then repair" installs 1.0.0, then 1.1.0, then
    // 1.1.0.
    for (const auto& c : {Case{"upgrade", {"1.0.0", "1.1.0"}}, Case{"repair", {"1.1.0", "1.1.0"}}, Case{"upgrade, then repair", {"1.0.0", "1.1.0", "1.1.0"}}})
    {
        SCOPED_TRACE (c.what);
        Product product;
        product.install (c.versions[0]);

        ASSERT_TRUE (RunHarness::writeFile (userKit(), "mine"));
        ASSERT_TRUE (RunHarness::writeFile (vst3().getChildFile ("Tarn.vst3/Contents/notes.txt"), "in the bundle"));
        content().getChildFile ("Kits/Basic.wav").deleteFile(); // damaged by hand: the repair restores it

        for (int i = 1; i < c.versions.size(); ++i)
            product.install (c.versions[i]);

        EXPECT_EQ (treeOf (content()), contentAfter);
        EXPECT_EQ (userKit().loadFileAsString(), "mine");
        EXPECT_EQ (content().getChildFile ("Kits/Basic.wav").loadFileAsString(), "basic 1.1.0");

        // The bundle is the vendor's: replaced whole.
        EXPECT_EQ (treeOf (vst3()), juce::StringArray ({"Tarn.vst3", "Tarn.vst3/Contents", "Tarn.vst3/Contents/x86_64-win", "Tarn.vst3/Contents/x86_64-win/Tarn.vst3"}));
        // The upgrade removes the 1.0.0 DLL; in the repair case it never existed.
        EXPECT_FALSE (mainFolder().getChildFile ("Tarn Legacy.dll").exists());

        // The uninstall takes everything of the product, and keeps what the user saved.
        product.uninstall();
        EXPECT_EQ (product.run.installationErrors(), "");
        EXPECT_EQ (treeOf (vst3()), juce::StringArray());
        EXPECT_FALSE (mainFolder().exists());
        // Only the user's kit and the Kits folder that holds it survive the uninstall.
        EXPECT_EQ (treeOf (content()), juce::StringArray ({"Kits", "Kits/My Kit.wav"}));
        // The harness reports an absent registry value as "<missing>", so this shows the uninstall
        // entry is gone.
        EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayName"), "<missing>");
    }
}

// The installation before records existed: nobody can tell the product's files from the user's,
// so the upgrade writes over the data folder and removes nothing; it starts the record.
TEST (UpgradeAndRepair, AnInstallationWithoutRecordIsUpgradedAsBeforeAndGetsOne)
{
    Product product;
    product.install ("1.0.0");
    // Deleting the record makes the next run meet an installation that has no record.
    const auto recordFile = installRecordFile (mainFolder(), productUuid);
    ASSERT_TRUE (recordFile.existsAsFile());
    recordFile.deleteFile();

    product.install ("1.1.0");
    EXPECT_TRUE (mainFolder().getChildFile ("Tarn Legacy.dll").existsAsFile()); // nobody knew it was ours
    EXPECT_TRUE (content().getChildFile ("Kits/Old Kit.wav").existsAsFile());   // nor this one: it stays

    InstallRecord record;
    // The upgrade has written a fresh record for 1.1.0.
    ASSERT_TRUE (InstallRecord::read (recordFile, productUuid, record).wasOk());
    EXPECT_EQ (record.installedVersion(), "1.1.0");
    EXPECT_TRUE (record.names (content().getChildFile ("Kits/New Kit.wav")));
}

// The record names every file that the runs put in place, with its size and checksum, and nothing
// else: no staging folder, no compressed bundle archive written and unpacked on the way.
TEST (UpgradeAndRepair, TheRecordNamesExactlyTheFilesInPlace)
{
    Product product;
    // The record's location depends only on the main folder and the product id, so both versions
    // read the same file.
    const auto recordFile = installRecordFile (mainFolder(), productUuid);

    for (const auto* version : {"1.0.0", "1.1.0"})
    {
        SCOPED_TRACE (version);
        product.install (version);

        InstallRecord record;
        ASSERT_TRUE (InstallRecord::read (recordFile, productUuid, record).wasOk());
        juce::StringArray recorded, onDisk;

        for (const auto& item : record.allItems())
        {
            // Only file items are checked; items of other kinds are skipped.
            if (item.kind != InstallRecord::Kind::file)
                continue;

            recorded.add (item.path.getFullPathName());
            juce::MemoryBlock bytes;
            EXPECT_TRUE (item.path.loadFileAsData (bytes)) << item.path.getFullPathName();
            EXPECT_EQ (item.size, (juce::int64) bytes.getSize()) << item.path.getFullPathName();
            // zlib's crc32 started from 0 over the whole file must equal the recorded checksum.
            EXPECT_EQ (item.crc, (juce::uint32) crc32 (0, static_cast<const Bytef*> (bytes.getData()), (uInt) bytes.getSize())) << item.path.getFullPathName();
        }

        // Every file under the three install folders counts, except the record itself and the
        // icon.
        for (const auto& folder : {vst3(), content(), mainFolder()})
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
                if (entry.getFile() != recordFile && entry.getFile().getFileName() != "icon.ico") // the uninstall entry's icon
                    onDisk.add (entry.getFile().getFullPathName());

        // Both lists are sorted the same way, so equal sets of full paths compare equal.
        recorded.sort (false);
        onDisk.sort (false);
        EXPECT_EQ (recorded, onDisk);
    }
}

// A record that is damaged is set aside with a line that says so; the run goes on as without.
TEST (UpgradeAndRepair, ADamagedRecordIsSetAsideAndTheRunGoesOn)
{
    Product product;
    product.install ("1.0.0");
    const auto recordFile = installRecordFile (mainFolder(), productUuid);
    ASSERT_TRUE (recordFile.replaceWithText ("KivInstallRecord\t1\t" + productUuid + "\nrun\t1.0.0\nbogus\n", false, false, "\n"));

    product.install ("1.1.0");
    EXPECT_TRUE (product.run.runLines().contains ("The install record " + Platform::windowsPathOf (recordFile) + " is damaged (line 3). It is set aside; the installation writes the product's files over those there and removes none of the others."));
    // The damaged record is kept beside the original with ".damaged" added to its name.
    EXPECT_TRUE (recordFile.getSiblingFile (recordFile.getFileName() + ".damaged").existsAsFile());

    InstallRecord record;
    // A new, readable record now sits at the original path.
    EXPECT_TRUE (InstallRecord::read (recordFile, productUuid, record).wasOk());
}

namespace
{
// The application side of a windowed run whose user answers the run's question.
struct AnsweringOwner : RunOwner
{
    // Stands in for the application of a windowed run: every question is answered at once with the
    // fixed answer, and its heading is recorded.
    AnsweringOwner (RunHarness::Run& r, bool answer) : run (r), yes (answer) {}

    juce::Array<juce::ValueTree> getStateTrees() override { return run.installer.getStateTrees(); }
    // A windowed run must report through setExitCode and never end the program, so this call fails
    // the test.
    void endProgram (int) override { ADD_FAILURE() << "a windowed run ended the program"; }
    void setExitCode (int code) override { exitCode = code; }

    void ask (const Question& question, std::function<void (bool)> answer) override
    {
        asked.add (question.heading);
        answer (yes);
    }

    RunHarness::Run& run;
    bool yes;
    int exitCode = 0;
    juce::StringArray asked;
};
} // namespace

// An older version over a newer one is refused before anything is touched, unless allowed by
// --allow-downgrade or by the user's "yes" to the window's question (which the option skips).
TEST (UpgradeAndRepair, ADowngradeIsRefusedUnlessAllowed)
{
    struct Case
    {
        const char* what;
        bool option, answer, installs;
        const char* line;
    };

    const Case cases[] = {
        {"--allow-downgrade", true, false, true, "Installing v1.0.0 over the newer v1.1.0 (--allow-downgrade)."},
        {"asked, yes", false, true, true, "Installing v1.0.0 over the newer v1.1.0, as confirmed in the window."},
        {"asked, no", false, false, false, "A newer version of Tarn (v1.1.0) is already installed; this installer holds v1.0.0. "
                                           "Nothing was changed. To install the older version over it, start the installer with --allow-downgrade."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Product product;
        product.install ("1.1.0");
        // The record's text is kept so a refused run can be checked to have left it byte for byte.
        const auto recordBefore = installRecordFile (mainFolder(), productUuid).loadFileAsString();

        AnsweringOwner owner (product.run, c.answer);
        product.run.runtime.setAllowDowngrade (c.option);
        product.run.useManifest (manifestOf ("1.0.0", true));
        // Clearing the lines leaves runLines with only this run's output.
        product.run.lines.clear();
        // Starts the Installation directly with the answering owner instead of going through
        // run.install, so that a question can be asked and answered.
        product.run.process = InstallerProcess::start<Installation> (owner, []
                                                                     { return PayloadBytes::holding (*payloadOf ("1.0.0")); });
        ASSERT_TRUE (product.run.waitForEnd());
        product.run.process.reset(); // before the owner goes

        // With --allow-downgrade no question is asked; otherwise the one heading asked is this
        // one.
        EXPECT_EQ (owner.asked, c.option ? juce::StringArray() : juce::StringArray ("Install an older version?"));
        EXPECT_TRUE (product.run.runLines().contains (c.line));

        if (c.installs)
        {
            EXPECT_EQ (product.run.installationErrors(), "");
            EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayVersion"), "1.0.0");
            EXPECT_TRUE (content().getChildFile ("Kits/Old Kit.wav").existsAsFile());
            // After an allowed downgrade the 1.1.0 kit is removed and the 1.0.0 layout is back.
            EXPECT_FALSE (content().getChildFile ("Kits/New Kit.wav").exists());
            continue;
        }

        // A refused run writes only its heading and the refusal.
        EXPECT_EQ (product.run.runLines(), RunHarness::linesOf ({"Installing Tarn v1.0.0", c.line}));
        // Refusal has its own exit code, and the registry, record and files still show 1.1.0.
        EXPECT_EQ (owner.exitCode, ExitCode::downgradeRefused);
        EXPECT_EQ (RunHarness::registryValue (productUuid, "DisplayVersion"), "1.1.0");
        EXPECT_EQ (installRecordFile (mainFolder(), productUuid).loadFileAsString(), recordBefore);
        EXPECT_TRUE (content().getChildFile ("Kits/New Kit.wav").existsAsFile());
    }
}
