/*
 * Keeps a value tree mirrored in a file. Tree listener callbacks mark it dirty, and the timer
 * started by the first change waits for a quiet interval or the maximum delay. It then copies the
 * tree into a snapshot under snapshotLock and wakes the writer thread, which writes through a
 * hidden temporary file that then replaces the target. Each write carries a number from
 * latestState, and writeToFile refuses any number below writtenState, so a snapshot cannot undo a
 * later saveNow or deleteFile.
 */
#include "shell/ValueTreeFile.h"
#include "shell/ValueTreeStream.h"
#include "platform/Platform.h"

namespace
{
const juce::Identifier transferType ("Transfer");
constexpr int writeBufferSize = 16384;
constexpr int threadStopTimeoutMs = 5000;

bool hasElapsed (juce::uint32 now, juce::uint32 since, int intervalMs)
{
    // The unsigned subtraction stays correct when the millisecond counter wraps: with now 5 and
    // since 0xfffffffb the result is 10.
    return now - since >= static_cast<juce::uint32> (intervalMs);
}

juce::File filePathToFile (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File (path);
}
} // namespace

ValueTreeFile::ValueTreeFile (const juce::ValueTree& treeToKeep, const juce::File& fileToUse, Timing timingToUse)
    : juce::Thread ("ValueTreeFile")
    , tree (treeToKeep)
    , filePath (fileToUse.getFullPathName())
    , timing (timingToUse)
{
    removeStaleTemporaryFiles();

    // A missing file is written from the tree as it stands; with an empty path writeToFile returns
    // false and nothing is written.
    if (filePath.isEmpty() || ! fileToUse.exists())
        saveNow();

    // The writer thread starts with the first background save, once any subclass is fully
    // constructed: it calls virtual functions.
    active = true;
    tree.addListener (this);

    // load runs after the listener is attached but sets loading, so copying the file's contents
    // into the tree marks nothing dirty.
    load();
}

ValueTreeFile::~ValueTreeFile()
{
    // The thread is told to exit and then woken before stopThread, because otherwise run would
    // wait without a timeout.
    signalThreadShouldExit();
    wakeUp.signal();
    stopThread (threadStopTimeoutMs);

    tree.removeListener (this);
    stopTimer();

    const juce::ScopedLock sl (snapshotLock);
    pendingSnapshot.reset();
}

juce::File ValueTreeFile::getFile() const
{
    const juce::SpinLock::ScopedLockType sl (filePathLock);
    return filePathToFile (filePath);
}

void ValueTreeFile::setFile (const juce::File& newFile)
{
    const juce::SpinLock::ScopedLockType sl (filePathLock);
    filePath = newFile.getFullPathName();
}

bool ValueTreeFile::isTemporaryFileOf (const juce::File& candidate, const juce::File& target)
{
    // Earlier versions wrote the temporary file without the leading dot.
    const auto name = candidate.getFileName().trimCharactersAtStart (".");
    const auto prefix = target.getFileNameWithoutExtension() + "_temp";
    const auto suffix = target.getFileExtension();

    // For a target settings.xml the name must be settings_temp, then one or more hex digits, then
    // .xml; a name with a leading dot such as .settings_temp1a2b.xml also matches after the trim.
    if (! name.startsWith (prefix) || ! name.endsWith (suffix) || name.length() <= prefix.length() + suffix.length())
        return false;

    return name.substring (prefix.length(), name.length() - suffix.length()).containsOnly ("0123456789abcdefABCDEF");
}

void ValueTreeFile::removeStaleTemporaryFiles()
{
    const auto target = getFile();

    if (target == juce::File() || ! target.getParentDirectory().isDirectory())
        return;

    const auto staleBefore = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (staleTemporaryFileAgeMs);

    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
        if (isTemporaryFileOf (entry.getFile(), target) && entry.getModificationTime() < staleBefore)
            entry.getFile().deleteFile();
}

void ValueTreeFile::load()
{
    const auto file = getFile();

    if (file == juce::File() || ! file.exists())
        return;

    loading = true;
    tree.copyPropertiesAndChildrenFrom (ValueTreeStream::readFile (file), nullptr);
    loading = false;
}

