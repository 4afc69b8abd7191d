/*
 * Holds the product's machine-wide named mutex from construction, gives it up in handOver, which
 * the destructor also calls, and reacquires it without waiting in takeBack.
 */
#include "engine/app/RunLock.h"

#include "platform/Platform.h"

#include <utility>

namespace KivAudio
{
RunLock::RunLock (const juce::String& appUuid, int waitMs)
    : name (nameFor (appUuid))
    , mutex (Platform::acquireNamedMutex (name, waitMs))
{
}

RunLock::~RunLock()
{
    handOver();
}

void RunLock::handOver()
{
    Platform::releaseNamedMutex (std::exchange (mutex, nullptr));
}

bool RunLock::takeBack()
{
    if (mutex == nullptr)
        mutex = Platform::acquireNamedMutex (name, 0);

    return isHeld();
}
} // namespace KivAudio
