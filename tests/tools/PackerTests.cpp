// kiv-pack run as a separate process on the stub built beside the tests: what it refuses, and
// an installer it packed installing a product whose bundle it zipped itself.

#include "tests/engine/app/AppInstallerRun.h"

#include "engine/container/AppendedResources.h"

using AppInstallerRun::describe;
using AppInstallerRun::sibling;

namespace
{
const char* const orbisManifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<Manifest AppName="Orbis" CompanyName="Valdrune Tests" AppVersion="2.1.0"
          AppUuid="0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91" WebLink="">
  <Objects>
    <Object objectName="Orbis.vst3" objectPath="Orbis.vst3.zip" defaultSelection="1"
            defaultInstallPath="C:/KivE2E/Orbis/VST3"/>
    <Object objectName="Orbis Manual" objectPath="Docs/Orbis Manual.txt" defaultSelection="1"
            defaultInstallPath="C:/KivE2E/Orbis"/>
  </Objects>
  <PostRun/>
</Manifest>
)";

// A vendor's folder: the manifest, a payload whose bundle is a plain folder, and a licence.
struct VendorFolder
{
    TestSupport::TempFolder temp;
    juce::File manifest = temp.folder.getChildFile ("Manifest.xml");
    juce::File payload = temp.folder.getChildFile ("payload");
    juce::File output = temp.folder.getChildFile (juce::String ("Orbis Installer") + KIV_EXECUTABLE_SUFFIX);

    explicit VendorFolder (const juce::String& manifestText = orbisManifest)
    {
        manifest.replaceWithText (manifestText);
        write ("Orbis.vst3/Contents/x86_64-win/Orbis.vst3", "plug-in");
        write (juce::String::fromUTF8 ("Orbis.vst3/Contents/Resources/Ünïcode preset.txt"), "preset");
        write ("Docs/Orbis Manual.txt", "manual");
    }

    void write (const juce::String& path, const juce::String& text)
    {
        const auto file = payload.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    AppInstallerRun::Result pack() const
    {
        return AppInstallerRun::run (sibling ("kiv-pack"), {"--manifest", manifest.getFullPathName(), "--payload", payload.getFullPathName(),
                                                            "--output", output.getFullPathName()});
    }
};
} // namespace

TEST (Packer, RefusesAManifestItCannotInstallAndWritesNothing)
{
    const struct
    {
        const char* what;
        juce::String manifest;
        juce::String message;
    } cases[] = {
        {"unknown attribute", juce::String (orbisManifest).replace ("defaultSelection=\"1\"\n            defaultInstallPath=\"C:/KivE2E/Orbis\"", "defaultSelektion=\"1\" defaultInstallPath=\"C:/KivE2E/Orbis\""), "defaultSelektion"},
        {"object path not in the payload", juce::String (orbisManifest).replace ("Docs/Orbis Manual.txt", "Docs/Orbis Manual.pdf"), "Docs/Orbis Manual.pdf"},
        {"not XML", "Orbis, version 2", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VendorFolder vendor (c.manifest);
        const auto result = vendor.pack();

        EXPECT_EQ (result.exitCode, 1) << describe (result);
        EXPECT_TRUE (result.lines[0].startsWith (vendor.manifest.getFullPathName() + ": ")) << describe (result);
        EXPECT_TRUE (result.lines[0].contains (c.message)) << describe (result);
        EXPECT_TRUE (result.lines.contains ("kiv-pack: nothing written")) << describe (result);
        EXPECT_FALSE (vendor.output.exists());
    }
}

TEST (Packer, BadUsageEndsWithCode2AndTheUsage)
{
    for (const auto& args : {juce::StringArray{"--payload", "x"}, juce::StringArray{"--manifest"}, juce::StringArray{"--manifest", "m", "--colour"}})
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto result = AppInstallerRun::run (sibling ("kiv-pack"), args);
        EXPECT_EQ (result.exitCode, 2) << describe (result);
        EXPECT_TRUE (result.lines.contains ("Usage: kiv-pack --manifest <Manifest.xml> [--payload <folder>] [--output <installer.exe>]")) << describe (result);
    }
}

TEST (Packer, PackedInstallerInstallsTheFolderItZippedAndTheSameInputsGiveTheSameBytes)
{
    AppInstallerRun::Machine machine (true);
    VendorFolder vendor;

    const auto packed = vendor.pack();
    ASSERT_EQ (packed.exitCode, 0) << describe (packed);
    EXPECT_TRUE (packed.lines.contains ("Wrote " + vendor.output.getFullPathName()));

    juce::MemoryBlock first;
    vendor.output.loadFileAsData (first);
    ASSERT_EQ (vendor.pack().exitCode, 0);
    juce::MemoryBlock second;
    vendor.output.loadFileAsData (second);
    EXPECT_TRUE (first == second) << "the same inputs give the same bytes";

    KivAudio::AppendedResources set (first.getData(), first.getSize());
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    EXPECT_NE (set.find ("RobotoBold_ttf"), nullptr) << "the stub's fonts come along";
    EXPECT_EQ (juce::String::fromUTF8 (set.find ("Manifest_xml")->data), vendor.manifest.loadFileAsString());

    const auto result = AppInstallerRun::run (vendor.output, {"--headless"});
    EXPECT_EQ (result.exitCode, 0) << describe (result);

    const auto bundle = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/VST3/Orbis.vst3");
    EXPECT_EQ (bundle.getChildFile ("Contents/x86_64-win/Orbis.vst3").loadFileAsString(), "plug-in");
    EXPECT_EQ (bundle.getChildFile (juce::String::fromUTF8 ("Contents/Resources/Ünïcode preset.txt")).loadFileAsString(), "preset");
    EXPECT_FALSE (bundle.getSiblingFile ("Orbis.vst3.zip").exists());
    EXPECT_EQ (KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/Docs/Orbis Manual.txt").loadFileAsString(), "manual");
    KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis").deleteRecursively(); // under Wine: the prefix's own drive
}
