#pragma once

#include <juce_core/juce_core.h>

namespace BA
{
/** The current user's roaming application-data folder (CSIDL_APPDATA); File () when it cannot be resolved. */
juce::File roamingAppDataFolder();
} // namespace BA
