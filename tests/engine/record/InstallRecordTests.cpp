/*
 * Tests the install record: runs written by InstallRecordWriter and read back by
 * InstallRecord::read, a record cut at any byte after its header, lines that are refused along
 * with the reason, a byte-order mark, and the comparison of version strings. A record is text made
 * of a header line with a format number and the product's uuid, then runs that each open with a
 * "run" line holding their version, list tab-separated items, and close with "end". Each run
 * finished with finish() reads as finished; a run that was only checkpointed reads as unfinished.
 */
#include "engine/record/InstallRecord.h"
#include "platform/Platform.h"
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

using namespace KivAudio;

namespace
{
// Written in capitals; the first test reads with the lowercase form, so the uuid is matched
// without regard to case.
const juce::String uuid = "AB00000000000000000000000000A001";

juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

// Two runs: the first finished, the second killed after its staging names were flushed.
juce::File writeTwoRuns (const juce::File& file)
{
    {
        InstallRecordWriter writer (file, uuid, "1.0.0");
        writer.setObject ("Tarn.vst3");
        writer.add (InstallRecord::Kind::folder, windowsFile ("C:/VST3/Tarn.vst3"));
        // The arguments after the path are size, checksum and a time in milliseconds, and the name
        // holds a non-ASCII letter that must survive the round trip.
        writer.add (InstallRecord::Kind::file, windowsFile ("C:/VST3/Tarn.vst3/Contents/Tarn Ü.dll"), 12, 0x0badf00d, 1704067200123);
        writer.setObject ("Readme");
        // No time is given here, so this item reads back with time 0.
        writer.add (InstallRecord::Kind::file, windowsFile ("C:/Tarn/Read me.txt"), 0, 0);
        writer.finish();
    }

    // A second writer on the same file adds a second run after the first, which stays finished.
    InstallRecordWriter writer (file, uuid, "1.1.0");
    writer.setObject ("Tarn.vst3");
    writer.add (InstallRecord::Kind::staged, windowsFile ("C:/VST3/Tarn.vst3.new"));
    // checkpoint flushes the staged name to the file without closing the run, which is how a
    // killed run looks.
    writer.checkpoint();
    return file;
}
} // namespace

TEST (InstallRecord, WrittenRunsReadBackAsWrittenAndAKilledRunStaysUnfinished)
{
    TestSupport::TestMachine machine;
    const auto file = writeTwoRuns (machine.newFolderOnDriveC ("record").getChildFile ("record.txt"));

    InstallRecord record;
    // The lowercase uuid still matches the uppercase one written in the header.
    ASSERT_TRUE (InstallRecord::read (file, uuid.toLowerCase(), record).wasOk());
    ASSERT_EQ (record.runs.size(), 2u);
    EXPECT_TRUE (record.runs[0].finished);
    EXPECT_FALSE (record.runs[1].finished);
    // The unfinished 1.1.0 run does not count; the installed version is the last finished run's.
    EXPECT_EQ (record.installedVersion(), "1.0.0");

    // Item 0 is the bundle folder, so the file comes next.
    const auto& file0 = record.runs[0].items[1];
    EXPECT_EQ (file0.kind, InstallRecord::Kind::file);
    EXPECT_EQ (file0.object, "Tarn.vst3");
    EXPECT_EQ (file0.path, windowsFile ("C:/VST3/Tarn.vst3/Contents/Tarn Ü.dll"));
    EXPECT_EQ (file0.size, 12);
    EXPECT_EQ (file0.crc, 0x0badf00du);
    EXPECT_EQ (file0.time, 1704067200123);
    EXPECT_EQ (record.runs[0].items[2].time, 0); // none recorded: such a file is never taken as unchanged
    EXPECT_EQ (record.runs[0].items[2].object, "Readme");
    EXPECT_EQ (record.runs[1].items[0].kind, InstallRecord::Kind::staged);
    // names finds a path in any run, the unfinished one included.
    EXPECT_TRUE (record.names (windowsFile ("C:/VST3/Tarn.vst3.new")));
    // Three items in the first run plus one in the second.
    EXPECT_EQ (record.allItems().size(), 4u);

    // What toText writes reads back the same.
    const auto copy = file.getSiblingFile ("copy.txt");
    ASSERT_TRUE (copy.replaceWithText (record.toText (uuid)));
    InstallRecord again;
    ASSERT_TRUE (InstallRecord::read (copy, uuid, again).wasOk());
    EXPECT_EQ (again.toText (uuid), record.toText (uuid));
}

// A kill can cut the file anywhere: every cut after the header reads as the lines before it.
TEST (InstallRecord, ARecordCutAnywhereAfterItsHeaderStillReads)
{
    TestSupport::TestMachine machine;
    const auto file = writeTwoRuns (machine.newFolderOnDriveC ("record").getChildFile ("record.txt"));
    juce::MemoryBlock whole;
    ASSERT_TRUE (file.loadFileAsData (whole));
    // The header plus its newline; shorter cuts lose the header and are not part of this test.
    const auto headerSize = (size_t) InstallRecord::headerLine (uuid).length() + 1;
    const auto cut = file.getSiblingFile ("cut.txt");
    size_t lastCount = 0;

    // Every prefix is tried, one byte longer each time; the item count may only grow, so a
    // half-written line adds nothing and never breaks the read.
    for (size_t size = headerSize; size <= whole.getSize(); ++size)
    {
        ASSERT_TRUE (cut.replaceWithData (whole.getData(), size));
        InstallRecord record;
        ASSERT_TRUE (InstallRecord::read (cut, uuid, record).wasOk()) << size;

        size_t count = 0;
        for (const auto& run : record.runs)
            count += run.items.size();

        EXPECT_GE (count, lastCount) << size;
        lastCount = count;
    }

    EXPECT_EQ (lastCount, 4u);

    // A run appended to a cut record starts on a line of its own.
    ASSERT_TRUE (cut.replaceWithData (whole.getData(), whole.getSize() - 3));
    InstallRecordWriter (cut, uuid, "1.2.0").finish();
    InstallRecord record;
    ASSERT_TRUE (InstallRecord::read (cut, uuid, record).wasOk());
    // The new run is read as finished, so it did not run on into the cut line.
    EXPECT_EQ (record.installedVersion(), "1.2.0");
}

