#include "engine/system/PathPlaceholders.h"

#include "platform/Platform.h"

#include <functional>

namespace KivAudio
{
juce::String userAppDataFolderOverride;
juce::String userDocumentsFolderOverride;

namespace
{
struct Placeholder
{
    const char* text;
    const juce::String* override;
    std::function<juce::File()> shellFolder;
    Platform::KnownFolder forEveryUser; // taken instead of the shell folder of an account without a profile
};

bool isMachineWideAccountFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return true;

    const auto windows = Platform::knownFolder (Platform::KnownFolder::windows);
    return windows != juce::File() && Platform::canonicalFile (folder).isAChildOf (Platform::canonicalFile (windows));
}

const Placeholder& userPlaceholder (bool documents)
{
    static const Placeholder placeholders[] = {
        {"C:/__userAppDataDir__", &userAppDataFolderOverride, Platform::userAppDataFolder, Platform::KnownFolder::programData},
        {"C:/__userDocumentsDir__", &userDocumentsFolderOverride, Platform::userDocumentsFolder, Platform::KnownFolder::publicDocuments},
    };

    return placeholders[documents ? 1 : 0];
}

juce::File folderOf (const Placeholder& placeholder)
{
    if (placeholder.override != nullptr && placeholder.override->isNotEmpty())
        return Platform::fileFromWindowsPath (*placeholder.override);

    const auto folder = placeholder.shellFolder();

    if (placeholder.override != nullptr && isMachineWideAccountFolder (folder))
        return Platform::knownFolder (placeholder.forEveryUser);

    return folder;
}
} // namespace

void substitutePathPlaceholders (juce::String& path)
{
    const Placeholder common{"C:/__commonAppDataDir__", nullptr, Platform::commonAppDataFolder, Platform::KnownFolder::programData};

    for (const auto* placeholder : {&userPlaceholder (false), &common, &userPlaceholder (true)})
    {
        if (! path.startsWith (placeholder->text))
            continue;

        const auto folder = folderOf (*placeholder);

        // Without the folder the path would lose its root and name a folder nobody meant.
        path = folder == juce::File() ? juce::String() : path.replace (placeholder->text, folder.getFullPathName().replaceCharacter ('\\', '/'));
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
