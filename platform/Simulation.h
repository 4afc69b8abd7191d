#pragma once

#include "platform/Platform.h"

#if ! JUCE_WINDOWS

/*  Control of the simulated Windows machine that answers the platform calls in native builds.
    It exists for tests and development only; the Windows build has none of it.

    A machine lives in a root folder:
        <root>/drive_c/users/<user>/AppData/Roaming     user application data (CSIDL_APPDATA)
        <root>/drive_c/users/<user>/Documents           Documents (CSIDL_PERSONAL)
        <root>/drive_c/users/<user>/AppData/Local/Temp  temporary folder
        <root>/drive_c/ProgramData                      all-users application data
        <root>/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs
        <root>/registry.xml                             HKEY_LOCAL_MACHINE
        <root>/file-attributes.xml                      hidden / read-only flags
        <root>/hidden-commands.log                      command lines started hidden, one a line
        <root>/elevated-launches.log                    executables relaunched elevated, one a line
        <root>/files-in-use.txt                         files that cannot be removed, one a line

    Choose the machine with useMachine() or, for a whole process (e.g. the installer executable
    started by a test), with environment variables read at the first platform call:
        KIV_SIM_ROOT                root folder (default: "kiv-simulated-windows" in the temp folder)
        KIV_SIM_ADMIN               "1" runs as administrator (default: not)
        KIV_SIM_USER                user name (default "user"; "SYSTEM" has its profile in
                                    drive_c/windows/system32/config/systemprofile)
        KIV_SIM_INTERACTIVE_USER    user owning the desktop (default: KIV_SIM_USER)
        KIV_SIM_ELEVATION           outcome of an elevated relaunch: launched (default), declined, failed
        KIV_SIM_LANGUAGE            the display language (default "en-US")
        KIV_SIM_SYSTEM_DRIVE        drive letter that holds Windows and the folders above (default C;
                                    with D they lie in <root>/drive_d instead of <root>/drive_c)
*/
namespace KivAudio::Platform::Simulation
{
struct Machine
{
    juce::File root;
    bool administrator = false;
    juce::String userName = "user";
    juce::String interactiveUserName; // empty: the same user as userName
    ElevatedLaunch elevatedLaunchOutcome = ElevatedLaunch::launched;
    juce::String displayLanguage = "en-US";
    juce::String systemDrive = "C"; // the drive letter of Windows, the profiles and Program Files
};

/** Switches to a machine, creating its standard folders. Resets every setting below. */
void useMachine (const Machine& machine);

/** Switches to a machine in root with default settings. */
void useMachine (const juce::File& root, bool administrator);

/** The machine in use (from the environment if none was chosen yet). */
Machine currentMachine();

void setAdministrator (bool administrator);
void setElevatedLaunchOutcome (ElevatedLaunch outcome);

/** Replaces the executable and process id the platform reports (default: the real ones). */
void setExecutableFile (const juce::File& executable);
void setProcessId (juce::uint32 processId);

/** Lets this many registry key opens and creations succeed, then fails every further one with
    ERROR_ACCESS_DENIED. A negative count never fails (the default). */
void failRegistryOpensAfter (int successfulOpens);

/** Whether a desktop shell window exists (default true). */
void setShellWindowAvailable (bool available);

/** Makes the known-folder look-up of folder fail with this HRESULT (knownFolder () then gives
    File (), and so does the user's own folder look-up for roamingAppData and documents); 0
    restores success. */
void setKnownFolderFailure (KnownFolder folder, juce::int32 hresult);

/** Marks a file as held open by a program: removing it fails with ERROR_SHARING_VIOLATION, also
    in installer processes started on this machine. */
void setFileInUse (const juce::File& file, bool inUse);

/** Process and token handles opened and not yet closed. */
int openHandleCount();

/** The command lines started hidden, in order. */
juce::StringArray hiddenCommands();

/** The executables relaunched elevated, in order. */
juce::StringArray elevatedLaunches();

/** The registry's backing file. */
juce::File registryFile();

/** The values of a key in the order they were first written, as name/text pairs; empty when the
    key does not exist. */
juce::StringPairArray registryValues (const juce::String& keyPath);

/** The names of a key's subkeys. */
juce::StringArray registrySubKeys (const juce::String& keyPath);

} // namespace KivAudio::Platform::Simulation

#endif
