// The install record as a standard user could forge it, and the user's own files across runs
// that have no record to go by. The product keeps its main application in the user's roaming
// folder, its plug-in in the shared VST3 folder and its kits in the user's Documents.

#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
#include "engine/runs/Deinstallation.h"

#if ! JUCE_WINDOWS
#include "platform/Simulation.h"
#endif

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
const juce::String uuid = "AB00000000000000000000000000F0B1";

juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

juce::File vst3() { return windowsFile ("C:/Program Files/Common Files/VST3"); }
juce::File roamingFolder() { return Platform::userAppDataFolder().getChildFile ("Kiv Trust/Tarn"); }
juce::File content() { return Platform::userDocumentsFolder().getChildFile ("Kiv Trust/Tarn/Content"); }
juce::File userKit() { return content().getChildFile ("Kits/My Kit.wav"); }
juce::File trustedRecord() { return installRecordFile (uninstallersFolder ("Kiv Trust", "Tarn"), uuid); }
juce::File userWritableRecord() { return installRecordFile (roamingFolder(), uuid); }

juce::String manifestOf (const juce::String& version, const juce::String& appAttributes = {})
{
    return R"(<Manifest AppName="Tarn" CompanyName="Kiv Trust" AppVersion=")" + version + R"(" AppUuid=")" + uuid + R"(" WebLink="">
  <Objects>
    <Object objectName="Tarn.vst3" objectPath="Tarn.vst3.zip" defaultInstallPath="C:/Program Files/Common Files/VST3"/>
    <Object objectName="Content" objectPath="Content.zip" defaultInstallPath="C:/__userDocumentsDir__/Kiv Trust/Tarn"/>
    <Object objectName="App" objectPath="Tarn.exe" isMainApplication="1" defaultInstallPath="C:/__userAppDataDir__/Kiv Trust/Tarn" )"
           + appAttributes + R"(/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" defaultInstallPath="C:/__userAppDataDir__/Kiv Trust/Tarn"/>)"
           + (version == "1.0.0" ? R"(<Object objectName="Legacy" objectPath="Tarn Legacy.dll" defaultInstallPath="C:/__userAppDataDir__/Kiv Trust/Tarn"/>)" : "") + R"(
  </Objects>
</Manifest>)";
}

// 1.0.0 has "Old Kit.wav", which 1.1.0 dropped for "New Kit.wav", and a legacy DLL that 1.1.0 dropped.
std::unique_ptr<juce::MemoryBlock> payloadOf (const juce::String& version, const juce::MemoryBlock& app = juce::MemoryBlock ("app", 3))
{
    Archive kits;
    kits.add ("Content/Kits/Basic.wav", "basic " + version).add (version == "1.0.0" ? "Content/Kits/Old Kit.wav" : "Content/Kits/New Kit.wav", "kit");

    return Archive()
        .add ("Tarn Legacy.dll", "legacy")
        .add ("Tarn.vst3.zip", Archive().add ("Tarn.vst3/Contents/x86_64-win/Tarn.vst3", "binary " + version).build())
        .add ("Content.zip", kits.build())
        .add ("Tarn.exe", app)
        .add ("Uninstall.exe", "uninstaller")
        .release();
}

struct Product
{
    RunHarness::Run run;

    Product()
    {
        run.cleanUp = {vst3(), roamingFolder().getParentDirectory(), content().getParentDirectory().getParentDirectory(), uninstallersFolder ("Kiv Trust", "Tarn").getParentDirectory()};
        run.entriesToDelete.add (uuid);
    }

    void install (const juce::String& version, const juce::String& appAttributes = {}, const juce::MemoryBlock& app = juce::MemoryBlock ("app", 3))
    {
        run.useManifest (manifestOf (version, appAttributes));
        run.install (payloadOf (version, app));
        ASSERT_TRUE (run.waitForEnd());
    }

    void uninstall()
    {
        run.app.setOperationMode (OperationMode::uninstall);
        run.start<Deinstallation>();
        ASSERT_TRUE (run.waitForEnd());
        RunHarness::endSelfDeletionScripts();
    }

    void runAgain (const juce::String& mode)
    {
        if (mode == "repair")
            install ("1.0.0");
        else if (mode == "upgrade")
            install ("1.1.0");
        else
            uninstall();
    }
};

