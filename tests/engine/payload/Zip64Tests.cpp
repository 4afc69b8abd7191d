// Archives with zip64 records (sizes and offsets past 4 GiB): read by the installer's own reader,
// written by the packer's zip writer, and refused cleanly when a 64-bit field is damaged.

#include "engine/payload/Payload.h"
#include "tests/TestSupport.h"
#include "tests/engine/payload/RawZip.h"
#include "tools/ResourcePacking.h"

#if ! JUCE_WINDOWS
    #include "platform/Simulation.h"
#endif

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace KivAudio;

// Reads four bytes lowest first, so the bytes 50 4b 05 06 give 0x06054b50; the caller must keep at
// least four bytes after at.
juce::uint32 readLe32 (const juce::MemoryBlock& block, size_t at)
{
    auto* p = static_cast<const juce::uint8*> (block.getData()) + at;
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

void writeLe (juce::MemoryBlock& block, size_t at, juce::uint64 value, int bytes)
{
    // Writes the low bytes of value first, so value 16 with bytes 2 gives 0x10 then 0x00; bytes
    // past the eighth would write only zeros.
    for (int i = 0; i < bytes; ++i)
        static_cast<juce::uint8*> (block.getData())[at + (size_t) i] = (juce::uint8) (value >> (8 * i));
}

// Where the first record with this signature starts, searching from the end.
size_t lastRecord (const juce::MemoryBlock& block, juce::uint32 signature)
{
    // Walks back from the last place a 4-byte signature can start and stops before offset 0, so 0
    // also serves as the not-found result next to the recorded failure.
    for (size_t at = block.getSize() - 4; at > 0; --at)
        if (readLe32 (block, at) == signature)
            return at;
    ADD_FAILURE() << "no record " << std::hex << signature;
    return 0;
}

class Zip64 : public ::testing::Test
{
protected:
    // Outside Windows every test runs against a simulated machine rooted in its own temporary
    // folder.
    void SetUp() override
    {
#if ! JUCE_WINDOWS
        Platform::Simulation::useMachine (machine.folder, true);
#endif
    }

    juce::Result unpack (const PayloadBytes& payload, const juce::String& objectPath)
    {
        // A fresh archive is opened for each call, so each unpack reads the payload's directory
        // again.
        PayloadArchive archive (payload);
        const auto index = findPayloadEntry (archive.getZip(), objectPath);
        bool read = false;
        // A nested ".zip" object is opened and its contents unpacked into the target, not the zip
        // file itself, as the first test checks; the read flag and the log lines are not checked.
        return objectPath.endsWith (".zip") ? archive.unpackNestedEntry (index, target.folder, log, read)
                                            : archive.unpackEntry (index, target.folder);
    }

    juce::File in (const juce::String& path) const { return target.folder.getChildFile (path); }

    TestSupport::TempFolder machine, target;
    juce::StringArray logged;
    // Collects every line the nested unpack reports, so the test owns the log for its whole life.
    LogCallback log = [this] (const juce::String& line)
    { logged.add (line); };
};

// The fixed seed gives the same bytes on each run, and random bytes leave a compressor nothing to
// shrink.
std::string incompressible (size_t size)
{
    std::string bytes (size, '\0');
    juce::Random random (64);
    for (auto& byte : bytes)
        byte = (char) random.nextInt (256);
    return bytes;
}

const std::string bundleEntryName = "Plexor.vst3/Contents/x86_64-win/Plexor.vst3";

// A payload whose entries all carry zip64 records: a file, a bundle archive (itself zip64) and
// a folder.
juce::MemoryBlock zip64Payload()
{
    // The bundle is itself a zip64 archive, so the nested unpack has to read zip64 records as
    // well.
    const auto bundle = RawZip::build ({{bundleEntryName, "plug-in binary"}, {"Plexor.vst3/Contents/Resources/moduleinfo.json", "{}"}}, true);
    // The third entry is a folder named with a trailing backslash and no data, so its headers
    // carry sizes of zero.
    return RawZip::build ({{"Plexor.exe", "program"},
                           {"Plexor.vst3.zip", std::string (static_cast<const char*> (bundle.getData()), bundle.getSize())},
                           {"Presets\\", ""}},
                          true);
}

TEST_F (Zip64, ArchiveWithZip64RecordsUnpacksItsFilesAndBundles)
{
    const auto payload = PayloadBytes::holding (zip64Payload());

    ASSERT_TRUE (unpack (payload, "Plexor.exe").wasOk());
    const auto bundle = unpack (payload, "Plexor.vst3.zip");
    ASSERT_TRUE (bundle.wasOk()) << bundle.getErrorMessage();

    EXPECT_EQ (in ("Plexor.exe").loadFileAsString(), "program");
    EXPECT_EQ (in (bundleEntryName).loadFileAsString(), "plug-in binary");
    EXPECT_EQ (in ("Plexor.vst3/Contents/Resources/moduleinfo.json").loadFileAsString(), "{}");
    EXPECT_FALSE (in ("Plexor.vst3.zip").exists());
    // Entry 2 keeps the backslash folder name exactly as it was stored.
    EXPECT_EQ (PayloadArchive (payload).getZip().getEntry (2)->filename, "Presets\\");
}

// Each case damages one 64-bit field of a valid zip64 archive; the archive is refused as a whole
// and nothing is written.
TEST_F (Zip64, DamagedZip64FieldsAreRefusedBeforeAnythingIsWritten)
{
    const auto valid = zip64Payload();
    // Each archive has a single zip64 end record and locator, so the last one found is the only
    // one.
    const auto record = lastRecord (valid, 0x06064b50);
    const auto locator = lastRecord (valid, 0x07064b50);
    // The folder entry is the last entry built, so its central header is the last one in the
    // directory.
    const auto directory = lastRecord (valid, 0x02014b50); // the folder entry's header
    // 46 bytes of fixed central header, then 8 bytes of name, then 2 bytes of field id and 2 of
    // field length reach the first 64-bit value; the sizes sit at extra and extra + 8, the offset
    // at extra + 16.
    const auto extra = directory + 46 + 8 + 4;               // after the name "Presets\": size, packed, offset
    // The largest signed 64-bit value, far past any archive.
    const auto huge = 0x7fffffffffffffffull;

    // Locator offsets: +8 is the zip64 end record's position; end record offsets: +32 the total
    // entry count, +40 the directory size, +48 the directory offset.
    const std::vector<std::pair<const char*, std::function<void (juce::MemoryBlock&)>>> cases{
        {"locator points past the archive", [&] (auto& b) { writeLe (b, locator + 8, huge, 8); }},
        {"locator points past its own record", [&] (auto& b) { writeLe (b, locator + 8, record + 1, 8); }},
        {"locator's offset has its top bit set", [&] (auto& b) { writeLe (b, locator + 8, ~0ull, 8); }},
        {"zip64 end record's signature", [&] (auto& b) { writeLe (b, record, 0x06064b51, 4); }},
        {"directory offset past the archive", [&] (auto& b) { writeLe (b, record + 48, valid.getSize() + 100, 8); }},
        {"directory size past the end record", [&] (auto& b) { writeLe (b, record + 40, huge, 8); }},
        {"more entries than the directory holds", [&] (auto& b) { writeLe (b, record + 32, 1000, 8); }},
        {"entry count near 2^63", [&] (auto& b) { writeLe (b, record + 32, huge, 8); }},
        {"entry's local header past the directory", [&] (auto& b) { writeLe (b, extra + 16, record, 8); }},
        {"entry's local header offset negative", [&] (auto& b) { writeLe (b, extra + 16, ~0ull, 8); }},
        {"entry's packed size past the directory", [&] (auto& b) { writeLe (b, extra + 8, 0x100000000ull, 8); }},
        {"entry's size has its top bit set", [&] (auto& b) { writeLe (b, extra, 1ull << 63, 8); }},
        {"entry's zip64 field too short", [&] (auto& b) { writeLe (b, extra - 2, 16, 2); }},
        {"entry's zip64 field missing", [&] (auto& b) { writeLe (b, extra - 4, 0x5455, 2); }},
    };

    for (const auto& [what, damage] : cases)
    {
        SCOPED_TRACE (what);
        // Each case damages its own copy, so every case starts from the same valid bytes and
        // changes exactly one field.
        auto damaged = valid;
        damage (damaged);

        const PayloadArchive archive (PayloadBytes::holding (damaged));
        // No entries at all means the whole archive was refused, not just the damaged entry.
        EXPECT_EQ (archive.getZip().getNumEntries(), 0);

        // Unpacking entry 0 of the refused archive must fail with the archive's reason, not crash
        // or write.
        const auto result = PayloadArchive (PayloadBytes::holding (damaged)).unpackEntry (0, target.folder);
        EXPECT_TRUE (result.getErrorMessage().contains ("not a readable zip archive")) << result.getErrorMessage();
        // The target folder must stay empty, so nothing was written before the damage was found.
        EXPECT_EQ (target.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// A 64-bit size that does not match the data: the file is refused by its size, never read past.
TEST_F (Zip64, DeclaredZip64SizeOfAnotherValueIsADamagedFile)
{
    // Both sizes differ from the 7 bytes of "program": one lies past 4 GiB with 5 in its low 32
    // bits, one is smaller than the data.
    for (const juce::int64 size : {(juce::int64) 0x100000005ll, (juce::int64) 3})
    {
        // The fields are name, content, attributes, declared size, method 8 and packed bytes; the
        // length 12 is passed because the packed bytes hold a zero byte at which a plain C string
        // would stop.
        const auto payload = RawZip::build ({{"Plexor.exe", "program", 0, size, 8, std::string ("\x01\x07\x00\xf8\xffprogram", 12)}}, true);

        const auto result = unpack (PayloadBytes::holding (payload), "Plexor.exe");

        EXPECT_TRUE (result.getErrorMessage().contains ("does not match the checksum")) << result.getErrorMessage();
        // A file refused for its size is not left behind in the target.
        EXPECT_FALSE (in ("Plexor.exe").exists());
    }
}

// An archive of more than 4 GiB without 4 GiB of memory: the big entry's data is one zero-filled
// block given as many pieces. The small entries after it lie past 4 GiB, as does the directory.
TEST_F (Zip64, EntriesAndDirectoryPast4GiBAreFoundAndUnpacked)
{
    // 16 MiB times 260 is 4,160 MiB, that is 4,362,076,160 bytes, 64 MiB past 4 GiB, so every
    // offset after the big entry needs 64 bits.
    constexpr juce::int64 blockSize = 16 << 20, blocks = 260;
    constexpr auto bigSize = blockSize * blocks; // 4.06 GiB
    const juce::MemoryBlock zeros ((size_t) blockSize, true);

    // The big entry has no content of its own, only its declared size; it is checked by that size
    // alone and never unpacked.
    const RawZip::Entry big{"Samples\\Big.wav", "", 0, bigSize};
    const auto bundleArchive = RawZip::build ({{bundleEntryName, "plug-in binary"}});
    const std::vector<RawZip::Entry> after{
        {"Plexor.exe", "program"},
        {"Plexor.vst3.zip", std::string (static_cast<const char*> (bundleArchive.getData()), bundleArchive.getSize())},
    };

    juce::MemoryOutputStream head, tail, directory;
    // The big entry starts the archive, so its local header offset is 0.
    RawZip::writeHeader (head, big, bigSize, 0, false, true);
    RawZip::writeHeader (directory, big, bigSize, 0, true, true);
    // The tail stream begins at 0, so each offset written into it is shifted by the header and the
    // big data that come before.
    const auto tailStart = (juce::int64) head.getDataSize() + bigSize;

    for (const auto& e : after)
    {
        const auto offset = tailStart + (juce::int64) tail.getDataSize();
        RawZip::writeHeader (tail, e, (juce::int64) e.content.size(), offset, false, true);
        tail.write (e.content.data(), e.content.size());
        RawZip::writeHeader (directory, e, (juce::int64) e.content.size(), offset, true, true);
    }

    const auto directoryOffset = tailStart + (juce::int64) tail.getDataSize();
    tail << directory.getMemoryBlock();
    // The end offset is where the zip64 end record begins: just after the directory that was
    // appended to the tail.
    RawZip::writeEnd (tail, 3, directoryOffset, (juce::int64) directory.getDataSize(), tailStart + (juce::int64) tail.getDataSize(), true);

    // The archive is given as many pieces: the head, the same zeros block 260 times, then the
    // tail.
    PayloadBytes payload;
    payload.addPiece (head.getData(), head.getDataSize());
    for (int i = 0; i < blocks; ++i)
        payload.addPiece (zeros.getData(), zeros.getSize());
    payload.addPiece (tail.getData(), tail.getDataSize());

    const PayloadArchive archive (payload);
    ASSERT_EQ (archive.getZip().getNumEntries(), 3);
    // The size is read from the zip64 field, since the 32-bit field holds only the zip64 marker.
    EXPECT_EQ (archive.getZip().getEntry (0)->uncompressedSize, bigSize);

    ASSERT_TRUE (unpack (payload, "Plexor.exe").wasOk());
    const auto bundle = unpack (payload, "Plexor.vst3.zip");
    ASSERT_TRUE (bundle.wasOk()) << bundle.getErrorMessage();
    EXPECT_EQ (in ("Plexor.exe").loadFileAsString(), "program");
    EXPECT_EQ (in (bundleEntryName).loadFileAsString(), "plug-in binary");
}

// The packer's writer: zip64 records for every entry and the end when asked (as it does on its
// own for files of 3.75 GiB and more and archives past 4 GiB), read back by the installer.
TEST_F (Zip64, PackersZip64ArchiveIsReadBackByTheInstaller)
{
    const auto source = target.folder.getChildFile ("source");
    const auto samples = incompressible (300000);
    ASSERT_TRUE (source.getChildFile ("Samples/Noise.wav").create().wasOk());
    ASSERT_TRUE (source.getChildFile ("Samples/Noise.wav").replaceWithData (samples.data(), samples.size()));
    ASSERT_TRUE (source.getChildFile ("Manual.txt").replaceWithText (juce::String::repeatedString ("text ", 1000)));

    for (const bool zip64 : {true, false})
    {
        SCOPED_TRACE (zip64 ? "zip64" : "plain");
        const auto archiveFile = target.folder.getChildFile (zip64 ? "zip64.zip" : "plain.zip");
        {
            // The writer lives in its own scope, so it is gone before the file is loaded back.
            ZipWriter writer (fs::u8path (archiveFile.getFullPathName().toStdString()), zip64);
            for (const auto& item : collectZipItems (fs::u8path (source.getFullPathName().toStdString()), true))
                writer.add (item);
            writer.finish();
        }

        juce::MemoryBlock bytes;
        ASSERT_TRUE (archiveFile.loadFileAsData (bytes));
        // The zip64 locator is 20 bytes and sits right before the end record, so its signature 20
        // bytes earlier marks a zip64 archive, and its absence a plain one.
        EXPECT_EQ (bytes.getSize() > 0 && readLe32 (bytes, lastRecord (bytes, 0x06054b50) - 20) == 0x07064b50, zip64);

        const auto out = target.folder.getChildFile (zip64 ? "out64" : "out");
        PayloadArchive archive (PayloadBytes::holding (bytes));
        // Only the two files are entries; the Samples folder does not count as one.
        ASSERT_EQ (archive.getZip().getNumEntries(), 2);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE (archive.unpackEntry (i, out).wasOk()) << i;

        juce::MemoryBlock unpacked;
        ASSERT_TRUE (out.getChildFile ("Samples/Noise.wav").loadFileAsData (unpacked));
        EXPECT_EQ (std::string (static_cast<const char*> (unpacked.getData()), unpacked.getSize()), samples);
        // "text " is 5 bytes repeated 1000 times, so 5000 bytes.
        EXPECT_EQ (out.getChildFile ("Manual.txt").getSize(), 5000);
    }
}
} // namespace
