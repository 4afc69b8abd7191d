/*
 * Reads the installer's command line. It splits the line into arguments and refuses unknown
 * switches, a misspelt "--headless" or two different modes. It then applies the administrator's
 * chosen components, uninstall options and folders to the manifest it is given. handleStartOptions
 * runs first and can end the process for --help, a bad --log, a refused command line or --verify;
 * applyFolderChoices and applyHeadlessChoices then change the manifest and report failures as
 * text, empty on success. The option tables below are shared by every check, so
 * withoutOptionValues, isUnknownSwitch and findCommandLineError agree on what counts as a value.
 */
#include "engine/app/CommandLine.h"

#include "engine/app/AppInstaller.h"
#include "engine/app/Elevation.h"
#include "engine/runs/Verification.h"
#include "engine/system/ConsoleOutput.h"
#include "engine/system/PathPlaceholders.h"
#include "platform/Platform.h"
#include "resources/ResourceSet.h"

#include <cstdio>
#include <cstdlib>

namespace KivAudio::CommandLine
{
namespace
{
// These are matched with "=" appended and ignoring letter case, so "--LOG=x" is a value option but
// a bare "--log" is not.
const juce::String logOption = "--log";
const juce::String componentsOption = "--components";
const juce::String removeOptionsOption = "--remove-options";
const juce::String mainFolderOption = "--dir";
// "--language=TAG": the window's language; read by the window.
const juce::String languageOption = "--language";
// "--folder:NAME=PATH": NAME is an object's name, as in --components.
const juce::String objectFolderPrefix = "--folder:";

// Options that carry a value after "=".
const juce::StringArray valueOptions{logOption, componentsOption, removeOptionsOption, mainFolderOption, languageOption};

// Compared with its exact letter case in isMisspeltHeadless; every other test here ignores case.
const juce::String headlessOption = "--headless";

// Switches recognised anywhere inside an argument, as the mode and headless tests find them.
// A new switch must be added here, or the command line that holds it is refused.
const juce::StringArray knownSwitches{headlessOption, "--mode=", "--install", "--repair", "--modify", "--uninstall", "--help", "/?", "--allow-downgrade", "--verify"};

// A function-local static, so it exists on first use whatever the order of static initialisation.
// acceptOptions only adds to it, and a check sees only the prefixes added before it runs.
juce::StringArray& extraOptionPrefixes()
{
    static juce::StringArray prefixes;
    return prefixes;
}

// Examples: "--Components=A,B" is true, "--components" is false, and "--folder:X" is true even
// without "=". Extra prefixes are compared as given, with no "=" appended.
bool isValueOption (const juce::String& argument)
{
    for (const auto& option : valueOptions)
        if (argument.startsWithIgnoreCase (option + "="))
            return true;

    if (argument.startsWithIgnoreCase (objectFolderPrefix))
        return true;

    for (const auto& prefix : extraOptionPrefixes())
        if (argument.startsWithIgnoreCase (prefix))
            return true;

    return false;
}

// A substring test, so "--installnow" holds "--install" and passes. isUnknownSwitch therefore
// catches "--NAME=VALUE" forms separately before this runs.
bool holdsKnownSwitch (const juce::String& argument)
{
    for (const auto& option : knownSwitches)
        if (argument.containsIgnoreCase (option))
            return true;

    return false;
}

// Only "--headless" in small letters runs without a window. Any other spelling would open one,
// which nobody sees under a deployment tool, and the run would wait there until it is killed.
bool isMisspeltHeadless (const juce::String& argument)
{
    // "--Headless" and "--HEADLESS" hold the option when case is ignored but not with exact case,
    // so both return true; "--headless" returns false.
    return argument.containsIgnoreCase (headlessOption) && ! argument.contains (headlessOption);
}

// An argument that starts with neither "-" nor "/", such as a bare file name, is never refused
// here, and neither is any value option.
bool isUnknownSwitch (const juce::String& argument)
{
    if (! (argument.startsWithChar ('-') || argument.startsWithChar ('/')) || isValueOption (argument))
        return false;

    // --install-dir=PATH holds "--install", yet is plainly no mode switch.
    if (argument.containsChar ('=') && ! argument.startsWithIgnoreCase ("--mode="))
        return true;

    // Examples: "--silent" holds no known switch and is refused; "--mode=repair" passes the "="
    // test above because it starts with "--mode=", and it holds "--mode=", so it is accepted.
    return ! holdsKnownSwitch (argument);
}

juce::String modeOptionName (int mode)
{
    // Every mode other than uninstall and modify is named "install"; used only for the text of the
    // two-modes error.
    return mode == OperationMode::uninstall ? "uninstall" : mode == OperationMode::modify ? "modify" : "install";
}

// {"A", "B c"} becomes "A", "B c", with each name in double quotes and joined by a comma and a
// blank.
juce::String quotedList (const juce::StringArray& names)
{
    juce::StringArray quoted;

    for (const auto& name : names)
        quoted.add (name.quoted());

    return quoted.joinIntoString (", ");
}

// Keeps the manifest's order, and only objects whose installationOptional flag is set.
juce::Array<ManifestObject> optionalComponents (const juce::Array<ManifestObject>& objects)
{
    juce::Array<ManifestObject> components;

    for (const auto& object : objects)
        if (object.installationOptional)
            components.add (object);

    return components;
}

struct UninstallOptionName
{
    juce::String id, label;
};

// Several objects may share one uninstall option id; only the first keeps its label here, and
// objects with an empty id are skipped.
juce::Array<UninstallOptionName> uninstallOptions (const juce::Array<ManifestObject>& objects)
{
    juce::Array<UninstallOptionName> options;
    juce::StringArray seen;

    for (const auto& object : objects)
    {
        if (object.uninstallOptionId.isEmpty() || seen.contains (object.uninstallOptionId))
            continue;

        seen.add (object.uninstallOptionId);
        options.add ({object.uninstallOptionId, object.uninstallOptionLabel});
    }

    return options;
}

juce::StringArray componentNames (const juce::Array<ManifestObject>& objects)
{
    juce::StringArray names;

    for (const auto& object : optionalComponents (objects))
        names.add (object.objectName);

    return names;
}

juce::StringArray uninstallOptionNames (const juce::Array<ManifestObject>& objects)
{
    juce::StringArray names;

    for (const auto& option : uninstallOptions (objects))
        names.add (option.label.isNotEmpty() && option.label != option.id ? option.id + " (" + option.label + ")" : option.id);

    return names;
}

// With no valid names the text says the product has none, instead of listing an empty set.
juce::String unknownNameError (const juce::String& what, const juce::String& name, const juce::StringArray& valid)
{
    if (valid.isEmpty())
        return "Unknown " + what + " " + name.quoted() + ": this product has none.";

    return "Unknown " + what + " " + name.quoted() + ". Valid names: " + quotedList (valid) + ".";
}

// An object with an empty path can be named only by its object name, because an empty path is
// never compared.
bool namesObject (const juce::String& name, const ManifestObject& object)
{
    return name.equalsIgnoreCase (object.objectName) || (object.objectPath.isNotEmpty() && name.equalsIgnoreCase (object.objectPath));
}

// When no resource named "Manifest_xml" exists, the parser receives an empty text.
juce::ValueTree readEmbeddedManifest()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("Manifest_xml", size);
    return ManifestProperties::parseManifest (data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String());
}

// The help text is built from this embedded manifest, not from a working manifest, so folder
// choices on the same command line do not show in it.
juce::Array<ManifestObject> readEmbeddedObjects()
{
    ManifestProperties manifest;
    manifest.setTree (readEmbeddedManifest());
    return manifest.getObjects();
}

//==============================================================================
// Folders chosen on the command line.

juce::File defaultFolderOf (const ManifestObject& object)
{
    // Placeholders are replaced before conversion, and every object goes through the same
    // Platform::canonicalFile step, so chooseMainFolder compares one form of path throughout.
    auto path = object.defaultInstallPath;
    substitutePathPlaceholders (path);
    return Platform::canonicalFile (Platform::fileFromWindowsPath (path));
}

// In manifest order; these are the only objects that --folder: accepts.
juce::StringArray folderObjectNames (const juce::Array<ManifestObject>& objects)
{
    juce::StringArray names;

    for (const auto& object : objects)
        if (object.allowUserPath)
            names.add (object.objectName);

    return names;
}

// Written straight into the tree, by position: folder objects share the empty object path.
void setInstallPathAt (ManifestProperties& manifest, int index, const juce::String& path)
{
    // index must be the object's position among the Objects children, matching the getObjects
    // array the callers loop over. The manifest lock is held while the property is written.
    const juce::ScopedLock lock (ManifestProperties::getLock());
    ManifestProperties::findDescendant (manifest.getTree(), IDs::Objects).getChild (index).setProperty (IDs::defaultInstallPath, path, nullptr);
}

// Prefixes the option to the folder check's text, for example "--dir: " plus the problem; empty
// when the path passes.
juce::String folderProblem (const juce::String& option, const juce::String& path)
{
    if (const auto problem = Elevation::chosenFolderProblem (path); problem.isNotEmpty())
        return option + ": " + problem;

    return {};
}

// The main folder moves with everything the product puts in it or below it, as an
// installer's application folder does.
juce::String chooseMainFolder (ManifestProperties& manifest, const juce::String& path)
{
    // The path is checked before the main application is looked up, so a bad path is reported even
    // for a product without one.
    if (const auto problem = folderProblem (mainFolderOption, path); problem.isNotEmpty())
        return problem;

    const auto objects = manifest.getObjects();
    // The first object flagged as the main application is the one whose folder is moved.
    const auto* main = std::find_if (objects.begin(), objects.end(), [] (const ManifestObject& object)
                                     { return object.isMainApplication; });

    if (main == objects.end())
        return mainFolderOption + "= sets the folder of the product's main application, and this product has none. "
               + "Use --folder:NAME=PATH for the objects whose folder can be chosen.";

    // oldFolder is read from the local copy taken above, so writes made in the loop below never
    // change the folder that later objects are compared with.
    const auto oldFolder = defaultFolderOf (*main);
    const auto newFolder = Platform::fileFromWindowsPath (path);

    // Example: with old folder C:\Apps\Kiv and new D:\Kiv, an object in C:\Apps\Kiv gets D:\Kiv,
    // one in C:\Apps\Kiv\Plugins\X gets D:\Kiv\Plugins\X, and one in C:\Common is left as it is.
    // The main application itself matches the first case.
    for (int i = 0; i < objects.size(); ++i)
    {
        const auto folder = defaultFolderOf (objects.getReference (i));

        if (folder == oldFolder)
            setInstallPathAt (manifest, i, Platform::windowsPathOf (newFolder));
        else if (folder.isAChildOf (oldFolder))
            setInstallPathAt (manifest, i, Platform::windowsPathOf (newFolder.getChildFile (folder.getRelativePathFrom (oldFolder))));
    }

    return {};
}

juce::String chooseObjectFolder (ManifestProperties& manifest, const juce::String& argument)
{
    // "--folder:Plugins=D:\VST" gives name "Plugins" and path "D:\VST". The split is at the first
    // "=", so a path holding "=" stays whole; only the name is trimmed.
    const auto nameAndPath = argument.substring (objectFolderPrefix.length());

    if (! nameAndPath.containsChar ('='))
        return "Give the folder as " + objectFolderPrefix + "NAME=PATH: " + argument.quoted();

    const auto name = nameAndPath.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto path = nameAndPath.fromFirstOccurrenceOf ("=", false, false);
    const auto objects = manifest.getObjects();

    for (int i = 0; i < objects.size(); ++i)
    {
        const auto& object = objects.getReference (i);

        // The first object that the name matches decides the outcome, including the fixed-folder
        // error, even if a later object with the same name would allow a chosen folder.
        if (! namesObject (name, object))
            continue;

        if (! object.allowUserPath)
            return "The folder of " + object.objectName.quoted() + " is fixed by the product. Folders can be chosen for: "
                   + (folderObjectNames (objects).isEmpty() ? juce::String ("none") : quotedList (folderObjectNames (objects))) + ".";

        if (const auto problem = folderProblem (objectFolderPrefix + name, path); problem.isNotEmpty())
            return problem;

        // The path is turned into a file and back, so the stored text is in the form
        // Platform::windowsPathOf gives.
        setInstallPathAt (manifest, i, Platform::windowsPathOf (Platform::fileFromWindowsPath (path)));
        return {};
    }

    // The valid names listed are only the objects whose folder can be chosen.
    return unknownNameError ("component for " + objectFolderPrefix, name, folderObjectNames (objects));
}

bool isFolderOption (const juce::String& argument)
{
    // "--folder:" without "=" still counts, so it reaches chooseObjectFolder, which reports the
    // expected form.
    return argument.startsWithIgnoreCase (mainFolderOption + "=") || argument.startsWithIgnoreCase (objectFolderPrefix);
}

[[noreturn]] void exitAfterOutput (int exitCode)
{
    // std::exit ends the process without returning, so destructors of local objects never run. The
    // flush first pushes out any buffered C stdio output.
    std::fflush (nullptr);
    std::exit (exitCode);
}

// Reads the installed files and writes nothing, so it is done before anything else starts.
[[noreturn]] void verifyAndExit()
{
    ManifestProperties manifest;
    manifest.setTree (readEmbeddedManifest());
    // The code verifyInstallation returns becomes the process exit code; each line it reports is
    // written to the console.
    const auto code = verifyInstallation (manifest.getAppUuid(), manifest.getCompanyName(), manifest.getAppName(), [] (const juce::String& line)
                                          { ConsoleOutput::writeLine (line); });
    exitAfterOutput (code);
}
} // namespace

