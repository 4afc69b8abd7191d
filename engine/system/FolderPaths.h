#pragma once

#include <juce_core/juce_core.h>

/** Windows path texts, and the rule for a folder that someone outside the installer names as a
    destination: the user's choice, a command-line value, or a folder from the registry. */
namespace KivAudio::FolderPaths
{
/** Not empty, absolute (a leading backslash or ":" as second character) and not a root. */
bool isUsableDirectory (const juce::String& path);

/** Both usable, and equal without trailing separators, ignoring letter case. */
bool samePath (const juce::String& a, const juce::String& b);

/** Whether folder is an ancestor of file, comparing names without regard to letter case. */
bool isInside (const juce::String& file, const juce::String& folder);

/** The longest chosen folder: what CreateDirectoryW makes on every system, with or without
    long paths switched on (MAX_PATH less room for a file name). The product's own files may
    then reach further where the system allows it. */
constexpr int maxChosenFolderLength = 248;

/** Why the text of a chosen folder cannot name one on Windows (too long, or a part that Windows
    refuses or reads otherwise, such as "Acme:stream"), or the empty text. */
juce::String chosenFolderTextProblem (const juce::String& path);

/** A destination the user chose: a drive-letter path of at most maxChosenFolderLength
    characters whose parts Windows holds as written (no "." or "..", no stream or reserved
    name), below a drive root, that does not lead to a share or device path, and not a folder
    that the removal guard protects. */
bool isAcceptableChosenFolder (const juce::String& path);

/** Why path cannot be a chosen install folder (isAcceptableChosenFolder, and not a file), or
    the empty text. The window's folder chooser and the command line give the same answer. */
juce::String chosenFolderProblem (const juce::String& path);
} // namespace KivAudio::FolderPaths
