#pragma once

#include "engine/manifest/ManifestProperties.h"
#include "platform/Platform.h"
#include "tests/TestSupport.h"

#if ! JUCE_WINDOWS
#include "platform/Simulation.h"
#include <cstdlib>
#endif

#include <gtest/gtest.h>

// Runs installer executables as separate processes and looks at what they leave behind.
// Natively the child answers from the same simulated machine as the test (chosen through the
// environment); on Windows both use the real machine (under Wine: the prefix).
namespace AppInstallerRun
{
struct Result
{
    int exitCode = -1;
    juce::StringArray lines;
};

// An exit code as the parent sees it: Windows passes all 32 bits, other systems the low 8.
inline int seenExitCode (int code)
{
#if JUCE_WINDOWS
    return code;
#else
    return code & 0xff;
#endif
}

// The test installer with the scripted worker, built beside the tests.
inline juce::File fixtureInstaller()
{
#if JUCE_WINDOWS
    const auto* name = "Fixture Installer.exe";
#else
    const auto* name = "Fixture Installer";
#endif
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}

// A simulated machine for this process and its children. Does nothing on Windows.
struct Machine
{
    explicit Machine (bool administrator)
    {
#if ! JUCE_WINDOWS
        KivAudio::Platform::Simulation::useMachine (root.folder, administrator);
        setenv ("KIV_SIM_ROOT", root.folder.getFullPathName().toRawUTF8(), 1);
        setenv ("KIV_SIM_ADMIN", administrator ? "1" : "0", 1);
#else
        juce::ignoreUnused (administrator);
#endif
    }

    TestSupport::TempFolder root;
};

// Starts a command line (a StringArray of arguments, or one string as Windows' shell would pass
// it) and collects its exit code and its output lines, trimmed.
template <typename CommandLine>
Result runCommandLine (const CommandLine& commandLine)
{
    Result result;
    juce::ChildProcess child;

    if (! child.start (commandLine))
    {
        ADD_FAILURE() << "could not start " << juce::StringArray (commandLine).joinIntoString (" ");
        return result;
    }

    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    // On Windows the reader stops when the pipe is empty and the child has ended, which it may
    // do between writing its last lines and the check: they are still in the pipe.
    output += child.readAllProcessOutput();
    result.exitCode = (int) child.getExitCode();
    result.lines = juce::StringArray::fromLines (output.trimEnd());
    result.lines.trim();
    // A debug build of JUCE announces its version first; no program of ours prints it.
    if (result.lines.size() > 0 && result.lines[0].startsWith ("JUCE v"))
        result.lines.remove (0);
    return result;
}

inline Result run (const juce::File& executable, const juce::StringArray& arguments)
{
    Result result;

    if (! executable.existsAsFile())
    {
        ADD_FAILURE() << "missing " << executable.getFullPathName();
        return result;
    }

    juce::StringArray commandLine (executable.getFullPathName());
    commandLine.addArray (arguments);

    return runCommandLine (commandLine);
}

// Runs a command that an uninstall entry holds, as Windows' list of programs runs it: the text is
// the whole command line. Natively the program named in quotes is started with the arguments
// after it (the simulated machine has no command interpreter).
inline Result runRegisteredCommand (const juce::String& command)
{
#if JUCE_WINDOWS
    return runCommandLine (command);
#else
    const auto program = KivAudio::Platform::fileFromWindowsPath (command.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    program.setExecutePermission (true);
    return run (program, juce::StringArray::fromTokens (command.fromLastOccurrenceOf ("\"", false, false).trim(), " ", ""));
#endif
}

// An installer built beside the tests, by its name without the platform's suffix.
inline juce::File sibling (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name + KIV_EXECUTABLE_SUFFIX);
}

inline juce::String describe (const Result& result)
{
    return "exit code " + juce::String (result.exitCode) + ", output:\n" + result.lines.joinIntoString ("\n");
}

// The settings file of the demo product, as its installer names it.
inline juce::File settingsFile()
{
    ManifestProperties manifest (true);
    return KivAudio::Platform::userAppDataFolder()
        .getChildFile (manifest.getCompanyName())
        .getChildFile (manifest.getAppName() + " Installer")
        .getChildFile ("AppProperties.properties");
}
} // namespace AppInstallerRun
