// The resource set appended to an installer stub: written by the packer's writer, read back
// from a file's bytes, intact, damaged, truncated and signed.

#include "engine/container/AppendedResources.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace KivAudio;
using Container::Kind;

namespace
{
// A stub of some bytes and a set of three resources after it, as bytes in memory.
struct PackedFile
{
    TestSupport::TempFolder temp;
    juce::MemoryBlock bytes;
    size_t stubSize = 0, setSize = 0;

    explicit PackedFile (const juce::MemoryBlock& stub = juce::MemoryBlock ("stub", 4))
    {
        std::vector<Container::Source> sources{
            source (Kind::named, "Manifest_xml", "Manifest.xml", "<Manifest AppName=\"Orbis\"/>"),
            source (Kind::plain, "RobotoBold_ttf", "Roboto-Bold.ttf", std::string (5000, 'f')),
            source (Kind::payload, "Payload_zip_kivChunk0", "Payload.zip.kivChunk0", "PK not really a zip"),
        };

        const auto path = temp.folder.getChildFile ("packed").getFullPathName().toStdString();
        {
            std::ofstream out (path, std::ios::binary);
            out.write (static_cast<const char*> (stub.getData()), (std::streamsize) stub.getSize());
            setSize = (size_t) Container::writeSet (out, sources);
        }
        stubSize = stub.getSize();
        juce::File (path).loadFileAsData (bytes);
    }

    Container::Source source (Kind kind, const char* name, const char* filename, const std::string& content)
    {
        const auto file = temp.folder.getChildFile (filename);
        file.replaceWithData (content.data(), content.size());
        return {kind, name, filename, file.getFullPathName().toStdString(), 0, content.size(), {}};
    }

    size_t offsetOf (const char* name) const
    {
        AppendedResources set (bytes.getData(), bytes.getSize());
        return (size_t) (set.find (name)->data - static_cast<const char*> (bytes.getData()));
    }

    void flip (size_t offset) { static_cast<char*> (bytes.getData())[offset] ^= 0x20; }
};

// A minimal PE32+ header whose certificate table entry points at [offset, offset + size).
juce::MemoryBlock peStub()
{
    juce::MemoryBlock stub (0x200, true);
    auto* p = static_cast<unsigned char*> (stub.getData());
    p[0] = 'M';
    p[1] = 'Z';
    p[0x3c] = 0x40;
    std::memcpy (p + 0x40, "PE\0\0", 4);
    p[0x40 + 24] = 0x0b; // optional header magic 0x20b
    p[0x40 + 25] = 0x02;
    p[0x40 + 24 + 108] = 16; // directories
    return stub;
}

void setCertificateTable (juce::MemoryBlock& file, juce::uint32 offset, juce::uint32 size)
{
    auto* entry = static_cast<unsigned char*> (file.getData()) + 0x40 + 24 + 112 + 4 * 8;
    for (int i = 0; i < 4; ++i)
    {
        entry[i] = (unsigned char) (offset >> (8 * i));
        entry[4 + i] = (unsigned char) (size >> (8 * i));
    }
}

// Appends a stand-in signature as a signer does: zero padding to 8 bytes, then the table.
void sign (juce::MemoryBlock& file)
{
    while (file.getSize() % 8 != 0)
        file.append ("\0", 1);
    const auto offset = (juce::uint32) file.getSize();
    file.append (juce::String::repeatedString ("cert", 100).toRawUTF8(), 400);
    setCertificateTable (file, offset, 400);
}
} // namespace