TEST (InstallRecord, DamagedOrForeignRecordsAreRefusedWithTheirReason)
{
    TestSupport::TestMachine machine;
    const auto folder = machine.newFolderOnDriveC ("record");
    const auto header = InstallRecord::headerLine (uuid) + "\n";

    struct Case
    {
        const char* what;
        juce::String text;
        const char* reason;
    };

    // Item fields, split by tabs, are the size, the checksum as 8 hex digits, an optional time and
    // a path.
    const Case cases[]{
        {"not a record", "Hello\n", "is not an install record"},
        {"a later format", "KivInstallRecord\t2\t" + uuid + "\n", "format version 2"},
        {"another product", "KivInstallRecord\t1\tAB00000000000000000000000000A002\n", "belongs to another product"},
        {"an item before any run", header + "file\t1\t00000000\tC:\\a.txt\n", "damaged (line 2)"},
        {"an unknown line", header + "run\t1.0\nremove\tC:\\a.txt\n", "damaged (line 3)"},
        {"a size that is no number", header + "run\t1.0\nfile\t-1\t00000000\tC:\\a.txt\n", "damaged (line 3)"},
        {"a short checksum", header + "run\t1.0\nfile\t1\t0000\tC:\\a.txt\n", "damaged (line 3)"},
        {"a time that is no number", header + "run\t1.0\nfile\t1\t00000000\t-5\tC:\\a.txt\n", "damaged (line 3)"},
        {"a size past any disk", header + "run\t1.0\nfile\t99999999999999999999\t00000000\tC:\\a.txt\n", "damaged (line 3)"},
        {"a field too many", header + "run\t1.0\nfile\t1\t00000000\t5\t6\tC:\\a.txt\n", "damaged (line 3)"},
        {"a relative path", header + "run\t1.0\nfolder\tTarn\\Content\n", "damaged (line 3)"},
        {"a path that climbs", header + "run\t1.0\nfolder\tC:\\Tarn\\..\\Windows\n", "damaged (line 3)"},
        {"an item after the end", header + "run\t1.0\nend\nfolder\tC:\\Tarn\n", "damaged (line 4)"},
        // Names that Windows reads as another item than they spell.
        {"a trailing dot", header + "run\t1.0\nfile\t1\t00000000\tC:\\VST3\\Other.vst3.\n", "damaged (line 3)"},
        {"a trailing space", header + "run\t1.0\nfolder\tC:\\VST3 \\Other.vst3\n", "damaged (line 3)"},
        {"a stream", header + "run\t1.0\nfile\t1\t00000000\tC:\\Tarn\\a.txt:hidden\n", "damaged (line 3)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile ("record.txt");
        // Written as plain text with no byte-order mark and "\n" line endings, so each case's
        // bytes are exactly its text.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, "\n"));
        InstallRecord record;
        const auto result = InstallRecord::read (file, uuid, record);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        // A refused record leaves no runs behind, not even those before the bad line.
        EXPECT_TRUE (record.runs.empty());
    }

    // The version's byte 0xff cannot be UTF-8, so the read fails even though the lines have the
    // right shape.
    const char notUtf8[] = "KivInstallRecord\t1\tAB00000000000000000000000000A001\nrun\t\xff\n";
    const auto file = folder.getChildFile ("bytes.txt");
    ASSERT_TRUE (file.replaceWithData (notUtf8, sizeof (notUtf8) - 1));
    InstallRecord record;
    EXPECT_TRUE (InstallRecord::read (file, uuid, record).failed());
}

// Editors save a byte-order mark at the start: the record reads as without it.
TEST (InstallRecord, AByteOrderMarkIsRead)
{
    TestSupport::TestMachine machine;
    const auto file = machine.newFolderOnDriveC ("record").getChildFile ("marked.txt");
    const auto text = InstallRecord::headerLine (uuid) + "\nrun\t1.0\nfolder\tC:\\Tarn\nend\n";
    // EF BB BF is the UTF-8 byte-order mark.
    juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
    bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    InstallRecord record;
    ASSERT_TRUE (InstallRecord::read (file, uuid, record).wasOk());
    EXPECT_EQ (record.installedVersion(), "1.0");
}

TEST (InstallRecord, VersionsCompareByTheirParts)
{
    struct Case
    {
        const char *a, *b;
        int order;
    };

    // Parts compare as numbers ("1.10.0" after "1.9.0", "007" equal to "7"), missing parts count
    // as zero, letters compare without case, and numbers wider than 64 bits still compare digit by
    // digit.
    for (const auto& c : {Case{"1.10.0", "1.9.0", 1}, Case{"1.0", "1.0.0", 0}, Case{"1.0.0", "1.0.1", -1}, Case{"2", "10", -1},
                          Case{"1.0.0-beta", "1.0.0-Beta", 0}, Case{"1.0.0b", "1.0.0a", 1}, Case{"007", "7", 0},
                          Case{"123456789012345678901234567890", "123456789012345678901234567891", -1}})
    {
        EXPECT_EQ (compareVersions (c.a, c.b), c.order) << c.a << " " << c.b;
        // Swapping the operands must flip the sign.
        EXPECT_EQ (compareVersions (c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}
