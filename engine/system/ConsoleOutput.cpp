#include "engine/system/ConsoleOutput.h"

#include "platform/Platform.h"

#include <cstdio>

namespace KivAudio::ConsoleOutput
{
namespace
{
struct LogFile
{
    juce::CriticalSection lock;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::StringArray blocksWritten; // texts of several lines, such as the manifest, printed more than once
};

// Each line of the file gets the time, so that an administrator can match it with other logs.
juce::String timeStamped (const juce::String& text, const char* newLine)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S ");
    juce::String stamped;

    for (const auto& line : juce::StringArray::fromLines (text))
        stamped << stamp << line << newLine;

    return stamped;
}

bool isRepeatedBlock (LogFile& logFile, const juce::String& line)
{
    if (! line.containsChar ('\n'))
        return false;

    if (logFile.blocksWritten.contains (line))
        return true;

    logFile.blocksWritten.add (line);
    return false;
}

// The folders above file that did not exist and were made, the deepest first.
juce::Array<juce::File> createFoldersOf (const juce::File& file)
{
    juce::Array<juce::File> missing;

    for (auto folder = file.getParentDirectory(); ! folder.exists() && folder.getParentDirectory() != folder; folder = folder.getParentDirectory())
        missing.add (folder);

    file.getParentDirectory().createDirectory();
    juce::Array<juce::File> created;

    for (const auto& folder : missing)
        if (folder.isDirectory())
            created.add (folder);

    return created;
}

// A refused log leaves nothing behind. Deleting a folder removes it only while it is empty, so
// a folder that something else filled meanwhile stays.
void removeEmptyFolders (const juce::Array<juce::File>& deepestFirst)
{
    for (const auto& folder : deepestFirst)
        folder.deleteFile();
}

LogFile& getLogFile()
{
    static LogFile logFile;
    return logFile;
}

void appendToLogFile (const juce::String& line)
{
    auto& logFile = getLogFile();
    const juce::ScopedLock lock (logFile.lock);

    if (logFile.stream == nullptr || isRepeatedBlock (logFile, line))
        return;

#if JUCE_WINDOWS
    logFile.stream->writeText (timeStamped (line, "\r\n"), false, false, nullptr);
#else
    logFile.stream->writeText (timeStamped (line, "\n"), false, false, nullptr);
#endif
    logFile.stream->flush();
}

// A Windows console shows UTF-8 bytes in its own code page, so it gets the text as UTF-16;
// pipes and files get UTF-8.
void writeLineTo (std::FILE* stream, const juce::String& line)
{
    if (! Platform::writeToConsole (stream == stderr ? 2 : 1, line + "\r\n"))
    {
        const auto text = (line + "\n").toStdString();
        std::fwrite (text.data(), 1, text.size(), stream);
        std::fflush (stream);
    }

    appendToLogFile (line);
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

void writeLogFileLines (const juce::StringArray& lines)
{
    for (const auto& line : lines)
        appendToLogFile (line);
}

bool hasLogFile()
{
    auto& logFile = getLogFile();
    const juce::ScopedLock lock (logFile.lock);
    return logFile.stream != nullptr;
}

juce::String startLogFile (const juce::File& file)
{
    auto& logFile = getLogFile();
    const juce::ScopedLock lock (logFile.lock);
    logFile.stream.reset();
    logFile.blocksWritten.clear();

    if (file == juce::File())
        return {};

    // The folder of a log that deployment scripts name is often not there yet.
    const auto created = file.isDirectory() ? juce::Array<juce::File>() : createFoldersOf (file);

    // Appended, so that a second run (such as an elevated copy) keeps what the first wrote.
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (file.isDirectory() || stream->failedToOpen())
    {
        const auto error = "Cannot write the log file " + file.getFullPathName() + ": "
                           + (file.isDirectory() ? juce::String ("it is a folder") : stream->getStatus().getErrorMessage());
        stream.reset();
        removeEmptyFolders (created);
        return error;
    }

    logFile.stream = std::move (stream);
    return {};
}
} // namespace KivAudio::ConsoleOutput
