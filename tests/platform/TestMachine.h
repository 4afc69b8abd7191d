#pragma once

#include "platform/Platform.h"
#include "tests/TestSupport.h"

#if ! JUCE_WINDOWS
#include "platform/Simulation.h"
#endif

namespace TestSupport
{
/** The machine a test works on: natively a fresh simulated Windows machine, on Windows the real
    one (under Wine, the throw-away prefix). */
struct TestMachine
{
    explicit TestMachine (bool administrator = true)
    {
#if ! JUCE_WINDOWS
        KivAudio::Platform::Simulation::useMachine (root.folder, administrator);
#else
        juce::ignoreUnused (administrator);
#endif
    }

    /** A fresh folder on drive C that is deleted with the machine. */
    juce::File newFolderOnDriveC (const juce::String& name) const
    {
        auto folder = KivAudio::Platform::fileFromWindowsPath ("C:/kiv-tests").getChildFile (name + "-" + juce::Uuid().toString());
        folder.createDirectory();
        created.add (folder);
        return folder;
    }

    ~TestMachine()
    {
        for (auto& folder : created)
            deleteTree (folder);
    }

    /** Deletes a tree, read-only files included. */
    static void deleteTree (const juce::File& folder)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            KivAudio::Platform::setFileAttributes (entry.getFile(), false, false);

        folder.deleteRecursively();
    }

    TempFolder root;
    mutable juce::Array<juce::File> created;
};
} // namespace TestSupport
