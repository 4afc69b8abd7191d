#include "shell/ValueTreeFile.h"
#include "shell/ValueTreeStream.h"

namespace
{
const juce::Identifier transferType ("Transfer");
constexpr int writeBufferSize = 16384;
constexpr int threadStopTimeoutMs = 5000;

bool hasElapsed (juce::uint32 now, juce::uint32 since, int intervalMs)
{
    return now - since >= static_cast<juce::uint32> (intervalMs);
}

juce::File filePathToFile (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File (path);
}
} // namespace

ValueTreeFile::ValueTreeFile (const juce::ValueTree& treeToKeep, const juce::File& fileToUse)
    : juce::Thread ("ValueTreeFile")
    , tree (treeToKeep)
    , filePath (fileToUse.getFullPathName())
{
    if (filePath.isEmpty() || ! fileToUse.exists())
        saveNow();

    startThread();

    active = true;
    tree.addListener (this);

    load();
}

ValueTreeFile::~ValueTreeFile()
{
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
        startTimer (quietIntervalMs / 2);
        firstChange = juce::jmax (now, static_cast<juce::uint32> (1)); // 0 means nothing is pending
    }

    lastChange = now;
}

void ValueTreeFile::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();

    if (! hasElapsed (now, lastChange, quietIntervalMs) && ! hasElapsed (now, firstChange, maximumDelayMs))
        return;

    const juce::ScopedLock sl (snapshotLock);

    // While the writer still holds an older snapshot the timer keeps ticking and retries.
    if (pendingSnapshot != nullptr)
        return;

    stopTimer();
    auto snapshot = std::make_unique<juce::ValueTree> (transferType);
    copyStateForSaving (tree, *snapshot);
    pendingSnapshot = std::move (snapshot);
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

        {
            const juce::ScopedLock sl (snapshotLock);
            snapshot = std::move (pendingSnapshot);
        }

        if (snapshot != nullptr)
            writeToFile (*snapshot);
    }
}

void ValueTreeFile::saveNow()
{
    writeToFile (tree);
}

bool ValueTreeFile::writeTreeToStream (const juce::ValueTree& treeToWrite, juce::OutputStream& stream)
{
    treeToWrite.writeToStream (stream);
    return true;
}

bool ValueTreeFile::writeToFile (const juce::ValueTree& treeToWrite)
{
    const juce::ScopedLock sl (writeLock);
    const auto target = getFile();

    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream stream (temporary.getFile(), writeBufferSize);

        if (! stream.openedOk() || ! writeTreeToStream (treeToWrite, stream))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