//==============================================================================
juce::StringArray splitArguments (const juce::String& commandLine)
{
    // Example: a "b c" "" gives three arguments: "a", "b c" and an empty one. An empty quote pair
    // sets inArgument, so it still yields an argument.
    juce::StringArray arguments;
    juce::String current;
    auto inQuotes = false;
    auto inArgument = false;

    for (auto c : commandLine)
    {
        if (c == '"')
        {
            // Quotes are dropped and may sit mid-argument: --components="A B",C gives
            // --components=A B,C. An unclosed quote takes the rest of the line into one argument.
            inQuotes = ! inQuotes;
            inArgument = true;
        }
        else if (! inQuotes && juce::CharacterFunctions::isWhitespace (c))
        {
            // Runs of blanks outside quotes give no empty arguments, because only a started
            // argument is added.
            if (inArgument)
                arguments.add (current);

            current.clear();
            inArgument = false;
        }
        else
        {
            current += c;
            inArgument = true;
        }
    }

    if (inArgument)
        arguments.add (current);

    return arguments;
}

bool asksForHelp (const juce::StringArray& arguments)
{
    // "--help" ignores letter case; "/?" holds no letters, so case does not matter for it.
    return arguments.contains ("--help", true) || arguments.contains ("/?");
}

bool allowsDowngrade (const juce::StringArray& arguments)
{
    return arguments.contains ("--allow-downgrade", true);
}

