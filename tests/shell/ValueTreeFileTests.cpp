/*
 * Exercises ValueTreeFile, which keeps a live ValueTree and a file in step, and ValueTreeStream,
 * which checks and reads the binary form that ValueTree::writeToStream produces. The timing tests
 * pump the message loop and use an overridden copyStateForSaving to record when a snapshot is
 * taken for saving. They show that a single change is saved after about a second, a steady stream
 * of changes about every five seconds, and that loading an existing file does not count as a
 * change. Other tests make the writer fail mid-write, damage the file's bytes or block its
 * location. They then check that the earlier file survives, that no temporary file remains, and
 * that damaged data reads as invalid.
 */
#include "shell/ValueTreeFile.h"
#include "shell/ValueTreeStream.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
const juce::Identifier appType ("AppProperties");
const juce::Identifier counter ("Counter");

// The millisecond counter is a 32-bit value that wraps; callers only take differences, which
// unsigned arithmetic keeps correct across a wrap.
juce::uint32 now()
{
    return juce::Time::getMillisecondCounter();
}

template <typename Predicate>
bool pumpUntil (Predicate&& done, int timeoutMs)
{
    const auto start = now();

    while (! done())
    {
        if (now() - start > static_cast<juce::uint32> (timeoutMs))
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return true;
}

void pumpFor (int ms)
{
    // The predicate never holds, so this pumps for the full time and the false result is
    // discarded.
    pumpUntil ([]
               { return false; },
               ms);
}

// Records when the message thread hands a snapshot to the writer.
class ObservedTreeFile : public ValueTreeFile
{
public:
    using ValueTreeFile::ValueTreeFile;
    std::vector<juce::uint32> snapshotTimes;

protected:
    void copyStateForSaving (const juce::ValueTree& source, juce::ValueTree& snapshot) override
    {
        // The time is taken before the copy, so it marks when a save began, not when the file was
        // written.
        snapshotTimes.push_back (now());
        ValueTreeFile::copyStateForSaving (source, snapshot);
    }
};

// Writes part of the data and then fails, as a full disk would.
class FailingTreeFile : public ValueTreeFile
{
public:
    using ValueTreeFile::ValueTreeFile;

protected:
    bool writeTreeToStream (const juce::ValueTree&, juce::OutputStream& stream) override
    {
        // Writes some bytes to the stream it is given and then reports failure, so the tests see
        // whether partial output can reach the real file.
        stream.writeString ("half a tree");
        return false;
    }
};

juce::ValueTree readBack (const juce::File& file)
{
    return ValueTreeStream::readFile (file);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Serialises with JUCE's own writer, which gives the reference bytes that ValueTreeStream must
// accept.
juce::MemoryBlock encode (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

// The tree has both a property and a child, so the equivalence and emptiness checks cover both.
juce::ValueTree settingsWithChild()
{
    juce::ValueTree tree (appType);
    tree.setProperty ("Name", "value", nullptr);
    tree.appendChild (juce::ValueTree ("Child").setProperty ("Inner", 3, nullptr), nullptr);
    return tree;
}

TEST (ValueTreeFile, AbsentFileIsWrittenAtOnceWithTheTreesOwnType)
{
    TestSupport::TempFolder temp;
    // The nested folder does not exist yet, so construction must create it as well.
    const auto file = temp.folder.getChildFile ("nested/AppProperties.properties");
    auto tree = settingsWithChild();

    // Constructing over an absent file writes it at once, without waiting for the message loop.
    ObservedTreeFile treeFile (tree, file);

    ASSERT_TRUE (file.existsAsFile());
    const auto stored = readBack (file);
    EXPECT_TRUE (stored.isEquivalentTo (tree));
    EXPECT_EQ (treeFile.getFile(), file);
}

TEST (ValueTreeFile, ExistingFileIsLoadedWithoutStartingASave)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    auto stored = settingsWithChild();
    // The live tree carries a Stale property that the stored one lacks, so equivalence after
    // construction proves the file's contents replaced the live tree.
    file.replaceWithData (encode (stored).getData(), encode (stored).getSize());
    const auto bytesBefore = bytesOf (file);

    juce::ValueTree live (appType);
    live.setProperty ("Stale", true, nullptr);
    ObservedTreeFile treeFile (live, file);

    EXPECT_TRUE (live.isEquivalentTo (stored));
    // 1700 ms is longer than the one-second save delay, so any save that the load started would
    // show up.
    pumpFor (1700);
    EXPECT_TRUE (treeFile.snapshotTimes.empty()) << "loading must not count as a change";
    EXPECT_EQ (bytesOf (file), bytesBefore);
}

TEST (ValueTreeFile, SingleChangeIsSavedAboutOneSecondLater)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    juce::ValueTree tree (appType);
    ObservedTreeFile treeFile (tree, file);

    const auto changedAt = now();
    tree.setProperty (counter, 1, nullptr);

    // The change comes after construction, so the first snapshot belongs to it; the accepted 950
    // to 2600 ms allows for the granularity of pumping.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! treeFile.snapshotTimes.empty(); },
                            4000));
    const auto delay = treeFile.snapshotTimes.front() - changedAt;
    EXPECT_GE (delay, 950u);
    EXPECT_LE (delay, 2600u);

    // The file is written after the snapshot is taken, so the test polls until the file holds the
    // new value.
    ASSERT_TRUE (pumpUntil ([&]
                            { return (int) readBack (file)[counter] == 1; },
                            3000));
    // The file written by the delayed save is expected to read back with the type Transfer, unlike
    // the saveNow output checked in a later test.
    EXPECT_TRUE (readBack (file).hasType ("Transfer"));

    // With no further change, another 1.2 s of pumping must produce no second snapshot.
    pumpFor (1200);
    EXPECT_EQ (treeFile.snapshotTimes.size(), 1u);
}

