#pragma once

#include <juce_core/juce_core.h>

namespace TestSupport
{
// The demo installer built next to the test binary.
inline juce::File demoInstaller()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile (KIV_DEMO_INSTALLER_NAME);
}

// A fresh folder below the system's temporary folder, deleted with the object.
struct TempFolder
{
    TempFolder() : folder (juce::File::createTempFile ("kivtest"))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder;
};
} // namespace TestSupport
