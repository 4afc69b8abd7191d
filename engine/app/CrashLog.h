#pragma once

#include <juce_core/juce_core.h>

namespace KivAudio::CrashLog
{
/** "Installer Crash.log" in "Application Support/Kiv Audio/CrashLogs" below the user's roaming
    application-data folder. */
juce::File crashLogFile();

/** Replaces file with text as 8-bit text whose line breaks are all CR LF, through a temporary
    file. Write errors are ignored: this runs while the program is crashing. */
void writeCrashLogText (const juce::File& file, const juce::String& text);

/** The application crash handler: writes the current stack backtrace to crashLogFile (). */
void writeCrashLog (void* platformSpecificCrashData);
} // namespace KivAudio::CrashLog
