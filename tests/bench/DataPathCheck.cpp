// The installation's data path on its own, for a payload archive given as a file: the file is
// mapped read-only and handed over in pieces, as the executable's own pieces lie in its image,
// and every entry is unpacked the way the installation does it (bundles "X.zip" into "X"),
// without the run's pauses. Prints the time and exits with 1 when an entry fails.
//
//   kiv_datapath_check <payload.zip> <target folder> [piece size]
//
// scripts/test-datapath.sh runs it under a memory cap and compares the unpacked files with the
// generated ones; scripts/bench-datapath.sh times it.

#include "engine/payload/Payload.h"
#include "platform/Simulation.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kiv_datapath_check <payload.zip> <target folder> [piece size]\n";
        return 2;
    }

    const juce::File archive (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[2]));
    const auto pieceSize = (size_t) (argc > 3 ? juce::String (argv[3]).getLargeIntValue() : 8388608);

#if ! JUCE_WINDOWS
    // File attributes go to a simulated machine beside the target.
    KivAudio::Platform::Simulation::useMachine (target.getSiblingFile (target.getFileName() + "-machine"), true);
#endif

    juce::MemoryMappedFile mapped (archive, juce::MemoryMappedFile::readOnly);
    if (mapped.getData() == nullptr && archive.getSize() > 0)
    {
        std::cerr << "cannot map " << archive.getFullPathName() << "\n";
        return 2;
    }

    const auto start = juce::Time::getHighResolutionTicks();
    KivAudio::PayloadBytes bytes;
    auto* data = static_cast<const char*> (mapped.getData());
    for (size_t offset = 0; offset < mapped.getSize(); offset += pieceSize)
        bytes.addPiece (data + offset, juce::jmin (pieceSize, mapped.getSize() - offset));

    KivAudio::PayloadArchive payload (bytes);
    const auto& zip = payload.getZip();
    target.createDirectory();
    int failures = 0;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        bool read = false;
        const auto& name = zip.getEntry (i)->filename;
        const auto result = name.endsWith (".zip") ? payload.unpackNestedEntry (i, target, {}, read) : payload.unpackEntry (i, target);

        if (result.failed())
        {
            std::cerr << name << ": " << result.getErrorMessage() << "\n";
            ++failures;
        }
    }

    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    std::cout << zip.getNumEntries() << " entries, " << (failures == 0 ? "all unpacked" : juce::String (failures) + " failed")
              << ", " << juce::String (seconds, 3) << " s\n";
    return failures == 0 && zip.getNumEntries() > 0 ? 0 : 1;
}
