/*
 * Gives this namespace the per-user application-data folder, taken unchanged from the platform
 * layer.
 */
#include "shell/AppDataFolder.h"

#include "engine/platform/Platform.h"

namespace BA
{
juce::File roamingAppDataFolder()
{
    return KivAudio::Platform::userAppDataFolder();
}
} // namespace BA
