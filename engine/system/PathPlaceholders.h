#pragma once

#include <juce_core/juce_core.h>

namespace KivAudio
{
/** The folders of the user who started the installer, as saved before an elevation, in the
    form the known-folder look-up gives them (Windows paths). Empty at program start; set by the elevation hand-off before any worker exists and only
    read afterwards. When not empty they replace the process's own user folders below. */
extern juce::String userAppDataFolderOverride;
extern juce::String userDocumentsFolderOverride;

/** The texts a manifest path may begin with, each standing for a folder of the machine. */
namespace Placeholders
{
inline constexpr const char* userAppData = "C:/__userAppDataDir__";
inline constexpr const char* commonAppData = "C:/__commonAppDataDir__";
inline constexpr const char* userDocuments = "C:/__userDocumentsDir__";
inline constexpr const char* programFiles = "C:/__programFilesDir__";
inline constexpr const char* commonFiles = "C:/__commonFilesDir__";
inline constexpr const char* localAppData = "C:/__localAppDataDir__";
inline constexpr const char* vst2 = "C:/__vst2Dir__";

inline constexpr const char* all[] = {userAppData, commonAppData, userDocuments, programFiles, commonFiles, localAppData, vst2};
} // namespace Placeholders

/** The registry value that names the VST2 folder hosts look in (HKLM\SOFTWARE\VST, VSTPluginsPath). */
inline constexpr const char* vst2FolderKey = "SOFTWARE\\VST";
inline constexpr const char* vst2FolderValue = "VSTPluginsPath";

/** Replaces a leading placeholder in a manifest path by its folder, written with forward slashes:
    - userAppData, userDocuments, localAppData: the user's roaming application data, Documents
      and local application data; after an elevation, those of the user who started the installer;
    - commonAppData: ProgramData;
    - programFiles, commonFiles: the 64-bit Program Files and its Common Files, wherever Windows
      keeps them;
    - vst2: the registry's VST2 folder when it names a full local folder that a user could choose,
      else "VSTPlugins" in the 64-bit Program Files.
    A path that begins with the literal "C:/Program Files/" (or ".../Common Files/") is moved to
    the real folder when Windows keeps it elsewhere. Any other path is left as it is. Callable
    from any thread.

    An account without a profile of its own (SYSTEM, or a service account, whose folders lie
    inside the Windows folder, or none at all) installs for every user: its roaming and local
    application-data folders are then ProgramData, its Documents folder the public Documents.
    A folder that cannot be found at all makes the path empty. */
void substitutePathPlaceholders (juce::String& path);

/** Whether substitutePathPlaceholders gives the folders for every user instead of the user's. */
bool userFoldersAreMachineWide();

/** This process's own roaming application-data folder (never the saved one); empty when the
    shell has none. */
juce::File ownUserAppDataFolder();
} // namespace KivAudio
