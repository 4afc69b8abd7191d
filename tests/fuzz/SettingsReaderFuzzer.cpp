// The settings file as the installer reads it at start-up: any bytes, read into the persistent
// tree and looked at the way the elevated copy looks at a saved state.
#include "engine/manifest/ManifestProperties.h"
#include "shell/ValueTreeStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = ValueTreeStream::read (juce::MemoryBlock (data, size));

    if (! tree.isValid())
        return 0;

    ManifestProperties manifest;
    manifest.setTree (tree.getChildWithName ("Manifest"));
    manifest.getObjects();
    manifest.getVersionNumber();
    tree.toXmlString();
    return 0;
}
