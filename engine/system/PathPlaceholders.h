#pragma once

#include <juce_core/juce_core.h>

namespace KivAudio
{
/** The folders of the user who started the installer, as saved before an elevation, in the
    form the known-folder look-up gives them (Windows paths). Empty at program start; set by the elevation hand-off before any worker exists and only
    read afterwards. When not empty they replace the process's own user folders below. */
extern juce::String userAppDataFolderOverride;
extern juce::String userDocumentsFolderOverride;

/** Replaces a leading "C:/__userAppDataDir__", "C:/__commonAppDataDir__" or
    "C:/__userDocumentsDir__" in a manifest path by that folder, written with forward slashes.
    Any other path is left as it is. Callable from any thread.

    An account without a profile of its own (SYSTEM, or a service account, whose folders lie
    inside the Windows folder, or none at all) installs for every user: its roaming
    application-data folder is then ProgramData, its Documents folder the public Documents.
    A folder that cannot be found at all makes the path empty. */
void substitutePathPlaceholders (juce::String& path);

/** Whether substitutePathPlaceholders gives the folders for every user instead of the user's. */
bool userFoldersAreMachineWide();

/** This process's own roaming application-data folder (never the saved one); empty when the
    shell has none. */
juce::File ownUserAppDataFolder();
} // namespace KivAudio
