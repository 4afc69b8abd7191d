#pragma once

#include <optional>

#include "engine/system/LogCallback.h"
#include "platform/Platform.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace KivAudio
{
/** The product's entry in the Windows list of installed programs. */
struct UninstallEntry
{
    juce::String displayName;
    juce::String displayVersion;
    juce::String appUuid;
    juce::String publisher;
    juce::File installLocation;
    juce::Array<juce::File> extraPaths; // installed items outside installLocation, in installation order
    juce::File uninstaller;             // an executable or a ".bat" script
    juce::String uninstallArguments;
    juce::String quietUninstallArguments;
    juce::String webLink;
    juce::MemoryBlock iconData; // content of the "icon.ico" to write
    bool modifiable = false;    // the modify mode is built in: no NoModify and NoRepair values
};

/** "SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{appUuid}" below HKLM. */
juce::String uninstallKeyPath (const juce::String& appUuid);

/** Writes the entry's values and its icon file. On the first key that cannot be opened, passes one
    message to onError and returns false; the values written before stay. True when every value and
    the icon file were written. */
bool writeUninstallEntry (const UninstallEntry& entry, LogCallback onError);

/** Reads an entry; an absent one gives empty fields except appUuid. Values that cannot be read are
    reported on standard output. Only existing extra paths are returned. */
UninstallEntry readUninstallEntry (const juce::String& appUuid);

/** The registered entry, read as the uninstall run reads it; nothing, and nothing logged, when
    the product has no entry. */
std::optional<UninstallEntry> findUninstallEntry (const juce::String& appUuid);

/** Deletes the entry's key with all its subkeys. True also when there was none. */
bool deleteUninstallEntry (const juce::String& appUuid);

/** Runs a command line to its end (or until the worker is asked to stop), passing each output line,
    line end included, to onLine; a last line without line end is passed as it is. Returns the last
    line passed, or "Error starting command: " and the command line when it could not start. */
juce::String runCommand (const juce::String& commandLine, juce::Thread& worker, LogCallback onLine,
                         const Platform::HeldFile* program = nullptr);

/** Program Files\<company>\<product>, where only administrators write: the folder of the
    registered uninstaller of a product whose own uninstaller lies in a user's folder. */
juce::File uninstallersFolder (const juce::String& companyName, const juce::String& appName);

/** Starts `cmd /d /v:off /c "script"` without a window and does not wait for it. */
bool startHiddenCommand (const juce::String& scriptPath);

/** Where the shortcut to a program named targetFileName lies: in the folder folderName of the
    all-users Start menu (the shell's common Programs folder). File() when the shell has none. */
juce::File startMenuShortcutFile (const juce::String& folderName, const juce::String& targetFileName);

/** Puts a shortcut to target into the all-users Start menu, in the folder folderName. */
bool createStartMenuShortcut (const juce::File& target, const juce::String& folderName, LogCallback log);

/** "Windows error " followed by the code. */
juce::String windowsErrorText (juce::uint32 code);

/** Looks up a known folder of the user of token into path (as a Windows path). Returns the empty
    text on success, else the error text; path is unchanged after a failed look-up. */
juce::String knownFolderPath (Platform::Handle token, Platform::KnownFolder folder, juce::String& path);

/** The roaming application-data and Documents folders (Windows paths) of the user who owns the
    desktop, which may not be the user this process runs as. Returns the empty text or an error. */
juce::String resolveInteractiveUserFolders (juce::String& appDataFolder, juce::String& documentsFolder);

/** One known folder (a Windows path) of the user who owns the desktop. Returns the empty text or an error. */
juce::String resolveInteractiveUserFolder (Platform::KnownFolder folder, juce::String& path);

bool isRunningAsAdministrator();

/** Starts an elevated copy of this executable with these arguments (a command-line text). Does
    nothing as administrator. Calls onResult with the outcome; then the application quits, unless
    the launch failed otherwise than by the user's refusal. */
void relaunchAsAdministrator (const juce::String& arguments, std::function<void (Platform::ElevatedLaunch)> onResult);

/** The same, with the way the application quits given explicitly. */
void relaunchAsAdministrator (const juce::String& arguments, std::function<void (Platform::ElevatedLaunch)> onResult,
                              std::function<void()> quitApplication);
} // namespace KivAudio
