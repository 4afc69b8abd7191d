// A payload archive as the installation reads it: every entry unpacked into a folder of a
// simulated machine, archives inside it unpacked in turn.
#include "engine/payload/Payload.h"
#include "platform/Simulation.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
juce::File workFolder()
{
    static const auto folder = []
    {
        const auto shm = juce::File ("/dev/shm");
        const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto root = base.getChildFile ("kiv-fuzz-payload-" + juce::String ((int) ::getpid()));
        KivAudio::Platform::Simulation::useMachine (root.getChildFile ("machine"), true);
        return root.getChildFile ("target");
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock payload (data, size);

    // The installation unpacks only a payload that passes these two.
    if (! KivAudio::hasReadableDirectory (payload) || KivAudio::checkEntryNamesAreReadable (payload).failed())
        return 0;

    const auto target = workFolder();
    target.deleteRecursively();
    target.createDirectory();

    KivAudio::PayloadArchive archive (KivAudio::PayloadBytes::holding (payload));
    const auto& zip = archive.getZip();

    for (int i = 0; i < juce::jmin (zip.getNumEntries(), 8); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        const auto index = KivAudio::findPayloadEntry (zip, name.replaceCharacter ('\\', '/'));
        bool read = false;

        if (index >= 0 && name.endsWith (".zip"))
            archive.unpackNestedEntry (index, target, {}, read);
        else if (index >= 0)
            archive.unpackEntry (index, target);
    }

    target.deleteRecursively();
    return 0;
}
