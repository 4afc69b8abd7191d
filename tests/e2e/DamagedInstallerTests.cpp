// A packed installer whose appended resources were cut short or altered on the way (an
// interrupted download, a bad copy) stops at once with exit code 9 and says so.

#include "tests/engine/app/AppInstallerRun.h"

#include "engine/container/AppendedResources.h"

using AppInstallerRun::describe;

namespace
{
// The offset of a resource in an installer's file.
juce::int64 offsetIn (const juce::MemoryBlock& file, const char* name)
{
    KivAudio::AppendedResources set (file.getData(), file.getSize());
    const auto* resource = set.find (name);
    return resource != nullptr ? resource->data - static_cast<const char*> (file.getData()) : -1;
}
} // namespace

TEST (DamagedInstaller, EndsWithCode9BeforeReadingAnythingOfTheProduct)
{
    AppInstallerRun::Machine machine (true);
    TestSupport::TempFolder temp;
    juce::MemoryBlock intact;
    ASSERT_TRUE (AppInstallerRun::sibling ("Hollow Installer").loadFileAsData (intact));
    const auto manifestAt = offsetIn (intact, "Manifest_xml");
    ASSERT_GT (manifestAt, 0);

    const struct
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
        juce::String reason;
    } cases[] = {
        {"last byte cut", [] (juce::MemoryBlock& b)
         { b.setSize (b.getSize() - 1); },
         "its data is missing (the file is truncated or not a packed installer)"},
        {"manifest altered", [=] (juce::MemoryBlock& b)
         { static_cast<char*> (b.getData())[manifestAt + 2] ^= 1; },
         "Manifest.xml is damaged"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = intact;
        c.damage (bytes);
        const auto copy = temp.folder.getChildFile (juce::String ("Damaged") + KIV_EXECUTABLE_SUFFIX);
        ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
        copy.setExecutePermission (true);

        for (const auto* option : {"--headless", "--help"})
        {
            const auto result = AppInstallerRun::run (copy, {option});
            EXPECT_EQ (result.exitCode, 9) << describe (result);
            EXPECT_TRUE (result.lines.contains ("This installer is damaged: " + c.reason + ". Download it again.")) << describe (result);
        }
    }
}