void ValueTreeFile::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    markDirty();
}

void ValueTreeFile::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    markDirty();
}

void ValueTreeFile::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    markDirty();
}

void ValueTreeFile::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    markDirty();
}

void ValueTreeFile::markDirty()
{
    if (! active || loading)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    if (firstChange == 0)
    {
        // The timer ticks at half the quiet interval, 500 ms by default, so a save comes between
        // one and one and a half quiet intervals after the last change.
        startTimer (juce::jmax (1, timing.quietIntervalMs / 2));
        firstChange = juce::jmax (now, static_cast<juce::uint32> (1)); // 0 means nothing is pending
    }

    lastChange = now;
}

void ValueTreeFile::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();

    // With the defaults and a change every 200 ms the quiet check never passes, so the save comes
    // about 5000 ms after the first change.
    if (! hasElapsed (now, lastChange, timing.quietIntervalMs) && ! hasElapsed (now, firstChange, timing.maximumDelayMs))
        return;

    if (! isThreadRunning())
        startThread();

    const juce::ScopedLock sl (snapshotLock);

    // While the writer still holds an older snapshot the timer keeps ticking and retries.
    if (pendingSnapshot != nullptr)
        return;

    stopTimer();
    auto snapshot = std::make_unique<juce::ValueTree> (transferType);
    copyStateForSaving (tree, *snapshot);
    pendingSnapshot = std::move (snapshot);
    pendingSnapshotState = ++latestState;
    wakeUp.signal();
    firstChange = 0;
}

void ValueTreeFile::copyStateForSaving (const juce::ValueTree& source, juce::ValueTree& snapshot)
{
    snapshot.copyPropertiesAndChildrenFrom (source, nullptr);
}

void ValueTreeFile::run()
{
    while (! threadShouldExit())
    {
        wakeUp.wait (-1);

        if (threadShouldExit())
            return;

        std::unique_ptr<juce::ValueTree> snapshot;
        juce::uint64 state = 0;

        {
            const juce::ScopedLock sl (snapshotLock);
            // Taking the snapshot leaves pendingSnapshot empty, which lets the timer hand over the
            // next one while this one is being written.
            snapshot = std::move (pendingSnapshot);
            state = pendingSnapshotState;
        }

        if (snapshot != nullptr)
            writeToFile (*snapshot, state);
    }
}

juce::uint64 ValueTreeFile::nextState()
{
    const juce::ScopedLock sl (snapshotLock);
    pendingSnapshot.reset(); // older than what the caller is about to store
    return ++latestState;
}

void ValueTreeFile::saveNow()
{
    writeToFile (tree, nextState());
}

bool ValueTreeFile::deleteFile()
{
    const auto state = nextState();
    const juce::ScopedLock sl (writeLock);
    // Raising writtenState makes writeToFile refuse every snapshot numbered before this deletion,
    // so none of them can bring the file back.
    writtenState = juce::jmax (writtenState, state);

    const auto target = getFile();
    return target == juce::File() || ! target.existsAsFile() || target.deleteFile();
}

bool ValueTreeFile::writeTreeToStream (const juce::ValueTree& treeToWrite, juce::OutputStream& stream)
{
    treeToWrite.writeToStream (stream);
    return true;
}

bool ValueTreeFile::writeToFile (const juce::ValueTree& treeToWrite, juce::uint64 state)
{
    const juce::ScopedLock sl (writeLock);

    // A snapshot the writer took before a later saveNow or deleteFile must not undo it.
    if (state < writtenState)
        return false;

    // writtenState is raised before the write is attempted, so a failed write still blocks older
    // snapshots.
    writtenState = state;
    const auto target = getFile();

    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temporary.getFile(), writeBufferSize);

        if (! stream.openedOk() || ! writeTreeToStream (treeToWrite, stream))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    // The new file must be on the disk before it replaces the old one.
    if (! KivAudio::Platform::flushFileToDisk (temporary.getFile()))
        return false;

    // If any earlier step fails, the TemporaryFile's destructor removes the temporary file and the
    // target stays as it was.
    return temporary.overwriteTargetFileWithTemporary();
}