juce::File foreignBundle (const juce::String& name)
{
    return vst3().getChildFile (name + ".vst3");
}

bool appendLines (const juce::File& record, const juce::String& lines)
{
    return record.getParentDirectory().createDirectory().wasOk() && record.appendText (lines, false, false, "\n");
}

juce::String vst3Text()
{
    return Platform::windowsPathOf (vst3());
}

struct ForgedLines
{
    const char* what;
    juce::String foreign, lines;
};

std::vector<ForgedLines> forgedLines()
{
    const auto bundleFile = [] (const juce::String& path)
    { return "object\tTarn.vst3\nfile\t1\t00000000\t" + path + "\n"; };

    return {
        {"a file line", "ForeignA", bundleFile (vst3Text() + "\\ForeignA.vst3")},
        {"other letter case", "ForeignB", bundleFile (vst3Text().toLowerCase() + "\\FOREIGNB.VST3")},
        {"'/'", "ForeignC", bundleFile (vst3Text().replaceCharacter ('\\', '/') + "/ForeignC.vst3")},
        {"a trailing dot", "ForeignD", bundleFile (vst3Text() + "\\ForeignD.vst3.")},
        {"an 8.3 name", "ForeignE", bundleFile ("C:\\PROGRA~1\\COMMON~1\\VST3\\FOREIG~1.VST")},
        {"a staged line", "ForeignF", "object\tTarn.vst3\nstaged\t" + vst3Text() + "\\ForeignF.vst3\n"},
        {"an object that this version does not have", "ForeignG", "object\tGone\nstaged\t" + vst3Text() + "\\ForeignG.vst3\nfile\t1\t00000000\t" + vst3Text() + "\\ForeignG.vst3\n"},
        {"a file inside a foreign bundle", "ForeignH", bundleFile (vst3Text() + "\\ForeignH.vst3\\Contents\\x86_64-win\\ForeignH.vst3")},
    };
}
} // namespace

// Forged lines in the record, where a standard user can write it and where only administrators
// can: no repair, upgrade or uninstall removes another vendor's plug-in for them.
TEST (RecordTrust, ForgedLinesRemoveNothingOfOthers)
{
    for (const auto* mode : {"repair", "upgrade", "uninstall"})
    {
        for (const auto trusted : {false, true})
        {
            for (const auto& forged : forgedLines())
            {
                SCOPED_TRACE (juce::String (mode) + ", record " + (trusted ? "where only administrators write" : "where a standard user can write") + ", " + forged.what);
                Product product;
                product.install ("1.0.0");
                ASSERT_EQ (product.run.installationErrors(), "");
                ASSERT_TRUE (trustedRecord().existsAsFile());
                ASSERT_FALSE (userWritableRecord().exists());

                const auto foreign = foreignBundle (forged.foreign).getChildFile ("Contents/x86_64-win/" + forged.foreign + ".vst3");
                ASSERT_TRUE (RunHarness::writeFile (foreign, "another vendor's"));
                ASSERT_TRUE (RunHarness::writeFile (userKit(), "mine"));

                const auto planted = trusted ? trustedRecord() : userWritableRecord();
                const auto header = trusted ? juce::String() : InstallRecord::headerLine (uuid) + "\nrun\t1.0.0\n";
                ASSERT_TRUE (appendLines (planted, header + "run\t1.0.0\n" + forged.lines + "end\n"));

                product.runAgain (mode);

                EXPECT_EQ (foreign.loadFileAsString(), "another vendor's");
                EXPECT_EQ (product.run.installationErrors(), "");

                if (juce::String (mode) != "uninstall")
                {
                    EXPECT_EQ (userKit().loadFileAsString(), "mine");
                    EXPECT_TRUE (content().getChildFile ("Kits/Basic.wav").existsAsFile());
                }
                else
                {
                    EXPECT_FALSE (foreignBundle ("Tarn").exists());
                    EXPECT_EQ (RunHarness::registryValue (uuid, "DisplayName"), "<missing>");
                }
            }
        }
    }
}