TEST (AppendedResources, ReadsEveryResourceWithItsNamesKindAndBytes)
{
    PackedFile packed;
    AppendedResources set (packed.bytes.getData(), packed.bytes.getSize());

    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    ASSERT_EQ (set.getResources().size(), 3u);

    const auto* manifest = set.find ("Manifest_xml");
    ASSERT_NE (manifest, nullptr);
    EXPECT_EQ (juce::String (manifest->data), "<Manifest AppName=\"Orbis\"/>") << "each resource ends in a zero byte";
    EXPECT_EQ (manifest->size, 27);
    EXPECT_STREQ (manifest->originalFilename, "Manifest.xml");
    EXPECT_EQ (set.find ("RobotoBold_ttf")->kind, Kind::plain);
    EXPECT_EQ (set.find ("Payload_zip_kivChunk0")->size, 19);
    EXPECT_EQ (set.find ("Manifest.xml"), nullptr);
    EXPECT_EQ (set.find (nullptr), nullptr);
    EXPECT_EQ (packed.offsetOf ("Manifest_xml"), packed.stubSize) << "the set starts right after the stub";
}

TEST (AppendedResources, ADamagedOrTruncatedSetHasNoResourcesAndSaysWhy)
{
    const struct
    {
        const char* what;
        std::function<void (PackedFile&)> damage;
        const char* error; // empty: the set still opens
        const char* payloadProblem = ""; // of a set that opens: what the check before a run finds
    } cases[] = {
        {"nothing altered", [] (PackedFile&) {}, ""},
        {"last byte cut", [] (PackedFile& f)
         { f.bytes.setSize (f.bytes.getSize() - 1); },
         "its data is missing"},
        {"only the stub left", [] (PackedFile& f)
         { f.bytes.setSize (f.stubSize); },
         "its data is missing"},
        {"empty file", [] (PackedFile& f)
         { f.bytes.setSize (0); },
         "its data is missing"},
        {"bytes after the set", [] (PackedFile& f)
         { f.bytes.append ("junk", 4); },
         "its data is missing"},
        {"first half of the set cut away", [] (PackedFile& f)
         { f.bytes.removeSection (0, f.stubSize + f.setSize / 2); },
         "its data is truncated"},
        {"manifest altered", [] (PackedFile& f)
         { f.flip (f.offsetOf ("Manifest_xml") + 3); },
         "Manifest.xml is damaged"},
        {"font altered", [] (PackedFile& f)
         { f.flip (f.offsetOf ("RobotoBold_ttf") + 4000); },
         "Roboto-Bold.ttf is damaged"},
        {"a resource's closing zero altered", [] (PackedFile& f)
         { f.flip (f.offsetOf ("Manifest_xml") + 27); },
         "Manifest.xml is damaged"},
        {"table altered", [] (PackedFile& f)
         { f.flip (f.bytes.getSize() - 60); },
         "the table of its data is damaged"},
        {"trailer's sizes altered", [] (PackedFile& f)
         { f.flip (f.bytes.getSize() - 30); },
         "the trailer of its data is damaged"},
        // A large payload is not read at the start: a run checks it before it writes anything.
        {"payload piece altered", [] (PackedFile& f)
         { f.flip (f.offsetOf ("Payload_zip_kivChunk0") + 5); },
         "", "Payload.zip.kivChunk0 is damaged (its CRC-32 checksum does not match)"},
        {"payload piece's first byte altered", [] (PackedFile& f)
         { f.flip (f.offsetOf ("Payload_zip_kivChunk0")); },
         "", "Payload.zip.kivChunk0 is damaged (its CRC-32 checksum does not match)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PackedFile packed;
        c.damage (packed);
        AppendedResources set (packed.bytes.getData(), packed.bytes.getSize());

        EXPECT_TRUE (set.getError().startsWith (c.error)) << set.getError();
        EXPECT_EQ (set.getResources().empty(), *c.error != 0);
        if (*c.error == 0)
            EXPECT_EQ (set.checkPayload(), c.payloadProblem);
    }
}

TEST (AppendedResources, ASignatureAfterTheSetIsSkipped)
{
    for (const auto stubSize : {0x200, 0x203})
    {
        SCOPED_TRACE (stubSize);
        auto stub = peStub();
        stub.setSize ((size_t) stubSize, true);
        PackedFile packed (stub);
        sign (packed.bytes);

        AppendedResources set (packed.bytes.getData(), packed.bytes.getSize());
        EXPECT_TRUE (set.getError().isEmpty()) << set.getError();
        EXPECT_NE (set.find ("Manifest_xml"), nullptr);
    }
}

TEST (AppendedResources, ACertificateTableThatDoesNotCloseTheFileIsNotTakenForASignature)
{
    PackedFile packed (peStub());
    setCertificateTable (packed.bytes, 0x100, 0x10);
    EXPECT_TRUE (AppendedResources (packed.bytes.getData(), packed.bytes.getSize()).getError().isEmpty());

    sign (packed.bytes);
    packed.bytes.append ("after", 5);
    EXPECT_TRUE (AppendedResources (packed.bytes.getData(), packed.bytes.getSize()).getError().startsWith ("its data is missing"));
}

TEST (Sha256, GivesTheSameDigestWhateverThePartsWithOrWithoutTheProcessorsExtensions)
{
    const std::string million (1000000, 'a');
    for (const auto plainCodeOnly : {true, false})
    for (const size_t part : {1000000, 1, 63, 64, 65, 100003})
    {
        SCOPED_TRACE (juce::String (part) + (plainCodeOnly ? " plain" : " extensions where the processor has them"));
        Container::Sha256 sha (plainCodeOnly);
        for (size_t at = 0; at < million.size(); at += part)
            sha.update (million.data() + at, std::min (part, million.size() - at));
        EXPECT_EQ (Container::Sha256::hex (sha.finish()), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    }
}

//==============================================================================
namespace
{
// An installer whose payload pieces the packer's writer put into data files beside it: pieces
// of 10, 20, 30, 40 and 50 bytes into files of at most 64 bytes.
struct PackedWithDataFiles
{
    TestSupport::TempFolder temp;
    juce::File installer = temp.folder.getChildFile ("Orbis Installer.exe");
    std::string payload;
    std::vector<Container::Source> entries;

    PackedWithDataFiles()
    {
        for (int i = 0; i < 150; ++i)
            payload += (char) ('A' + i % 26);
        const auto archive = temp.folder.getChildFile ("Payload.zip");
        archive.replaceWithData (payload.data(), payload.size());

        std::vector<Container::Source> pieces;
        for (uint64_t offset = 0, size = 10; offset < payload.size(); offset += size, size += 10)
        {
            const auto n = std::to_string (pieces.size());
            pieces.push_back ({Kind::payload, "Payload_zip_kivChunk" + n, "Payload.zip.kivChunk" + n, archive.getFullPathName().toStdString(), offset, size, {}});
        }

        entries = Container::writeDataFiles (pieces, 64, temp.folder.getFullPathName().toStdString(), installer.getFileName().toStdString());
        std::ofstream out (installer.getFullPathName().toStdString(), std::ios::binary);
        out << "stub";
        Container::writeSet (out, entries);
    }

    juce::File dataFile (int number) const { return temp.folder.getChildFile ("Orbis Installer-" + juce::String (number) + ".bin"); }
};
} // namespace

TEST (DataFiles, PiecesGoWholeIntoNumberedFilesAndReadBackInPlace)
{
    PackedWithDataFiles packed;

    // 11 + 21 + 31 bytes, then 41, then 51: a piece and its zero byte are never split.
    const juce::int64 expectedSizes[] = {63, 41, 51};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (packed.dataFile (i + 1).getSize(), expectedSizes[i]);
    EXPECT_FALSE (packed.dataFile (4).exists());

    AppendedResources set (packed.installer);
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    ASSERT_EQ (set.getDataFiles().size(), 3u);
    EXPECT_EQ (set.getDataFiles()[1].name, "Orbis Installer-2.bin");
    EXPECT_TRUE (set.checkDataFiles().isEmpty()) << set.checkDataFiles();

    std::string joined;
    for (int i = 0; i < 5; ++i)
    {
        const auto* piece = set.find (("Payload_zip_kivChunk" + std::to_string (i)).c_str());
        ASSERT_NE (piece, nullptr);
        EXPECT_EQ (piece->kind, Kind::externalPayload);
        EXPECT_EQ (piece->data[piece->size], 0);
        joined.append (piece->data, (size_t) piece->size);
    }
    EXPECT_EQ (joined, packed.payload);

    // Found beside the program by the name it was packed with, whatever the program is called.
    ASSERT_TRUE (packed.installer.moveFileTo (packed.temp.folder.getChildFile ("setup.exe")));
    EXPECT_TRUE (AppendedResources (packed.temp.folder.getChildFile ("setup.exe")).getError().isEmpty());
}

TEST (DataFiles, AMissingOrShortFileFailsTheOpeningAndAnAlteredOneTheCheck)
{
    const struct
    {
        const char* what;
        std::function<void (const juce::File&)> damage;
        const char* openError; // empty: opens, and the check fails
    } cases[] = {
        {"missing", [] (const juce::File& f)
         { f.deleteFile(); },
         "its data file \"Orbis Installer-2.bin\" is missing"},
        {"one byte short", [] (const juce::File& f)
         { f.replaceWithData ("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 40); },
         "its data file \"Orbis Installer-2.bin\" has 40 bytes instead of 41 (it is incomplete)"},
        {"one byte changed", [] (const juce::File& f)
         {
             juce::MemoryBlock bytes;
             f.loadFileAsData (bytes);
             bytes[7] = (char) (bytes[7] ^ 0x20);
             f.replaceWithData (bytes.getData(), bytes.getSize());
         },
         ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PackedWithDataFiles packed;
        c.damage (packed.dataFile (2));
        AppendedResources set (packed.installer);

        EXPECT_TRUE (set.getError().startsWith (c.openError)) << set.getError();
        if (*c.openError == 0)
        {
            EXPECT_EQ (set.checkDataFiles(), "its data file \"Orbis Installer-2.bin\" was changed or damaged (its SHA-256 checksum does not match)");
            EXPECT_EQ (set.checkPayload(), set.checkDataFiles());
        }
    }
}

TEST (DataFiles, ASetWhoseDataFileNameLeavesTheFolderOrWhosePieceHasNoFileIsRefused)
{
    const auto record = std::string (32, 'h') + std::string ("\x02\0\0\0\0\0\0\0", 8);
    const auto entry = [&] (const std::string& filename)
    { return Container::Source{Kind::dataFile, "DataFile_1", filename, {}, 0, record.size(), record}; };
    const Container::Source piece{Kind::externalPayload, "Payload_zip_kivChunk0", "Payload.zip.kivChunk0", {}, 0, 1, {}};
    const Container::Source pieceTooLong{Kind::externalPayload, "Payload_zip_kivChunk0", "Payload.zip.kivChunk0", {}, 0, 2, {}};

    const struct
    {
        std::vector<Container::Source> entries;
        const char* error;
    } cases[] = {
        {{entry ("..\\x.bin"), piece}, "the data file name \"..\\x.bin\" is not a plain file name"},
        {{entry ("C:\\x.bin"), piece}, "is not a plain file name"},
        {{entry ("C:x.bin"), piece}, "is not a plain file name"},
        {{entry ("a/b.bin"), piece}, "is not a plain file name"},
        {{entry (".."), piece}, "is not a plain file name"},
        {{entry (""), piece}, "is not a plain file name"},
        {{piece}, "a payload piece names no data file"},
        {{entry ("x.bin"), pieceTooLong}, "a payload piece lies outside its data file \"x.bin\""},
    };

    TestSupport::TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        std::ostringstream out;
        Container::writeSet (out, c.entries);
        const auto bytes = out.str();
        AppendedResources set (bytes.data(), bytes.size(), temp.folder);
        EXPECT_TRUE (set.getError().contains (c.error)) << set.getError();
        EXPECT_TRUE (set.getResources().empty());
    }
}
