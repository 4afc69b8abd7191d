// Build-time check of an installer's manifest, run by kiv_add_installer before it packs the
// installer. It reads the manifest with the installer's own reading code (engine/ManifestCheck),
// so a manifest that the installer would not read, or that names a payload file that is not
// there, or a bundle archive that holds anything beside its own folder, fails the build instead
// of the installation.
//
//   kiv-manifest-check <Manifest.xml> [<payload folder>] [--absent <objectPath>]...
//
// --absent names an object path that is left out of the payload on purpose.
//
// Prints one line per problem and exits with 1 when there is any.

#include "engine/manifest/ManifestCheck.h"
#include "engine/payload/ArchiveEntryNames.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::StringArray arguments, knownAbsent;

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--absent" && i + 1 < argc)
            knownAbsent.add (juce::String::fromUTF8 (argv[++i]));
        else
            arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    if (arguments.size() < 1 || arguments.size() > 2)
    {
        std::cerr << "usage: kiv-manifest-check <Manifest.xml> [<payload folder>] [--absent <objectPath>]...\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto manifestFile = cwd.getChildFile (arguments[0]);
    const auto payloadFolder = arguments.size() > 1 ? cwd.getChildFile (arguments[1]) : juce::File();

    juce::MemoryBlock bytes;
    if (! manifestFile.loadFileAsData (bytes))
    {
        std::cerr << manifestFile.getFullPathName() << ": cannot be read\n";
        return 1;
    }

    juce::String error;
    const auto manifest = KivAudio::ManifestCheck::read (bytes.getData(), bytes.getSize(), error);
    auto problems = manifest != nullptr ? KivAudio::ManifestCheck::problems (*manifest, payloadFolder, knownAbsent, KivAudio::ArchiveEntryNames::strayEntryOf) : juce::StringArray (error);

    if (payloadFolder != juce::File() && ! payloadFolder.isDirectory())
        problems.add ("the payload folder " + payloadFolder.getFullPathName() + " does not exist");

    for (const auto& problem : problems)
        std::cerr << manifestFile.getFullPathName() << ": " << problem << "\n";

    return problems.isEmpty() ? 0 : 1;
}
