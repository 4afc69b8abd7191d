/*
 * Tests the packer's manifest rules directly, without running the packer. installPathProblem
 * accepts install paths whose "__name__" placeholders it knows and refuses the rest, and warnings
 * reports a plug-in file placed in a folder that belongs to another format. Each manifest is
 * parsed with parseXML and then bound to a ManifestSource holding the same text, so that warnings
 * can start with a line number. The last test runs ManifestCheck::problems, PackerChecks::problems
 * and PackerChecks::warnings on the shipped plugin-formats example and expects each of them to
 * report nothing.
 */
#include "tools/PackerChecks.h"

#include <gtest/gtest.h>

// The install paths the packer lets through are those the installer resolves.
TEST (PackerChecks, InstallPathsWithKnownPlaceholdersOnly)
{
    // Pairs of path and expected start of the problem text, where empty means accepted. The
    // lower-case "__localappdatadir__" case shows that placeholder names are matched with their
    // letter case. The "D:/Audio/C:/..." case shows that a known placeholder is refused when it
    // appears deeper in the path.
    const std::pair<juce::String, juce::String> cases[] = {
        {"C:/__userAppDataDir__/Valdrune", ""},
        {"C:/__commonAppDataDir__/Valdrune", ""},
        {"C:/__userDocumentsDir__/Valdrune/Presets", ""},
        {"C:/__programFilesDir__/Valdrune/Plexor", ""},
        {"C:/__commonFilesDir__/VST3", ""},
        {"C:/__commonFilesDir__/CLAP", ""},
        {"C:/__localAppDataDir__/Programs/Common/VST3", ""},
        {"C:/__vst2Dir__", ""},
        {"C:/__vst2Dir__/Valdrune", ""},
        {"C:/Program Files/Common Files/VST3", ""},
        {"C:/__vst2Dir__/__x__", "has an unknown placeholder"},
        {"C:/__vstDir__/Valdrune", "has an unknown placeholder"},
        {"C:/__localappdatadir__/Programs", "has an unknown placeholder"},
        {"D:/Audio/C:/__commonFilesDir__", "has an unknown placeholder"},
    };

    for (const auto& [path, problem] : cases)
    {
        const auto found = PackerChecks::detail::installPathProblem (path);
        // Only the text before " (" is compared, so the explanation that follows, such as the list
        // of known placeholders, does not affect the match. An accepted path gives "" on both
        // sides.
        EXPECT_EQ (found.upToFirstOccurrenceOf (" (", false, false), problem) << path;

        // A refused path's message must name the known placeholders; two of them stand for the
        // whole list.
        if (problem.isNotEmpty())
            EXPECT_TRUE (found.contains ("C:/__localAppDataDir__") && found.contains ("C:/__vst2Dir__")) << found;
    }
}

namespace
{
juce::StringArray warningsOf (const juce::String& objects)
{
    const auto text = "<Manifest AppName=\"Kiv\" CompanyName=\"Kiv Tests\" AppVersion=\"1.0\" AppUuid=\"C1A90000000000000000000000000001\">\n<Objects>\n"
                      + objects + "\n</Objects></Manifest>";
    KivAudio::ManifestSource source (text);
    const auto manifest = juce::parseXML (text);
    // bind is called before warnings so that each warning can refer back to its line in text.
    source.bind (*manifest);
    return PackerChecks::warnings (*manifest, source);
}
} // namespace

