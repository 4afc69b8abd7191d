/*
 * Checks Windows path texts as plain strings and decides whether a folder named from outside can
 * be an install destination. The string helpers treat both slashes as separators and compare
 * segments without regard to letter case. isAcceptableChosenFolder checks in a fixed order: first
 * the text (length, dot segments, names Windows refuses), then an absolute drive-letter form, a
 * folder below a root, no share behind the text or its resolved target, and last the removal
 * guard. chosenFolderProblem gives a message in the same order.
 */
#include "engine/system/FolderPaths.h"

#include "engine/system/SafeDelete.h"
#include "engine/system/WindowsNames.h"
#include "platform/Platform.h"

namespace KivAudio::FolderPaths
{
namespace
{
juce::String withoutTrailingSeparators (const juce::String& path)
{
    return path.trimCharactersAtEnd ("/\\");
}

juce::StringArray segmentsOf (const juce::String& path)
{
    auto segments = juce::StringArray::fromTokens (path.replaceCharacter ('/', '\\'), "\\", "");
    segments.removeEmptyStrings();
    return segments;
}

bool isDriveLetterPath (const juce::String& path)
{
    return juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool isNetworkPath (const juce::String& path)
{
    return path.replaceCharacter ('/', '\\').startsWith ("\\\\");
}

juce::String windowsPathOf (const juce::File& file)
{
    return file == juce::File() ? juce::String() : Platform::windowsPathOf (file);
}
} // namespace

// Only the text is examined and no file-system call is made; a relative text such as a\b fails the
// first test.
bool isUsableDirectory (const juce::String& path)
{
    if (path.isEmpty() || ! (path.startsWithChar ('\\') || path[1] == ':'))
        return false;

    const auto trimmed = withoutTrailingSeparators (path);

    // A root: "\", "C:", "C:\" or a bare network share "\\server\share".
    if (trimmed.isEmpty() || (trimmed.length() == 2 && trimmed[1] == ':'))
        return false;

    // A share counts only with a folder below it: \\srv\share has two segments and is refused,
    // while \\srv\share\Plug-Ins has three and passes.
    if (isNetworkPath (trimmed))
        return segmentsOf (trimmed).size() > 2;

    return true;
}

bool samePath (const juce::String& a, const juce::String& b)
{
    return isUsableDirectory (a) && isUsableDirectory (b)
           && withoutTrailingSeparators (a).equalsIgnoreCase (withoutTrailingSeparators (b));
}

bool isInside (const juce::String& file, const juce::String& folder)
{
    const auto fileSegments = segmentsOf (file);
    const auto folderSegments = segmentsOf (folder);

    // The file must have more segments than the folder, so a folder is never inside itself, and an
    // empty folder text contains nothing.
    if (folderSegments.isEmpty() || fileSegments.size() <= folderSegments.size())
        return false;

    for (int i = 0; i < folderSegments.size(); ++i)
        if (! fileSegments[i].equalsIgnoreCase (folderSegments[i]))
            return false;

    return true;
}

// A share or device path can name a local folder ("\\localhost\C$\Windows") that the guard,
// which knows the local names, would not recognise; so can a link that leads to one.
bool isLocalDrivePath (const juce::String& path, const juce::File& folder)
{
    return ! isNetworkPath (path) && ! isNetworkPath (windowsPathOf (Platform::canonicalFile (folder)));
}

juce::String chosenFolderTextProblem (const juce::String& path)
{
    // Checked on the text alone, before any system call sees a path of any length.
    if (path.length() > maxChosenFolderLength)
        return "it is longer than " + juce::String (maxChosenFolderLength) + " characters";

    const auto segments = segmentsOf (path);

    // A drive-letter path starts with a segment such as C:, which the name check would reject for
    // its colon, so that first segment is skipped.
    for (int i = isDriveLetterPath (path) ? 1 : 0; i < segments.size(); ++i)
    {
        const auto& segment = segments[i];

        if (segment == "." || segment == "..")
            return "it holds \"" + segment + "\"";

        if (const auto problem = WindowsNames::problemWithNamePart (segment); problem.isNotEmpty())
            return segment.quoted() + " cannot be a folder name (" + problem + ")";
    }

    return {};
}

bool isAcceptableChosenFolder (const juce::String& path)
{
    if (chosenFolderTextProblem (path).isNotEmpty())
        return false;

    const auto folder = Platform::fileFromWindowsPath (path);
    const auto windowsPath = windowsPathOf (folder);

    // A simulated machine also names its folders by their native paths, which it passes unchanged.
    const auto isNativePathOfTheMachine = path.startsWithChar ('/') && folder.getFullPathName() == path;
    // A relative text fails here even if it resolves to a drive-letter folder.
    const auto isAbsolute = isDriveLetterPath (path) || isNativePathOfTheMachine;

    if (! isAbsolute || ! isDriveLetterPath (windowsPath) || ! isUsableDirectory (windowsPath) || ! isLocalDrivePath (path, folder))
        return false;

    return ! isProtectedFromRemoval (folder);
}

juce::String chosenFolderProblem (const juce::String& path)
{
    if (const auto problem = chosenFolderTextProblem (path); problem.isNotEmpty())
        return path.quoted() + " cannot be an install folder: " + problem + ".";

    if (! isAcceptableChosenFolder (path))
        return path.quoted() + " cannot be an install folder. Give a full path on a local drive, such as "
               "D:\\Audio\\Plug-Ins, without . or .. in it; not a drive root, a network share, the Windows "
               "folder, a Program Files folder itself or a user's own folders.";

    // Only an existing file is rejected here, so a folder that does not exist yet passes.
    if (Platform::fileFromWindowsPath (path).existsAsFile())
        return path.quoted() + " is a file, not a folder.";

    return {};
}
} // namespace KivAudio::FolderPaths
