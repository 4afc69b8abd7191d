#include "engine/app/AppInstaller.h"
#include "engine/app/CommandLine.h"
#include "engine/app/Elevation.h"
#include "engine/system/ConsoleOutput.h"
#include "tests/TestSupport.h"
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

using namespace KivAudio;

namespace
{
// Two optional components, one required object and two uninstall options.
const char* const optionsManifest = R"(<Manifest AppName="Lattice" CompanyName="Valdrune Tests" AppVersion="1.0.0" AppUuid="0123456789ABCDEF0123456789ABCDEF">
  <Objects>
    <Object objectName="Lattice.vst3" objectPath="Lattice.vst3.zip" installationOptional="true" defaultSelection="1"
            defaultInstallPath="C:/Program Files/Common Files/VST3" uninstallOptionId="plugins" uninstallOptionLabel="Plug-ins"/>
    <Object objectName="Lattice App" objectPath="Lattice.exe" installationOptional="true" defaultSelection="1"
            defaultInstallPath="C:/Program Files/Valdrune/Lattice"/>
    <Object objectName="Lattice Presets" objectPath="Presets.zip" defaultSelection="1"
            defaultInstallPath="C:/__userDocumentsDir__/Lattice" uninstallOptionId="presets" uninstallOptionLabel="Presets"
            uninstallOptionDefaultSelection="true"/>
  </Objects>
</Manifest>)";

struct WorkingManifest
{
    WorkingManifest() { manifest.setTree (ManifestProperties::parseManifest (optionsManifest)); }

    juce::StringArray objectNames() const
    {
        juce::StringArray names;
        for (const auto& object : manifest.getObjects())
            names.add (object.objectName);
        return names;
    }

    ManifestProperties manifest;
};
} // namespace

