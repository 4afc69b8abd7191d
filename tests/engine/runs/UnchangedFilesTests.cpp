#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/record/InstallRecord.h"
#include "engine/runs/Verification.h"
#include "engine/system/ExitCodes.h"

#include <map>
#include <mutex>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

using namespace KivAudio;
using RunHarness::Archive;

namespace
{
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

const juce::String productUuid = "AB00000000000000000000000000F0C5";

juce::String manifestOf (const juce::String& version)
{
    return R"(<Manifest AppName="Sill" CompanyName="Kiv Tests" AppVersion=")" + version + R"(" AppUuid=")" + productUuid + R"(" WebLink="">
  <Objects>
    <Object objectName="Sill.vst3" objectPath="Sill.vst3.zip" defaultInstallPath="C:/KivRuns/VST3"/>
    <Object objectName="Samples" objectPath="Samples.zip" defaultInstallPath="C:/KivRuns/Documents/Sill"/>
    <Object objectName="Sill Data" objectPath="Sill.dat" defaultInstallPath="C:/KivRuns/Sill"/>
    <Object objectName="Uninstaller" objectPath="Uninstall.exe" isUninstaller="1" isMainApplication="1"
            defaultInstallPath="C:/KivRuns/Sill"/>
  </Objects>
</Manifest>)";
}

// 1.1.0 changes one sample, adds one and drops one; 1.2.0 changes one file of the bundle.
Archive payloadOf (const juce::String& version)
{
    const auto is10 = version == "1.0.0";
    Archive samples;
    samples.add ("Samples/keep.wav", "keep").add ("Samples/touched.wav", "touched");
    samples.add ("Samples/change.wav", is10 ? "old bytes" : "new bytes");
    samples.add (is10 ? "Samples/drop.wav" : "Samples/Added/add.wav", is10 ? "drop" : "added");

    const auto bundle = Archive()
                            .add ("Sill.vst3/Contents/x86_64-win/Sill.vst3", version == "1.2.0" ? "binary 1.2" : "binary")
                            .add ("Sill.vst3/Contents/Resources/moduleinfo.json", "info");

    return Archive()
        .add ("Sill.vst3.zip", bundle.build())
        .add ("Samples.zip", samples.build())
        .add ("Sill.dat", "data")
        .add ("Uninstall.exe", "uninstaller");
}

const juce::File samples() { return windowsFile ("C:/KivRuns/Documents/Sill/Samples"); }
const juce::File mainFolder() { return windowsFile ("C:/KivRuns/Sill"); }
const juce::File bundleBinary() { return windowsFile ("C:/KivRuns/VST3/Sill.vst3/Contents/x86_64-win/Sill.vst3"); }
const juce::File bundleInfo() { return windowsFile ("C:/KivRuns/VST3/Sill.vst3/Contents/Resources/moduleinfo.json"); }
const juce::File recordFile() { return installRecordFile (mainFolder(), productUuid); }

// Which file this is on the disk and when its metadata last changed: a run that wrote the file
// again (even with its old time set back) changes one of them; a run that left it alone, neither.
juce::String identityOf (const juce::File& file)
{
#if JUCE_WINDOWS
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "<missing>";

    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    GetFileInformationByHandle (handle, &info);
    GetFileInformationByHandleEx (handle, FileBasicInfo, &basic, sizeof (basic));
    CloseHandle (handle);
    return juce::String::toHexString ((juce::int64) info.nFileIndexHigh) + ":" + juce::String::toHexString ((juce::int64) info.nFileIndexLow)
           + "@" + juce::String (basic.ChangeTime.QuadPart) + "/" + juce::String (basic.CreationTime.QuadPart);
#else
    struct stat info{};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "<missing>";

    return juce::String ((juce::int64) info.st_ino) + "@" + juce::String ((juce::int64) info.st_ctim.tv_sec) + "." + juce::String ((juce::int64) info.st_ctim.tv_nsec);
#endif
}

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
        run.useManifest (manifestOf (version));
        run.install (payloadOf (version).release());
        ASSERT_TRUE (run.waitForEnd());
        ASSERT_EQ (run.installationErrors(), "");
    }
};