void acceptOptions (const juce::StringArray& prefixes)
{
    // Duplicates are kept, which is harmless because isValueOption stops at the first match.
    extraOptionPrefixes().addArray (prefixes);
}

juce::String withoutOptionValues (const juce::String& commandLine)
{
    juce::StringArray kept;

    // Example: "--headless --log=--uninstall.txt" gives "--headless", so the file name cannot ask
    // for an uninstall. The kept arguments are joined unquoted, so the result is only searched,
    // never split again.
    for (const auto& argument : splitArguments (commandLine))
        if (! isValueOption (argument))
            kept.add (argument);

    return kept.joinIntoString (" ");
}

std::optional<int> requestedMode (const juce::String& text)
{
    // Each test searches the whole text, so the order of options does not matter: "--modify
    // --uninstall" gives uninstall, because uninstall is tested first.
    const auto holds = [&text] (std::initializer_list<const char*> options)
    {
        for (const auto* option : options)
            if (text.containsIgnoreCase (option))
                return true;

        return false;
    };

    if (holds ({"--mode=uninstall", "--uninstall"}))
        return OperationMode::uninstall;

    if (holds ({"--mode=modify", "--modify"}))
        return OperationMode::modify;

    // "--mode=" alone, and so "--mode=repair" or any other unknown "--mode=" value, asks for
    // install; "--mode=modify" is caught by the test above first.
    if (holds ({"--mode=", "--install", "--repair"}))
        return OperationMode::install;

    return std::nullopt;
}