TEST (CommandLine, SplitsArgumentsAtBlanksOutsideQuotes)
{
    const struct
    {
        const char* commandLine;
        juce::StringArray expected;
    } cases[] = {
        {"", {}},
        {"  --headless   --uninstall ", {"--headless", "--uninstall"}},
        {"\"--components=Plexor App,Plexor.vst3\" --headless", {"--components=Plexor App,Plexor.vst3", "--headless"}},
        {"--log=\"C:\\Install Logs\\plexor.log\"", {"--log=C:\\Install Logs\\plexor.log"}},
        {"--components=\"\"", {"--components="}},
        {"\"\" /?", {"", "/?"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        EXPECT_EQ (CommandLine::splitArguments (c.commandLine), c.expected);
    }
}

TEST (CommandLine, HelpAndOptionValuesAreWholeArguments)
{
    using CommandLine::asksForHelp;
    EXPECT_TRUE (asksForHelp ({"--help"}));
    EXPECT_TRUE (asksForHelp ({"--headless", "--HELP"}));
    EXPECT_TRUE (asksForHelp ({"/?"}));
    EXPECT_FALSE (asksForHelp ({"--helpful"}));
    EXPECT_FALSE (asksForHelp ({"--log=/?"}));

    const juce::StringArray arguments{"--headless", "--LOG=a.log", "--log=b.log", "--components="};
    EXPECT_EQ (CommandLine::findOptionValue (arguments, "--log"), juce::String ("a.log"));
    EXPECT_EQ (CommandLine::findOptionValue (arguments, "--components"), juce::String());
    EXPECT_FALSE (CommandLine::findOptionValue (arguments, "--remove-options").has_value());
    EXPECT_FALSE (CommandLine::findOptionValue ({"--logfile=x"}, "--log").has_value());

    EXPECT_EQ (CommandLine::splitList (" Plexor App , ,Plexor.vst3,"), juce::StringArray ({"Plexor App", "Plexor.vst3"}));
}

TEST (CommandLine, UnknownSwitchesAndTwoModesAreRefused)
{
    const char* const accepted[] = {
        "",
        "--headless --uninstall",
        "/? --HELP",
        "--headless --Mode=Uninstall",
        "--mode=banana",
        "--install --repair --mode=install",
        "--uninstall --mode=uninstall",
        "--uninstaller-log",
        "--log=C:\\logs\\a--install.log --uninstall --components=--modify",
        "setup.exe C:\\Downloads",
        "--dir=C:\\Apps\\x--uninstall \"--folder:Lattice Library=C:\\Lib /?\"",
    };

    for (const auto* commandLine : accepted)
        EXPECT_EQ (CommandLine::findCommandLineError (commandLine), "") << commandLine;

    const struct
    {
        const char* commandLine;
        juce::String error;
    } refused[] = {
        {"--headless /uninstall", "Unknown option \"/uninstall\". Run with --help to see the valid options."},
        {"-uninstall --headless", "Unknown option \"-uninstall\". Run with --help to see the valid options."},
        {"--uninstal", "Unknown option \"--uninstal\". Run with --help to see the valid options."},
        {"/S --headless", "Unknown option \"/S\". Run with --help to see the valid options."},
        {"--headless /DIR=C:\\Apps\\Orbis", "Unknown option \"/DIR=C:\\Apps\\Orbis\". Run with --help to see the valid options."},
        {"--headless --install-dir=C:\\Apps", "Unknown option \"--install-dir=C:\\Apps\". Run with --help to see the valid options."},
        {"--headless -", "Unknown option \"-\". Run with --help to see the valid options."},
        // Only the small letters run without a window; another spelling would open one.
        {"--HEADLESS", "Unknown option \"--HEADLESS\": a run without a window is asked for with --headless, written in small letters."},
        {"--Headless --uninstall", "Unknown option \"--Headless\": a run without a window is asked for with --headless, written in small letters."},
        {"--uninstall --headLess", "Unknown option \"--headLess\": a run without a window is asked for with --headless, written in small letters."},
        {"--headless --HEADLESS", "Unknown option \"--HEADLESS\": a run without a window is asked for with --headless, written in small letters."},
        {"--install --uninstall", "The command line asks for two modes (install and uninstall). Give one mode option."},
        {"--modify --uninstall", "The command line asks for two modes (modify and uninstall). Give one mode option."},
        {"--mode=modify --headless --mode=uninstall", "The command line asks for two modes (modify and uninstall). Give one mode option."},
        {"--repair --MODE=UNINSTALL", "The command line asks for two modes (install and uninstall). Give one mode option."},
    };

    for (const auto& c : refused)
        EXPECT_EQ (CommandLine::findCommandLineError (c.commandLine), c.error) << c.commandLine;
}

TEST (CommandLine, ComponentChoiceKeepsTheNamedOptionalObjectsAndEveryRequiredOne)
{
    const struct
    {
        juce::StringArray names;
        juce::StringArray remaining;
    } cases[] = {
        {{"Lattice App"}, {"Lattice App", "Lattice Presets"}},
        {{"lattice.VST3.zip", "LATTICE APP"}, {"Lattice.vst3", "Lattice App", "Lattice Presets"}},
        {{"Lattice Presets"}, {"Lattice Presets"}},
        {{}, {"Lattice Presets"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.names.joinIntoString (","));
        WorkingManifest working;
        EXPECT_EQ (CommandLine::chooseComponents (working.manifest, c.names), "");
        EXPECT_EQ (working.objectNames(), c.remaining);
    }
}

TEST (CommandLine, UnknownNamesAreRefusedWithTheValidOnesAndChangeNothing)
{
    WorkingManifest working;

    EXPECT_EQ (CommandLine::chooseComponents (working.manifest, {"Lattice App", "Lattice.aax"}),
               "Unknown component \"Lattice.aax\". Valid names: \"Lattice.vst3\", \"Lattice App\".");
    EXPECT_EQ (working.objectNames().size(), 3);

    EXPECT_EQ (CommandLine::chooseUninstallOptions (working.manifest, {"presets", "docs"}),
               "Unknown uninstall option \"docs\". Valid names: \"plugins (Plug-ins)\", \"presets (Presets)\".");
    EXPECT_FALSE (working.manifest.hasSelectedUninstallOptions());

    ManifestProperties bare;
    bare.setTree (ManifestProperties::parseManifest ("<Manifest><Objects><Object objectName=\"A\" objectPath=\"a\"/></Objects></Manifest>"));
    EXPECT_EQ (CommandLine::chooseUninstallOptions (bare, {"a"}), "Unknown uninstall option \"a\": this product has none.");
}

TEST (CommandLine, UninstallOptionChoiceReplacesTheDefaultsByIdOrLabel)
{
    const struct
    {
        juce::StringArray names;
        juce::StringArray selected;
    } cases[] = {
        {{"Plug-ins"}, {"plugins"}},
        {{"PRESETS", "plugins", "presets"}, {"presets", "plugins"}},
        {{}, {}},
    };

    for (const auto& c : cases)
    {
        WorkingManifest working;
        EXPECT_EQ (CommandLine::chooseUninstallOptions (working.manifest, c.names), "");
        EXPECT_TRUE (working.manifest.hasSelectedUninstallOptions());
        EXPECT_EQ (working.manifest.getSelectedUninstallOptions(), c.selected);
    }
}

TEST (CommandLine, HeadlessChoicesMustFitTheMode)
{
    WorkingManifest working;
    EXPECT_EQ (CommandLine::applyHeadlessChoices ("--headless --uninstall --components=x", OperationMode::uninstall, working.manifest),
               "--components applies to an installation, not to an uninstall.");
    EXPECT_EQ (CommandLine::applyHeadlessChoices ("--headless --remove-options=presets", OperationMode::install, working.manifest),
               "--remove-options applies to an uninstall, not to an installation.");
    EXPECT_EQ (CommandLine::applyHeadlessChoices ("--headless", OperationMode::install, working.manifest), "");
    EXPECT_EQ (working.objectNames().size(), 3);

    EXPECT_EQ (CommandLine::applyHeadlessChoices ("--headless \"--components=Lattice App\"", OperationMode::install, working.manifest), "");
    EXPECT_EQ (working.objectNames(), juce::StringArray ({"Lattice App", "Lattice Presets"}));
}

namespace
{
// The main application shares its folder with the uninstaller and holds a data folder; one
// object lets the user choose its folder.
const char* const foldersManifest = R"(<Manifest AppName="Lattice" CompanyName="Valdrune Tests" AppVersion="1.0.0" AppUuid="0123456789ABCDEF0123456789ABCDEF">
  <Objects>
    <Object objectName="Lattice.vst3" objectPath="Lattice.vst3.zip" installationOptional="true" defaultInstallPath="C:/Program Files/Common Files/VST3"/>
    <Object objectName="Lattice App" objectPath="Lattice.exe" isMainApplication="true" defaultInstallPath="C:/Program Files/Valdrune/Lattice"/>
    <Object objectName="Lattice Uninstaller" objectPath="Uninstall Lattice.exe" isUninstaller="true" defaultInstallPath="C:/Program Files/Valdrune/Lattice"/>
    <Object objectName="Lattice Data" objectPath="" createDirectoryOnly="true" defaultInstallPath="C:/Program Files/Valdrune/Lattice/Data"/>
    <Object objectName="Lattice Library" objectPath="Library.zip" allowUserPath="1" defaultInstallPath="C:/__commonAppDataDir__/Lattice"/>
  </Objects>
</Manifest>)";

juce::StringArray installPaths (const ManifestProperties& manifest)
{
    juce::StringArray paths;
    for (const auto& object : manifest.getObjects())
        paths.add (object.defaultInstallPath);
    return paths;
}
} // namespace

TEST (CommandLine, FolderOptionsMoveTheMainFolderAndChosenObjects)
{
    TestSupport::TestMachine machine;
    const juce::StringArray defaults{"C:/Program Files/Common Files/VST3", "C:/Program Files/Valdrune/Lattice", "C:/Program Files/Valdrune/Lattice",
                                     "C:/Program Files/Valdrune/Lattice/Data", "C:/__commonAppDataDir__/Lattice"};
    const struct
    {
        const char* commandLine;
        juce::StringArray paths;
    } accepted[] = {
        {"--headless", defaults},
        {"--headless --DIR=C:/Apps/Lattice/", {defaults[0], "C:\\Apps\\Lattice", "C:\\Apps\\Lattice", "C:\\Apps\\Lattice\\Data", defaults[4]}},
        {"\"--dir=C:\\Audio Apps\\Lattice\" \"--folder:lattice library=C:\\Sample Libraries\\Lattice\"",
         {defaults[0], "C:\\Audio Apps\\Lattice", "C:\\Audio Apps\\Lattice", "C:\\Audio Apps\\Lattice\\Data", "C:\\Sample Libraries\\Lattice"}},
        {"--folder:Library.zip=C:\\Lib", {defaults[0], defaults[1], defaults[2], defaults[3], "C:\\Lib"}},
    };

    for (const auto& c : accepted)
    {
        SCOPED_TRACE (c.commandLine);
        ManifestProperties manifest;
        manifest.setTree (ManifestProperties::parseManifest (foldersManifest));
        EXPECT_EQ (CommandLine::applyFolderChoices (c.commandLine, manifest), "");
        EXPECT_EQ (installPaths (manifest), c.paths);
    }

    const auto longest = "C:\\Apps\\" + juce::String::repeatedString ("x", Elevation::maxChosenFolderLength - 8);
    ManifestProperties longManifest;
    longManifest.setTree (ManifestProperties::parseManifest (foldersManifest));
    EXPECT_EQ (CommandLine::applyFolderChoices ("--dir=" + longest, longManifest), "");
    EXPECT_EQ (installPaths (longManifest)[1], longest);

    const auto file = machine.newFolderOnDriveC ("folders").getChildFile ("a file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto notAFolder = ("--dir=" + KivAudio::Platform::windowsPathOf (file)).quoted();
    const auto badFolder = juce::String ("cannot be an install folder");

    const struct
    {
        juce::String commandLine, error;
    } refused[] = {
        {"--dir=", badFolder},
        {"--dir=Apps\\Lattice", badFolder},
        {"--dir=C:\\", badFolder},
        {"--dir=C:\\Windows\\", badFolder},
        {"\"--dir=C:\\Program Files\"", badFolder},
        {"--dir=C:\\Apps\\..\\Windows\\Lattice", badFolder},
        {"--dir=\\\\studio-nas\\apps\\Lattice", badFolder},
        {"--dir=\\\\localhost\\C$\\Windows\\Lattice", badFolder},
        {notAFolder, "is a file, not a folder."},
        {"\"--folder:Lattice Library=C:\\Program Files\\Common Files\"", badFolder},
        {"\"--folder:Lattice App=C:\\Apps\"", "The folder of \"Lattice App\" is fixed by the product. Folders can be chosen for: \"Lattice Library\"."},
        {"--folder:Lattice=C:\\Apps", "Unknown component for --folder: \"Lattice\". Valid names: \"Lattice Library\"."},
        {"\"--folder:Lattice Library\"", "Give the folder as --folder:NAME=PATH: \"--folder:Lattice Library\""},
        {"--uninstall --dir=C:\\Apps", "--dir and --folder: apply to an installation, not to an uninstall."},
        // Texts that no Windows folder has, refused before any system call sees them.
        {"--dir=C:\\Apps\\" + juce::String::repeatedString ("x", 1031), "is longer than 248 characters"},
        {"--dir=C:\\" + juce::String::repeatedString ("Deep\\", 5000), "is longer than 248 characters"},
        {"--dir=C:\\Acme:stream", "\"Acme:stream\" cannot be a folder name (its name holds \":\""},
        {"\"--folder:Lattice Library=C:\\Samples\\Lattice.\"", "\"Lattice.\" cannot be a folder name"},
        {"--dir=C:\\Apps\\AUX", "\"AUX\" cannot be a folder name"},
        {"--dir=C:\\Apps\\a|b", "\"a|b\" cannot be a folder name"},
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.commandLine);
        ManifestProperties manifest;
        manifest.setTree (ManifestProperties::parseManifest (foldersManifest));
        EXPECT_TRUE (CommandLine::applyFolderChoices (c.commandLine, manifest).contains (c.error));
        EXPECT_EQ (installPaths (manifest), defaults);
    }

    ManifestProperties noMainApplication;
    noMainApplication.setTree (ManifestProperties::parseManifest (optionsManifest));
    EXPECT_TRUE (CommandLine::applyFolderChoices ("--dir=C:\\Apps", noMainApplication).contains ("this product has none"));
}

TEST (CommandLine, FolderOptionsAreHandedToTheElevatedCopyAsGiven)
{
    const auto arguments = CommandLine::splitArguments ("--log=C:\\a.log \"--dir=C:\\Audio Apps\\Lattice\\\" --headless \"--FOLDER:Lattice Library=C:\\Lib\"");
    const auto handedOver = CommandLine::joinArguments (CommandLine::folderArguments (arguments));
    EXPECT_EQ (handedOver, "\"--dir=C:\\Audio Apps\\Lattice\\\" \"--FOLDER:Lattice Library=C:\\Lib\"");
    EXPECT_EQ (CommandLine::splitArguments (handedOver), juce::StringArray ({"--dir=C:\\Audio Apps\\Lattice\\", "--FOLDER:Lattice Library=C:\\Lib"}));
}

// The window's copy saves its working manifest; the elevated copy, started with the same folder
// options, compares it with its own manifest and takes it over. Without them it refuses it.
TEST (CommandLine, FolderChoicesPassTheElevatedCopysCheckOnlyWithTheSameOptions)
{
    TestSupport::TestMachine machine;
    const juce::String commandLine = "\"--dir=C:\\Audio Apps\\Lattice\"";
    const auto startedWith = [] (const juce::String& arguments)
    {
        ManifestProperties manifest;
        manifest.setTree (ManifestProperties::parseManifest (foldersManifest));
        EXPECT_EQ (CommandLine::applyFolderChoices (arguments, manifest), "");
        return manifest.getTree();
    };

    const auto saved = startedWith (commandLine).createCopy();
    EXPECT_EQ (Elevation::checkWorkingManifest (saved, startedWith (commandLine)), "");
    EXPECT_NE (Elevation::checkWorkingManifest (saved, startedWith ({})), "");
}

TEST (CommandLine, UsageListsTheProductsComponentsAndOptions)
{
    WorkingManifest working;
    const auto usage = CommandLine::getUsage ("Lattice Installer.exe", working.manifest.getObjects());
    EXPECT_TRUE (usage.startsWith ("Usage: \"Lattice Installer.exe\" [options]"));
    EXPECT_TRUE (usage.contains ("This product's: \"Lattice.vst3\", \"Lattice App\"\n"));
    EXPECT_TRUE (usage.contains ("This product's: \"plugins (Plug-ins)\", \"presets (Presets)\"\n"));
    EXPECT_TRUE (usage.contains ("start /wait"));
    EXPECT_TRUE (usage.contains ("Start-Process -Wait"));
}

// Each line in the file carries the time; a text of several lines (the manifest) printed twice
// appears once; the file's folder is made.
TEST (ConsoleOutputLogFile, AppendsTimeStampedLinesOfBothStreamsAsUtf8)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("logs/deep/install log.txt");
    const juce::String manifestText = "<Manifest>\n  <Objects/>\n</Manifest>";

    ASSERT_EQ (ConsoleOutput::startLogFile (file), "");
    ConsoleOutput::writeLine (manifestText);
    ConsoleOutput::writeLine (juce::String::fromUTF8 ("Installing S\xc3\xa9quence..."));
    ConsoleOutput::writeLine (manifestText);
    ConsoleOutput::writeErrorLine ("an error line");
    ConsoleOutput::startLogFile ({});
    ConsoleOutput::writeLine ("after the log file was closed");

    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    const juce::StringArray expected{"<Manifest>", "  <Objects/>", "</Manifest>", juce::String::fromUTF8 ("Installing S\xc3\xa9quence..."), "an error line"};
    ASSERT_EQ (lines.size(), expected.size()) << lines.joinIntoString ("\n");

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto stamp = lines[i].substring (0, 20);
        EXPECT_TRUE (stamp.matchesWildcard ("????-??-?? ??:??:?? ", false)) << lines[i];
        EXPECT_EQ (lines[i].substring (20).trimCharactersAtEnd ("\r"), expected[i]);
    }

    EXPECT_TRUE (ConsoleOutput::startLogFile (temp.folder).startsWith ("Cannot write the log file "));
    ConsoleOutput::startLogFile ({});
}

// A log that cannot be opened leaves none of the folders made for it, and only those.
TEST (ConsoleOutputLogFile, ARefusedLogLeavesNoFolderItMade)
{
    TestSupport::TempFolder temp;
    const auto tooLongName = juce::String::repeatedString ("n", 300) + ".log";
    const auto existing = temp.folder.getChildFile ("logs");
    ASSERT_TRUE (existing.createDirectory());

    const struct
    {
        const char* what;
        juce::File file;
        juce::File goneFolder;
    } cases[] = {
        {"a name too long, two new folders", temp.folder.getChildFile ("new/deeper/" + tooLongName), temp.folder.getChildFile ("new")},
        {"a name too long, in a folder that was there", existing.getChildFile (tooLongName), {}},
        {"a folder", existing, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (ConsoleOutput::startLogFile (c.file).startsWith ("Cannot write the log file "));
        EXPECT_FALSE (ConsoleOutput::hasLogFile());
        if (c.goneFolder != juce::File())
            EXPECT_FALSE (c.goneFolder.exists());
        EXPECT_TRUE (existing.isDirectory());
    }

    ConsoleOutput::startLogFile ({});
}