// A file's identity before and after a run.
struct Snapshot
{
    std::map<juce::String, juce::String> identities;

    static Snapshot of (const juce::Array<juce::File>& files)
    {
        Snapshot snapshot;

        for (const auto& file : files)
            snapshot.identities[file.getFullPathName()] = identityOf (file);

        return snapshot;
    }

    bool unchanged (const juce::File& file) const { return identities.at (file.getFullPathName()) == identityOf (file); }
};

juce::Array<juce::File> productFiles()
{
    return {samples().getChildFile ("keep.wav"), samples().getChildFile ("touched.wav"), samples().getChildFile ("change.wav"),
            samples().getChildFile ("drop.wav"), samples().getChildFile ("Added/add.wav"), samples().getChildFile ("mine.wav"),
            mainFolder().getChildFile ("Sill.dat"), mainFolder().getChildFile ("Uninstall.exe"), bundleBinary(), bundleInfo()};
}

// Each file the payload of version installs, with its bytes: what must be on the disk after any run.
void expectInstalled (const juce::String& version)
{
    const auto is10 = version == "1.0.0";
    const std::pair<juce::File, juce::String> expected[] = {
        {samples().getChildFile ("keep.wav"), "keep"},
        {samples().getChildFile ("touched.wav"), "touched"},
        {samples().getChildFile ("change.wav"), is10 ? "old bytes" : "new bytes"},
        {is10 ? samples().getChildFile ("drop.wav") : samples().getChildFile ("Added/add.wav"), is10 ? "drop" : "added"},
        {mainFolder().getChildFile ("Sill.dat"), "data"},
        {bundleBinary(), version == "1.2.0" ? "binary 1.2" : "binary"},
        {bundleInfo(), "info"},
    };

    for (const auto& [file, text] : expected)
        EXPECT_EQ (file.loadFileAsString(), text) << file.getFullPathName();
}

// What a user's editor does: new bytes of the same size, and the time it saved them.
void editInPlace (const juce::File& file, const juce::String& text, bool keepTime)
{
    const auto time = file.getLastModificationTime();
    ASSERT_EQ ((int) file.getSize(), (int) text.getNumBytesAsUTF8());
    ASSERT_TRUE (file.setReadOnly (false));
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));

    if (keepTime)
        ASSERT_TRUE (file.setLastModificationTime (time));
    else
        ASSERT_TRUE (file.setLastModificationTime (time + juce::RelativeTime::seconds (3600)));
}
} // namespace

// An upgrade writes what changed, was added or was touched by the user, and leaves every other
// file alone: not written, not moved. What the new version dropped goes; the user's file stays.
TEST (UnchangedFiles, AnUpgradeWritesOnlyWhatDiffers)
{
    Product product;
    product.install ("1.0.0");
    editInPlace (samples().getChildFile ("touched.wav"), "TOUCHED", false);
    ASSERT_TRUE (RunHarness::writeFile (samples().getChildFile ("mine.wav"), "mine"));
    const auto before = Snapshot::of (productFiles());

    product.install ("1.1.0");
    expectInstalled ("1.1.0");

    struct Case
    {
        juce::File file;
        bool leftAlone;
    };

    const Case cases[] = {
        {samples().getChildFile ("keep.wav"), true},
        {samples().getChildFile ("change.wav"), false},
        {samples().getChildFile ("touched.wav"), false},
        {samples().getChildFile ("mine.wav"), true},
        {mainFolder().getChildFile ("Sill.dat"), true},
        {mainFolder().getChildFile ("Uninstall.exe"), true},
        {bundleBinary(), true},
        {bundleInfo(), true},
    };

    for (const auto& c : cases)
        EXPECT_EQ (before.unchanged (c.file), c.leftAlone) << c.file.getFullPathName();

    EXPECT_EQ (samples().getChildFile ("mine.wav").loadFileAsString(), "mine");
    EXPECT_FALSE (samples().getChildFile ("drop.wav").exists());
    EXPECT_FALSE (samples().getSiblingFile ("Samples.old").exists());
    EXPECT_FALSE (samples().getSiblingFile ("Samples.new").exists());

    // The record names the kept files as it names the written ones, so the next run can keep them again.
    InstallRecord record;
    ASSERT_TRUE (InstallRecord::read (recordFile(), productUuid, record).wasOk());
    EXPECT_TRUE (record.names (samples().getChildFile ("keep.wav")));
    EXPECT_FALSE (record.names (samples().getChildFile ("mine.wav")));
    EXPECT_TRUE (verifyRecordedFiles (record).allIntact());
}

