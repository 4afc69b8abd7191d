// One run of a product at a time: the lock that a run holds, as another run sees it. Windows
// lets the thread that holds a mutex take it again, so the other run is played by a thread.

#include "engine/app/RunLock.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <thread>

using KivAudio::RunLock;

namespace
{
const juce::String product = "0123456789ABCDEF0123456789ABCDEF";
const juce::String otherProduct = "FEDCBA9876543210FEDCBA9876543210";

// Whether a run on another thread gets the product's lock at once; it gives the lock up again.
bool anotherRunGets (const juce::String& appUuid)
{
    auto held = false;
    std::thread other ([&]
                       { held = RunLock (appUuid, 0).isHeld(); });
    other.join();
    return held;
}
} // namespace

TEST (RunLock, AProductHasOneRunAtATimeUntilTheLockIsGivenUp)
{
    {
        RunLock first (product, 0);
        ASSERT_TRUE (first.isHeld());
        EXPECT_FALSE (anotherRunGets (product));
        EXPECT_TRUE (anotherRunGets (otherProduct));
    }

    EXPECT_TRUE (anotherRunGets (product)) << "the lock goes with its holder";
}

// The hand-off to an elevated copy: while the lock is given up another run may take it, and the
// copy that gave it up may then not take it back; once that run is over, it may.
TEST (RunLock, AHandedOverLockIsTakenBackOnlyWhenNoOtherRunTookIt)
{
    RunLock window (product, 0);
    ASSERT_TRUE (window.isHeld());

    window.handOver();
    EXPECT_FALSE (window.isHeld());

    {
        // The other run holds the lock on its own thread until it is told to end: a Windows
        // mutex whose thread ends is free.
        juce::WaitableEvent taken, end;
        auto otherHeld = false;
        std::thread other ([&]
                           {
                               RunLock lock (product, 0);
                               otherHeld = lock.isHeld();
                               taken.signal();
                               end.wait();
                           });
        taken.wait();
        EXPECT_TRUE (otherHeld);

        EXPECT_FALSE (window.takeBack());
        EXPECT_FALSE (window.isHeld());

        end.signal();
        other.join();
    }

    EXPECT_TRUE (window.takeBack());
    EXPECT_TRUE (window.takeBack()) << "taking back a held lock keeps it";
    EXPECT_FALSE (anotherRunGets (product));
}
