// kiv-pack run as a separate process on the stub built beside the tests: what it refuses, an
// installer it packed installing a product whose bundle it zipped itself, the uninstaller it
// made, the program's version resource and icon, and signing.

#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/container/AppendedResources.h"
#include "tools/PeResources.h"

#include <juce_graphics/juce_graphics.h>

#if JUCE_WINDOWS
    #include <windows.h>
#endif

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
    // Declared first because the members below are initialised from temp.folder, and members are
    // initialised in declaration order.
    TestSupport::TempFolder temp;
    juce::File manifest = temp.folder.getChildFile ("Manifest.xml");
    juce::File payload = temp.folder.getChildFile ("payload");
    juce::File output = temp.folder.getChildFile (juce::String ("Orbis Installer") + KIV_EXECUTABLE_SUFFIX);

    // Writes the manifest and a payload that holds the bundle as a plain folder. The bundle
    // includes a file with a non-ASCII name, so zipping and installing must keep that name whole.
    explicit VendorFolder (const juce::String& manifestText = orbisManifest)
    {
        manifest.replaceWithText (manifestText);
        write ("Orbis.vst3/Contents/x86_64-win/Orbis.vst3", "plug-in");
        write (juce::String::fromUTF8 ("Orbis.vst3/Contents/Resources/Ünïcode preset.txt"), "preset");
        write ("Docs/Orbis Manual.txt", "manual");
    }

    // The path is relative to the payload folder, so a path such as "../build/Orbis.exe" lands
    // beside it. Parent folders are created first so that nested paths work.
    void write (const juce::String& path, const juce::String& text)
    {
        const auto file = payload.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }

    // Runs the kiv-pack built beside the tests. The extra arguments come after manifest, payload
    // and output.
    AppInstallerRun::Result pack (const juce::StringArray& extra = {}) const
    {
        juce::StringArray args{"--manifest", manifest.getFullPathName(), "--payload", payload.getFullPathName(), "--output", output.getFullPathName()};
        args.addArray (extra);
        return AppInstallerRun::run (sibling ("kiv-pack"), args);
    }
};
} // namespace

//==============================================================================
namespace
{
// The same value as AppUuid in orbisManifest; the tests use it to read and delete the product's
// uninstall registry entry.
const juce::String orbisUuid = "0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91";

juce::String withUninstaller()
{
    return juce::String (orbisManifest).replace ("  </Objects>", "    <Object objectName=\"Orbis Uninstaller\" objectPath=\"Uninstall Orbis.exe\" isUninstaller=\"true\"\n"
                                                                  "            defaultSelection=\"1\" defaultInstallPath=\"C:/KivE2E/Orbis\"/>\n  </Objects>");
}
} // namespace