// Whatever cannot be proven identical is written: a record line that is missing, disagrees with
// the file, or comes from a record without times, and a file whose time moved.
TEST (UnchangedFiles, AFileIsWrittenUnlessRecordAndDiskAgree)
{
    const auto keep = [] { return samples().getChildFile ("keep.wav"); };
    const auto editLine = [keep] (std::function<juce::String (juce::StringArray fields)> edit)
    {
        return [keep, edit]
        {
            auto lines = juce::StringArray::fromLines (recordFile().loadFileAsString());

            for (auto& line : lines)
                if (line.endsWith (Platform::windowsPathOf (keep())))
                    line = edit (juce::StringArray::fromTokens (line, "\t", {}));

            lines.removeEmptyStrings();
            ASSERT_TRUE (recordFile().replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"));
        };
    };
    const auto withField = [] (int index, juce::String value)
    {
        return [index, value] (juce::StringArray fields)
        {
            fields.set (index, value);
            return fields.joinIntoString ("\t");
        };
    };

    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool leftAlone;
    };

    const Case cases[] = {
        {"record and disk agree", [] {}, true},
        {"no record line", editLine ([] (juce::StringArray) { return juce::String(); }), false},
        {"another checksum in the line", editLine (withField (2, "0badf00d")), false},
        {"another size in the line", editLine (withField (1, "5")), false},
        {"another time in the line", editLine (withField (3, "1000")), false},
        {"a line without a time", editLine ([] (juce::StringArray fields)
                                            {
                                                fields.remove (3);
                                                return fields.joinIntoString ("\t");
                                            }),
         false},
        {"the file's time moved", [keep] { ASSERT_TRUE (keep().setLastModificationTime (keep().getLastModificationTime() + juce::RelativeTime::seconds (2))); }, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Product product;
        product.install ("1.0.0");
        c.change();
        const auto before = Snapshot::of (productFiles());

        product.install ("1.1.0");
        expectInstalled ("1.1.0");
        EXPECT_EQ (before.unchanged (keep()), c.leftAlone);
        EXPECT_TRUE (before.unchanged (mainFolder().getChildFile ("Sill.dat")));
    }
}

// A file damaged in place with its size and time kept passes the quick test of an upgrade, but
// not --verify, which reads every byte; the repair reads them too and rewrites only the damaged
// and the missing file. --verify writes nothing.
TEST (UnchangedFiles, DamageInPlaceIsFoundByVerifyAndFixedByRepair)
{
    Product product;
    product.install ("1.1.0");
    editInPlace (samples().getChildFile ("keep.wav"), "KEEP", true);
    ASSERT_TRUE (samples().getChildFile ("Added/add.wav").deleteFile());
    const auto recordBefore = recordFile().loadFileAsString();
    const auto before = Snapshot::of (productFiles());

    juce::StringArray lines;
    const auto verify = [&lines]
    {
        lines.clear();
        return verifyInstallation (productUuid, "Kiv Tests", "Sill", [&lines] (const juce::String& line) { lines.add (line); });
    };

    EXPECT_EQ (verify(), ExitCode::filesDamaged);
    EXPECT_EQ (lines, RunHarness::linesOf ({"Missing: " + Platform::windowsPathOf (samples().getChildFile ("Added/add.wav")),
                                            "Damaged: " + Platform::windowsPathOf (samples().getChildFile ("keep.wav")),
                                            "Checked 8 files: 1 missing, 1 damaged."}));
    EXPECT_EQ (recordFile().loadFileAsString(), recordBefore);
    EXPECT_TRUE (before.unchanged (samples().getChildFile ("keep.wav")));

    product.install ("1.1.0");
    expectInstalled ("1.1.0");
    EXPECT_FALSE (before.unchanged (samples().getChildFile ("keep.wav")));

    for (const auto& file : {samples().getChildFile ("change.wav"), samples().getChildFile ("touched.wav"), mainFolder().getChildFile ("Sill.dat"), bundleBinary()})
        EXPECT_TRUE (before.unchanged (file)) << file.getFullPathName();

    EXPECT_EQ (verify(), ExitCode::success);
    EXPECT_EQ (lines, RunHarness::linesOf ({"Checked 8 files: all intact."}));
}

// A bundle is the vendor's: one changed file, or a file that is not the product's in it, and
// the whole bundle is written again.
TEST (UnchangedFiles, ABundleThatDiffersAnywhereIsReplacedWhole)
{
    struct Case
    {
        const char* what, *version;
        bool strayFile;
    };

    for (const auto& c : {Case{"one file changed", "1.2.0", false}, Case{"a stray file in it", "1.1.0", true}})
    {
        SCOPED_TRACE (c.what);
        Product product;
        product.install ("1.1.0");

        if (c.strayFile)
            ASSERT_TRUE (RunHarness::writeFile (bundleInfo().getSiblingFile ("notes.txt"), "notes"));

        const auto before = Snapshot::of (productFiles());
        product.install (c.version);
        expectInstalled (c.version);
        EXPECT_FALSE (before.unchanged (bundleBinary()));
        EXPECT_FALSE (before.unchanged (bundleInfo()));
        EXPECT_FALSE (bundleInfo().getSiblingFile ("notes.txt").exists());
        EXPECT_TRUE (before.unchanged (samples().getChildFile ("keep.wav")));
    }
}

// A cancel in the middle of an upgrade that replaced files one by one puts back each of them and
// removes what it added; the files it never touched stay untouched.
TEST (UnchangedFiles, ACancelledUpgradePutsBackOnlyWhatItReplaced)
{
    Product product;
    product.install ("1.0.0");
    ASSERT_TRUE (RunHarness::writeFile (samples().getChildFile ("mine.wav"), "mine"));
    const auto before = Snapshot::of (productFiles());
    const auto step = "placed " + Platform::windowsPathOf (samples().getChildFile ("change.wav"));

    Installation::setStepHookForTesting ([step] (Installation& run, const juce::String& reached)
                                         {
                                             if (reached == step)
                                                 run.requestCancel();
                                         });
    product.run.useManifest (manifestOf ("1.1.0"));
    product.run.install (payloadOf ("1.1.0").release());
    const auto ended = product.run.waitForEnd();
    Installation::setStepHookForTesting ({});
    ASSERT_TRUE (ended);

    EXPECT_TRUE (product.run.installationErrors().contains ("cancelled")) << product.run.installationErrors();
    expectInstalled ("1.0.0");
    EXPECT_FALSE (samples().getChildFile ("Added").exists());
    EXPECT_FALSE (samples().getSiblingFile ("Samples.old").exists());

    for (const auto& file : {samples().getChildFile ("keep.wav"), samples().getChildFile ("mine.wav"), bundleBinary()})
        EXPECT_TRUE (before.unchanged (file)) << file.getFullPathName();
}

#if ! JUCE_WINDOWS
namespace
{
struct Kill
{
    std::mutex lock;
    juce::String step;
    juce::WaitableEvent reached;
};

Kill& kill()
{
    static auto* k = new Kill(); // frozen runs wait inside it until the program ends
    return *k;
}

// Runs an installation that stops dead at the step, as a killed installer does: nothing after it
// is written or cleaned up, and the record holds what was flushed. The frozen run is never joined
// (natively its open files are no obstacle to the next run).
bool installKilledAt (Product& product, const juce::String& version, const juce::String& step)
{
    {
        const std::lock_guard<std::mutex> guard (kill().lock);
        kill().step = step;
    }

    Installation::setStepHookForTesting ([] (Installation&, const juce::String& reached)
                                         {
                                             {
                                                 const std::lock_guard<std::mutex> guard (kill().lock);
                                                 if (reached != kill().step)
                                                     return;
                                                 kill().step = {};
                                             }

                                             kill().reached.signal();

                                             for (;;)
                                                 juce::Thread::sleep (1000000);
                                         });
    product.run.useManifest (manifestOf (version));
    product.run.install (payloadOf (version).release());
    const auto killed = kill().reached.wait (30000);
    product.run.process.release();
    return killed;
}
} // namespace

// Killed at any of these moments, the next run finishes the product and writes again only what
// the killed run had not recorded complete.
TEST (UnchangedFiles, AKilledRunResumes)
{
    // Paths are resolved on each case's own machine.
    const auto staged = [] (const juce::String& name)
    { return "file " + Platform::windowsPathOf (samples().getSiblingFile ("Samples.new").getChildFile ("Samples").getChildFile (name)); };
    const auto bundle = [] { return juce::Array<juce::File>{bundleBinary(), bundleInfo()}; };

    struct Case
    {
        std::function<juce::String()> step;
        std::function<juce::Array<juce::File>()> leftAlone; // complete before the kill
    };

    const Case cases[] = {
        {[] { return juce::String ("object Sill.vst3"); }, [] { return juce::Array<juce::File>(); }},
        {[] { return juce::String ("object Samples"); }, bundle},
        {[staged] { return staged ("change.wav"); }, bundle},
        {[] { return juce::String ("object Sill Data"); }, [bundle]
         {
             auto files = bundle();
             files.addArray ({samples().getChildFile ("keep.wav"), samples().getChildFile ("Added/add.wav")});
             return files;
         }},
        {[] { return juce::String ("object Uninstaller"); }, []
         { return juce::Array<juce::File>{bundleBinary(), samples().getChildFile ("change.wav"), mainFolder().getChildFile ("Sill.dat")}; }},
    };

    for (const auto& c : cases)
    {
        Product product;
        const auto step = c.step();
        SCOPED_TRACE (step);
        ASSERT_TRUE (installKilledAt (product, "1.1.0", step));
        Installation::setStepHookForTesting ({});
        const auto before = Snapshot::of (productFiles());

        product.install ("1.1.0");
        expectInstalled ("1.1.0");
        EXPECT_FALSE (samples().getSiblingFile ("Samples.new").exists());

        for (const auto& file : c.leftAlone())
            EXPECT_TRUE (before.unchanged (file)) << file.getFullPathName();

        InstallRecord record;
        ASSERT_TRUE (InstallRecord::read (recordFile(), productUuid, record).wasOk());
        EXPECT_EQ (record.installedVersion(), "1.1.0");
        EXPECT_TRUE (verifyRecordedFiles (record).allIntact());
    }
}

// Both versions' "change.wav" have the same size and archive time. An upgrade killed right after
// it put the new one in place must not leave the record vouching for it as the old one: the older
// installer run next writes its own file back.
TEST (UnchangedFiles, AFileReplacedByAKilledRunIsNotTakenForTheOneBefore)
{
    Product product;
    product.install ("1.0.0");
    const auto change = [] { return samples().getChildFile ("change.wav"); };
    ASSERT_TRUE (installKilledAt (product, "1.1.0", "placed " + Platform::windowsPathOf (change())));
    Installation::setStepHookForTesting ({});
    ASSERT_EQ (change().loadFileAsString(), "new bytes");

    product.install ("1.0.0");
    expectInstalled ("1.0.0");
}
#endif
