#pragma once

#include "engine/system/WindowsIntegration.h"

namespace KivAudio
{
/** Writes a script into the temporary folder that waits for this process to end, then deletes
    its executable (and, if asked, the executable's folder) and itself; starts it hidden. */
void startSelfDeletion (bool deleteParentDirectory, LogCallback log);

/** The self-deletion script's lines for that process, executable and script file; empty when a
    path holds a character that cmd cannot take inside quotes. */
juce::StringArray selfDeletionLines (juce::uint32 processId, const juce::File& executable, const juce::File& script, bool deleteParentDirectory);

/** Writes the stand-alone uninstall script: it elevates itself, ends running instances of the
    listed executables, deletes the listed paths (Windows paths; folders as a whole, never one
    that the removal guard refuses) and the Start-menu shortcut with its folder when that is
    empty, removes the registry key below HKLM unless something could not be deleted, and its
    own folder when nothing else is left in it. Names and paths may hold any letter and cmd's
    special characters. Run with the argument "quiet", it does not wait for a key at the end. */
void writeUninstallBatScript (const juce::File& scriptFile,
                              const juce::StringArray& paths,
                              const juce::String& registryKey,
                              const juce::String& appName,
                              const juce::File& shortcut = {});

/** Writes lines as UTF-8 without byte-order mark, each ending in CR LF, through a temporary file
    that then replaces scriptFile. */
bool writeScriptLines (const juce::File& scriptFile, const juce::StringArray& lines);
} // namespace KivAudio