TEST (Packer, RefusesAManifestItCannotInstallAndWritesNothing)
{
    // The manual's install path attribute, which the cases use as an anchor for their
    // replacements.
    const juce::String manual = "defaultInstallPath=\"C:/KivE2E/Orbis\"";
    // Returns orbisManifest with each occurrence of from replaced by to.
    const auto with = [] (const juce::String& from, const juce::String& to)
    { return juce::String (orbisManifest).replace (from, to); };

    const struct
    {
        juce::String manifest;
        juce::String message; // where the manifest has a line for it, "<line>: " comes first
        bool alone = false;   // the only problem named
    } cases[] = {
        {with ("defaultSelection=\"1\"\n            " + manual, "defaultSelektion=\"1\" " + manual), ":7: object \"Orbis Manual\": unknown attribute \"defaultSelektion\"", true},
        {with (manual, "defaultInstalPath=\"C:/KivE2E/Orbis\""), ":8: object \"Orbis Manual\": unknown attribute \"defaultInstalPath\"", true},
        {with ("Docs/Orbis Manual.txt", "Docs/Orbis Manual.pdf"), ":7: object \"Orbis Manual\": objectPath \"Docs/Orbis Manual.pdf\" is not in the payload folder", true},
        {with ("Docs/Orbis Manual.txt", "Docs/orbis manual.txt"), ":7: object \"Orbis Manual\": objectPath \"Docs/orbis manual.txt\" is not in the payload folder", true},
        {withUninstaller().replace (" isUninstaller=\"true\"", ""), ":9: object \"Orbis Uninstaller\": objectPath \"Uninstall Orbis.exe\" is not in the payload folder", true},
        {with (manual + "/>", manual + ">"), "line 9: </Objects> where <Object> from line 7 must be closed first", true},
        {with ("AppName=\"Orbis\"", "AppName=\"Orbis & Co\""), "line 2: the value of AppName holds an \"&\" that starts no escape: write &amp; for the character", true},
        {with ("<Manifest ", "<!DOCTYPE Manifest [<!ENTITY name SYSTEM \"file:///etc/hostname\">]>\n<Manifest "), "line 2: it has a <!DOCTYPE> declaration", true},
        {with (manual, manual + " uninstallOrder=\"last\""), ":8: object \"Orbis Manual\": uninstallOrder=\"last\" is not a whole number", true},
        {with ("objectPath=\"Docs/Orbis Manual.txt\"", "objectPath=\"Orbis.vst3.zip\""), ":7: object \"Orbis Manual\": objectPath \"Orbis.vst3.zip\" is already another object's", true},
        {"Orbis, version 2", ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest AppName=\"Orbis\"", "it ends on line 2 inside the tag <Manifest> (the file is cut short)"},
        {with ("Objects>", "Objekts>"), "4: unknown element <Objekts> (expected PreRun, Objects or PostRun)"},
        {with (manual, manual + " isMainApplication=\"ture\""), "8: object \"Orbis Manual\": isMainApplication=\"ture\" is not a boolean (true, false, yes, no or a number)"},
        {with (manual, manual + " isUninstaller=\"yes please\""), "isUninstaller=\"yes please\" is not a boolean"},
        {with (manual, "defaultInstallPath=\"C:/__userDocumentDir__/Orbis\""), "8: object \"Orbis Manual\": defaultInstallPath has an unknown placeholder"},
        {with (manual, "defaultInstallPath=\"Orbis\""), "defaultInstallPath is not an absolute path"},
        {with (manual, "defaultInstallPath=\"C:\\KivE2E\\Orbis\""), "defaultInstallPath has \"\\\": write \"/\" between folders"},
        {with ("0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91", "{0A11C0DE-BA7F-4C1E-9D2B-3A4C5D6E7F91}"), "3: AppUuid \"{0A11C0DE-BA7F-4C1E-9D2B-3A4C5D6E7F91}\" must be 32 hexadecimal digits"},
        {with ("AppVersion=\"2.1.0\"", "AppVersion=\"1.0 beta 2\""), "2: AppVersion \"1.0 beta 2\" must be one to four numbers separated by dots"},
        {with ("objectName=\"Orbis Manual\"", "objectName=\"Orbis.vst3\""), ":7: object \"Orbis.vst3\": objectName is already another object's", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        VendorFolder vendor (c.manifest);
        const auto result = vendor.pack();

        // Exit code 1, the "nothing written" line and no output file together describe a refusal.
        EXPECT_EQ (result.exitCode, 1) << describe (result);
        EXPECT_TRUE (result.lines.contains ("kiv-pack: nothing written")) << describe (result);
        EXPECT_FALSE (vendor.output.exists());

        bool named = false;
        int problems = 0;
        for (const auto& line : result.lines)
        {
            named = named || (line.startsWith (vendor.manifest.getFullPathName() + ":") && line.contains (c.message));
            problems += line.startsWith (vendor.manifest.getFullPathName() + ":") ? 1 : 0;
        }
        EXPECT_TRUE (named) << describe (result);
        // alone requires exactly one problem line, so a single mistake must not also cause further
        // reports.
        EXPECT_TRUE (! c.alone || problems == 1) << describe (result);
    }
}

// Booleans in forms such as "yes", "YES", "True", "FALSE" and "2" must be accepted, and so must a
// negative uninstallOrder. The warning about a missing uninstaller appears only in the first two
// cases.
TEST (Packer, AcceptsBooleansAndOrdersAsTheInstallerReadsThemAndWarnsWithoutAnUninstaller)
{
    const struct
    {
        juce::String manifest;
        bool warned;
    } cases[] = {
        {juce::String (orbisManifest).replace ("defaultSelection=\"1\"", "defaultSelection=\"yes\" isMainApplication=\"YES\" visible=\"no\" allowUserPath=\"2\""), true},
        {juce::String (orbisManifest).replace ("defaultSelection=\"1\"", "defaultSelection=\"True\" uninstallOrder=\"-5\" preventUninstall=\"FALSE\""), true},
        {withUninstaller(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.manifest);
        VendorFolder vendor (c.manifest);
        const auto result = vendor.pack();
        EXPECT_EQ (result.exitCode, 0) << describe (result);
        // The warning is searched in the joined output, and whether it appears must match warned
        // exactly, so withUninstaller must pack without it.
        EXPECT_EQ (result.lines.joinIntoString ("\n").contains ("kiv-pack: warning: no object is the uninstaller"), c.warned) << describe (result);
    }
}

// A bundle given as a ready-made archive must have all its entries under one top folder named like
// the archive without ".zip". Here "Contents/stray.dll" sits beside "Orbis.vst3" instead of inside
// it.
TEST (Packer, RefusesABundleArchiveWhoseEntriesLeaveItsTopFolder)
{
    VendorFolder vendor;
    // With the folder removed, only the vendor's archive supplies the bundle, so its entries are
    // the ones checked.
    vendor.payload.getChildFile ("Orbis.vst3").deleteRecursively();
    const auto archive = RunHarness::Archive().add ("Orbis.vst3/Contents/x86_64-win/Orbis.vst3", "plug-in").add ("Contents/stray.dll", "x").build();
    ASSERT_TRUE (vendor.payload.getChildFile ("Orbis.vst3.zip").replaceWithData (archive.getData(), archive.getSize()));

    const auto result = vendor.pack();
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    EXPECT_TRUE (result.lines.joinIntoString ("\n").contains ("Orbis.vst3.zip holds \"Contents\" beside its own folder \"Orbis.vst3\"")) << describe (result);
    EXPECT_FALSE (vendor.output.exists());
}

TEST (Packer, RefusesABackgroundPictureOfAnotherSizeThanTheWindow)
{
    VendorFolder vendor;
    const auto pictures = vendor.temp.folder.getChildFile ("pictures");
    pictures.createDirectory();
    juce::FileOutputStream out (pictures.getChildFile ("BackgroundGradient.png"));
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 800, 450, true), out));
    // out is still open at this point, so it is flushed to put the whole PNG on disk before the
    // packer reads it.
    out.flush();

    const auto result = vendor.pack ({"--pictures", pictures.getFullPathName()});
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    // The message names the file, its size and the size required for the window's background.
    EXPECT_TRUE (result.lines.contains (pictures.getChildFile ("BackgroundGradient.png").getFullPathName() + ": 800 x 450 pixels; the window's background must be 495 x 660"))
        << describe (result);
}

