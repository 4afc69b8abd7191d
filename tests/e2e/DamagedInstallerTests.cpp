// A packed installer whose appended resources were cut short or altered on the way (an
// interrupted download, a bad copy) stops at once with exit code 9 and says so.

#include "tests/engine/app/AppInstallerRun.h"
#include "tests/engine/runs/InstallationRunHarness.h"

#include "engine/container/AppendedResources.h"

using AppInstallerRun::describe;

namespace
{
// The offset of a resource in an installer's file.
juce::int64 offsetIn (const juce::MemoryBlock& file, const char* name)
{
    // The whole installer file is parsed as an appended-resource set. The data pointer of a found
    // resource lies inside the same block, so subtracting the block's start gives its byte offset.
    KivAudio::AppendedResources set (file.getData(), file.getSize());
    const auto* resource = set.find (name);
    // Returns -1 when the name is not found, which the caller's ASSERT_GT turns into a failure.
    return resource != nullptr ? resource->data - static_cast<const char*> (file.getData()) : -1;
}
} // namespace

TEST (DamagedInstaller, EndsWithCode9BeforeReadingAnythingOfTheProduct)
{
    AppInstallerRun::Machine machine (true);
    TestSupport::TempFolder temp;
    juce::MemoryBlock intact;
    // Hollow's installer is read into memory so that damaged copies can be made from it.
    ASSERT_TRUE (AppInstallerRun::sibling ("Hollow Installer").loadFileAsData (intact));
    const auto manifestAt = offsetIn (intact, "Manifest_xml");
    // The offset must be positive, because one case flips the byte at manifestAt + 2.
    ASSERT_GT (manifestAt, 0);

    // The two cases are one byte cut from the end and one bit flipped inside the manifest. Each
    // comes with the reason text the installer must give. The second lambda captures manifestAt by
    // value.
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
        // Each case damages its own copy of the intact bytes.
        auto bytes = intact;
        c.damage (bytes);
        // Each case overwrites the same file name, with the platform's executable suffix, and
        // makes it executable.
        const auto copy = temp.folder.getChildFile (juce::String ("Damaged") + KIV_EXECUTABLE_SUFFIX);
        ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
        copy.setExecutePermission (true);

        // --help fails the same way as --headless, so the damage is found before the usage is
        // printed.
        for (const auto* option : {"--headless", "--help"})
        {
            const auto result = AppInstallerRun::run (copy, {option});
            EXPECT_EQ (result.exitCode, 9) << describe (result);
            // The reason is embedded in a fixed sentence that the installer prints on one line.
            EXPECT_TRUE (result.lines.contains ("This installer is damaged: " + c.reason + ". Download it again.")) << describe (result);
        }
    }
}

// A payload piece is not read at the start (it may be large), so the window and --help still
// come up; the run checks every piece before it writes anything, and writes nothing.
TEST (DamagedInstaller, AChangedPayloadByteEndsTheRunWithCode9BeforeItWritesAnything)
{
    AppInstallerRun::Machine machine (true);
    TestSupport::TempFolder temp;
    juce::MemoryBlock intact;
    // Tessel's installer is used here: its payload is split into pieces.
    ASSERT_TRUE (AppInstallerRun::sibling ("Tessel Installer").loadFileAsData (intact));

    KivAudio::AppendedResources set (intact.getData(), intact.getSize());
    std::vector<const KivAudio::AppendedResources::Resource*> pieces;
    // Collects the payload pieces in the order the resource set lists them.
    for (const auto& resource : set.getResources())
        if (resource.kind == KivAudio::Container::Kind::payload)
            pieces.push_back (&resource);
    // Without pieces there would be nothing to damage.
    ASSERT_FALSE (pieces.empty());

    const auto first = pieces.front();
    const auto last = pieces.back();
    // Each case picks a piece and an offset inside it. For a last piece of 10 bytes, the middle is
    // 5 and the last byte is 9.
    const struct
    {
        const char* what;
        const KivAudio::AppendedResources::Resource* piece;
        juce::int64 at;
    } cases[] = {
        {"first byte of the first piece", first, 0},
        {"middle of the last piece", last, last->size / 2},
        {"last byte of the last piece", last, last->size - 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = intact;
        // fileOffsetOf gives the piece's start in the installer file. XOR with 0x01 flips the
        // lowest bit of the byte at that start plus c.at.
        static_cast<char*> (bytes.getData())[(juce::int64) set.fileOffsetOf (*c.piece) + c.at] ^= 0x01;
        const auto copy = temp.folder.getChildFile (juce::String ("Damaged Tessel") + KIV_EXECUTABLE_SUFFIX);
        ASSERT_TRUE (copy.replaceWithData (bytes.getData(), bytes.getSize()));
        copy.setExecutePermission (true);

        const auto result = AppInstallerRun::run (copy, {"--headless"});

        EXPECT_EQ (result.exitCode, 9) << describe (result);
        // The message names the piece by its original file name and blames the CRC-32 checksum.
        EXPECT_TRUE (result.lines.contains ("This installer is damaged: " + juce::String (c.piece->originalFilename)
                                            + " is damaged (its CRC-32 checksum does not match). Download it again."))
            << describe (result);
        // Nothing was written: no entry, no plug-in, and no product folders.
        EXPECT_EQ (RunHarness::registryValue ("5E55E1A0C0DE4F1E8A11D0E5E55E1A01", "DisplayName"), "<missing>");
        EXPECT_FALSE (KivAudio::Platform::fileFromWindowsPath ("C:/Program Files/Common Files/VST3/Tessel.vst3").exists());
        // The installer's own settings folder lies beside it; the product's folder must not.
        EXPECT_FALSE (KivAudio::Platform::userAppDataFolder().getChildFile ("Valdrune Tests/Tessel").exists());
        EXPECT_FALSE (KivAudio::Platform::userDocumentsFolder().getChildFile ("Valdrune Tests").exists());
        EXPECT_FALSE (KivAudio::Platform::commonAppDataFolder().getChildFile ("Valdrune Tests").exists());
    }
}
