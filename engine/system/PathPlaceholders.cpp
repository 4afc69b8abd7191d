#include "engine/system/PathPlaceholders.h"

#include "engine/system/FolderPaths.h"
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"

#include <functional>

namespace KivAudio
{
juce::String userAppDataFolderOverride;
juce::String userDocumentsFolderOverride;

namespace
{
using Platform::KnownFolder;

bool isMachineWideAccountFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return true;

    const auto windows = Platform::knownFolder (KnownFolder::windows);
    return windows != juce::File() && Platform::canonicalFile (folder).isAChildOf (Platform::canonicalFile (windows));
}

/** A folder of the user who started the installer: the saved one after an elevation, else this
    process's own; for an account without a profile, the folder for every user. */
struct UserFolder
{
    const juce::String* override;
    std::function<juce::File()> ownFolder;
    KnownFolder forEveryUser;

    juce::File resolve() const
    {
        if (override->isNotEmpty())
            return Platform::fileFromWindowsPath (*override);

        const auto folder = ownFolder();
        return isMachineWideAccountFolder (folder) ? Platform::knownFolder (forEveryUser) : folder;
    }
};

const UserFolder userAppData{&userAppDataFolderOverride, Platform::userAppDataFolder, KnownFolder::programData};
const UserFolder userDocuments{&userDocumentsFolderOverride, Platform::userDocumentsFolder, KnownFolder::publicDocuments};

// No local folder is saved before an elevation: the elevated copy asks for the one of the user
// who owns the desktop, whose roaming folder it has checked against the saved one.
juce::File interactiveUserLocalAppData()
{
    juce::String path;
    return resolveInteractiveUserFolder (KnownFolder::localAppData, path).isEmpty() ? Platform::fileFromWindowsPath (path) : juce::File();
}

juce::File localAppData()
{
    if (userAppDataFolderOverride.isNotEmpty())
        return interactiveUserLocalAppData();

    const auto folder = Platform::knownFolder (KnownFolder::localAppData);
    return isMachineWideAccountFolder (folder) ? Platform::knownFolder (KnownFolder::programData) : folder;
}

juce::String registryString (const juce::String& keyPath, const juce::String& valueName)
{
    constexpr juce::uint32 maxCharacters = FolderPaths::maxChosenFolderLength + 1;
    juce::CharPointer_UTF16::CharType buffer[maxCharacters + 1] = {};
    auto sizeInBytes = (juce::uint32) (maxCharacters * sizeof (buffer[0]));

    // A longer value is no folder a user could choose, so it is not read at all.
    if (Platform::getRegistryString (keyPath, valueName, buffer, sizeInBytes) != Platform::ErrorCode::success)
        return {};

    return juce::String (juce::CharPointer_UTF16 (buffer));
}

// The value can be written by any program with administrator rights, at any time: it is used
// only when it names a folder the user could have chosen in the window.
juce::File vst2Folder()
{
    const auto registered = registryString (vst2FolderKey, vst2FolderValue);

    if (registered.isNotEmpty() && FolderPaths::isAcceptableChosenFolder (registered))
        return Platform::fileFromWindowsPath (registered);

    const auto programFiles = Platform::knownFolder (KnownFolder::programFiles);
    return programFiles == juce::File() ? juce::File() : programFiles.getChildFile ("VSTPlugins");
}

struct Placeholder
{
    const char* text;
    std::function<juce::File()> folder;
};

const Placeholder placeholders[] = {
    {Placeholders::userAppData, [] { return userAppData.resolve(); }},
    {Placeholders::commonAppData, Platform::commonAppDataFolder},
    {Placeholders::userDocuments, [] { return userDocuments.resolve(); }},
    {Placeholders::programFiles, [] { return Platform::knownFolder (KnownFolder::programFiles); }},
    {Placeholders::commonFiles, [] { return Platform::knownFolder (KnownFolder::programFilesCommon); }},
    {Placeholders::localAppData, localAppData},
    {Placeholders::vst2, vst2Folder},
};

juce::String forwardSlashPathOf (const juce::File& folder)
{
    return folder.getFullPathName().replaceCharacter ('\\', '/');
}

/** Paths written as "C:/Program Files/..." meant the Program Files folder, which Windows may keep
    on another drive. Longest first, so that Common Files finds its own known folder. */
void moveLiteralProgramFiles (juce::String& path)
{
    struct Literal
    {
        const char* text;
        KnownFolder folder;
    };

    for (const auto& literal : {Literal{"C:/Program Files/Common Files/", KnownFolder::programFilesCommon},
                                Literal{"C:/Program Files/", KnownFolder::programFiles}})
    {
        if (! path.startsWithIgnoreCase (literal.text))
            continue;

        const auto real = Platform::knownFolder (literal.folder);
        const auto written = juce::String (literal.text).dropLastCharacters (1).replaceCharacter ('/', '\\');

        if (real != juce::File() && ! Platform::windowsPathOf (real).equalsIgnoreCase (written))
            path = forwardSlashPathOf (real) + path.substring (written.length());

        return;
    }
}
} // namespace

void substitutePathPlaceholders (juce::String& path)
{
    moveLiteralProgramFiles (path);

    for (const auto& placeholder : placeholders)
    {
        if (! path.startsWith (placeholder.text))
            continue;

        const auto folder = placeholder.folder();

        // Without the folder the path would lose its root and name a folder nobody meant.
        path = folder == juce::File() ? juce::String() : path.replace (placeholder.text, forwardSlashPathOf (folder));
    }
}

bool userFoldersAreMachineWide()
{
    return userAppDataFolderOverride.isEmpty() && userDocumentsFolderOverride.isEmpty()
           && (isMachineWideAccountFolder (Platform::userAppDataFolder()) || isMachineWideAccountFolder (Platform::userDocumentsFolder()));
}

juce::File ownUserAppDataFolder()
{
    return Platform::userAppDataFolder();
}
} // namespace KivAudio