TEST (Packer, BadUsageEndsWithCode2AndTheUsage)
{
    // The three cases are a missing --manifest, a --manifest with no value, and a final --colour
    // with nothing after it. Each must exit with 2 and print the usage line.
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

    // The installer is packed twice and the bytes compared, so nothing that varies between runs
    // may enter the file.
    juce::MemoryBlock first;
    vendor.output.loadFileAsData (first);
    ASSERT_EQ (vendor.pack().exitCode, 0);
    juce::MemoryBlock second;
    vendor.output.loadFileAsData (second);
    EXPECT_TRUE (first == second) << "the same inputs give the same bytes";

    // Parses the resource set appended to the packed program. An error text means the set could
    // not be read.
    KivAudio::AppendedResources set (first.getData(), first.getSize());
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    EXPECT_NE (set.find ("RobotoBold_ttf"), nullptr) << "the stub's fonts come along";
    // The manifest resource must hold the vendor's manifest text unchanged.
    EXPECT_EQ (juce::String::fromUTF8 (set.find ("Manifest_xml")->data), vendor.manifest.loadFileAsString());

    const auto result = AppInstallerRun::run (vendor.output, {"--headless"});
    EXPECT_EQ (result.exitCode, 0) << describe (result);

    const auto bundle = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/VST3/Orbis.vst3");
    EXPECT_EQ (bundle.getChildFile ("Contents/x86_64-win/Orbis.vst3").loadFileAsString(), "plug-in");
    EXPECT_EQ (bundle.getChildFile (juce::String::fromUTF8 ("Contents/Resources/Ünïcode preset.txt")).loadFileAsString(), "preset");
    // The bundle is installed as a folder, never as the zip it travelled in.
    EXPECT_FALSE (bundle.getSiblingFile ("Orbis.vst3.zip").exists());
    EXPECT_EQ (KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/Docs/Orbis Manual.txt").loadFileAsString(), "manual");
    KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis").deleteRecursively(); // under Wine: the prefix's own drive
}

TEST (Packer, MakesTheUninstallerTheManifestNamesAndItUninstallsTheProduct)
{
    AppInstallerRun::Machine machine (true);
    RunHarness::Leftovers leftovers;
    leftovers.items.add (KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis"));
    leftovers.entries.add (orbisUuid);
    VendorFolder vendor (withUninstaller());

    const auto packed = vendor.pack();
    ASSERT_EQ (packed.exitCode, 0) << describe (packed);
    EXPECT_TRUE (packed.lines.contains ("Made the uninstaller Uninstall Orbis.exe")) << describe (packed);
    // The packer makes the uninstaller itself and does not write it into the vendor's payload
    // folder.
    EXPECT_FALSE (vendor.payload.getChildFile ("Uninstall Orbis.exe").exists()) << "the vendor's folder stays as it was";

    const auto install = AppInstallerRun::run (vendor.output, {"--headless"});
    ASSERT_EQ (install.exitCode, 0) << describe (install);
    const auto uninstaller = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/Uninstall Orbis.exe");
    const auto bundle = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/VST3/Orbis.vst3");
    ASSERT_TRUE (bundle.isDirectory());
    // The quiet uninstall command quotes the installed uninstaller's Windows path, so a path with
    // spaces stays one argument, and then adds --uninstall --headless.
    EXPECT_EQ (RunHarness::registryValue (orbisUuid, "QuietUninstallString"), "\"" + KivAudio::Platform::windowsPathOf (uninstaller) + "\" --uninstall --headless");

    // The stub without payload, with the same manifest.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (uninstaller.loadFileAsData (bytes));
    KivAudio::AppendedResources set (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    // The uninstaller carries the same manifest as the installer but no payload piece.
    EXPECT_EQ (set.find ("Payload_zip_kivChunk0"), nullptr);
    EXPECT_EQ (juce::String::fromUTF8 (set.find ("Manifest_xml")->data), vendor.manifest.loadFileAsString());

    // The uninstaller is started through the command the registry holds, the way a
    // system-initiated uninstall would start it.
    const auto uninstall = AppInstallerRun::runRegisteredCommand (RunHarness::registryValue (orbisUuid, "QuietUninstallString"));
    RunHarness::endSelfDeletionScripts();
    EXPECT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    EXPECT_FALSE (bundle.exists());
    // "<missing>" is what registryValue gives here once the product's DisplayName is gone.
    EXPECT_EQ (RunHarness::registryValue (orbisUuid, "DisplayName"), "<missing>");
}

//==============================================================================
namespace
{
// A Windows program with the stub's resource set behind it. Natively the stub is a Linux
// program, so the demo product's Windows program stands in for the stub's image.
juce::File windowsStub (const juce::File& folder)
{
#if JUCE_WINDOWS
    // On Windows the stub is already a Windows program, so it serves as it is.
    juce::ignoreUnused (folder);
    return sibling ("kiv-stub");
#else
    // Builds a Windows program that carries the stub's resources: everything in the stub from
    // getSetStart() to its end is appended to the demo program. For example, with a 5,000,000-byte
    // stub whose set starts at 4,200,000, 800,000 bytes are appended.
    juce::MemoryBlock stub, program;
    const auto tests = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_TRUE (tests.getSiblingFile ("kiv-stub").loadFileAsData (stub));
    EXPECT_TRUE (tests.getSiblingFile ("demo-product/Plexor.exe").loadFileAsData (program));
    const KivAudio::AppendedResources set (stub.getData(), stub.getSize());
    program.append (static_cast<const char*> (stub.getData()) + set.getSetStart(), stub.getSize() - set.getSetStart());
    const auto file = folder.getChildFile ("kiv-stub.exe");
    EXPECT_TRUE (file.replaceWithData (program.getData(), program.getSize()));
    return file;
#endif
}

// Reads the whole file and returns the resource tree of its Windows program image.
PeResources::Tree resourcesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    return PeResources::read (PeResources::Bytes (data, data + bytes.getSize()));
}

// The version strings as Windows reads them; natively as the packer's own reader does.
std::map<juce::String, juce::String> versionStringsOf (const juce::File& file)
{
    std::map<juce::String, juce::String> strings;
#if JUCE_WINDOWS
    const auto path = file.getFullPathName();
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource; the check below then returns an empty
    // map.
    const auto size = GetFileVersionInfoSizeW (path.toWideCharPointer(), &ignored);
    juce::HeapBlock<char> block (size);
    if (size == 0 || ! GetFileVersionInfoW (path.toWideCharPointer(), 0, size, block))
        return strings;
    for (const auto* key : {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename", "ProductName"})
    {
        wchar_t* value = nullptr;
        UINT length = 0;
        // Only the string table under 040904E4 is queried, so the packer must write its version
        // strings in that block.
        if (VerQueryValueW (block, (juce::String ("\\StringFileInfo\\040904E4\\") + key).toWideCharPointer(), (void**) &value, &length))
            strings[key] = juce::String (value);
    }
#else
    const auto tree = resourcesOf (file);
    // Natively, the first name and first language under the version type are read with the
    // packer's reader, and each UTF-16 key and value is converted to a juce::String.
    for (const auto& [key, value] : PeResources::versionStrings (tree.at ({PeResources::typeVersion, {}}).begin()->second.begin()->second))
        strings[juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (key.c_str())))] = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (value.c_str())));
#endif
    return strings;
}
} // namespace

TEST (Packer, WritesTheProductsVersionResourceAndIconIntoTheProgram)
{
    VendorFolder vendor;
    const auto stub = windowsStub (vendor.temp.folder);
    const auto icon = vendor.temp.folder.getChildFile ("icon.png");
    {
        juce::FileOutputStream out (icon);
        // A blank 300 x 300 picture is enough: the packer scales it down to the icon sizes it
        // writes.
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::ARGB, 300, 300, true), out));
    }
    // A name outside ASCII reaches the packer whole (on Windows as UTF-16) and the version resource too.
    const auto output = vendor.temp.folder.getChildFile (juce::String::fromUTF8 ("\xc3\x96rbis Installer") + KIV_EXECUTABLE_SUFFIX);
    // OriginalFilename is expected to be the output's file name, and ProductName that name without
    // the executable suffix. CompanyName and FileVersion are expected to come from the manifest.
    const juce::StringArray flags{"--output", output.getFullPathName(), "--stub", stub.getFullPathName(), "--icon", icon.getFullPathName(),
                                  "--copyright", juce::String::fromUTF8 ("\xc2\xa9 2026 V\xc3\xa4ldrune"), "--description", "Orbis for everyone"};

    const auto packed = vendor.pack (flags);
    ASSERT_EQ (packed.exitCode, 0) << describe (packed);
    const auto strings = versionStringsOf (output);
    EXPECT_EQ (strings.at ("CompanyName"), "Valdrune Tests");
    EXPECT_EQ (strings.at ("FileDescription"), "Orbis for everyone");
    EXPECT_EQ (strings.at ("FileVersion"), "2.1.0");
    EXPECT_EQ (strings.at ("LegalCopyright"), juce::String::fromUTF8 ("\xc2\xa9 2026 V\xc3\xa4ldrune"));
    EXPECT_EQ (strings.at ("OriginalFilename"), output.getFileName());
    EXPECT_EQ (strings.at ("ProductName"), juce::String::fromUTF8 ("\xc3\x96rbis Installer"));

    const auto tree = resourcesOf (output);
    // Four icon images, one per size, belong to a single icon group.
    EXPECT_EQ (tree.at ({PeResources::typeIcon, {}}).size(), 4u) << "16, 32, 48 and 256 pixels";
    EXPECT_EQ (tree.at ({PeResources::typeGroupIcon, {}}).size(), 1u);
