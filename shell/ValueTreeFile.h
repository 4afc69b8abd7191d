#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Keeps one value tree in a file.

    The file is written at once when it does not exist yet, otherwise read into the tree.
    From then on every change is saved in the background: a snapshot of the tree is
    taken on the message thread once the tree has been quiet for a second, or five
    seconds after the first unsaved change at the latest, and written by the
    "ValueTreeFile" thread.

    A save writes a hidden temporary file beside the settings file, flushes it to disk and
    then replaces the old file with it, so a failed or interrupted save leaves the previous
    file in place. Temporary files that an interrupted save left behind are removed at the
    next start. Saves never overlap, and a save never replaces the file with a state older
    than the one already written.
*/
struct ValueTreeFileTiming
{
    int quietIntervalMs = 1000; // a save follows this long without a change
    int maximumDelayMs = 5000;  // and comes at the latest this long after the first unsaved one
};

class ValueTreeFile : public juce::ValueTree::Listener,
                      private juce::Timer,
                      private juce::Thread
{
public:
    using Timing = ValueTreeFileTiming;

    ValueTreeFile (const juce::ValueTree& treeToKeep, const juce::File& fileToUse, Timing timing = {});

    /** Stops the writer; a snapshot that was not yet written is dropped. */
    ~ValueTreeFile() override;

    /** Writes the live tree to the file on the calling thread. */
    void saveNow();

    /** Deletes the file once a save in progress has ended; no snapshot taken before brings it
        back. Later changes are saved as usual. True when no file is left. */
    bool deleteFile();

    juce::File getFile() const;
    void setFile (const juce::File& newFile);

    juce::ValueTree& getTree() noexcept { return tree; }
    const juce::ValueTree& getTree() const noexcept { return tree; }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    /** Whether a file in the settings folder is a temporary file of a save of this file. */
    static bool isTemporaryFileOf (const juce::File& candidate, const juce::File& target);

    /** Temporary files younger than this may belong to a save of another running copy. */
    static constexpr int staleTemporaryFileAgeMs = 60 * 1000;

protected:
    /** Fills the snapshot that the writer thread will save. */
    virtual void copyStateForSaving (const juce::ValueTree& source, juce::ValueTree& snapshot);

    /** Encodes a tree; false reports a failed write, which keeps the previous file. */
    virtual bool writeTreeToStream (const juce::ValueTree& treeToWrite, juce::OutputStream& stream);

private:
    juce::ValueTree tree;
    juce::String filePath;
    mutable juce::SpinLock filePathLock;

    const Timing timing;
    juce::uint32 lastChange = 0;
    juce::uint32 firstChange = 0;
    bool active = false;

    juce::CriticalSection snapshotLock;
    std::unique_ptr<juce::ValueTree> pendingSnapshot;
    juce::uint64 pendingSnapshotState = 0;
    juce::uint64 latestState = 0; // counts the states handed to a write, under snapshotLock
    juce::WaitableEvent wakeUp;
    std::atomic<bool> loading{false};

    // Keeps saveNow and the writer thread from writing the file at the same moment.
    juce::CriticalSection writeLock;
    juce::uint64 writtenState = 0; // under writeLock

    void markDirty();
    void timerCallback() override;
    void run() override;
    void load();
    void removeStaleTemporaryFiles();
    juce::uint64 nextState();
    bool writeToFile (const juce::ValueTree& treeToWrite, juce::uint64 state);

    JUCE_DECLARE_NON_COPYABLE (ValueTreeFile)
};
