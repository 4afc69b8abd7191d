#pragma once

#include <juce_core/juce_core.h>

namespace KivAudio
{
/** One run of a product at a time on this machine: two would write the same files and the same
    uninstall entry. A RunLock holds the product's machine-wide mutex for as long as it lives.

    The installer keeps its lock until the process has ended (AppInstaller::holdRunLock), not
    until its application object is gone: the end of a run still writes (the settings file, the
    log) after that, and a second run must not begin in between. Only the hand-off to an elevated
    copy gives it up earlier, and takes it back when that copy was not started.
*/
class RunLock
{
public:
    /** Waits at most waitMs for the lock of the product with this id. */
    RunLock (const juce::String& appUuid, int waitMs);
    ~RunLock();

    bool isHeld() const noexcept { return mutex != nullptr; }

    bool isFor (const juce::String& appUuid) const { return name == nameFor (appUuid); }

    /** Gives the lock up for a copy of this program that takes the run over. */
    void handOver();

    /** After a hand-off that did not happen: takes the lock again, without waiting. False when
        another run took it meanwhile. */
    bool takeBack();

private:
    static juce::String nameFor (const juce::String& appUuid) { return "KivInstaller-" + appUuid; }

    juce::String name;
    void* mutex = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RunLock)
};
} // namespace KivAudio
