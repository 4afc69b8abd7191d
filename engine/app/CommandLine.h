#pragma once

#include "engine/manifest/ManifestProperties.h"
#include "engine/system/ExitCodes.h"

#include <optional>

/** The administrator's options, read beside the mode options (AppInstaller::decideOperationMode).

    These are whole arguments, not substrings: "--help" or "/?", "--log=FILE",
    "--components=LIST", "--remove-options=LIST", "--dir=PATH" and "--folder:NAME=PATH". Their names ignore letter case. A LIST
    holds names separated by commas; an argument with blanks is put in double quotes.
*/
namespace KivAudio::CommandLine
{
/** Splits a command line into arguments: blanks separate them, except inside double quotes,
    which group and are dropped. */
juce::StringArray splitArguments (const juce::String& commandLine);

bool asksForHelp (const juce::StringArray& arguments);

/** "--allow-downgrade": an older version may be installed over a newer one. */
bool allowsDowngrade (const juce::StringArray& arguments);

/** Lets an executable of its own (a test fixture) take further options: arguments that start
    with one of these prefixes are accepted and, like value options, never taken for a mode.
    Call before the application object is constructed. */
void acceptOptions (const juce::StringArray& prefixes);

/** The command line without the values of this program's value options (--log=, --components=,
    ...), so that a file or component name cannot pass for a mode or for --headless. The mode and
    headless tests look for their options anywhere in this text. */
juce::String withoutOptionValues (const juce::String& commandLine);

/** The mode an explicit mode option in text asks for (uninstall before modify before install),
    or none when text holds no mode option. Letter case is ignored. */
std::optional<int> requestedMode (const juce::String& text);

/** Why the command line cannot be used, or the empty text: an argument that starts with "-" or
    "/" and holds none of the known options (or has the form --NAME=VALUE with an unknown NAME),
    or two different explicit modes. */
juce::String findCommandLineError (const juce::String& commandLine);

/** The text after "<option>=" of the first argument that has this form, or none. */
std::optional<juce::String> findOptionValue (const juce::StringArray& arguments, const juce::String& option);

/** The names of a LIST: split at commas, trimmed, empty ones dropped. */
juce::StringArray splitList (const juce::String& list);

/** The usage text, with the product's optional components and uninstall options. */
juce::String getUsage (const juce::String& executableName, const juce::Array<ManifestObject>& objects);

/** Keeps in the working manifest the optional objects named by object name or object path
    (ignoring letter case) and removes the other optional ones. Returns an error text that
    lists the valid names when a name matches no object; then nothing is changed. */
juce::String chooseComponents (ManifestProperties& workingManifest, const juce::StringArray& names);

/** Writes the uninstall options named by id or label (ignoring letter case) as the working
    manifest's selection, so that their defaults no longer apply. Returns an error text that
    lists the valid names when a name matches no option; then nothing is changed. */
juce::String chooseUninstallOptions (ManifestProperties& workingManifest, const juce::StringArray& names);

/** Applies --components (install mode) or --remove-options (uninstall mode) of a headless run
    to the working manifest. Returns an error text, empty on success. */
juce::String applyHeadlessChoices (const juce::String& commandLine, int operationMode, ManifestProperties& workingManifest);

/** Applies "--dir=PATH" and "--folder:NAME=PATH" to the manifest the run and the window start
    from, before either reads it. --dir moves the main application's folder together with every
    object that goes into that folder or below it; --folder: sets the folder of one object that
    allows a chosen folder (NAME as in --components). Every path passes the window's folder check.
    Returns an error text, empty on success; after an error the manifest may be partly changed. */
juce::String applyFolderChoices (const juce::String& commandLine, ManifestProperties& manifest);

/** The arguments that choose folders, as given, for an elevated copy to apply again. */
juce::StringArray folderArguments (const juce::StringArray& arguments);

/** Arguments in double quotes, separated by blanks, as splitArguments reads them back. */
juce::String joinArguments (const juce::StringArray& arguments);

/** Acts on the options that must be decided before anything else is written: --help prints
    the usage and ends the process with 0; --log starts the log file; a log file that cannot be
    opened, or a command line that findCommandLineError refuses, ends the process with
    ExitCode::badCommandLine before any window opens. */
void handleStartOptions (const juce::String& commandLine);
} // namespace KivAudio::CommandLine
