#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Keeps one value tree in a file.

    The file is written at once when it does not exist yet, otherwise read into the tree.
    From then on every change is saved in the background: a snapshot of the tree is
    taken on the message thread once the tree has been quiet for a second, or five
    seconds after the first unsaved change at the latest, and written by the
    "ValueTreeFile" thread.

    A save writes a temporary file beside the settings file and then replaces the old
    file with it, so a failed or interrupted save leaves the previous file in place.
*/
class ValueTreeFile : public juce::ValueTree::Listener,
                      private juce::Timer,
                      private juce::Thread
{
public:
    ValueTreeFile (const juce::ValueTree& treeToKeep, const juce::File& fileToUse);

    /** Stops the writer; a snapshot that was not yet written is dropped. */
    ~ValueTreeFile() override;

    /** Writes the live tree to the file on the calling thread. */
    void saveNow();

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

    static constexpr int quietIntervalMs = 1000;
    static constexpr int maximumDelayMs = 5000;

protected:
    /** Fills the snapshot that the writer thread will save. */
    virtual void copyStateForSaving (const juce::ValueTree& source, juce::ValueTree& snapshot);

    /** Encodes a tree; false reports a failed write, which keeps the previous file. */
    virtual bool writeTreeToStream (const juce::ValueTree& treeToWrite, juce::OutputStream& stream);

private:
    juce::ValueTree tree;
    juce::String filePath;
    mutable juce::SpinLock filePathLock;

    juce::uint32 lastChange = 0;
    juce::uint32 firstChange = 0;
    bool active = false;

    juce::CriticalSection snapshotLock;
    std::unique_ptr<juce::ValueTree> pendingSnapshot;
    juce::WaitableEvent wakeUp;
    std::atomic<bool> loading{false};

    // Keeps saveNow and the writer thread from writing the file at the same moment.
    juce::CriticalSection writeLock;

    void markDirty();
    void timerCallback() override;
    void run() override;
    void load();
    bool writeToFile (const juce::ValueTree& treeToWrite);

    JUCE_DECLARE_NON_COPYABLE (ValueTreeFile)
};
