/*
 * Decides whether a path may be removed recursively, and removes it. protectedFolders builds its
 * list again on each call from fixed Windows paths, environment variables, the platform's user,
 * common and temp folders, and the override placeholders. As a result, isProtectedFromRemoval
 * checks the folders as they are at that moment. deleteRecursivelySafely checks three things in
 * order: whether anything is there, whether it is protected, and then deleteTree. deleteTree
 * clears the read-only flag and empties folders depth first before removing the item itself.
 */
#include "engine/SafeDelete.h"

#include "engine/PathPlaceholders.h"
#include "platform/Platform.h"

namespace KivAudio
{
namespace
{
// Folders every Windows machine has in these places; the environment below adds where
// this machine really keeps them.
const char* const sharedWindowsFolders[] = {
    "C:/Program Files",
    "C:/Program Files (x86)",
    "C:/Program Files/Common Files",
    "C:/Program Files (x86)/Common Files",
    "C:/Program Files/Common Files/VST3",
    "C:/Program Files (x86)/Common Files/VST3",
    "C:/Program Files/Common Files/Avid/Audio/Plug-Ins",
    "C:/Program Files (x86)/Common Files/Avid/Audio/Plug-Ins",
    "C:/Windows",
    "C:/ProgramData",
    "C:/ProgramData/Microsoft/Windows/Start Menu/Programs",
    "C:/Users",
};

// Environment variables whose values name shared folders on this machine. getEnvironmentVariable
// returns the given empty default when one is unset.
const char* const sharedFolderVariables[] = {
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "CommonProgramW6432",
    "SystemRoot",
    "windir",
    "ProgramData",
    "ALLUSERSPROFILE",
    "USERPROFILE",
    "PUBLIC",
    "APPDATA",
    "LOCALAPPDATA",
};

void addFolder (juce::Array<juce::File>& folders, const juce::File& folder)
{
    // The empty File is skipped so that an unknown folder never protects anything.
    // addIfNotAlreadyThere collapses the overlap between the fixed list and the environment.
    if (folder != juce::File())
        folders.addIfNotAlreadyThere (folder);
}

// The roaming folder lies in <profile>/AppData, next to Local and LocalLow.
void addUserFolders (juce::Array<juce::File>& folders, const juce::File& roaming)
{
    addFolder (folders, roaming);

    const auto appData = roaming.getParentDirectory();

    // Only a roaming folder whose parent is named AppData, in any letter case, widens the list.
    // For example, C:/Users/a/AppData/Roaming adds AppData, AppData/Local, AppData/LocalLow and
    // C:/Users/a.
    if (roaming == juce::File() || ! appData.getFileName().equalsIgnoreCase ("AppData"))
        return;

    addFolder (folders, appData);
    addFolder (folders, appData.getChildFile ("Local"));
    addFolder (folders, appData.getChildFile ("LocalLow"));
    addFolder (folders, appData.getParentDirectory());
}

void addDocumentsFolder (juce::Array<juce::File>& folders, const juce::File& documents)
{
    addFolder (folders, documents);

    // The parent of Documents is protected as well. For example, C:/Users/a/Documents adds
    // C:/Users/a.
    if (documents != juce::File())
        addFolder (folders, documents.getParentDirectory());
}

juce::Array<juce::File> protectedFolders()
{
    juce::Array<juce::File> folders;

    for (auto* path : sharedWindowsFolders)
        addFolder (folders, Platform::fileFromWindowsPath (path));

    for (auto* variable : sharedFolderVariables)
        addFolder (folders, Platform::fileFromWindowsPath (juce::SystemStats::getEnvironmentVariable (variable, {})));

    addUserFolders (folders, Platform::userAppDataFolder());
    // Both the platform's folder and its override are protected, so neither location can be
    // removed.
    addUserFolders (folders, Platform::fileFromWindowsPath (userAppDataFolderOverride));
    addDocumentsFolder (folders, Platform::userDocumentsFolder());
    addDocumentsFolder (folders, Platform::fileFromWindowsPath (userDocumentsFolderOverride));
    addFolder (folders, Platform::commonAppDataFolder());
    addFolder (folders, Platform::tempFolder());
    return folders;
}

bool isDriveRoot (const juce::File& item)
{
    // A root is its own parent.
    if (item.getParentDirectory() == item)
        return true;

    // "C:", "C:\" and the like, on Windows and on the simulated machine.
    const auto windowsPath = Platform::windowsPathOf (item).trimCharactersAtEnd ("\\/");
    // Trailing slashes are trimmed first, so "C:", "C:/" and "C:\" all become "C:": two characters
    // with a colon at index 1.
    return windowsPath.length() == 2 && windowsPath[1] == ':';
}

void clearReadOnly (const juce::File& item)
{
    const auto attributes = Platform::getFileAttributes (item);

    // The hidden attribute is written back unchanged; only the read-only flag is cleared.
    if (attributes.exists && attributes.readOnly)
        Platform::setFileAttributes (item, attributes.hidden, false);
}

bool deleteTree (const juce::File& item)
{
    clearReadOnly (item);

    bool worked = true;

    // Links are not descended into, so the link target's contents survive; deleteFile on the next
    // lines removes the link itself.
    if (item.isDirectory() && ! item.isSymbolicLink())
        for (const auto& child : item.findChildFiles (juce::File::findFilesAndDirectories, false))
            worked = deleteTree (child) && worked;

    // deleteFile removes a folder only once it is empty, so a child that stays behind makes its
    // parent stay too.
    return item.deleteFile() && worked;
}
} // namespace

bool isProtectedFromRemoval (const juce::File& item)
{
    if (item == juce::File() || isDriveRoot (item))
        return true;

    // Both directions count: an item equal to a protected folder, or an item that contains one.
    // For example, C:/Users/a/AppData is refused, while C:/Users/a/AppData/Local/Tool is allowed.
    for (const auto& folder : protectedFolders())
        if (item == folder || folder.isAChildOf (item))
            return true;

    return false;
}

juce::String removalRefusedMessage (const juce::File& item)
{
    return "Not deleting " + Platform::windowsPathOf (item) + ": it is a drive root or a system folder that other programs share.";
}

bool deleteRecursivelySafely (const juce::File& item, const LogCallback& log)
{
    // A dangling link does not exist as a file but must still be removed, so both tests are
    // needed. An item that is already gone counts as success.
    if (! item.exists() && ! item.isSymbolicLink())
        return true;

    if (isProtectedFromRemoval (item))
    {
        if (log)
            log (removalRefusedMessage (item));

        return false;
    }

    // The result of deleteTree is not used; the answer is whether anything is left at the path.
    deleteTree (item);
    return ! item.exists() && ! item.isSymbolicLink();
}
} // namespace KivAudio