// A plug-in in another format's folder installs without a fault, and no host ever loads it.
TEST (PackerChecks, WarnsOfAPlugInInAnotherFormatsFolder)
{
    // Each case places one object, named "P", at an install path. The warning field holds text
    // that exactly one warning must contain.
    const struct
    {
        const char* objectPath;
        const char* installPath;
        const char* warning; // "" for none
    } cases[] = {
        {"Kiv.clap", "C:/__commonFilesDir__/VST3", "4: object \"P\": CLAP plug-in in the VST3 folder \"C:/__commonFilesDir__/VST3\": hosts look there for VST3 plug-ins only"},
        {"Kiv.clap", "C:/Program Files/Common Files/VST3/Kiv", "CLAP plug-in in the VST3 folder"},
        {"Kiv.vst3.zip", "C:/__commonFilesDir__/CLAP", "VST3 plug-in in the CLAP folder"},
        {"Kiv.VST3.zip", "C:/__localAppDataDir__/Programs/Common/CLAP/", "VST3 plug-in in the CLAP folder"},
        {"Kiv.aaxplugin.zip", "C:/__commonFilesDir__/VST3", "AAX plug-in in the VST3 folder"},
        {"Kiv.vst3.zip", "C:/__commonFilesDir__/Avid/Audio/Plug-Ins", "VST3 plug-in in the AAX folder"},
        {"Kiv.clap", "C:/__commonFilesDir__/CLAP", ""},
        {"Kiv.clap", "C:/__localAppDataDir__/Programs/Common/CLAP", ""},
        {"Kiv.vst3.zip", "C:/Program Files/Common Files/VST3", ""},
        {"Kiv.vst3.zip", "C:/__commonFilesDir__/VST3 Extras", ""},
        {"Kiv.aaxplugin.zip", "C:/__commonFilesDir__/Avid/Audio/Plug-Ins", ""},
        {"Kiv.dll", "C:/__commonFilesDir__/VST3", ""},
        {"Manual.txt", "C:/__commonFilesDir__/CLAP", ""},
    };

    for (const auto& c : cases)
    {
        const auto found = warningsOf (juce::String ("<Object objectName=\"P\" objectPath=\"") + c.objectPath + "\"\n defaultInstallPath=\"" + c.installPath + "\"/>");
        const juce::String expected (c.warning);

        if (expected.isEmpty())
            EXPECT_TRUE (found.isEmpty()) << c.objectPath << " in " << c.installPath << ": " << found.joinIntoString ("\n");
        else
            EXPECT_TRUE (found.size() == 1 && found[0].contains (expected)) << c.objectPath << " in " << c.installPath << ": " << found.joinIntoString ("\n");
    }
}

// The example that shows VST3, CLAP, AAX and VST2 side by side is one the packer takes as it is.
TEST (PackerChecks, ThePlugInFormatsExampleHasNoProblemOrWarning)
{
    auto examples = juce::String (KIV_EXAMPLES_DIR);
#if JUCE_WINDOWS
    examples = "Z:" + examples; // Wine's drive for the build machine's root
#endif
    const auto folder = juce::File (examples).getChildFile ("plugin-formats");
    const auto text = folder.getChildFile ("Manifest.xml").loadFileAsString();
    KivAudio::ManifestSource source (text);
    juce::String error;
    const auto manifest = KivAudio::ManifestCheck::parse (text, error);
    ASSERT_NE (manifest, nullptr) << error;
    source.bind (*manifest);

    // The bundles are shipped as folders that the packer zips, so the folder named without ".zip"
    // must exist. For example, "Example Synth.vst3.zip" becomes "Example Synth.vst3".
    const juce::StringArray zipped{"Example Synth.vst3.zip", "Example Synth.aaxplugin.zip"};
    for (const auto& bundle : zipped)
        EXPECT_TRUE (folder.getChildFile ("payload").getChildFile (bundle.dropLastCharacters (4)).isDirectory()) << bundle;

    // These names are passed as made by the packer: the two zipped bundles and the uninstaller,
    // none of which the payload folder holds under that name.
    auto madeByThePacker = zipped;
    madeByThePacker.add ("Uninstall Example Synth.exe");
    // Each check joins its findings into one string, and all three strings must be empty.
    EXPECT_EQ (KivAudio::ManifestCheck::problems (*manifest, folder.getChildFile ("payload"), madeByThePacker).joinIntoString ("\n"), "");
    EXPECT_EQ (PackerChecks::problems (*manifest, source).joinIntoString ("\n"), "");
    EXPECT_EQ (PackerChecks::warnings (*manifest, source).joinIntoString ("\n"), "");
}
