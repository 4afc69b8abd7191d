// Entry times: the packer writes each file's own time, the installer gives it back to the
// installed file, and a fixed time makes archives of the same bytes alike whatever their files' times.

#include "engine/payload/ArchiveDirectory.h"
#include "engine/payload/Payload.h"
#include "tests/TestSupport.h"
#include "tools/ResourcePacking.h"

#if ! JUCE_WINDOWS
    #include "platform/Simulation.h"
#endif

#include <gtest/gtest.h>

namespace
{
using namespace KivAudio;

// u8path reads the JUCE path as UTF-8, so non-ASCII folder names come through unchanged.
fs::path pathOf (const juce::File& file)
{
    return fs::u8path (file.getFullPathName().toStdString());
}

// Fixture: a payload folder with two files whose modification times are set to known seconds.
// zip() packs that folder into the work folder.
class ZipEntryTimes : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if ! JUCE_WINDOWS
        Platform::Simulation::useMachine (machine.folder, true);
#endif
        ASSERT_TRUE (source.getChildFile ("Presets/Warm.preset").create().wasOk());
        ASSERT_TRUE (source.getChildFile ("Presets/Warm.preset").replaceWithText ("warm"));
        ASSERT_TRUE (source.getChildFile ("Old.txt").replaceWithText ("old"));
        // The times are kept in seconds, but juce::Time takes milliseconds, hence the factor of
        // 1000.
        ASSERT_TRUE (source.getChildFile ("Presets/Warm.preset").setLastModificationTime (juce::Time (presetTime * 1000)));
        ASSERT_TRUE (source.getChildFile ("Old.txt").setLastModificationTime (juce::Time (oldTime * 1000)));
    }

    // Without fixedTime each entry carries its file's own time; with it, every entry carries that
    // one time. The inner block ends the writer before the file is loaded back.
    juce::MemoryBlock zip (const juce::String& name, std::optional<int64_t> fixedTime = {})
    {
        const auto file = work.folder.getChildFile (name);
        {
            ZipWriter writer (pathOf (file), false, fixedTime);
            for (const auto& item : collectZipItems (pathOf (source), true))
                writer.add (item);
            writer.finish();
        }
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    static constexpr int64_t presetTime = 1557138030; // 2019-05-06 10:20:30 UTC
    // 86400 × 365 = 31536000 seconds is 1 January 1971. DOS dates start in 1980, so only the
    // extended field can hold this time.
    static constexpr int64_t oldTime = 86400 * 365;   // 1971, before DOS time begins

    TestSupport::TempFolder machine, work, target;
    juce::File source = work.folder.getChildFile ("payload");
};
} // namespace

// A DOS date packs year − 1980 from bit 9, the month from bit 5 and the day in the low bits. A DOS
// time packs hour << 11, minute << 5 and seconds / 2. For example, 2019-05-06 10:20:30 gives date
// 39·512 + 5·32 + 6 = 20134 and time 10·2048 + 20·32 + 15 = 21135. Times before 1980 clamp to its
// first second, and times past 2107 clamp to the last even second.
TEST (ZipDosTime, CivilDatesAndTheRangeDosCanHold)
{
    struct Case
    {
        int64_t seconds;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {315532800, 1980, 1, 1, 0, 0, 0},
        {0, 1980, 1, 1, 0, 0, 0},              // before 1980: its first second
        {1704110400, 2024, 1, 1, 12, 0, 0},
        {951868799, 2000, 2, 29, 23, 59, 58},  // a leap day; DOS counts seconds in twos
        {1557138030, 2019, 5, 6, 10, 20, 30},
        {4354819199, 2107, 12, 31, 23, 59, 58}, // the last DOS day
        {9999999999, 2107, 12, 31, 23, 59, 58},
    };
    for (const auto& c : cases)
    {
        const auto dos = dosTimeOf (c.seconds);
        EXPECT_EQ (dos.date, (c.year - 1980) << 9 | c.month << 5 | c.day) << c.seconds;
        EXPECT_EQ (dos.time, c.hour << 11 | c.minute << 5 | c.second / 2) << c.seconds;
    }
}

TEST_F (ZipEntryTimes, InstalledFilesKeepTheTimeTheirFilesHadWhenPacked)
{
    const auto bytes = zip ("own.zip");
    juce::MemoryInputStream in (bytes, false);
    const auto entries = ArchiveDirectory::readStoredEntries (in);
    ASSERT_TRUE (entries.has_value());

    std::map<std::string, juce::int64> times;
    for (const auto& entry : *entries)
        times[entry.rawName] = entry.fileTime.toMilliseconds() / 1000;
    // Stored names use backslashes as separators, so the preset's key is "Presets\\Warm.preset".
    EXPECT_EQ (times["Presets\\Warm.preset"], presetTime);
    EXPECT_EQ (times["Old.txt"], oldTime) << "the extended field holds what DOS time cannot";

    // Unpacking every entry must give each installed file its packed time back, exact to the
    // second.
    PayloadArchive archive (PayloadBytes::holding (bytes));
    for (int i = 0; i < archive.getZip().getNumEntries(); ++i)
        ASSERT_TRUE (archive.unpackEntry (i, target.folder).wasOk()) << i;
    EXPECT_EQ (target.folder.getChildFile ("Presets/Warm.preset").getLastModificationTime().toMilliseconds(), presetTime * 1000);
    EXPECT_EQ (target.folder.getChildFile ("Old.txt").getLastModificationTime().toMilliseconds(), oldTime * 1000);
}

TEST_F (ZipEntryTimes, AFixedTimeGivesTheSameBytesWhateverTheFilesTimes)
{
    // Only Old.txt's time changes between the two packs. With the same fixed time the bytes must
    // match, while a pack without a fixed time must differ from them.
    const auto first = zip ("first.zip", 1700000000);
    ASSERT_TRUE (source.getChildFile ("Old.txt").setLastModificationTime (juce::Time::getCurrentTime()));
    const auto second = zip ("second.zip", 1700000000);
    EXPECT_EQ (first, second);
    EXPECT_NE (zip ("own.zip"), second);

    juce::MemoryInputStream in (second, false);
    const auto entries = ArchiveDirectory::readStoredEntries (in);
    ASSERT_TRUE (entries.has_value());
    for (const auto& entry : *entries)
        EXPECT_EQ (entry.fileTime.toMilliseconds(), (juce::int64) 1700000000 * 1000) << entry.rawName;
}
