/*
 * Writes one text line at a time to standard output or standard error, with a newline appended and
 * a flush after each write; connectToTerminal only hands over to the platform layer.
 */
#include "engine/ConsoleOutput.h"

#include "platform/Platform.h"

#include <cstdio>

namespace KivAudio::ConsoleOutput
{
namespace
{
void writeLineTo (std::FILE* stream, const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    std::fwrite (text.data(), 1, text.size(), stream);
    std::fflush (stream);
}
} // namespace

void connectToTerminal()
{
    Platform::connectStandardStreamsToParentConsole();
}

void writeLine (const juce::String& line)
{
    writeLineTo (stdout, line);
}

void writeErrorLine (const juce::String& line)
{
    writeLineTo (stderr, line);
}
} // namespace KivAudio::ConsoleOutput
