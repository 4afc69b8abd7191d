/*
 * Tests how an installer's payload is put together from linked resources and how its entries and
 * nested archives are unpacked. FakeResources fills a ResourceCatalogue whose fetch lambda serves
 * bytes from an in-memory list, so loadPayload can be checked for chunk order and fallbacks.
 * makeArchive and RawZip produce archives, and damage corrupts their stored bytes. In the
 * PayloadUnpacking fixture, SetUp selects a simulated machine on native runs. Each test then
 * unpacks into the temporary target folder and checks the results of findPayloadEntry,
 * unpackPayloadEntry, unpackNestedArchive and checkEntryNamesAreReadable, including that a failure
 * keeps the older version and leaves no partial files.
 */
#include "engine/Payload.h"
#include "platform/Platform.h"
#include "tests/TestSupport.h"
#include "tests/engine/RawZip.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include "platform/Simulation.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

// The second resource set linked into the tests: an installer whose payload is
// the single resource "Payload_zip" (tests/resources/single-payload).
namespace SinglePayloadResources
{
// These are defined by the second generated resource set; the SinglePayloadZipResourceInstalls
// test copies these arrays into a ResourceCatalogue entry by entry.
extern const int namedResourceListSize;
extern const char* namedResourceList[];
extern const char* originalFilenames[];
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
} // namespace SinglePayloadResources

namespace
{
using namespace KivAudio;

// name is the generated identifier, originalFilename is the file it came from, and bytes is the
// content; empty bytes make the fetch fail.
struct FakeResource
{
    juce::String name, originalFilename, bytes;
};

// A resource list as the generated lookup would present it, in the given order.
struct FakeResources
{
    // The catalogue's names and originalFilenames are filled in vector order, so each test
    // controls the order in which loadPayload sees the resources.
    explicit FakeResources (std::vector<FakeResource> list)
        : resources (std::move (list))
    {
        for (auto& r : resources)
        {
            catalogue.names.add (r.name);
            catalogue.originalFilenames.add (r.originalFilename);
        }

        // The lambda captures this, so the object must stay in place while the catalogue is used;
        // the returned pointer points into the stored String's UTF-8 data.
        catalogue.fetch = [this] (const char* name, int& size) -> const char*
        {
            // This is a linear search by generated name. A match with empty bytes is passed over,
            // so the lookup reports failure as size 0 and nullptr, which the case with an empty
            // chunk relies on.
            for (auto& r : resources)
                if (r.name == name && r.bytes.isNotEmpty())
                {
                    size = (int) r.bytes.getNumBytesAsUTF8();
                    return r.bytes.toRawUTF8();
                }

            size = 0;
            return nullptr;
        };
    }