// A record planted in the user's folder before the product was ever installed is never read,
// and the first installation removes it.
TEST (RecordTrust, ARecordPlantedBeforeTheFirstInstallIsNotUsed)
{
    Product product;
    const auto foreign = foreignBundle ("ForeignA").getChildFile ("Contents/x86_64-win/ForeignA.vst3");
    ASSERT_TRUE (RunHarness::writeFile (foreign, "another vendor's"));
    ASSERT_TRUE (appendLines (userWritableRecord(), InstallRecord::headerLine (uuid) + "\nrun\t0.9\nobject\tTarn.vst3\nfile\t1\t00000000\t" + vst3Text() + "\\ForeignA.vst3\nend\n"));

    product.install ("1.0.0");
    EXPECT_EQ (product.run.installationErrors(), "");
    EXPECT_TRUE (product.run.runLines().contains ("Not using the install record " + Platform::windowsPathOf (userWritableRecord())
                                                  + ": it lies where a standard user can write. The installation writes the product's files over those there and removes none of the others."));
    EXPECT_FALSE (userWritableRecord().exists());

    product.install ("1.1.0");
    product.uninstall();
    EXPECT_EQ (foreign.loadFileAsString(), "another vendor's");
}

// A record that the user's editor saved with a byte-order mark is read; one that is refused
// (damaged) gives a run that writes the product's files and removes none of the others.
// Either way the user's preset survives the upgrade.
TEST (RecordTrust, AMarkedOrRefusedRecordCostsNoUsersFile)
{
    struct Case
    {
        const char* what;
        juce::String prefix, suffix;
        bool oldKitGoes;
    };

    const auto mark = juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf"));

    for (const auto& c : {Case{"byte-order mark", mark, {}, true}, Case{"refused", {}, "bogus\n", false}})
    {
        SCOPED_TRACE (c.what);
        Product product;
        product.install ("1.0.0");
        ASSERT_TRUE (RunHarness::writeFile (userKit(), "mine"));
        const auto text = trustedRecord().loadFileAsString();
        ASSERT_TRUE (trustedRecord().replaceWithText (c.prefix + text + c.suffix, false, false, "\n"));

        product.install ("1.1.0");
        EXPECT_EQ (product.run.installationErrors(), "");
        EXPECT_EQ (userKit().loadFileAsString(), "mine");
        EXPECT_EQ (content().getChildFile ("Kits/Basic.wav").loadFileAsString(), "basic 1.1.0");
        EXPECT_EQ (content().getChildFile ("Kits/Old Kit.wav").exists(), ! c.oldKitGoes);

        product.uninstall();
        EXPECT_FALSE (setAsideRecordFile (trustedRecord()).exists()) << "a record set aside goes with the product";
        EXPECT_FALSE (trustedRecord().exists());
    }
}

// The uninstall keeps the data folder for the user's preset and removes the record; the next
// installation has no record and must not take the preset either.
TEST (RecordTrust, UninstallThenReinstallKeepsTheUsersFile)
{
    Product product;
    product.install ("1.1.0");
    ASSERT_TRUE (RunHarness::writeFile (userKit(), "mine"));

    product.uninstall();
    ASSERT_EQ (product.run.installationErrors(), "");
    ASSERT_FALSE (trustedRecord().exists());
    ASSERT_EQ (userKit().loadFileAsString(), "mine");

    product.install ("1.1.0");
    EXPECT_EQ (product.run.installationErrors(), "");
    EXPECT_EQ (userKit().loadFileAsString(), "mine");
    EXPECT_TRUE (content().getChildFile ("Kits/New Kit.wav").existsAsFile());
}

