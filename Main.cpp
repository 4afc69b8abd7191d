#include "platform/Platform.h"

// The very first thing the process does, before any code can load a DLL: DLLs come from
// System32 only, never from the executable's folder (usually the download folder).
__attribute__ ((constructor (101))) static void restrictDllSearchFirst()
{
    KivAudio::Platform::restrictDllSearchToSystem32();
}

#include "engine/app/AppInstaller.h"

// The modify mode is a build-time switch, off unless the build defines it.
#ifndef KIV_MODIFY_MODE_ENABLED
#define KIV_MODIFY_MODE_ENABLED 0
#endif

const bool KivAudio::AppInstaller::modifyModeEnabled = KIV_MODIFY_MODE_ENABLED != 0;

START_JUCE_APPLICATION (KivAudio::AppInstaller)