    std::vector<FakeResource> resources;
    ResourceCatalogue catalogue;
};

// Wine ignores the read-only attribute on folders, so it cannot be observed there.
bool folderAttributesAreKept()
{
#if JUCE_WINDOWS
    // Wine exports wine_get_version from ntdll, so finding it means the test runs under Wine,
    // where the read-only check on folders is skipped.
    return GetProcAddress (GetModuleHandleA ("ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

// The payload is turned into text before the fake resources go out of scope at the end of this
// call; the tests expect "" rather than a crash, so loadPayload returns a block even when there is
// nothing to load.
juce::String joined (const std::vector<FakeResource>& list)
{
    FakeResources resources (list);
    auto payload = loadPayload (resources.catalogue);
    return payload->toString();
}

// Dots and spaces become underscores in the generated name, e.g. "Payload.zip.kivChunk2" becomes
// "Payload_zip_kivChunk2", while the original name keeps the dots that loadPayload inspects.
FakeResource piece (const juce::String& original, const juce::String& bytes)
{
    return {original.replaceCharacters (". ", "__"), original, bytes};
}

// Each case lists pieces out of order together with the expected joined text. "kivChunk10" sorting
// after "kivChunk2" shows numeric rather than textual order, and the lower-case "payload.zip"
// piece shows that the base name is compared without case.
TEST (LoadPayload, JoinsThePiecesInNaturalOrderIgnoringCase)
{
    const std::vector<std::pair<std::vector<FakeResource>, juce::String>> cases{
        {{piece ("Payload.zip.kivChunk2", "C"), piece ("Payload.zip.kivChunk0", "A"), piece ("Payload.zip.kivChunk1", "B")}, "ABC"},
        {{piece ("Payload.zip.kivChunk1", "B"), piece ("Payload.zip.kivChunk2", "C"), piece ("Payload.zip.kivChunk0", "A")}, "ABC"},
        {{piece ("Payload.zip.kivChunk10", "ten "), piece ("Payload.zip.kivChunk2", "two ")}, "two ten "},
        {{piece ("payload.zip.kivChunk1", "B"), piece ("Payload.zip.kivChunk0", "A")}, "AB"},
        // Only the exact text ".kivChunk" marks a piece; a piece that cannot be fetched adds nothing.
        {{piece ("Payload.zip.KIVCHUNK0", "x"), piece ("Payload.zip.kivChunk1", "B"), piece ("Payload.zip.kivChunk0", "")}, "B"},
        // Pieces win over a whole archive.
        {{piece ("Payload.zip", "whole"), piece ("Payload.zip.kivChunk0", "A")}, "A"},
    };

    for (const auto& [list, expected] : cases)
        EXPECT_EQ (joined (list), expected);
}

// With no ".kivChunk" piece, the whole "Payload.zip" resource is taken; with neither, or with no
// resources at all, the payload is empty.
TEST (LoadPayload, WithoutPiecesTakesPayloadZipOrNothing)
{
    EXPECT_EQ (joined ({piece ("Manifest.xml", "<Manifest/>"), piece ("Payload.zip", "whole")}), "whole");
    EXPECT_EQ (joined ({piece ("Manifest.xml", "<Manifest/>")}), "");
    EXPECT_EQ (joined ({}), "");
}

//==============================================================================
// Test archives written with JUCE's own zip writer, which stores names as given.
struct ArchiveEntry
{
    juce::String name, text;
};

// Each entry's text is copied into its own MemoryInputStream, which the builder takes over. The
// fixed timestamp keeps output repeatable, and level 0 stores entries uncompressed, which damage
// relies on.
juce::MemoryBlock makeArchive (const std::vector<ArchiveEntry>& entries, int compressionLevel = 9)
{
    juce::ZipFile::Builder builder;
    for (auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.text.toRawUTF8(), e.text.getNumBytesAsUTF8(), true),
                          compressionLevel,
                          e.name,
                          juce::Time (2024, 0, 1, 12, 0));

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Changes the first occurrence of text in the archive's bytes (stored entries keep their text).
void damage (juce::MemoryBlock& archive, const juce::String& text)
{
    // The raw bytes are searched, so text inside a compressed entry is not found and the test
    // fails at the assertion. Flipping bit 0x20 keeps the size but changes the content under the
    // stored CRC, e.g. "stand-alone" becomes "Stand-alone".
    auto* begin = static_cast<char*> (archive.getData());
    auto* end = begin + archive.getSize();
    auto* found = std::search (begin, end, text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    ASSERT_NE (found, end);
    *found = (char) (*found ^ 0x20);
}

// A path given with forward slashes matches the name stored with backslashes. Matching is
// case-sensitive and needs the whole name, so a bare file name, a different case, a missing
// extension or an empty path all give -1.
TEST (FindPayloadEntry, MatchesTheBackslashNameExactly)
{
    const auto archive = makeArchive ({{"Plexor.vst3.zip", "a"}, {"Presets\\Factory\\Init.preset", "b"}, {"Plexor.exe", "c"}});
    juce::MemoryInputStream in (archive, false);
    juce::ZipFile zip (in);

    const std::vector<std::pair<juce::String, int>> cases{
        {"Plexor.vst3.zip", 0},
        {"Presets/Factory/Init.preset", 1},
        {"Presets\\Factory\\Init.preset", 1},
        {"Plexor.exe", 2},
        {"plexor.vst3.zip", -1},
        {"presets/factory/init.preset", -1},
        {"Init.preset", -1},
        {"Plexor.vst3", -1},
        {"", -1},
    };

    for (const auto& [path, index] : cases)
        EXPECT_EQ (findPayloadEntry (zip, path), index) << path;
}

//==============================================================================
// Native runs keep file attributes on a simulated machine.
class PayloadUnpacking : public ::testing::Test
{
protected:
    // On native runs every Platform call in the test goes to the machine folder as an
    // administrator; on Windows the real file system is used.
    void SetUp() override
    {
#if ! JUCE_WINDOWS
        Platform::Simulation::useMachine (machine.folder, true);
#endif
    }

    juce::File writeArchive (const juce::String& name, const std::vector<ArchiveEntry>& entries, int level = 9)
    {
        auto file = target.folder.getChildFile (name);
        const auto bytes = makeArchive (entries, level);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // The entry is looked up by path and its index is passed on unchanged, so a path that is not
    // found reaches unpackPayloadEntry as -1.
    juce::Result unpackPayload (const juce::MemoryBlock& payload, const juce::String& objectPath)
    {
        juce::MemoryInputStream in (payload, false);
        juce::ZipFile zip (in);
        return unpackPayloadEntry (payload, zip, findPayloadEntry (zip, objectPath), target.folder);
    }

    juce::File in (const juce::String& path) const { return target.folder.getChildFile (path); }

    // machine holds the simulated machine and target is the folder everything is unpacked into;
    // both are temporary.
    TestSupport::TempFolder machine, target;
    juce::StringArray logged;
    // Each reported line is appended here, so a test can check that success reports nothing and
    // that a failure reports exactly one line.
    LogCallback log = [this] (const juce::String& line)
    { logged.add (line); };
};

// The old file is longer than the new content, so an exact match shows the file was replaced
// rather than overwritten in place with the old tail left.
TEST_F (PayloadUnpacking, PayloadEntryIsWrittenAndReplacesAnOlderFile)
{
    const auto payload = makeArchive ({{"Plexor.exe", "new program"}});
    in ("Plexor.exe").replaceWithText ("old program, longer than the new one");

    const auto result = unpackPayload (payload, "Plexor.exe");

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (in ("Plexor.exe").loadFileAsString(), "new program");
}

// The catalogue is built from the second linked resource set, whose payload is one "Payload_zip"
// resource without chunks. Two entries are unpacked from it, and the nested one is checked with
// the platform's separator.
TEST_F (PayloadUnpacking, SinglePayloadZipResourceInstalls)
{
    ResourceCatalogue resources;
    for (int i = 0; i < SinglePayloadResources::namedResourceListSize; ++i)
    {
        resources.names.add (SinglePayloadResources::namedResourceList[i]);
        resources.originalFilenames.add (SinglePayloadResources::originalFilenames[i]);
    }
    resources.fetch = [] (const char* name, int& size)
    { return SinglePayloadResources::getNamedResource (name, size); };

    ASSERT_TRUE (resources.names.contains ("Payload_zip"));
    const auto payload = loadPayload (resources);
    ASSERT_GT (payload->getSize(), 0u);

    for (auto path : {"Readme.txt", "Docs/Guide.txt"})
    {
        const auto result = unpackPayload (*payload, path);
        EXPECT_TRUE (result.wasOk()) << path << ": " << result.getErrorMessage();
    }

    EXPECT_EQ (in ("Readme.txt").loadFileAsString(), "A payload carried as one resource.\n");
#if JUCE_WINDOWS
    EXPECT_TRUE (in ("Docs\\Guide.txt").existsAsFile());
#else
    EXPECT_TRUE (in ("Docs/Guide.txt").existsAsFile());
#endif
}

// Level 0 stores the text so that damage can alter it. The failure must name the destination file
// and mention the checksum, and nothing may remain at that path.
TEST_F (PayloadUnpacking, DamagedEntryIsReportedByNameAndNotLeftBehind)
{
    auto payload = makeArchive ({{"Plexor.exe", "the stand-alone program"}}, 0);
    damage (payload, "stand-alone");

    const auto result = unpackPayload (payload, "Plexor.exe");

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (in ("Plexor.exe").getFullPathName())) << result.getErrorMessage();
    EXPECT_TRUE (result.getErrorMessage().contains ("checksum"));
    EXPECT_FALSE (in ("Plexor.exe").exists());
}

// The entry name leaves the target through "..", so unpacking must fail and nothing may appear
// beside the target folder.
TEST_F (PayloadUnpacking, EntryLeavingTheTargetFolderIsRefused)
{
    const auto payload = makeArchive ({{"../escaped.txt", "outside"}});
    juce::MemoryInputStream stream (payload, false);
    juce::ZipFile zip (stream);

    const auto result = unpackPayloadEntry (payload, zip, 0, target.folder);

    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (target.folder.getSiblingFile ("escaped.txt").exists());
}

// loadPayload without arguments uses the demo resources linked into the tests. Each ".zip" entry
// is then expanded in place by unpackNestedArchive, and the binaries must start with the "MZ"
// header of Windows executables.
TEST_F (PayloadUnpacking, DemoPayloadUnpacksCompletely)
{
    const auto payload = loadPayload();

    for (auto* path : {"Plexor.vst3.zip", "Plexor.aaxplugin.zip", "Factory Presets.zip", "Plexor.exe"})
    {
        auto result = unpackPayload (*payload, path);
        if (result.wasOk() && juce::String (path).endsWith (".zip"))
            result = unpackNestedArchive (in (path), log);
        EXPECT_TRUE (result.wasOk()) << path << ": " << result.getErrorMessage();
    }

    for (auto* binary : {"Plexor.exe", "Plexor.vst3/Contents/x86_64-win/Plexor.vst3", "Plexor.aaxplugin/Contents/x64/Plexor.aaxplugin"})
        EXPECT_TRUE (in (binary).loadFileAsString().startsWith ("MZ")) << binary;

    EXPECT_TRUE (in ("Plexor.vst3/Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_GT (in ("Factory Presets").getNumberOfChildFiles (juce::File::findFiles), 1);
}

//==============================================================================
TEST_F (PayloadUnpacking, NestedArchiveReplacesTheOlderFolderAndIsDeleted)
{
    // Twice: the second time over the read-only folder that the first one left. The old-only
    // file is read-only too, which Windows refuses to delete unless the attribute is cleared.
    for (const auto& version : {"1", "2"})
    {
        // On each pass the old folder holds a read-only file that the archive does not contain.
        // Afterwards that file must be gone, the archive deleted, this pass's binary text present
        // and nothing logged.
        const auto oldOnly = in ("Plexor.vst3/Contents/only-in-the-old-version.txt");
        oldOnly.create();
        Platform::setFileAttributes (oldOnly, false, true);
        const auto archive = writeArchive ("Plexor.vst3.zip",
                                           {{"Plexor.vst3/", ""},
                                            {"Plexor.vst3/Contents/x86_64-win/Plexor.vst3", juce::String ("binary ") + version},
                                            {"Plexor.vst3/Contents/Resources/moduleinfo.json", "{}"}});

        const auto result = unpackNestedArchive (archive, log);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_FALSE (archive.exists());
        EXPECT_FALSE (in ("Plexor.vst3/Contents/only-in-the-old-version.txt").exists());
        EXPECT_EQ (in ("Plexor.vst3/Contents/x86_64-win/Plexor.vst3").loadFileAsString(), juce::String ("binary ") + version);
        // The bundle's top folder is expected to be read-only after unpacking while Contents is
        // not; under Wine only the second check can be made.
        if (folderAttributesAreKept())
            EXPECT_TRUE (Platform::getFileAttributes (in ("Plexor.vst3")).readOnly);
        EXPECT_FALSE (Platform::getFileAttributes (in ("Plexor.vst3/Contents")).readOnly);
        EXPECT_TRUE (logged.isEmpty());
    }
}

// Whatever goes wrong, the older version stays as it was, and neither the archive nor a partly
// unpacked folder is left beside it.
TEST_F (PayloadUnpacking, FailedNestedArchiveKeepsTheOlderVersionAndLeavesNothingBehind)
{
    // The entry is stored uncompressed so that damage can reach its text, which makes unpacking
    // fail on the checksum.
    auto damaged = makeArchive ({{"Plexor.vst3/Contents/x64/Plexor.vst3", "plug-in binary"}}, 0);
    damage (damaged, "binary");

    // Each labelled archive must fail for its own reason. Every RawZip case puts a valid entry
    // first, so something could already have been written when the failure occurs.
    const std::vector<std::pair<juce::String, juce::MemoryBlock>> cases{
        // The second entry needs a folder where the first entry is a file.
        {"an entry that cannot be written", makeArchive ({{"Plexor.vst3/Init", "first"}, {"Plexor.vst3/Init/Warm.preset", "second"}, {"Plexor.vst3/Bass.preset", "third"}})},
        {"a damaged entry", damaged},
        {"not an archive", juce::MemoryBlock ("not a zip archive", 17)},
        {"a name that is not UTF-8", RawZip::build ({{"Plexor.vst3/ok.txt", "fine"}, {"Plexor.vst3/\xff\xfe.txt", "x"}})},
        {"a symbolic link", RawZip::build ({{"Plexor.vst3/ok.txt", "fine"}, {"Plexor.vst3/link", "/etc", RawZip::symbolicLink, 0xF0000001}})},
        {"an alternate data stream", RawZip::build ({{"Plexor.vst3/ok.txt", "fine"}, {"Plexor.vst3/ok.txt:evil", "x"}})},
        {"a reserved device name", RawZip::build ({{"Plexor.vst3/ok.txt", "fine"}, {"Plexor.vst3/aux.txt", "x"}})},
        {"an entry outside the folder", RawZip::build ({{"Plexor.vst3/ok.txt", "fine"}, {"../escaped.txt", "x"}})},
    };

    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        // Each pass rebuilds the old version and the archive and clears the log. It then expects
        // one log line in a fixed format, the old folder holding only old.txt, and the target
        // holding only that folder.
        ASSERT_TRUE (in ("Plexor.vst3").createDirectory().wasOk());
        ASSERT_TRUE (in ("Plexor.vst3/old.txt").replaceWithText ("old version"));
        const auto archive = in ("Plexor.vst3.zip");
        ASSERT_TRUE (archive.replaceWithData (bytes.getData(), bytes.getSize()));
        logged.clear();

        const auto result = unpackNestedArchive (archive, log);

        EXPECT_TRUE (result.failed());
        ASSERT_EQ (logged.size(), 1);
        EXPECT_EQ (logged[0], "Error unzipping " + archive.getFullPathName() + ".\nSystem message: " + result.getErrorMessage());
        EXPECT_EQ (in ("Plexor.vst3/old.txt").loadFileAsString(), "old version");
        EXPECT_EQ (in ("Plexor.vst3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no archive, no partial folder
        EXPECT_FALSE (target.folder.getSiblingFile ("escaped.txt").exists());
    }
}

// The worker asks itself to stop before calling unpackNestedArchive, so the call sees the stop
// request from the start. It must fail, keep the older version, and leave neither the archive nor
// a.txt.
TEST_F (PayloadUnpacking, StopRequestDuringANestedArchiveKeepsTheOlderVersion)
{
    ASSERT_TRUE (in ("Plexor.vst3").createDirectory().wasOk());
    ASSERT_TRUE (in ("Plexor.vst3/old.txt").replaceWithText ("old version"));
    const auto archive = writeArchive ("Plexor.vst3.zip", {{"Plexor.vst3/a.txt", "a"}, {"Plexor.vst3/b.txt", "b"}});

    struct StoppedWorker : juce::Thread
    {
        StoppedWorker (const juce::File& a, const LogCallback& l) : juce::Thread ("InstallerWorker"), archive (a), log (l) {}
        void run() override
        {
            signalThreadShouldExit();
            result = unpackNestedArchive (archive, log);
        }
        juce::File archive;
        LogCallback log;
        juce::Result result = juce::Result::ok();
    } worker (archive, log);

    worker.startThread();
    // The wait is limited to ten seconds, so a call that ignores the stop request fails the test
    // instead of hanging it.
    ASSERT_TRUE (worker.waitForThreadToExit (10000));

    EXPECT_TRUE (worker.result.failed());
    EXPECT_EQ (in ("Plexor.vst3/old.txt").loadFileAsString(), "old version");
    EXPECT_FALSE (in ("Plexor.vst3/a.txt").exists());
    EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// The payload itself: an entry is refused before anything is written for it, and a payload whose
// names are not UTF-8 is refused before JUCE's reader parses it.
TEST_F (PayloadUnpacking, HostilePayloadEntriesAreRefusedBeforeWriting)
{
    // Every entry after the first must be refused: a symbolic link, an alternate data stream,
    // names ending in a dot or a space, and reserved device names, both at the top level and
    // inside a folder.
    const std::vector<RawZip::Entry> entries{
        {"Good.dll", "good"},
        {"Link.dll", "../../outside", RawZip::symbolicLink, 0xF0000001},
        {"Stream.dll:evil", "x"},
        {"trail.", "x"},
        {"trail ", "x"},
        {"CON", "x"},
        {"Folder/NUL.txt", "x"},
    };
    const auto payload = RawZip::build (entries);
    // All names here are valid UTF-8, so this check passes and any refusal has to come from
    // unpackPayloadEntry itself.
    ASSERT_TRUE (checkEntryNamesAreReadable (payload).wasOk());

    juce::MemoryInputStream stream (payload, false);
    juce::ZipFile zip (stream);
    ASSERT_EQ (zip.getNumEntries(), (int) entries.size());

    // Only the first entry is written. Each later one must fail with "was refused", which leaves
    // Good.dll as the only item in the target.
    EXPECT_TRUE (unpackPayloadEntry (payload, zip, 0, target.folder).wasOk());

    for (int i = 1; i < zip.getNumEntries(); ++i)
    {
        const auto result = unpackPayloadEntry (payload, zip, i, target.folder);
        EXPECT_TRUE (result.getErrorMessage().contains ("was refused")) << i << ": " << result.getErrorMessage();
    }

    EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (in ("Good.dll").loadFileAsString(), "good");

    // The error shows the invalid byte escaped as the text "\xff", so it names the entry without
    // carrying invalid UTF-8.
    const auto notUtf8 = RawZip::build ({{"Good.dll", "good"}, {"Bad\xff.dll", "x"}});
    const auto refused = checkEntryNamesAreReadable (notUtf8);
    EXPECT_TRUE (refused.getErrorMessage().contains ("Bad\\xff.dll")) << refused.getErrorMessage();
}

// The second entry needs a folder where the first entry is a file, so unpacking fails; the failure
// must still be returned when the log callback is empty.
TEST_F (PayloadUnpacking, EmptyLogCallbackReportsNothing)
{
    const auto archive = writeArchive ("Broken.zip", {{"Broken/a", "x"}, {"Broken/a/b", "y"}});
    EXPECT_TRUE (unpackNestedArchive (archive, {}).failed());
}
} // namespace