TEST (ValueTreeFile, BurstOfChangesIsSavedEveryFiveSecondsNotPerChange)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    juce::ValueTree tree (appType);
    ObservedTreeFile treeFile (tree, file);

    const auto start = now();
    int changes = 0;

    // Gives about 28 changes, 250 ms apart over 7 s, each arriving before the one-second delay can
    // expire.
    while (now() - start < 7000)
    {
        tree.setProperty (counter, ++changes, nullptr);
        pumpFor (250);
    }

    const auto lastChange = now();
    ASSERT_FALSE (treeFile.snapshotTimes.empty());
    const auto first = treeFile.snapshotTimes.front() - start;
    // The first save comes 4.9 to 6.6 s after the burst began, so steady changes postpone saving
    // by no more than about five seconds.
    EXPECT_GE (first, 4900u);
    EXPECT_LE (first, 6600u);

    const auto duringBurst = treeFile.snapshotTimes.size();
    // Over 7 s this allows at most two snapshots, far fewer than the number of changes.
    EXPECT_LE (duringBurst, 2u) << "changes arrived every 250 ms: " << changes;

    ASSERT_TRUE (pumpUntil ([&]
                            { return treeFile.snapshotTimes.size() > duringBurst; },
                            4000));
    // Once the changes stop, the ordinary delay applies again, and the last save follows the last
    // change within 2.6 s.
    const auto quietSave = treeFile.snapshotTimes.back() - lastChange;
    EXPECT_LE (quietSave, 2600u);
    ASSERT_TRUE (pumpUntil ([&]
                            { return (int) readBack (file)[counter] == changes; },
                            3000));
}

TEST (ValueTreeFile, FailedSaveKeepsThePreviousFile)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    auto original = settingsWithChild();
    {
        // The file is absent, so this writer writes original at once; leaving the scope keeps the
        // file for the next instance.
        ValueTreeFile writer (original, file);
    }
    const auto bytesBefore = bytesOf (file);

    juce::ValueTree live (appType);
    // The file now exists, so this instance loads it instead of saving.
    FailingTreeFile treeFile (live, file);
    live.setProperty ("Name", "changed", nullptr);
    treeFile.saveNow();

    EXPECT_EQ (bytesOf (file), bytesBefore);
    // The folder must hold only the settings file, with nothing left from the failed write.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file is left behind";
}