// The pre-uninstall program lies in the user's roaming folder and runs with the uninstall's
// rights: only as the bytes that the trusted record says were installed.
TEST (RecordTrust, APreUninstallProgramRunsOnlyAsInstalled)
{
    struct Case
    {
        const char* what;
        bool swap, dropRecord, runs;
    };

    const Case cases[] = {
        {"as installed", false, false, true},
        {"swapped", true, false, false},
        {"without a record", false, true, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RunHarness::ArgumentRecorder recorder;
        Product product;
        const auto program = RunHarness::ArgumentRecorder::programBytes();
        product.install ("1.1.0", R"(runPreUninstall="1" preUninstallArgs="--stop")", program);
        ASSERT_EQ (product.run.installationErrors(), "");
        const auto app = roamingFolder().getChildFile ("Tarn.exe");

        if (c.swap)
        {
            juce::MemoryBlock swapped (program);
            swapped.append ("!", 1); // still a program that runs, with other bytes
            ASSERT_TRUE (app.replaceWithData (swapped.getData(), swapped.getSize()));
        }

        if (c.dropRecord)
            ASSERT_TRUE (trustedRecord().deleteFile());

        product.uninstall();

        EXPECT_EQ (recorder.recorded(), c.runs ? juce::StringArray ("Tarn.exe: --stop") : juce::StringArray());
        EXPECT_EQ (product.run.runLines().contains ("Running pre-uninstall action for App..."), c.runs);
        EXPECT_EQ (RunHarness::registryValue (uuid, "DisplayName"), "<missing>"); // the uninstall goes on
    }
}

// A file of the old version that cannot be removed during an upgrade fails the run, by name.
#if ! JUCE_WINDOWS
TEST (RecordTrust, AFailedRemovalDuringAnUpgradeIsAnError)
{
    // The dropped DLL is removed at the end; the old kit goes with the older copy of its folder.
    for (const auto* name : {"Tarn Legacy.dll", "Old Kit.wav"})
    {
        SCOPED_TRACE (name);
        Product product;
        product.install ("1.0.0");
        const auto item = juce::String (name).endsWith (".dll") ? roamingFolder().getChildFile (name) : content().getChildFile ("Kits").getChildFile (name);
        const auto inUse = juce::String (name).endsWith (".dll") ? item : content().getSiblingFile ("Content.old/Kits").getChildFile (name);
        Platform::Simulation::setFileInUse (inUse, true);

        product.install ("1.1.0");
        Platform::Simulation::setFileInUse (inUse, false);

        EXPECT_TRUE (product.run.installationErrors().contains (Platform::windowsPathOf (inUse))) << product.run.installationErrors();
        EXPECT_TRUE (product.run.lines.contains ("Installation finished with errors."));
    }
}

// An installer started with --uninstall runs from the administrator's download folder: it
// removes the product, its registered uninstaller included, and never deletes itself.
TEST (RecordTrust, OnlyTheInstalledUninstallerDeletesItself)
{
    for (const auto fromInstaller : {true, false})
    {
        SCOPED_TRACE (fromInstaller ? "an installer run with --uninstall" : "the registered uninstaller");
        Product product;
        product.install ("1.1.0");
        const auto registered = Platform::fileFromWindowsPath (RunHarness::registryValue (uuid, "UninstallString").unquoted().upToFirstOccurrenceOf ("\" ", false, false).unquoted());
        ASSERT_TRUE (registered.existsAsFile()) << registered.getFullPathName();
        const auto download = windowsFile ("C:/users/user/Downloads/Tarn Installer.exe");
        ASSERT_TRUE (RunHarness::writeFile (download, "installer"));
        Platform::Simulation::setExecutableFile (fromInstaller ? download : registered);

        product.uninstall();
        Platform::Simulation::setExecutableFile ({});

        EXPECT_EQ (product.run.installationErrors(), "");
        EXPECT_TRUE (download.existsAsFile());
        EXPECT_EQ (Platform::Simulation::hiddenCommands().size(), fromInstaller ? 0 : 1);
        EXPECT_EQ (registered.exists(), ! fromInstaller); // the script deletes the running one
    }
}
#endif

// The entry's icon goes with the entry, also when the install folder stays for a file of the user's.
TEST (RecordTrust, AKeptInstallFolderLosesTheEntrysIcon)
{
    Product product;
    product.install ("1.1.0");
    const auto installLocation = Platform::fileFromWindowsPath (RunHarness::registryValue (uuid, "InstallLocation"));
    ASSERT_TRUE (installLocation.getChildFile ("icon.ico").existsAsFile()) << installLocation.getFullPathName();
    ASSERT_TRUE (RunHarness::writeFile (installLocation.getChildFile ("Notes.txt"), "mine"));

    product.uninstall();
    EXPECT_EQ (product.run.installationErrors(), "");
    EXPECT_FALSE (installLocation.getChildFile ("icon.ico").exists());
    EXPECT_EQ (installLocation.getChildFile ("Notes.txt").loadFileAsString(), "mine");
}