juce::String findCommandLineError (const juce::String& commandLine)
{
    // Holds the mode of the first argument that asks for one; arguments without a mode leave it
    // unset, so the assignment below may store nullopt again.
    std::optional<int> firstMode;

    for (const auto& argument : splitArguments (commandLine))
    {
        if (isUnknownSwitch (argument))
            return "Unknown option " + argument.quoted() + ". Run with --help to see the valid options.";

        // Skipped so that a value such as "--log=--uninstall.txt" is never read as a mode.
        if (isValueOption (argument))
            continue;

        if (isMisspeltHeadless (argument))
            return "Unknown option " + argument.quoted() + ": a run without a window is asked for with " + headlessOption
                 + ", written in small letters.";

        const auto mode = requestedMode (argument);

        // "--repair --install" both give install and pass; "--install --mode=uninstall" gives two
        // different modes and is refused.
        if (mode.has_value() && firstMode.has_value() && *mode != *firstMode)
            return "The command line asks for two modes (" + modeOptionName (*firstMode) + " and " + modeOptionName (*mode)
                 + "). Give one mode option.";

        if (! firstMode.has_value())
            firstMode = mode;
    }

    return {};
}

std::optional<juce::String> findOptionValue (const juce::StringArray& arguments, const juce::String& option)
{
    // The first matching argument wins, and later repeats are ignored. "--log=" yields an empty
    // string, not nullopt, which handleStartOptions reports as a missing file name.
    const auto prefix = option + "=";

    for (const auto& argument : arguments)
        if (argument.startsWithIgnoreCase (prefix))
            return argument.substring (prefix.length());

    return std::nullopt;
}