#if JUCE_WINDOWS
    EXPECT_EQ (tree.count ({24, {}}), 1u) << "the stub's application manifest stays";
#endif

    juce::MemoryBlock first, second;
    output.loadFileAsData (first);
    KivAudio::AppendedResources set (first.getData(), first.getSize());
    EXPECT_TRUE (set.getError().isEmpty()) << set.getError();
    // Packing again with the same icon and flags must give the same bytes, so nothing varying
    // enters the version or icon resources.
    ASSERT_EQ (vendor.pack (flags).exitCode, 0);
    output.loadFileAsData (second);
    EXPECT_TRUE (first == second) << "the same inputs give the same bytes";

#if JUCE_WINDOWS
    // Only on Windows can the rewritten program be started here, and it must still answer --help.
    const auto help = AppInstallerRun::run (output, {"--help"});
    EXPECT_EQ (help.exitCode, 0) << "the rewritten program still runs: " << describe (help);
#endif
}

TEST (Packer, InTheReleaseFolderPacksTheWindowsStubBesideIt)
{
    VendorFolder vendor;
    const auto release = vendor.temp.folder.getChildFile ("release");
    ASSERT_TRUE (release.createDirectory());
    // The release folder holds the packer and a kiv-stub.exe beside it, and no --stub is given.
    ASSERT_TRUE (windowsStub (vendor.temp.folder).copyFileTo (release.getChildFile ("kiv-stub.exe")));
    const auto packer = release.getChildFile (sibling ("kiv-pack").getFileName());
    ASSERT_TRUE (sibling ("kiv-pack").copyFileTo (packer));
    // Execute permission is set on the copy so that it can be started.
    packer.setExecutePermission (true);

    const auto result = AppInstallerRun::run (packer, {"--manifest", vendor.manifest.getFullPathName(), "--payload", vendor.payload.getFullPathName(),
                                                       "--output", vendor.output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << describe (result);
    // "MZ" is the first two bytes of a Windows executable, so the stub found beside the packer was
    // the one used.
    EXPECT_EQ (vendor.output.loadFileAsString().substring (0, 2), "MZ");
}

TEST (Packer, SignCommandGetsTheFinishedFileAndAFailingOneLeavesNothing)
{
    // The recorder's lines have the form "name: arg|arg|...". This shows how the packer split the
    // sign command into arguments.
    RunHarness::ArgumentRecorder recorder;
    VendorFolder vendor;
    const auto tool = RunHarness::ArgumentRecorder::program().getFullPathName();

    // The tool path and "my token" are quoted, and the recorded "my token" stays one argument. The
    // packer therefore splits the command at spaces outside quotes and adds the file to sign as
    // the last argument.
    const auto signedRun = vendor.pack ({"--sign-command", "\"" + tool + "\" sign --pin \"my token\""});
    ASSERT_EQ (signedRun.exitCode, 0) << describe (signedRun);
    const auto recorded = recorder.recorded();
    ASSERT_EQ (recorded.size(), 1) << recorded.joinIntoString ("\n");
    EXPECT_TRUE (recorded[0].startsWith (RunHarness::ArgumentRecorder::program().getFileName() + ": sign|--pin|my token|")) << recorded[0];
    EXPECT_TRUE (recorded[0].endsWith (juce::File::getSeparatorString() + "Orbis Installer" + KIV_EXECUTABLE_SUFFIX)) << recorded[0];

    vendor.output.deleteFile();
    // A signing command that cannot run must end with exit code 1, leave no output, and leave no
    // ".kiv-pack" work files in the folder.
    const auto failed = vendor.pack ({"--sign-command", "no-such-signing-tool --now"});
    EXPECT_EQ (failed.exitCode, 1) << describe (failed);
    EXPECT_FALSE (vendor.output.exists());
    EXPECT_EQ (vendor.temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".kiv-pack*").size(), 0);
}

TEST (Packer, SigningOptionsThatCannotWorkAreRefusedBeforeAnythingIsWritten)
{
    VendorFolder vendor;
    const auto existing = vendor.manifest.getFullPathName();
    const struct
    {
        juce::StringArray flags;
        juce::String message;
    } cases[] = {
        {{"--sign-certificate", existing}, "--sign-certificate and --sign-key go together"},
        {{"--sign-pkcs12", existing, "--sign-command", "signtool sign"}, "give one way of signing"},
        {{"--sign-pkcs12", existing, "--sign-password-file", existing, "--sign-password-env", "HOME"}, "either in a file or in an environment variable"},
        {{"--sign-pkcs12", existing, "--sign-password-env", "KIV_NO_SUCH_VARIABLE"}, "the environment variable KIV_NO_SUCH_VARIABLE is not set"},
        {{"--sign-pkcs12", vendor.temp.folder.getChildFile ("missing.pfx").getFullPathName()}, "missing.pfx does not exist"},
        {{"--timestamp", "http://timestamp.example"}, "a password or time stamp without a certificate"},
        {{"--sign-pkcs12", existing, "--timestamp", "-verbose"}, "--timestamp takes the time-stamp server's http:// or https:// address"},
    };

    // Each bad combination must exit with 2 and name the problem on the first output line, with no
    // output file written. HOME is used as a variable that is set, so the error comes from using
    // both a file and a variable, not from a missing variable.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto result = vendor.pack (c.flags);
        EXPECT_EQ (result.exitCode, 2) << describe (result);
        EXPECT_TRUE (result.lines[0].contains (c.message)) << describe (result);
        EXPECT_FALSE (vendor.output.exists());
    }
}

