// A manifest file as the installer and the packaging step read it.
#include "engine/manifest/ManifestCheck.h"
#include "engine/manifest/ManifestProperties.h"

#include <cstddef>
#include <cstdint>

// The declaration and definition both carry C linkage, which is the name the fuzzing driver looks
// up.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String text;

    // Bytes that fail to decode end the run, so every reader below sees only text that decode
    // produced.
    if (KivAudio::ManifestCheck::decode (data, size, text).failed())
        return 0;

    juce::String error;
    // The checker runs only on text that parsed; the properties reader below parses the same text
    // on its own, whatever parse reported.
    if (auto xml = KivAudio::ManifestCheck::parse (text, error))
        KivAudio::ManifestCheck::problems (*xml, {});

    ManifestProperties manifest;
    manifest.setTree (ManifestProperties::parseManifest (text));
    manifest.getObjects();
    manifest.getVersionNumber();
    ManifestProperties::findDescendant (manifest.getTree(), "HasOpenGLOption");
    return 0;
}