TEST (ValueTreeFile, SaveNowReplacesTheFileAndLeavesNothingElse)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    juce::ValueTree tree (appType);
    ValueTreeFile treeFile (tree, file);

    tree.setProperty (counter, 7, nullptr);
    treeFile.saveNow();

    EXPECT_EQ ((int) readBack (file)[counter], 7);
    EXPECT_TRUE (readBack (file).hasType (appType));
    // Exactly one file remains, so the save leaves nothing beside its target.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

TEST (ValueTreeFile, UnwritableLocationIsSilentlySkipped)
{
    TestSupport::TempFolder temp;
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    // A plain file where a folder is needed means the target's parent folder cannot be created.
    blocker.replaceWithText ("x");
    juce::ValueTree tree (appType);
    tree.setProperty (counter, 1, nullptr);

    ValueTreeFile treeFile (tree, blocker.getChildFile ("AppProperties.properties"));
    treeFile.saveNow();

    // The skipped save neither throws nor disturbs the tree, and the blocking file is left as it
    // was.
    EXPECT_EQ ((int) tree[counter], 1);
    EXPECT_TRUE (blocker.existsAsFile());
}

TEST (ValueTreeFile, DestructionIsPromptWithASavePending)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    juce::ValueTree tree (appType);
    // The change comes right after construction, so a delayed save is pending when the object is
    // destroyed.
    auto treeFile = std::make_unique<ValueTreeFile> (tree, file);
    tree.setProperty (counter, 1, nullptr);

    const auto start = now();
    treeFile.reset();
    // Destruction must take under a second, so it does not wait out the save delay.
    EXPECT_LT (now() - start, 1000u);
}

// Damaged settings files: each must read as an invalid tree, which empties the live tree.
TEST (ValueTreeFile, DamagedFileReadsAsInvalidTreeWithoutCrashing)
{
    // Builds a stream that starts with the type string T, unless withType is false, followed by
    // the given raw bytes.
    auto bytes = [] (std::initializer_list<int> values, bool withType = true)
    {
        juce::MemoryOutputStream out;
        if (withType)
            out.writeString ("T");
        for (auto v : values)
            out.writeByte ((char) v);
        return out.getMemoryBlock();
    };

    juce::MemoryBlock randomBytes (4096);
    // The fixed seed gives the same random bytes on every run.
    juce::Random random (42);
    random.fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    const auto valid = encode (settingsWithChild());
    // Half of a valid encoding, so the stream ends partway through the tree.
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);

    juce::MemoryOutputStream deep;
    // Each level declares one child and the next level follows at once, so the nesting never
    // closes and the data ends inside the hundred-thousandth level.
    for (int i = 0; i < 100000; ++i)
    {
        deep.writeString ("T");
        deep.writeByte (0); // no properties
        deep.writeByte (1); // one child,
        deep.writeByte (1); // as a one-byte compressed int
    }

    // Each hand-built byte list encodes the fault its name describes, right after the type string,
    // except the last, which replaces the type string itself.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"empty file", {}},
        {"random bytes", randomBytes},
        {"truncated tree", truncated},
        {"two billion children", bytes ({0, 4, 0xff, 0xff, 0xff, 0x7f})},
        {"negative property count", bytes ({0x81, 5})},
        {"two gigabyte binary value", bytes ({1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8})},
        {"two billion array items", bytes ({1, 'p', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0})},
        {"nested a hundred thousand deep", deep.getMemoryBlock()},
        {"invalid UTF-8 type", bytes ({0xff, 0xfe, 0, 0, 0}, false)},
    };

    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");

    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        file.deleteFile();
        file.create(); // replaceWithData would delete the file for empty data
        file.appendData (data.getData(), data.getSize());
        // The checker must reject the bytes on their own, as well as when they are loaded through
        // the file.
        EXPECT_FALSE (ValueTreeStream::isWellFormed (data.getData(), data.getSize()));

        auto live = settingsWithChild();
        // The file exists, so each pass reads it instead of writing the live tree out.
        ValueTreeFile treeFile (live, file);

        // The live tree keeps its type but loses all its properties and children.
        EXPECT_TRUE (live.hasType (appType));
        EXPECT_EQ (live.getNumProperties(), 0);
        EXPECT_EQ (live.getNumChildren(), 0);
    }
}

