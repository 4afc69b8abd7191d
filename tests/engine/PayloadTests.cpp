#include "engine/Payload.h"
#include "platform/Platform.h"
#include "tests/TestSupport.h"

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
    auto payload = loadPayload (resources.catalogue);
    return payload->toString();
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

    juce::Result unpackPayload (const juce::MemoryBlock& payload, const juce::String& objectPath)
    {
        juce::MemoryInputStream in (payload, false);
        juce::ZipFile zip (in);
        return unpackPayloadEntry (payload, zip, findPayloadEntry (zip, objectPath), target.folder);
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
    const auto payload = makeArchive ({{"../escaped.txt", "outside"}});
    juce::MemoryInputStream stream (payload, false);
    juce::ZipFile zip (stream);

    const auto result = unpackPayloadEntry (payload, zip, 0, target.folder);

    EXPECT_TRUE (result.failed());
    EXPECT_FALSE (target.folder.getSiblingFile ("escaped.txt").exists());
}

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

TEST_F (PayloadUnpacking, NestedArchiveStopsAtTheFirstEntryThatCannotBeWritten)
{
    // The second entry needs a folder where the first entry is a file.
    const auto archive = writeArchive ("Factory Presets.zip",
                                       {{"Factory Presets/Init", "first"},
                                        {"Factory Presets/Init/Warm.preset", "second"},
                                        {"Factory Presets/Bass.preset", "third"}});

    const auto result = unpackNestedArchive (archive, log);

    ASSERT_TRUE (result.failed());
    ASSERT_EQ (logged.size(), 1);
    EXPECT_EQ (logged[0], "Error unzipping " + archive.getFullPathName() + ".\nSystem message: " + result.getErrorMessage());
    EXPECT_TRUE (archive.existsAsFile());
    EXPECT_TRUE (in ("Factory Presets/Init").existsAsFile());
    EXPECT_FALSE (in ("Factory Presets/Bass.preset").exists());
    EXPECT_FALSE (Platform::getFileAttributes (in ("Factory Presets")).readOnly);
}

TEST_F (PayloadUnpacking, DamagedOrUnreadableNestedArchiveFailsAndIsKept)
{
    auto damaged = makeArchive ({{"Plexor.aaxplugin/Contents/x64/Plexor.aaxplugin", "plug-in binary"}}, 0);
    damage (damaged, "binary");
    juce::MemoryBlock notAnArchive ("not a zip archive", 17);

    for (auto* bytes : {&damaged, &notAnArchive})
    {
        const auto archive = in ("Plexor.aaxplugin.zip");
        ASSERT_TRUE (archive.replaceWithData (bytes->getData(), bytes->getSize()));
        logged.clear();

        const auto result = unpackNestedArchive (archive, log);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (archive.existsAsFile());
        ASSERT_EQ (logged.size(), 1);
        EXPECT_TRUE (logged[0].startsWith ("Error unzipping " + archive.getFullPathName() + ".\nSystem message: "));
        EXPECT_FALSE (in ("Plexor.aaxplugin/Contents/x64/Plexor.aaxplugin").exists());
    }
}

TEST_F (PayloadUnpacking, EmptyLogCallbackReportsNothing)
{
    const auto archive = writeArchive ("Broken.zip", {{"Broken/a", "x"}, {"Broken/a/b", "y"}});
    EXPECT_TRUE (unpackNestedArchive (archive, {}).failed());
}
} // namespace