juce::StringArray splitList (const juce::String& list)
{
    // "A, ,B," gives {"A", "B"}; an empty list gives no names, which the callers read as choosing
    // none.
    auto names = juce::StringArray::fromTokens (list, ",", "");
    names.trim();
    names.removeEmptyStrings();
    return names;
}

juce::String getUsage (const juce::String& executableName, const juce::Array<ManifestObject>& objects)
{
    const auto components = componentNames (objects);
    const auto options = uninstallOptionNames (objects);

    juce::StringArray lines;
    lines.add ("Usage: " + executableName.quoted() + " [options]");
    lines.add ("");
    lines.add ("Without options the installer opens its window. Options:");
    lines.add ("  --headless                      run without a window; the exit code tells the outcome");
    lines.add ("                                  (this option, unlike the others, is written in small letters)");
    lines.add ("  --install, --mode=install       install (the default)");
    lines.add ("  --repair, --mode=repair         install again over an existing installation");
    lines.add ("  --uninstall, --mode=uninstall   remove the product");
    lines.add ("  --components=LIST               headless install: the optional components to install, by name;");
    lines.add ("                                  the others are left out. Empty: none of them.");
    lines.add ("                                  This product's: " + (components.isEmpty() ? juce::String ("none") : quotedList (components)));
    lines.add ("  --remove-options=LIST           headless uninstall: the uninstall options to apply, by id or");
    lines.add ("                                  label, instead of their defaults. Empty: none of them.");
    lines.add ("                                  This product's: " + (options.isEmpty() ? juce::String ("none") : quotedList (options)));
    lines.add ("  --dir=PATH                      install: the main application's folder (the uninstall entry's");
    lines.add ("                                  InstallLocation), with everything the product puts in or below it");
    lines.add ("  --folder:NAME=PATH              install: the folder of a component whose folder can be chosen.");
    lines.add ("                                  This product's: " + (folderObjectNames (objects).isEmpty() ? juce::String ("none") : quotedList (folderObjectNames (objects))));
    lines.add ("  --allow-downgrade               install this version also over a newer one (refused otherwise)");
    lines.add ("  --verify                        check every installed file's size and checksum; names each");
    lines.add ("                                  missing or damaged file, writes nothing (a repair fixes them)");
    lines.add ("  --log=FILE                      also append every output line to FILE (UTF-8)");
    lines.add ("  --help, /?                      show this text");
    lines.add ("");
    lines.add ("A LIST holds names separated by commas; put an argument with blanks in double quotes:");
    lines.add ("  \"--components=Name One,Name Two\"");
    lines.add ("");
    lines.add ("An argument that starts with - or / and is none of these options is refused.");
    lines.add ("");
    lines.add ("Exit codes:");

    // Each code is right-aligned in six characters so the meanings line up.
    for (const auto& exitCode : ExitCode::table)
        lines.add (juce::String (exitCode.code).paddedLeft (' ', 6) + "  " + exitCode.meaning);

    lines.add ("");
    lines.add ("The installer is a Windows program: in cmd, start it with  start /wait \"\" \"" + executableName + "\" --headless");
    lines.add ("and read %ERRORLEVEL%; in PowerShell use  (Start-Process -Wait -PassThru ...).ExitCode");
    return lines.joinIntoString ("\n");
}

