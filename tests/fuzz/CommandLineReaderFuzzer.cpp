// The command line as the installer reads it: any text, split into arguments, checked, and its
// choices applied to a product with optional components, uninstall options and a folder that
// can be chosen, in both modes.
#include "engine/app/CommandLine.h"
#include "engine/manifest/AppProperties.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
const char* const manifestText = R"(<Manifest AppName="Lattice" CompanyName="Valdrune" AppVersion="1.0.0" AppUuid="0123456789ABCDEF0123456789ABCDEF">
  <Objects>
    <Object objectName="Lattice.vst3" objectPath="Lattice.vst3.zip" installationOptional="true" defaultInstallPath="C:/Program Files/Common Files/VST3" uninstallOptionId="plugins"/>
    <Object objectName="Lattice App" objectPath="Lattice.exe" isMainApplication="true" installationOptional="true" defaultInstallPath="C:/Program Files/Valdrune/Lattice"/>
    <Object objectName="Lattice Data" objectPath="" createDirectoryOnly="true" defaultInstallPath="C:/Program Files/Valdrune/Lattice/Data"/>
    <Object objectName="Lattice Library" objectPath="Library.zip" allowUserPath="1" defaultInstallPath="C:/__userDocumentsDir__/Lattice" uninstallOptionId="library" uninstallOptionLabel="Library"/>
  </Objects>
</Manifest>)";
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace KivAudio;

    // The program's command line reaches it as UTF-16 and becomes valid UTF-8; other bytes
    // are not a command line it can be given.
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;

    const auto commandLine = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto arguments = CommandLine::splitArguments (commandLine);

    CommandLine::findCommandLineError (commandLine);
    CommandLine::requestedMode (CommandLine::withoutOptionValues (commandLine));
    CommandLine::asksForHelp (arguments);

    // What an elevated copy is handed must read back as the same arguments.
    const auto folderArguments = CommandLine::folderArguments (arguments);
    if (CommandLine::splitArguments (CommandLine::joinArguments (folderArguments)) != folderArguments)
        std::abort();

    for (const auto mode : {OperationMode::install, OperationMode::uninstall})
    {
        ManifestProperties manifest;
        manifest.setTree (ManifestProperties::parseManifest (manifestText));
        CommandLine::applyFolderChoices (commandLine, manifest);
        CommandLine::applyHeadlessChoices (commandLine, mode, manifest);
        CommandLine::getUsage ("Lattice Installer.exe", manifest.getObjects());
    }

    return 0;
}