TEST (ValueTreeFile, FolderInPlaceOfTheFileReadsAsInvalidTree)
{
    TestSupport::TempFolder temp;
    const auto path = temp.folder.getChildFile ("AppProperties.properties");
    // Something exists at the settings path, so it is read, and reading a directory gives an
    // invalid tree.
    path.createDirectory();
    auto live = settingsWithChild();

    ValueTreeFile treeFile (live, path);
    treeFile.saveNow();

    EXPECT_EQ (live.getNumProperties(), 0);
    // saveNow must not replace the directory with a file.
    EXPECT_TRUE (path.isDirectory());
}

TEST (ValueTreeFile, StaleTemporaryFilesOfInterruptedSavesAreRemovedAtStart)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("AppProperties.properties");
    // Files dated five minutes back count as left over from an interrupted save.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5);

    struct Entry
    {
        const char* name;
        bool stale;
        bool removed;
    };
    // Going by the table, a file is removed only if it is stale and named after the settings file
    // followed by _temp and hex digits, with or without the leading dot. A fresh file, a non-hex
    // suffix, another base name or an unrelated file stays.
    const Entry entries[] = {
        {".AppProperties_temp1a2b3c4d.properties", true, true},
        {".AppProperties_tempFFFF2.properties", true, true},
        {".AppProperties_temp5e6f.properties", false, false}, // may be another copy's save in progress
        {"AppProperties_temp1a2b.properties", true, true}, // as earlier versions named it
        {".AppProperties_tempnotes.properties", true, false},
        {".Other_temp1a2b.properties", true, false},
        {"notes.txt", true, false},
    };

    for (const auto& e : entries)
    {
        const auto child = temp.folder.getChildFile (e.name);
        child.replaceWithText ("partial");
        if (e.stale)
            child.setLastModificationTime (old);
    }

    juce::ValueTree tree (appType);
    // Construction alone carries out the cleanup.
    ValueTreeFile treeFile (tree, file);

    for (const auto& e : entries)
        EXPECT_EQ (temp.folder.getChildFile (e.name).exists(), ! e.removed) << e.name;
}

// Strings that JUCE would read, but not write back the same.
TEST (ValueTreeStream, InvalidUtf8InAnyStringIsRejectedAtTheFirstRead)
{
    // Builds tree T with one property p, whose value is a string of the given raw bytes, and no
    // children. The value size is the byte count plus 2, for the type byte and the terminating 0.
    const auto withValue = [] (std::initializer_list<int> utf8)
    {
        juce::MemoryOutputStream out;
        out.writeString ("T");
        out.writeCompressedInt (1);
        out.writeString ("p");
        out.writeCompressedInt ((int) utf8.size() + 2);
        out.writeByte (5); // string
        for (auto b : utf8)
            out.writeByte ((char) b);
        out.writeByte (0);
        out.writeCompressedInt (0);
        return out.getMemoryBlock();
    };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"a stray continuation byte", withValue ({'a', 0x80})},
        {"a cut-off sequence", withValue ({'a', 0xc3})},
        {"an invalid lead byte", withValue ({0xff})},
        {"an overlong slash", withValue ({0xc0, 0xaf})},
        {"a surrogate", withValue ({0xed, 0xa0, 0x80})},
        {"beyond U+10FFFF", withValue ({0xf4, 0x90, 0x80, 0x80})},
    };

    for (const auto& [name, data] : cases)
        EXPECT_FALSE (ValueTreeStream::isWellFormed (data.getData(), data.getSize())) << name;

    // The same layout with valid multi-byte sequences is accepted, so the rejections above come
    // from the bytes alone.
    const auto valid = withValue ({'G', 'r', 0xc3, 0xbc, 0xc3, 0x9f, 0xf0, 0x9f, 0x8e, 0xb9});
    EXPECT_TRUE (ValueTreeStream::isWellFormed (valid.getData(), valid.getSize()));

    juce::ValueTree inArray (appType);
    // The second array item holds one two-byte UTF-8 sequence, which the search below finds in the
    // encoding.
    inArray.setProperty ("List", juce::Array<juce::var>{juce::var ("ok"), juce::var (juce::String (juce::CharPointer_UTF8 ("\xc3\xbc")))}, nullptr);
    auto bytes = encode (inArray);
    ASSERT_TRUE (ValueTreeStream::isWellFormed (bytes.getData(), bytes.getSize()));
    auto* raw = static_cast<juce::uint8*> (bytes.getData());
    size_t at = 0;
    while (at + 1 < bytes.getSize() && ! (raw[at] == 0xc3 && raw[at + 1] == 0xbc))
        ++at;
    ASSERT_LT (at + 1, bytes.getSize());
    // Overwriting the continuation byte leaves a cut-off sequence inside an array value, and the
    // checker must catch it there too.
    raw[at + 1] = 'x';
    EXPECT_FALSE (ValueTreeStream::isWellFormed (bytes.getData(), bytes.getSize())) << "a string inside an array";
}

