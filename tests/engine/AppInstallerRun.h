#pragma once

#include "engine/ManifestProperties.h"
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

    juce::ChildProcess child;

    if (! child.start (commandLine))
    {
        ADD_FAILURE() << "could not start " << executable.getFullPathName();
        return result;
    }

    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    result.exitCode = (int) child.getExitCode();
    result.lines = juce::StringArray::fromLines (output.trimEnd());
    result.lines.trim();
    return result;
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
