#pragma once

#include <juce_core/juce_core.h>

/** The program's text lines on standard output and standard error.

    Every line is written whole and flushed at once, so that a terminal or a pipe sees it
    while the run is still going.
*/
namespace KivAudio::ConsoleOutput
{
/** Makes standard output and standard error reach the terminal that started the process,
    where the platform does not connect them by itself. Call once, before the first line. */
void connectToTerminal();

void writeLine (const juce::String& line);
void writeErrorLine (const juce::String& line);
} // namespace KivAudio::ConsoleOutput
