// kiv-pack run as a separate process on the stub built beside the tests: what it refuses, and
// an installer it packed installing a product whose bundle it zipped itself.

#include "tests/engine/app/AppInstallerRun.h"

#include "engine/container/AppendedResources.h"

#include <juce_graphics/juce_graphics.h>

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

    AppInstallerRun::Result pack (const juce::StringArray& extra = {}) const
    {
        juce::StringArray args{"--manifest", manifest.getFullPathName(), "--payload", payload.getFullPathName(), "--output", output.getFullPathName()};
        args.addArray (extra);
        return AppInstallerRun::run (sibling ("kiv-pack"), args);
    }
};
} // namespace

TEST (Packer, RefusesAManifestItCannotInstallAndWritesNothing)
{
    const juce::String manual = "defaultInstallPath=\"C:/KivE2E/Orbis\"";
    const auto with = [] (const juce::String& from, const juce::String& to)
    { return juce::String (orbisManifest).replace (from, to); };

    const struct
    {
        juce::String manifest;
        juce::String message; // where the manifest has a line for it, "<line>: " comes first
    } cases[] = {
        {with ("defaultSelection=\"1\"\n            " + manual, "defaultSelektion=\"1\" " + manual), "object \"Orbis Manual\": unknown attribute \"defaultSelektion\""},
        {with ("Docs/Orbis Manual.txt", "Docs/Orbis Manual.pdf"), "Docs/Orbis Manual.pdf"},
        {"Orbis, version 2", ""},
        {with ("Objects>", "Objekts>"), "4: unknown element <Objekts> (expected PreRun, Objects or PostRun)"},
        {with (manual, manual + " isMainApplication=\"ture\""), "8: object \"Orbis Manual\": isMainApplication=\"ture\" is not a boolean (true, false, 1 or 0)"},
        {with (manual, manual + " isUninstaller=\"yes please\""), "isUninstaller=\"yes please\" is not a boolean"},
        {with (manual, "defaultInstallPath=\"C:/__userDocumentDir__/Orbis\""), "8: object \"Orbis Manual\": defaultInstallPath has an unknown placeholder"},
        {with (manual, "defaultInstallPath=\"Orbis\""), "defaultInstallPath is not an absolute path"},
        {with (manual, "defaultInstallPath=\"C:\\KivE2E\\Orbis\""), "defaultInstallPath has \"\\\": write \"/\" between folders"},
        {with ("0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91", "{0A11C0DE-BA7F-4C1E-9D2B-3A4C5D6E7F91}"), "3: AppUuid \"{0A11C0DE-BA7F-4C1E-9D2B-3A4C5D6E7F91}\" must be 32 hexadecimal digits"},
        {with ("AppVersion=\"2.1.0\"", "AppVersion=\"1.0 beta 2\""), "2: AppVersion \"1.0 beta 2\" must be one to four numbers separated by dots"},
        {with ("objectName=\"Orbis Manual\"", "objectName=\"Orbis.vst3\""), "object \"Orbis.vst3\": objectName is already another object's"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        VendorFolder vendor (c.manifest);
        const auto result = vendor.pack();

        EXPECT_EQ (result.exitCode, 1) << describe (result);
        EXPECT_TRUE (result.lines.contains ("kiv-pack: nothing written")) << describe (result);
        EXPECT_FALSE (vendor.output.exists());

        bool named = false;
        for (const auto& line : result.lines)
            named = named || (line.startsWith (vendor.manifest.getFullPathName() + ":") && line.contains (c.message));
        EXPECT_TRUE (named) << describe (result);
    }
}

TEST (Packer, RefusesABackgroundPictureOfAnotherSizeThanTheWindow)
{
    VendorFolder vendor;
    const auto pictures = vendor.temp.folder.getChildFile ("pictures");
    pictures.createDirectory();
    juce::FileOutputStream out (pictures.getChildFile ("BackgroundGradient.png"));
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 800, 450, true), out));
    out.flush();

    const auto result = vendor.pack ({"--pictures", pictures.getFullPathName()});
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    EXPECT_TRUE (result.lines.contains (pictures.getChildFile ("BackgroundGradient.png").getFullPathName() + ": 800 x 450 pixels; the window's background must be 495 x 660"))
        << describe (result);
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
