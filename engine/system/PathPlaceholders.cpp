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
};

juce::String folderWithForwardSlashes (const Placeholder& placeholder)
{
    const auto folder = (placeholder.override != nullptr && placeholder.override->isNotEmpty())
                            ? Platform::fileFromWindowsPath (*placeholder.override)
                            : placeholder.shellFolder();

    return folder.getFullPathName().replaceCharacter ('\\', '/');
}
} // namespace

void substitutePathPlaceholders (juce::String& path)
{
    const Placeholder placeholders[] = {
        {"C:/__userAppDataDir__", &userAppDataFolderOverride, Platform::userAppDataFolder},
        {"C:/__commonAppDataDir__", nullptr, Platform::commonAppDataFolder},
        {"C:/__userDocumentsDir__", &userDocumentsFolderOverride, Platform::userDocumentsFolder},
    };

    for (const auto& placeholder : placeholders)
        if (path.startsWith (placeholder.text))
            path = path.replace (placeholder.text, folderWithForwardSlashes (placeholder));
}

juce::File ownUserAppDataFolder()
{
    return Platform::userAppDataFolder();
}
} // namespace KivAudio