//==============================================================================
juce::String chooseComponents (ManifestProperties& workingManifest, const juce::StringArray& names)
{
    // Every name is checked before anything is removed, so an unknown name returns with the
    // manifest unchanged.
    const auto objects = workingManifest.getObjects();
    const auto components = optionalComponents (objects);
    juce::StringArray chosenPaths;

    for (const auto& name : names)
    {
        auto found = false;

        for (const auto& object : objects)
        {
            // A name may match any object, optional or not. Naming a required object is accepted,
            // and its path only protects an optional object with the same path.
            if (namesObject (name, object))
            {
                found = true;
                chosenPaths.add (object.objectPath);
            }
        }

        if (! found)
            return unknownNameError ("component", name, componentNames (objects));
    }

    // An empty list keeps no optional component, so all of them are removed.
    for (const auto& component : components)
        if (! chosenPaths.contains (component.objectPath))
            workingManifest.removeObject (component.objectPath);

    return {};
}

juce::String chooseUninstallOptions (ManifestProperties& workingManifest, const juce::StringArray& names)
{
    const auto objects = workingManifest.getObjects();
    const auto options = uninstallOptions (objects);
    juce::StringArray chosenIds;

    // As in chooseComponents, all names are checked before the selection is written.
    for (const auto& name : names)
    {
        auto found = false;

        for (const auto& option : options)
        {
            // One name may match the id of one option and the label of another, choosing both;
            // addIfNotAlreadyThere keeps each id once.
            if (name.equalsIgnoreCase (option.id) || (option.label.isNotEmpty() && name.equalsIgnoreCase (option.label)))
            {
                found = true;
                chosenIds.addIfNotAlreadyThere (option.id);
            }
        }

        if (! found)
            return unknownNameError ("uninstall option", name, uninstallOptionNames (objects));
    }

    const juce::ScopedLock lock (ManifestProperties::getLock());
    // The selection replaces the defaults even when empty, so "--remove-options=" applies no
    // option at all.
    workingManifest.setSelectedUninstallOptions (chosenIds);
    return {};
}

