#pragma once

#include <juce_core/juce_core.h>

/** The program's text lines on standard output and standard error.

    Every line is written whole and flushed at once, so that a terminal or a pipe sees it
    while the run is still going. With a log file, every line of both streams also goes there.
*/
namespace KivAudio::ConsoleOutput
{
/** Makes standard output and standard error reach the terminal that started the process,
    where the platform does not connect them by itself. Call once, before the first line. */
void connectToTerminal();

void writeLine (const juce::String& line);
void writeErrorLine (const juce::String& line);

/** Appends lines to the log file alone, one by one (nothing without a log file): what a
    deployment's log keeps and the console need not show, such as each file a run wrote. */
void writeLogFileLines (const juce::StringArray& lines);

/** Whether lines go to a log file. */
bool hasLogFile();

/** From now on every line is also appended to the file, as UTF-8. An empty file ends that.
    Returns an error text, empty on success. */
juce::String startLogFile (const juce::File& file);
} // namespace KivAudio::ConsoleOutput