TEST (ValueTreeStream, TreeSizeIsBoundedWhateverTheFileSays)
{
    juce::MemoryOutputStream many;
    many.writeString ("T");
    many.writeCompressedInt (0);
    // Declares 100000 children, each an empty tree C, which makes a small but complete stream.
    many.writeCompressedInt (100000);
    for (int i = 0; i < 100000; ++i)
    {
        many.writeString ("C");
        many.writeCompressedInt (0);
        many.writeCompressedInt (0);
    }

    EXPECT_FALSE (ValueTreeStream::isWellFormed (many.getData(), many.getDataSize()))
        << "a file of a few hundred kilobytes must not become a tree of a hundred thousand nodes";

    juce::ValueTree settingsSized (appType);
    // 200 children with 21 string properties each must still pass, so whatever limit applies
    // allows a tree of this size.
    for (int i = 0; i < 200; ++i)
    {
        juce::ValueTree object ("Object");
        for (int a = 0; a < 21; ++a)
            object.setProperty ("attribute" + juce::String (a), "some value", nullptr);
        settingsSized.appendChild (object, nullptr);
    }
    const auto data = encode (settingsSized);
    EXPECT_TRUE (ValueTreeStream::isWellFormed (data.getData(), data.getSize()));
}

TEST (ValueTreeStream, AcceptsEveryValueKindJuceWrites)
{
    juce::ValueTree tree (appType);
    juce::MemoryBlock binary ("\0\1\2\3", 4);
    juce::Array<juce::var> inner{1, "two", juce::var (juce::Array<juce::var>{3.0, false})};
    tree.setProperty ("Int", 7, nullptr)
        .setProperty ("Int64", (juce::int64) 1 << 40, nullptr)
        .setProperty ("Double", -2.5, nullptr)
        .setProperty ("True", true, nullptr)
        .setProperty ("False", false, nullptr)
        .setProperty ("Text", juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                                    "e")),
                      nullptr)
        .setProperty ("Empty", "", nullptr)
        .setProperty ("Void", juce::var(), nullptr)
        .setProperty ("Binary", binary, nullptr)
        .setProperty ("Array", inner, nullptr);
    tree.appendChild (settingsWithChild(), nullptr);
    tree.appendChild (juce::ValueTree ("Leaf"), nullptr);

    const auto data = encode (tree);
    ASSERT_TRUE (ValueTreeStream::isWellFormed (data.getData(), data.getSize()));
    // read must return a tree equivalent to the original, so every kind round-trips, including
    // nested arrays, binary data and a void value.
    EXPECT_TRUE (ValueTreeStream::read (data).isEquivalentTo (tree));

    // A default ValueTree writes a stream that is well formed but reads back as an invalid tree.
    const auto invalid = encode (juce::ValueTree());
    EXPECT_TRUE (ValueTreeStream::isWellFormed (invalid.getData(), invalid.getSize()));
    EXPECT_FALSE (ValueTreeStream::read (invalid).isValid());
}
} // namespace