juce::String applyHeadlessChoices (const juce::String& commandLine, int operationMode, ManifestProperties& workingManifest)
{
    const auto arguments = splitArguments (commandLine);
    const auto components = findOptionValue (arguments, componentsOption);
    const auto removeOptions = findOptionValue (arguments, removeOptionsOption);
    // Modify counts as not uninstalling, so --components applies to a modify run as well.
    const auto uninstalling = operationMode == OperationMode::uninstall;

    // When both options are given, one of these two checks always fails, so at most one choice is
    // applied below.
    if (components.has_value() && uninstalling)
        return componentsOption + " applies to an installation, not to an uninstall.";

    if (removeOptions.has_value() && ! uninstalling)
        return removeOptionsOption + " applies to an uninstall, not to an installation.";

    if (components.has_value())
        return chooseComponents (workingManifest, splitList (*components));

    if (removeOptions.has_value())
        return chooseUninstallOptions (workingManifest, splitList (*removeOptions));

    return {};
}

juce::String applyFolderChoices (const juce::String& commandLine, ManifestProperties& manifest)
{
    const auto arguments = splitArguments (commandLine);
    const auto chosen = folderArguments (arguments);

    // The mode is read from the text without option values, so a folder path that holds
    // "--uninstall" does not count as an uninstall.
    if (! chosen.isEmpty() && requestedMode (withoutOptionValues (commandLine)) == OperationMode::uninstall)
        return "--dir and --folder: apply to an installation, not to an uninstall.";

    // Only the first --dir= is used. It is applied before any --folder:, so a --folder: for an
    // object that --dir moved sets that object's final folder.
    if (const auto mainFolder = findOptionValue (arguments, mainFolderOption))
        if (const auto error = chooseMainFolder (manifest, *mainFolder); error.isNotEmpty())
            return error;

    // Each --folder: is applied in order, and the first failure stops the rest.
    for (const auto& argument : arguments)
        if (argument.startsWithIgnoreCase (objectFolderPrefix))
            if (const auto error = chooseObjectFolder (manifest, argument); error.isNotEmpty())
                return error;

    return {};
}

juce::StringArray folderArguments (const juce::StringArray& arguments)
{
    juce::StringArray chosen;

    // Kept as given and in their order, for an elevated copy to apply again.
    for (const auto& argument : arguments)
        if (isFolderOption (argument))
            chosen.add (argument);

    return chosen;
}

juce::String joinArguments (const juce::StringArray& arguments)
{
    juce::StringArray quoted;

    // An argument holding a blank survives a round trip: "--dir=C:\My Apps" is written in quotes
    // and splitArguments reads it back whole.
    for (const auto& argument : arguments)
        quoted.add (argument.quoted());

    return quoted.joinIntoString (" ");
}

void handleStartOptions (const juce::String& commandLine)
{
    const auto arguments = splitArguments (commandLine);

    // Help comes first, so it is printed and exits with 0 even when the rest of the line would be
    // refused.
    if (asksForHelp (arguments))
    {
        const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
        ConsoleOutput::writeLine (getUsage (executable, readEmbeddedObjects()));
        exitAfterOutput (0);
    }

    // The log starts before the command-line check, so a refusal is also written to the log file.
    // A relative FILE is taken from the current working directory.
    if (const auto logFile = findOptionValue (arguments, logOption))
    {
        const auto error = logFile->isEmpty() ? juce::String ("--log= needs a file name.")
                                              : ConsoleOutput::startLogFile (juce::File::getCurrentWorkingDirectory().getChildFile (*logFile));

        if (error.isNotEmpty())
        {
            ConsoleOutput::writeErrorLine (error);
            exitAfterOutput (ExitCode::badCommandLine);
        }
    }

    if (const auto error = findCommandLineError (commandLine); error.isNotEmpty())
    {
        ConsoleOutput::writeErrorLine (error);
        exitAfterOutput (ExitCode::badCommandLine);
    }

    // Verification runs only on a command line that has passed the check above; when none of these
    // options applies, the function returns and startup continues.
    if (arguments.contains ("--verify", true))
        verifyAndExit();
}
} // namespace KivAudio::CommandLine
