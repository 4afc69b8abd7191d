#include "engine/AppInstaller.h"

// The modify mode is a build-time switch, off unless the build defines it.
#ifndef KIV_MODIFY_MODE_ENABLED
#define KIV_MODIFY_MODE_ENABLED 0
#endif

const bool KivAudio::AppInstaller::modifyModeEnabled = KIV_MODIFY_MODE_ENABLED != 0;

START_JUCE_APPLICATION (KivAudio::AppInstaller)
