#include "engine/app/CrashLog.h"

#include "platform/Platform.h"

namespace KivAudio::CrashLog
{
juce::File crashLogFile()
{
    return Platform::userAppDataFolder()
        .getChildFile ("Application Support")
        .getChildFile ("Kiv Audio")
        .getChildFile ("CrashLogs")
        .getChildFile ("Installer Crash.log");
}

void writeCrashLogText (const juce::File& file, const juce::String& text)
{
    if (file.exists())
        file.deleteFile();

    file.getParentDirectory().createDirectory();

    // replaceWithText turns every line break, an existing CR LF included, into one CR LF.
    file.replaceWithText (text, false, false, "\r\n");
}

void writeCrashLog (void*)
{
    writeCrashLogText (crashLogFile(), juce::SystemStats::getStackBacktrace());
}
} // namespace KivAudio::CrashLog
