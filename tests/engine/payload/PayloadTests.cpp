#include "engine/payload/Payload.h"
#include "platform/Platform.h"
#include "tests/TestSupport.h"
#include "tests/engine/payload/RawZip.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include "platform/Simulation.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The second resource set linked into the tests: an installer whose payload is
// the single resource "Payload_zip" (tests/resources/single-payload).
namespace SinglePayloadResources
{
extern const int namedResourceListSize;
extern const char* namedResourceList[];
extern const char* originalFilenames[];
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
} // namespace SinglePayloadResources

namespace
{
using namespace KivAudio;

struct FakeResource
{
    juce::String name, originalFilename, bytes;
};

// A resource list as the generated lookup would present it, in the given order.
struct FakeResources
{
    explicit FakeResources (std::vector<FakeResource> list)
        : resources (std::move (list))
    {
        for (auto& r : resources)
        {
            catalogue.names.add (r.name);
            catalogue.originalFilenames.add (r.originalFilename);
        }

        catalogue.fetch = [this] (const char* name, int& size) -> const char*
        {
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
    return GetProcAddress (GetModuleHandleA ("ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

juce::String joined (const std::vector<FakeResource>& list)
{
    FakeResources resources (list);
    return loadPayload (resources.catalogue).createStream()->readEntireStreamAsString();
}

FakeResource piece (const juce::String& original, const juce::String& bytes)
{
    return {original.replaceCharacters (". ", "__"), original, bytes};
}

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

// The pieces are read where they lie: reads and seeks that cross their borders.
TEST (LoadPayload, StreamSeeksAndReadsAcrossThePieces)
{
    FakeResources resources ({piece ("P.zip.kivChunk0", "abc"), piece ("P.zip.kivChunk1", "d"), piece ("P.zip.kivChunk2", "efghij")});
    const auto payload = loadPayload (resources.catalogue);
    const auto stream = payload.createStream();
    ASSERT_EQ (stream->getTotalLength(), 10);

    const std::vector<std::tuple<int, int, juce::String>> reads{{2, 3, "cde"}, {0, 10, "abcdefghij"}, {9, 5, "j"}, {3, 1, "d"}, {1, 6, "bcdefg"}, {10, 4, ""}};

    for (const auto& [position, count, expected] : reads)
    {
        char buffer[16] = {};
        ASSERT_TRUE (stream->setPosition (position));
        const auto got = stream->read (buffer, count);
        EXPECT_EQ (juce::String (buffer, (size_t) got), expected) << position << "+" << count;
        EXPECT_EQ (stream->getPosition(), position + got);
    }
}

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
    auto* begin = static_cast<char*> (archive.getData());
    auto* end = begin + archive.getSize();
    auto* found = std::search (begin, end, text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    ASSERT_NE (found, end);
    *found = (char) (*found ^ 0x20);
}

TEST (FindPayloadEntry, MatchesTheBackslashNameExactly)
{
    const auto archive = makeArchive ({{"Plexor.vst3.zip", "a"}, {"Presets\\Factory\\Init.preset", "b"}, {"Plexor.exe", "c"}});
    const PayloadArchive payload (PayloadBytes::holding (archive));
    const auto& zip = payload.getZip();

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

    juce::Result unpackPayload (const PayloadBytes& payload, const juce::String& objectPath)
    {
        PayloadArchive archive (payload);
        const auto index = findPayloadEntry (archive.getZip(), objectPath);
        bool read = false;
        return objectPath.endsWith (".zip") ? archive.unpackNestedEntry (index, target.folder, log, read)
                                            : archive.unpackEntry (index, target.folder);
    }

    juce::Result unpackPayload (const juce::MemoryBlock& payload, const juce::String& objectPath)
    {
        return unpackPayload (PayloadBytes::holding (payload), objectPath);
    }

    juce::File in (const juce::String& path) const { return target.folder.getChildFile (path); }

    TestSupport::TempFolder machine, target;
    juce::StringArray logged;
    LogCallback log = [this] (const juce::String& line)
    { logged.add (line); };
};

TEST_F (PayloadUnpacking, PayloadEntryIsWrittenAndReplacesAnOlderFile)
{
    const auto payload = makeArchive ({{"Plexor.exe", "new program"}});
    in ("Plexor.exe").replaceWithText ("old program, longer than the new one");

    const auto result = unpackPayload (payload, "Plexor.exe");

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (in ("Plexor.exe").loadFileAsString(), "new program");
}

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
    ASSERT_GT (payload.getSize(), 0);

    for (auto path : {"Readme.txt", "Docs/Guide.txt"})
    {
        const auto result = unpackPayload (payload, path);
        EXPECT_TRUE (result.wasOk()) << path << ": " << result.getErrorMessage();
    }

    EXPECT_EQ (in ("Readme.txt").loadFileAsString(), "A payload carried as one resource.\n");
#if JUCE_WINDOWS
    EXPECT_TRUE (in ("Docs\\Guide.txt").existsAsFile());
#else
    EXPECT_TRUE (in ("Docs/Guide.txt").existsAsFile());
#endif
}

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

TEST_F (PayloadUnpacking, EntryLeavingTheTargetFolderIsRefused)
{
    PayloadArchive payload (PayloadBytes::holding (makeArchive ({{"../escaped.txt", "outside"}})));

    const auto result = payload.unpackEntry (0, target.folder);

    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (target.folder.getSiblingFile ("escaped.txt").exists());
}

TEST_F (PayloadUnpacking, DemoPayloadUnpacksCompletely)
{
    const auto payload = loadPayload();

    for (auto* path : {"Plexor.vst3.zip", "Plexor.aaxplugin.zip", "Factory Presets.zip", "Plexor.exe"})
    {
        const auto result = unpackPayload (payload, path);
        EXPECT_TRUE (result.wasOk()) << path << ": " << result.getErrorMessage();
        EXPECT_FALSE (in (path).exists() && juce::String (path).endsWith (".zip")) << path;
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
        if (folderAttributesAreKept())
            EXPECT_TRUE (Platform::getFileAttributes (in ("Plexor.vst3")).readOnly);
        EXPECT_FALSE (Platform::getFileAttributes (in ("Plexor.vst3/Contents")).readOnly);
        EXPECT_TRUE (logged.isEmpty());
    }
}

// Deflate's uncompressed blocks, as the packager writes files that are already compressed.
std::string inUncompressedBlocks (const std::string& bytes, size_t blockSize)
{
    std::string packed;

    for (size_t position = 0;;)
    {
        const auto length = std::min (blockSize, bytes.size() - position);
        const auto last = position + length == bytes.size();
        const auto complement = (size_t) (~length & 0xffff);
        packed += (char) (last ? 1 : 0);
        packed += {(char) (length & 0xff), (char) (length >> 8), (char) (complement & 0xff), (char) (complement >> 8)};
        packed.append (bytes, position, length);
        position += length;

        if (last)
            return packed;
    }
}

juce::MemoryBlock deflatedArchiveHolding (const juce::String& name, const juce::MemoryBlock& content)
{
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (content, true), 9, name, juce::Time (2024, 0, 1, 12, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// A bundle in the payload is read where it lies when it is not compressed, and goes through its
// file otherwise; either way the result is the same and no archive is left.
TEST_F (PayloadUnpacking, BundleEntryUnpacksTheSameWhateverItsMethod)
{
    const auto bundle = makeArchive ({{"Plexor.vst3/Contents/x86_64-win/Plexor.vst3", "plug-in binary"}, {"Plexor.vst3/Contents/Resources/moduleinfo.json", "{}"}}, 0);
    const std::string bytes (static_cast<const char*> (bundle.getData()), bundle.getSize());

    const std::vector<std::tuple<juce::String, juce::MemoryBlock, bool>> cases{
        {"stored", RawZip::build ({{"Plexor.vst3.zip", bytes}}), true},
        {"uncompressed deflate blocks", RawZip::build ({{"Plexor.vst3.zip", bytes, 0, -1, 8, inUncompressedBlocks (bytes, 100)}}), true},
        {"compressed", deflatedArchiveHolding ("Plexor.vst3.zip", bundle), false},
    };

    for (const auto& [what, payload, canBeDamaged] : cases)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (in ("Plexor.vst3").createDirectory().wasOk());
        ASSERT_TRUE (in ("Plexor.vst3/old.txt").replaceWithText ("old version"));
        Platform::setFileAttributes (in ("Plexor.vst3"), false, false);
        logged.clear();

        const auto result = unpackPayload (payload, "Plexor.vst3.zip");

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (in ("Plexor.vst3/Contents/x86_64-win/Plexor.vst3").loadFileAsString(), "plug-in binary");
        EXPECT_FALSE (in ("Plexor.vst3/old.txt").exists());
        EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_TRUE (logged.isEmpty());

        if (! canBeDamaged)
            continue;

        // A damaged bundle is refused as a whole before anything of it is used.
        ASSERT_TRUE (in ("Plexor.vst3/old.txt").replaceWithText ("old version"));
        auto damaged = payload;
        damage (damaged, "plug-in binary");

        const auto refused = unpackPayload (damaged, "Plexor.vst3.zip");

        EXPECT_TRUE (refused.getErrorMessage().contains ("checksum")) << refused.getErrorMessage();
        EXPECT_EQ (in ("Plexor.vst3/Contents/x86_64-win/Plexor.vst3").loadFileAsString(), "plug-in binary");
        EXPECT_EQ (in ("Plexor.vst3/old.txt").loadFileAsString(), "old version");
        EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_TRUE (logged.isEmpty());
        in ("Plexor.vst3/old.txt").deleteFile();
    }
}

// A file of several copy chunks, partly incompressible, read straight from the archive whatever
// its method: written whole, with the entry's time, and removed when its bytes are damaged.
TEST_F (PayloadUnpacking, LargeEntryUnpacksTheSameWhateverItsMethod)
{
    std::string content;
    juce::Random random (7);
    while (content.size() < 1600000)
        content += (char) random.nextInt (256);
    while (content.size() < 2600000)
        content += "param042 = 0.5000 ; warm\n";

    const juce::MemoryBlock contentBlock (content.data(), content.size());
    const std::vector<std::pair<juce::String, juce::MemoryBlock>> cases{
        {"stored", RawZip::build ({{"Plexor.exe", content}})},
        {"uncompressed deflate blocks", RawZip::build ({{"Plexor.exe", content, 0, -1, 8, inUncompressedBlocks (content, 65535)}})},
        {"compressed", deflatedArchiveHolding ("Plexor.exe", contentBlock)},
    };

    for (const auto& [what, payload] : cases)
    {
        SCOPED_TRACE (what);
        const auto result = unpackPayload (payload, "Plexor.exe");

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        juce::MemoryBlock written;
        EXPECT_TRUE (in ("Plexor.exe").loadFileAsData (written) && written == contentBlock);
        PayloadArchive archive (PayloadBytes::holding (payload));
        EXPECT_EQ (in ("Plexor.exe").getLastModificationTime(), archive.getZip().getEntry (0)->fileTime);

        auto damaged = payload;
        static_cast<char*> (damaged.getData())[damaged.getSize() / 2] ^= 0x20;
        const auto refused = unpackPayload (damaged, "Plexor.exe");

        EXPECT_TRUE (refused.getErrorMessage().contains ("checksum")) << refused.getErrorMessage();
        EXPECT_FALSE (in ("Plexor.exe").exists());
    }
}

std::string rawDeflated (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream deflater (out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
        deflater.write (bytes.data(), bytes.size());
    }
    return {static_cast<const char*> (out.getData()), out.getDataSize()};
}

// One inflater serves entry after entry: whatever the entry before it was, and however its data
// was damaged, each entry is unpacked or refused on its own. A damaged one is not left behind,
// and one that would inflate to more than its declared size is cut off, not written whole.
TEST_F (PayloadUnpacking, EntriesOfEveryKindInARowAreEachUnpackedOrRefusedOnTheirOwn)
{
    std::string text;
    while (text.size() < 100000)
        text += "param042 = 0.5000 ; warm\n";

    const auto deflated = rawDeflated (text);
    auto invalidBlock = deflated;
    invalidBlock[0] = (char) 0x07; // the reserved block type
    const auto truncated = deflated.substr (0, deflated.size() / 2);

    const std::vector<std::tuple<std::string, RawZip::Entry, bool>> cases{
        {"stored", {"stored.txt", "stored text"}, true},
        {"deflated", {"deflated.txt", text, 0, -1, 8, deflated}, true},
        {"empty and deflated", {"empty.txt", "", 0, -1, 8, rawDeflated ("")}, true},
        {"an invalid block", {"invalid.txt", text, 0, -1, 8, invalidBlock}, false},
        {"more data than declared", {"overlong.txt", text, 0, 5, 8, deflated}, false},
        {"cut short", {"truncated.txt", text, 0, -1, 8, truncated}, false},
        {"deflated after damaged ones", {"after.txt", text + "end", 0, -1, 8, rawDeflated (text + "end")}, true},
    };

    std::vector<RawZip::Entry> entries;
    for (const auto& c : cases)
        entries.push_back (std::get<1> (c));

    PayloadArchive payload (PayloadBytes::holding (RawZip::build (entries)));

    for (int i = 0; i < (int) cases.size(); ++i)
    {
        const auto& [what, entry, unpacks] = cases[(size_t) i];
        SCOPED_TRACE (what);
        const auto result = payload.unpackEntry (i, target.folder);
        const auto file = in (entry.name);

        if (unpacks)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            // Compared as text: JUCE's MemoryBlock comparison hands memcmp a null pointer when both are empty.
            juce::MemoryBlock written;
            ASSERT_TRUE (file.loadFileAsData (written));
            EXPECT_EQ (std::string (static_cast<const char*> (written.getData()), written.getSize()), entry.content);
        }
        else
        {
            EXPECT_TRUE (result.getErrorMessage().contains ("checksum")) << result.getErrorMessage();
            EXPECT_FALSE (file.exists());
        }
    }
}

// Whatever goes wrong, the older version stays as it was, and neither the archive nor a partly
// unpacked folder is left beside it.
TEST_F (PayloadUnpacking, FailedNestedArchiveKeepsTheOlderVersionAndLeavesNothingBehind)
{
    auto damaged = makeArchive ({{"Plexor.vst3/Contents/x64/Plexor.vst3", "plug-in binary"}}, 0);
    damage (damaged, "binary");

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

// A bundle archive writes only below its own folder: a second top folder would replace another
// vendor's bundle beside it. Refused before anything is written, from a file and from the payload.
TEST_F (PayloadUnpacking, BundleArchiveHoldingAnythingBesideItsOwnFolderIsRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Other.vst3/Contents/y.dll", "Other.vst3"},
        {"Other.vst3\\Contents\\y.dll", "Other.vst3"},
        {"readme.txt", "readme.txt"},
        {"Careless.vst3", "Careless.vst3"}, // a file where the bundle's folder goes
    };

    for (const auto& [strayEntry, strayName] : cases)
    {
        for (const auto fromPayload : {false, true})
        {
            SCOPED_TRACE (juce::String (strayEntry) + (fromPayload ? " (payload)" : " (file)"));
            ASSERT_TRUE (in ("Other.vst3/Contents").createDirectory().wasOk());
            ASSERT_TRUE (in ("Other.vst3/Contents/other-vendor.dll").replaceWithText ("theirs"));
            ASSERT_TRUE (in ("Other.vst3/Contents/licence.key").replaceWithText ("key"));
            const auto bytes = makeArchive ({{"Careless.vst3/Contents/x.dll", "ours"}, {strayEntry, "stray"}});

            juce::Result result = juce::Result::ok();

            if (fromPayload)
            {
                result = unpackPayload (RawZip::build ({{"Careless.vst3.zip", std::string (static_cast<const char*> (bytes.getData()), bytes.getSize())}}), "Careless.vst3.zip");
            }
            else
            {
                const auto archive = in ("Careless.vst3.zip");
                ASSERT_TRUE (archive.replaceWithData (bytes.getData(), bytes.getSize()));
                result = unpackNestedArchive (archive, log);
            }

            EXPECT_TRUE (result.getErrorMessage().contains ("holds \"" + juce::String (strayName) + "\" beside its own folder \"Careless.vst3\"")) << result.getErrorMessage();
            EXPECT_EQ (in ("Other.vst3/Contents").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
            EXPECT_EQ (in ("Other.vst3/Contents/other-vendor.dll").loadFileAsString(), "theirs");
            EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing of the archive is left";
        }
    }
}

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
    const std::vector<RawZip::Entry> entries{
        {"Good.dll", "good"},
        {"Link.dll", "../../outside", RawZip::symbolicLink, 0xF0000001},
        {"Stream.dll:evil", "x"},
        {"trail.", "x"},
        {"trail ", "x"},
        {"CON", "x"},
        {"Folder/NUL.txt", "x"},
    };
    PayloadArchive payload (PayloadBytes::holding (RawZip::build (entries)));
    ASSERT_TRUE (payload.getNameCheck().wasOk());
    ASSERT_EQ (payload.getZip().getNumEntries(), (int) entries.size());

    EXPECT_TRUE (payload.unpackEntry (0, target.folder).wasOk());

    for (int i = 1; i < payload.getZip().getNumEntries(); ++i)
    {
        const auto result = payload.unpackEntry (i, target.folder);
        EXPECT_TRUE (result.getErrorMessage().contains ("was refused")) << i << ": " << result.getErrorMessage();
    }

    EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (in ("Good.dll").loadFileAsString(), "good");

    const auto notUtf8 = RawZip::build ({{"Good.dll", "good"}, {"Bad\xff.dll", "x"}});
    const auto refused = checkEntryNamesAreReadable (notUtf8);
    EXPECT_TRUE (refused.getErrorMessage().contains ("Bad\\xff.dll")) << refused.getErrorMessage();

    const PayloadArchive refusedPayload (PayloadBytes::holding (notUtf8));
    EXPECT_EQ (refusedPayload.getNameCheck().getErrorMessage(), refused.getErrorMessage());
    EXPECT_EQ (refusedPayload.getZip().getNumEntries(), 0);
}

// Folders are made and checked once per unpacking, and a file is created new: whatever is in the
// way is removed first, a link itself and never what it points to, and no file is written through
// a folder that is a link. Wine creates no symbolic links, so this is shown natively.
TEST_F (PayloadUnpacking, LinksInTheTargetAreRemovedOrRefusedNeverFollowed)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "symbolic links are shown on the simulated machine";
#else
    TestSupport::TempFolder outside;
    const auto outsideFile = outside.folder.getChildFile ("system.dll");
    ASSERT_TRUE (outsideFile.replaceWithText ("not ours"));
    ASSERT_TRUE (outsideFile.createSymbolicLink (in ("Plexor.exe"), true));
    ASSERT_TRUE (outside.folder.createSymbolicLink (in ("Presets"), true));

    PayloadArchive payload (PayloadBytes::holding (makeArchive ({{"Plexor.exe", "program"}, {"Presets/Factory/Init.preset", "x"}, {"Presets/Warm.preset", "y"}})));

    EXPECT_TRUE (payload.unpackEntry (0, target.folder).wasOk());
    EXPECT_FALSE (in ("Plexor.exe").isSymbolicLink());
    EXPECT_EQ (in ("Plexor.exe").loadFileAsString(), "program");

    for (int i : {1, 2})
        EXPECT_TRUE (payload.unpackEntry (i, target.folder).getErrorMessage().contains ("symlink")) << i;

    EXPECT_EQ (outsideFile.loadFileAsString(), "not ours");
    EXPECT_EQ (outside.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Within one nested archive: a later entry of the same name replaces the earlier one.
    const auto archive = writeArchive ("Bank.zip", {{"Bank/Pad/a.preset", "first"}, {"Bank/Pad/b.preset", "b"}, {"Bank/Pad/a.preset", "second"}});
    const auto result = unpackNestedArchive (archive, log);

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (in ("Bank/Pad/a.preset").loadFileAsString(), "second");
    EXPECT_EQ (in ("Bank/Pad/b.preset").loadFileAsString(), "b");
#endif
}

TEST_F (PayloadUnpacking, EmptyLogCallbackReportsNothing)
{
    const auto archive = writeArchive ("Broken.zip", {{"Broken/a", "x"}, {"Broken/a/b", "y"}});
    EXPECT_TRUE (unpackNestedArchive (archive, {}).failed());
}
} // namespace