#if ! JUCE_WINDOWS
namespace
{
// A throw-away code-signing certificate: PEM files and the same as PKCS#12 with a password.
struct Certificate
{
    // Makes a self-signed 2048-bit RSA certificate valid for two days with an unencrypted key
    // (-nodes), then exports the same pair as PKCS#12 protected by the password read from a file.
    Certificate()
    {
        EXPECT_TRUE (run ({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Valdrune Tests",
                           "-keyout", key.getFullPathName(), "-out", pem.getFullPathName()}));
        EXPECT_TRUE (password.replaceWithText ("s3cret phrase"));
        EXPECT_TRUE (run ({"openssl", "pkcs12", "-export", "-in", pem.getFullPathName(), "-inkey", key.getFullPathName(),
                           "-out", pfx.getFullPathName(), "-passout", "file:" + password.getFullPathName()}));
    }

    ~Certificate()
    {
        for (auto* file : {&key, &pem, &pfx, &password})
            file->deleteFile();
    }

    // Reads all the output before waiting, so a full pipe cannot stall the child. A command counts
    // as run only if it ends within 60 s with exit code 0.
    static bool run (const juce::StringArray& command)
    {
        juce::ChildProcess child;
        if (! child.start (command))
            return false;
        child.readAllProcessOutput();
        return child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
    }

    // The temporary files exist from the start, because member initialisers run before the
    // constructor body calls openssl.
    juce::File key = juce::File::createTempFile ("key.pem"), pem = juce::File::createTempFile ("cert.pem");
    juce::File pfx = juce::File::createTempFile ("cert.pfx"), password = juce::File::createTempFile ("password");
};
} // namespace

TEST (Packer, SignsWithPemOrPkcs12AndTheSignedInstallerStillFindsItsData)
{
    VendorFolder vendor;
    const Certificate certificate;
    const juce::StringArray stub{"--stub", windowsStub (vendor.temp.folder).getFullPathName()};
    // The variable holds the same password as the password file, so all three signing ways open
    // the same PKCS#12.
    setenv ("KIV_TEST_SIGN_PASSWORD", "s3cret phrase", 1);

    for (const auto& flags : {juce::StringArray{"--sign-certificate", certificate.pem.getFullPathName(), "--sign-key", certificate.key.getFullPathName()},
                              juce::StringArray{"--sign-pkcs12", certificate.pfx.getFullPathName(), "--sign-password-file", certificate.password.getFullPathName()},
                              juce::StringArray{"--sign-pkcs12", certificate.pfx.getFullPathName(), "--sign-password-env", "KIV_TEST_SIGN_PASSWORD"}})
    {
        SCOPED_TRACE (flags[0] + " " + flags[2]);
        auto all = stub;
        all.addArray (flags);
        const auto packed = vendor.pack (all);
        ASSERT_EQ (packed.exitCode, 0) << describe (packed);

        juce::MemoryBlock bytes;
        vendor.output.loadFileAsData (bytes);
        const auto* data = static_cast<const unsigned char*> (bytes.getData());
        // After signing, the certificate table follows the appended data, so the data must end
        // before the file does, and the resource set must still be found.
        EXPECT_LT (KivAudio::endOfAppendedData (data, bytes.getSize()), (juce::uint64) bytes.getSize()) << "a certificate table follows the data";
        KivAudio::AppendedResources set (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
        EXPECT_EQ (juce::String::fromUTF8 (set.find ("Manifest_xml")->data), vendor.manifest.loadFileAsString());
    }

    // The time-stamp server is asked (none answers here): signing fails and nothing is written.
    vendor.output.deleteFile();
    auto stamped = stub;
    stamped.addArray ({"--sign-certificate", certificate.pem.getFullPathName(), "--sign-key", certificate.key.getFullPathName(), "--timestamp", "http://127.0.0.1:9/tsa"});
    const auto result = vendor.pack (stamped);
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    EXPECT_TRUE (result.lines.joinIntoString ("\n").contains ("127.0.0.1:9")) << describe (result);
    EXPECT_FALSE (vendor.output.exists());
    // Removed so that later tests do not see the password variable.
    unsetenv ("KIV_TEST_SIGN_PASSWORD");
}
#endif

//==============================================================================
namespace
{
// Files beside the installer that a test product packed with small data files has: pieces of
// 64 KiB into files of at most 200,000 bytes, three pieces each.
const juce::StringArray smallDataFiles{"--piece-size", "65536", "--data-file-size", "200000"};

// The fixed seed gives the same bytes on every run, so repeated packings compare equal. Random
// bytes do not compress.
juce::MemoryBlock noise (size_t size)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (24);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

// The product's manual holds 500 KB that deflate cannot shrink, so the payload takes three
// data files.
struct VendorWithLargeManual : VendorFolder
{
    // Pieces of 65,536 bytes, three per file, fill at most 196,608 bytes of a data file. The
    // 500,000 bytes need about 7.6 pieces, so 8 pieces split 3, 3 and 2 over three files.
    juce::MemoryBlock manual = noise (500000);

    VendorWithLargeManual() { payload.getChildFile ("Docs/Orbis Manual.txt").replaceWithData (manual.getData(), manual.getSize()); }

    // Data file number n is "Orbis Installer-n.bin" beside the output.
    juce::File dataFile (int number) const { return output.getSiblingFile ("Orbis Installer-" + juce::String (number) + ".bin"); }
};

const juce::File installedManual()
{
    return KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/Docs/Orbis Manual.txt");
}

// Deletes the install folder and the uninstall registry key so that the next install starts from
// nothing.
void removeInstalledProduct()
{
    KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis").deleteRecursively();
    KivAudio::Platform::deleteRegistryKey (KivAudio::uninstallKeyPath (orbisUuid));
}
} // namespace

TEST (PackerDataFiles, APayloadPastTheLimitGoesIntoDataFilesAndARenamedInstallerStillInstallsIt)
{
    AppInstallerRun::Machine machine (true);
    VendorWithLargeManual vendor;

    const auto packed = vendor.pack (smallDataFiles);
    ASSERT_EQ (packed.exitCode, 0) << describe (packed);
    for (int number = 1; number <= 3; ++number)
    {
        EXPECT_TRUE (packed.lines.contains ("Wrote the data file " + vendor.dataFile (number).getFullPathName())) << describe (packed);
        EXPECT_LE (vendor.dataFile (number).getSize(), 200000);
    }
    EXPECT_FALSE (vendor.dataFile (4).exists());

    juce::MemoryBlock bytes;
    vendor.output.loadFileAsData (bytes);
    const KivAudio::AppendedResources set (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    EXPECT_EQ (set.getDataFiles().size(), 3u);
    // No payload resource remains in the program itself; the whole payload went into the data
    // files.
    for (const auto& resource : set.getResources())
        EXPECT_NE (resource.kind, KivAudio::Container::Kind::payload) << resource.name;

    // The data files keep their "Orbis Installer-n.bin" names, so a renamed installer that still
    // installs cannot be deriving their names from its own name.
    const auto renamed = vendor.output.getSiblingFile (juce::String ("setup") + KIV_EXECUTABLE_SUFFIX);
    ASSERT_TRUE (vendor.output.moveFileTo (renamed));
    const auto result = AppInstallerRun::run (renamed, {"--headless"});
    EXPECT_EQ (result.exitCode, 0) << describe (result);

    juce::MemoryBlock installed;
    installedManual().loadFileAsData (installed);
    EXPECT_TRUE (installed == vendor.manual) << "the same bytes as packed";
    EXPECT_EQ (KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/VST3/Orbis.vst3/Contents/x86_64-win/Orbis.vst3").loadFileAsString(), "plug-in");
    removeInstalledProduct();

    // Packed again under the limit: everything back in the program, the old data files gone.
    ASSERT_TRUE (renamed.moveFileTo (vendor.output));
    // With a 1,000,000-byte limit the payload fits in the program, so the packer removes the data
    // files from the earlier packing and reports each one.
    const auto repacked = vendor.pack ({"--data-file-size", "1000000"});
    ASSERT_EQ (repacked.exitCode, 0) << describe (repacked);
    EXPECT_TRUE (repacked.lines.contains ("Removed " + vendor.dataFile (3).getFullPathName() + ", a data file of this product's earlier packing")) << describe (repacked);
    EXPECT_FALSE (vendor.dataFile (1).exists());
    EXPECT_EQ (AppInstallerRun::run (vendor.output, {"--headless"}).exitCode, 0);
    removeInstalledProduct();
}

TEST (PackerDataFiles, AMissingShortOrAlteredDataFileEndsWithCode9AndInstallsNothing)
{
    AppInstallerRun::Machine machine (true);

    const struct
    {
        const char* what;
        // Each case damages data file 2 in one way, and the installer must exit with 9 and the
        // matching message.
        std::function<void (const juce::File&)> damage;
        const char* message;
    } cases[] = {
        {"missing", [] (const juce::File& f)
         { f.deleteFile(); },
         "This installer is damaged: its data file \"Orbis Installer-2.bin\" is missing (it belongs in the installer's folder). Download it again."},
        {"one byte short", [] (const juce::File& f)
         {
             juce::MemoryBlock bytes;
             f.loadFileAsData (bytes);
             f.replaceWithData (bytes.getData(), bytes.getSize() - 1);
         },
         "This installer is damaged: its data file \"Orbis Installer-2.bin\" has 196610 bytes instead of 196611 (it is incomplete). Download it again."},
        {"one byte changed", [] (const juce::File& f)
         {
             juce::MemoryBlock bytes;
             f.loadFileAsData (bytes);
             // Flipping one bit at offset 100,000 leaves the size unchanged, so only the SHA-256
             // check can catch it.
             bytes[100000] = (char) (bytes[100000] ^ 1);
             f.replaceWithData (bytes.getData(), bytes.getSize());
         },
         "This installer is damaged: its data file \"Orbis Installer-2.bin\" was changed or damaged (its SHA-256 checksum does not match). Download it again."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VendorWithLargeManual vendor;
        ASSERT_EQ (vendor.pack (smallDataFiles).exitCode, 0);
        c.damage (vendor.dataFile (2));

        const auto result = AppInstallerRun::run (vendor.output, {"--headless"});
        EXPECT_EQ (result.exitCode, 9) << describe (result);
        EXPECT_TRUE (result.lines.contains (c.message)) << describe (result);
        EXPECT_FALSE (KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis").exists()) << "nothing installed";
        EXPECT_EQ (RunHarness::registryValue (orbisUuid, "DisplayName"), "<missing>");
        // Cleans up even though nothing should be installed, so that a failing case does not
        // affect the next one.
        removeInstalledProduct();
    }
}

TEST (PackerDataFiles, APieceLargerThanADataFileIsRefusedAndNothingWritten)
{
    VendorWithLargeManual vendor;
    // The piece size equals the data file size, and the packer refuses this because the data file
    // size must be strictly larger.
    const auto result = vendor.pack ({"--piece-size", "200000", "--data-file-size", "200000"});
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    EXPECT_TRUE (result.lines.contains ("kiv-pack: the payload needs data files, and --data-file-size must then be larger than --piece-size: a piece is never split between data files"))
        << describe (result);
    EXPECT_EQ (vendor.output.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.bin"), 0);
    EXPECT_FALSE (vendor.output.exists());
}

#if ! JUCE_WINDOWS
TEST (PackerDataFiles, ASignedInstallerStillFindsItsDataFiles)
{
    VendorWithLargeManual vendor;
    const Certificate certificate;
    auto flags = smallDataFiles;
    flags.addArray ({"--stub", windowsStub (vendor.temp.folder).getFullPathName(), "--sign-certificate", certificate.pem.getFullPathName(), "--sign-key",
                     certificate.key.getFullPathName()});
    const auto packed = vendor.pack (flags);
    ASSERT_EQ (packed.exitCode, 0) << describe (packed);

    // The set is read from the file itself, and checkDataFiles must find all three data files
    // beside the signed installer and matching.
    const KivAudio::AppendedResources set (vendor.output);
    ASSERT_TRUE (set.getError().isEmpty()) << set.getError();
    EXPECT_EQ (set.getDataFiles().size(), 3u);
    EXPECT_TRUE (set.checkDataFiles().isEmpty()) << set.checkDataFiles();
}
#endif

//==============================================================================
namespace
{
// The target is kept as given, so a relative target counts from the link's folder. An existing
// item at that name is replaced.
void link (const juce::File& file, const juce::String& target)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File::createSymbolicLink (file, target, true)) << file.getFullPathName();
}

juce::String allLines (const AppInstallerRun::Result& result)
{
    return result.lines.joinIntoString ("\n");
}
} // namespace

#if ! JUCE_WINDOWS
// Windows needs a right most users lack to make a link, so the links are made natively.
TEST (PackerPayload, ALinkInsideIsPackedUnderItsOwnNameAndOneLeadingOutIsRefused)
{
    AppInstallerRun::Machine machine (true);
    const struct
    {
        const char* what;
        std::function<void (VendorFolder&)> prepare;
        int exitCode;
        juce::String message;
    } cases[] = {
        {"an object's file that is a link to another payload file", [] (VendorFolder& v)
         {
             v.write ("Originals/manual.txt", "the manual's text");
             v.payload.getChildFile ("Docs/Orbis Manual.txt").deleteFile();
             // "../Originals/manual.txt" resolves from the Docs folder into the payload. A plain
             // object is named with "\" in the message, while the bundle case below keeps "/"
             // inside its archive.
             link (v.payload.getChildFile ("Docs/Orbis Manual.txt"), "../Originals/manual.txt");
         },
         0, "Docs/Orbis Manual.txt is a link: packed as \"Docs\\Orbis Manual.txt\" with the content of "},
        {"a bundle's file that is a link into the payload", [] (VendorFolder& v)
         { link (v.payload.getChildFile ("Orbis.vst3/Contents/Resources/manual.txt"), "../../../Docs/Orbis Manual.txt"); },
         0, "manual.txt is a link: packed as \"Orbis.vst3/Contents/Resources/manual.txt\""},
        {"a link to a file of the system", [] (VendorFolder& v)
         { link (v.payload.getChildFile ("Docs/passwd"), "/etc/passwd"); },
         1, "Docs/passwd is a link to /etc/passwd, which is not inside the folder "},
        {"the main program as a link to the build folder", [] (VendorFolder& v)
         {
             // write is relative to the payload folder, so this file lands in a build folder
             // beside the payload, outside it.
             v.write ("../build/Orbis.exe", "MZ");
             link (v.payload.getChildFile ("Orbis.exe"), "../build/Orbis.exe");
         },
         1, "Orbis.exe is a link to ../build/Orbis.exe, which is not inside the folder "},
        {"a bundle folder that is a link outside", [] (VendorFolder& v)
         {
             // The bundle is moved out and linked back by its absolute path.
             v.payload.getChildFile ("Orbis.vst3").moveFileTo (v.temp.folder.getChildFile ("Orbis.vst3"));
             link (v.payload.getChildFile ("Orbis.vst3"), v.temp.folder.getChildFile ("Orbis.vst3").getFullPathName());
         },
         1, "is a link to a folder outside the payload folder"},
        {"a link to a folder that holds it", [] (VendorFolder& v)
         { link (v.payload.getChildFile ("Docs/again"), ".."); },
         1, "Docs/again is a link to a folder that holds it"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VendorFolder vendor;
        c.prepare (vendor);
        const auto result = vendor.pack();
        EXPECT_EQ (result.exitCode, c.exitCode) << describe (result);
        EXPECT_TRUE (allLines (result).contains (c.message)) << describe (result);
        // An output must exist exactly when packing succeeded.
        EXPECT_EQ (vendor.output.exists(), c.exitCode == 0);
        if (c.exitCode != 0)
            continue;

        // No entry name leaves the payload, and the link's name carries its target's bytes.
        ASSERT_EQ (AppInstallerRun::run (vendor.output, {"--headless"}).exitCode, 0);
        const auto manual = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/Docs/Orbis Manual.txt");
        EXPECT_EQ (manual.loadFileAsString(), vendor.payload.getChildFile ("Docs/Orbis Manual.txt").loadFileAsString());
        EXPECT_FALSE (manual.isSymbolicLink());
        const auto bundled = KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis/VST3/Orbis.vst3/Contents/Resources/manual.txt");
        // Only the bundle-link case adds manual.txt inside the bundle, so only then must it be
        // installed.
        EXPECT_EQ (bundled.existsAsFile(), juce::String (c.what).startsWith ("a bundle's"));
        KivAudio::Platform::fileFromWindowsPath ("C:/KivE2E/Orbis").deleteRecursively();
        KivAudio::Platform::deleteRegistryKey (KivAudio::uninstallKeyPath (orbisUuid));
    }
}
#endif

TEST (PackerPayload, NamesTheInstallerWouldRefuseAreRefusedWithTheNameAndTheRule)
{
    // Builds a preparer that replaces the manual object with Presets.zip, a ready-made archive
    // holding a valid entry plus the given one, so the packer's checks of archive entry names are
    // exercised.
    const auto dataArchive = [] (const juce::String& entry)
    {
        return [entry] (VendorFolder& v)
        {
            v.manifest.replaceWithText (juce::String (orbisManifest).replace ("Docs/Orbis Manual.txt", "Presets.zip"));
            const auto archive = RunHarness::Archive().add ("Presets/Factory.preset", "p").add (entry, "x").build();
            v.payload.getChildFile ("Presets.zip").replaceWithData (archive.getData(), archive.getSize());
        };
    };

    const struct
    {
        const char* what;
        std::function<void (VendorFolder&)> prepare;
        juce::String message;
    } cases[] = {
        {"\"..\" in a data archive", dataArchive ("Presets/../escape.txt"), "Presets.zip: The archive entry \"Presets/../escape.txt\" was refused: its name refers to \"..\""},
        {"names differing in letter case in a data archive", dataArchive ("presets/factory.preset"), "Presets.zip: \"Presets\" and \"presets\" differ only in letter case"},
#if ! JUCE_WINDOWS
        // Windows opens the device for such a name, and drops a trailing dot, instead of writing such a
        // file: no payload there holds one.
        {"a trailing dot in a bundle", [] (VendorFolder& v)
         { v.write ("Orbis.vst3/Contents/Trail.", "x"); },
         "The archive entry \"Orbis.vst3/Contents/Trail.\" was refused: its name ends with a dot or a space"},
        {"a device name in a bundle", [] (VendorFolder& v)
         { v.write ("Orbis.vst3/Contents/aux.txt", "x"); },
         "The archive entry \"Orbis.vst3/Contents/aux.txt\" was refused: \"aux.txt\" is a device name reserved by Windows"},
        {"a colon in a bundle", [] (VendorFolder& v)
         { v.write ("Orbis.vst3/Contents/a:b", "x"); },
         "The archive entry \"Orbis.vst3/Contents/a:b\" was refused: its name holds \":\""},
        {"a name that is not UTF-8", [] (VendorFolder& v)
         { juce::File (v.payload.getFullPathName() + "/Docs/caf\xe9.txt").replaceWithText ("x"); },
         "was refused: its name is not valid UTF-8"},
        {"names differing in letter case in the payload", [] (VendorFolder& v)
         { v.write ("docs/orbis manual.txt", "x"); },
         "\"Docs\" and \"docs\" differ only in letter case, and Windows takes them for one name"},
#endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VendorFolder vendor;
        c.prepare (vendor);
        const auto result = vendor.pack();
        EXPECT_EQ (result.exitCode, 1) << describe (result);
        EXPECT_TRUE (allLines (result).contains (c.message)) << describe (result);
        // Every refused name must also end in "nothing written" and leave no output file.
        EXPECT_TRUE (result.lines.contains ("kiv-pack: nothing written")) << describe (result);
        EXPECT_FALSE (vendor.output.exists());
    }
}

TEST (PackerPayload, AnOutputThatIsAnInputIsRefusedAndOnlyThisProductsDataFilesAreRemoved)
{
    const struct
    {
        const char* what;
        std::function<juce::File (VendorFolder&)> output;
        juce::String message;
    } cases[] = {
        {"the manifest", [] (VendorFolder& v) { return v.manifest; }, " is the input "},
        {"a payload file", [] (VendorFolder& v) { return v.payload.getChildFile ("Docs/Orbis Manual.txt"); }, " lies inside the payload folder "},
        {"the manifest through another path", [] (VendorFolder& v) { return v.payload.getChildFile ("../Manifest.xml"); }, " is the input "},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VendorFolder vendor;
        const auto output = c.output (vendor);
        // The target's content is saved first so the test can check afterwards that the refused
        // packing left it unchanged.
        const auto before = output.loadFileAsString();
        const auto result = vendor.pack ({"--output", output.getFullPathName()});
        EXPECT_EQ (result.exitCode, 1) << describe (result);
        EXPECT_TRUE (allLines (result).contains (c.message)) << describe (result);
        EXPECT_EQ (output.loadFileAsString(), before) << "the input is untouched";
    }

    // A file named like a data file that no installer of this product named stays.
    VendorFolder vendor;
    // No earlier installer of this product named this file, so the packer must keep it and say so.
    const auto unrelated = vendor.output.getSiblingFile ("Orbis Installer-1.bin");
    ASSERT_TRUE (unrelated.replaceWithText ("someone's backup"));
    const auto result = vendor.pack();
    ASSERT_EQ (result.exitCode, 0) << describe (result);
    EXPECT_EQ (unrelated.loadFileAsString(), "someone's backup");
    EXPECT_TRUE (allLines (result).contains ("Left " + unrelated.getFullPathName() + " as it is")) << describe (result);
}

#if ! JUCE_WINDOWS
namespace
{
// A time-stamp server that takes each connection and never answers.
struct SilentServer : juce::Thread
{
    SilentServer()
        : juce::Thread ("silent time-stamp server")
    {
        // Port 0 lets the system pick a free port on the loopback address; url() reads back the
        // port that was bound.
        EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));
        startThread();
    }

    ~SilentServer() override
    {
        // Closing the listener wakes waitForNextConnection, so the thread can see the exit flag
        // and stop within 5 s.
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    // Accepted sockets are kept open and never answered, so a client waits until its own time
    // limit.
    void run() override
    {
        while (! threadShouldExit())
            if (auto* connection = listener.waitForNextConnection())
                accepted.emplace_back (connection);
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/tsa"; }

    juce::StreamingSocket listener;
    std::vector<std::unique_ptr<juce::StreamingSocket>> accepted;
};

// The ids of running osslsigncode processes whose command line holds the text.
std::vector<int> signingToolsWith (const juce::String& text)
{
    // Scans /proc for process entries. Arguments in cmdline are separated by NUL bytes, which are
    // turned into spaces so the whole command line can be searched as one string.
    std::vector<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*"))
    {
        // Only entries whose names are all digits are processes.
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;
        juce::MemoryBlock bytes;
        entry.getChildFile ("cmdline").loadFileAsData (bytes);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = bytes[i] == 0 ? ' ' : bytes[i];
        const auto commandLine = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        if (commandLine.contains ("osslsigncode") && commandLine.contains (text))
            found.push_back (entry.getFileName().getIntValue());
    }
    return found;
}

int parentOf (int process)
{
    // The fields are split after the last ")" so that a command name holding spaces or parentheses
    // cannot shift them. For "812 (osslsigncode) S 790 ...", fields are "S", "790", and so on, and
    // fields[1] is 790.
    const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
    auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    fields.removeEmptyStrings();
    return fields[1].getIntValue(); // after the state
}
} // namespace

TEST (PackerSigning, ASilentTimeStampServerIsGivenUpInTimeAndAnInterruptedPackingLeavesNothing)
{
    VendorFolder vendor;
    const Certificate certificate;
    const SilentServer server;
    // Work files go under ".kiv-pack" in the vendor's folder, and only this packer's signing tool
    // has that path in its command line.
    const auto stage = vendor.temp.folder.getChildFile (".kiv-pack").getFullPathName();
    const auto flags = [&] (const char* timeout)
    {
        return juce::StringArray{"--stub", windowsStub (vendor.temp.folder).getFullPathName(), "--sign-certificate", certificate.pem.getFullPathName(),
                                 "--sign-key", certificate.key.getFullPathName(), "--timestamp", server.url(), "--timestamp-timeout", timeout};
    };

    // With a 2 s time-stamp timeout, the whole packing must end within 30 s and leave neither
    // output nor signing tool behind.
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = vendor.pack (flags ("2"));
    EXPECT_EQ (result.exitCode, 1) << describe (result);
    EXPECT_TRUE (allLines (result).contains ("the time-stamp server " + server.url() + " did not answer in time")) << describe (result);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 30000u);
    EXPECT_FALSE (vendor.output.exists());
    EXPECT_TRUE (signingToolsWith (stage).empty());

    // Ended from outside while the signing tool waits for the server.
    juce::ChildProcess packer;
    auto args = juce::StringArray{sibling ("kiv-pack").getFullPathName(), "--manifest", vendor.manifest.getFullPathName(), "--payload",
                                  vendor.payload.getFullPathName(), "--output", vendor.output.getFullPathName()};
    // A 600 s timeout keeps the signing tool waiting long enough for the packer to be ended while
    // it waits.
    args.addArray (flags ("600"));
    ASSERT_TRUE (packer.start (args));
    std::vector<int> tools;
    // Polls every 100 ms, up to 300 times (30 s), until the packer's signing tool appears.
    for (int i = 0; i < 300 && tools.empty(); ++i, juce::Thread::sleep (100))
        tools = signingToolsWith (stage);
    ASSERT_EQ (tools.size(), 1u);

    // The signing tool's parent is the packer. The test rules out process 1 and itself before
    // sending SIGTERM.
    const auto packerId = parentOf (tools[0]);
    ASSERT_TRUE (packerId > 1 && packerId != (int) getpid()) << "the packer, not these tests: " << packerId;
    ASSERT_EQ (::kill (packerId, SIGTERM), 0);
    EXPECT_TRUE (packer.waitForProcessToFinish (20000));
    EXPECT_TRUE (packer.readAllProcessOutput().contains ("kiv-pack: interrupted; nothing written"));
    // Allows the ended tool up to 5 s to vanish before the final check.
    for (int i = 0; i < 50 && ! signingToolsWith (stage).empty(); ++i)
        juce::Thread::sleep (100);
    EXPECT_TRUE (signingToolsWith (stage).empty()) << "no signing tool is left running";
    // No ".kiv-pack" work file or folder may remain after the interruption.
    EXPECT_EQ (vendor.temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".kiv-pack*").size(), 0);
    EXPECT_FALSE (vendor.output.exists());
}
#endif
