/*
 * Exercises the Windows installer helpers against the registry, the file system and child
 * processes, either on Windows itself or, elsewhere, through the Platform::Simulation layer that
 * the non-Windows blocks query directly. The UninstallEntryTest fixture builds one entry per test
 * under a fresh UUID and writes it with writeUninstallEntry. The tests then check the values
 * through registryText and the registry type queries, and rely on TearDown to delete the key so
 * each test starts from an absent entry; several tests also call TearDown themselves between
 * cases. The RunCommand tests drive runCommand on a worker thread, CommandRun, against a helper
 * program that sits next to the test executable. The remaining tests cover the hidden command
 * launcher, Start Menu shortcuts, error text, interactive user folders and elevated relaunch.
 */
#include "engine/system/WindowsIntegration.h"
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

using namespace KivAudio;
using KivAudio::Platform::fileFromWindowsPath;
using KivAudio::Platform::windowsPathOf;

namespace
{
// A value as the registry holds it, or "<missing N>" with the error code.
juce::String registryText (const juce::String& keyPath, const juce::String& valueName)
{
    // The buffer holds 65536 zero-filled UTF-16 units and size starts as that length in bytes; the
    // string is then built from size / 2 units, so size is treated as a byte count again after the
    // call.
    juce::HeapBlock<juce::CharPointer_UTF16::CharType> buffer (65536, true);
    juce::uint32 size = 65536 * 2;
    const auto result = Platform::getRegistryString (keyPath, valueName, buffer.get(), size);
    // Zero means success; any other result is put into the text, so a missing value compares equal
    // to a fixed string carrying its error code instead of reading as empty.
    return result == 0 ? juce::String (juce::CharPointer_UTF16 (buffer.get()), size / 2)
                       : "<missing " + juce::String (result) + ">";
}

// Replacing CRLF with LF lets the expected texts use plain \n whichever line ends the code under
// test prints.
juce::String capturedStdoutWithUnixLineEnds()
{
    return juce::String (testing::internal::GetCapturedStdout()).replace ("\r\n", "\n");
}

// Creates the parent folder first, then writes count zero bytes; the tests use these files to give
// the entry a known installed size.
void writeBytes (const juce::File& file, int count)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock bytes ((size_t) count, true);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Each test gets its own TestMachine, a fresh upper-case UUID and the uninstall key path derived
// from it, plus a product folder and a Plugins folder on drive C. The plug-in bundles in the
// Plugins folder are named as extra paths. Members initialise in declaration order: keyPath needs
// appUuid, and vst3 and aax need plugins, which needs machine, so reordering them would read
// members that are not yet set.
class UninstallEntryTest : public testing::Test
{
protected:
    // deleteUninstallEntry prints, for example "Key not found." for an absent key, so its output
    // is captured and dropped to keep tests that call TearDown mid-run from seeing it in their own
    // captures.
    void TearDown() override
    {
        testing::internal::CaptureStdout();
        deleteUninstallEntry (appUuid);
        testing::internal::GetCapturedStdout();
    }

    // The uninstaller is a .bat, so the expected uninstall strings go through cmd.exe, and the one
    // webLink feeds HelpLink, URLInfoAbout and URLUpdateInfo alike; the extra-path folders are not
    // created here.
    UninstallEntry makeEntry() const
    {
        UninstallEntry entry;
        entry.displayName = "Plexor";
        entry.displayVersion = "1.4.2";
        entry.appUuid = appUuid;
        entry.publisher = "Valdrune";
        entry.installLocation = product;
        entry.extraPaths = {vst3, aax};
        entry.uninstaller = product.getChildFile ("Uninstall Plexor.bat");
        entry.webLink = "https://valdrune.example/plexor";
        entry.iconData = juce::MemoryBlock ("ICON-BYTES", 10);
        return entry;
    }

    // Gathers every message passed to the error callback and checks the write's return value
    // against expectedResult, so tests of failing writes pass false and compare the messages they
    // get back.
    juce::StringArray writeCollectingErrors (const UninstallEntry& entry, bool expectedResult = true)
    {
        juce::StringArray errors;
        EXPECT_EQ (writeUninstallEntry (entry, [&] (const juce::String& e)
                                        { errors.add (e); }),
                   expectedResult);
        return errors;
    }

    TestSupport::TestMachine machine;
    // A new UUID per fixture keeps each test's entry under its own key.
    const juce::String appUuid = juce::Uuid().toString().toUpperCase();
    const juce::String keyPath = uninstallKeyPath (appUuid);
    const juce::File product = machine.newFolderOnDriveC ("Plexor");
    const juce::File plugins = machine.newFolderOnDriveC ("Plugins");
    const juce::File vst3 = plugins.getChildFile ("Plexor.vst3");
    const juce::File aax = plugins.getChildFile ("Plexor.aaxplugin");
};

TEST_F (UninstallEntryTest, WritesTheValuesInOrderWithTheirTextsAndAHiddenReadOnlyIcon)
{
    // The files lie in the install folder and inside both plug-in bundles, so the expected size
    // counts the content of the extra paths as well as that of the install location.
    writeBytes (product.getChildFile ("Plexor.exe"), 4096);
    writeBytes (vst3.getChildFile ("Contents/x86_64-win/Plexor.vst3"), 2048);
    writeBytes (aax.getChildFile ("Contents/x64/Plexor.aaxplugin"), 1025);
    const auto entry = makeEntry();

    EXPECT_TRUE (writeCollectingErrors (entry).isEmpty());

    // With no arguments, both uninstall strings are the same cmd.exe wrapper around the quoted
    // .bat path.
    const auto script = "cmd.exe /C \"\"" + windowsPathOf (entry.uninstaller) + "\"\"";
    const juce::StringPairArray expected = [&]
    {
        juce::StringPairArray values;
        values.set ("DisplayName", "Plexor");
        values.set ("DisplayVersion", "1.4.2");
        values.set ("HelpLink", "https://valdrune.example/plexor");
        values.set ("InstallLocation", windowsPathOf (product));
        values.set ("ExtraPath0", windowsPathOf (vst3));
        values.set ("ExtraPath1", windowsPathOf (aax));
        values.set ("Publisher", "Valdrune");
        values.set ("UninstallString", script);
        values.set ("QuietUninstallString", script);
        values.set ("URLInfoAbout", "https://valdrune.example/plexor");
        values.set ("URLUpdateInfo", "https://valdrune.example/plexor");
        // InstallDate is expected as the current local date in eight digits: year, month, day.
        values.set ("InstallDate", juce::Time::getCurrentTime().formatted ("%Y%m%d"));
        // DisplayIcon names the icon.ico copy written into the install folder, not the icon bytes
        // themselves.
        values.set ("DisplayIcon", windowsPathOf (product.getChildFile ("icon.ico")));
        return values;
    }();

    // Each text value must read back equal and also be stored with the string type, not merely be
    // readable as text.
    for (const auto& name : expected.getAllKeys())
    {
        EXPECT_EQ (registryText (keyPath, name), expected[name]) << name;
        EXPECT_EQ (Platform::getRegistryValueType (keyPath, name), Platform::RegistryType::string) << name;
    }

    // Numbers that Windows reads only as DWORDs; the modify mode is off, so Change and Repair are too.
    for (const auto* name : {"VersionMajor", "VersionMinor", "EstimatedSize", "NoModify", "NoRepair"})
        EXPECT_EQ (Platform::getRegistryValueType (keyPath, name), Platform::RegistryType::dword) << name;

    // The entry has two extra paths, so the next index must be absent and read back as the
    // missing-value text.
    EXPECT_EQ (registryText (keyPath, "ExtraPath2"), "<missing 2>");

#if ! JUCE_WINDOWS
    // Off Windows the simulation exposes the raw values and their order, which checks the DWORD
    // numbers and the sequence of writing.
    const auto written = Platform::Simulation::registryValues (keyPath);
    EXPECT_EQ (written["EstimatedSize"], "7"); // (4096 + 2048 + 1025) / 1024
    EXPECT_EQ (written["NoModify"], "1");
    EXPECT_EQ (written["NoRepair"], "1");
    EXPECT_EQ (written["VersionMajor"], "1");
    EXPECT_EQ (written["VersionMinor"], "4");
    // The key order is the order of writing: the version numbers follow DisplayVersion,
    // EstimatedSize follows Publisher, NoModify and NoRepair come after InstallDate, and
    // DisplayIcon is written last.
    EXPECT_EQ (written.getAllKeys(),
               juce::StringArray ({"DisplayName", "DisplayVersion", "VersionMajor", "VersionMinor", "HelpLink", "InstallLocation", "ExtraPath0", "ExtraPath1", "Publisher",
                                   "EstimatedSize", "UninstallString", "QuietUninstallString", "URLInfoAbout", "URLUpdateInfo",
                                   "InstallDate", "NoModify", "NoRepair", "DisplayIcon"}));
#endif

    const auto icon = product.getChildFile ("icon.ico");
    EXPECT_EQ (icon.loadFileAsString(), "ICON-BYTES");
    // The icon is left hidden and read-only, which is why rewriting the entry has to be able to
    // replace such a file.
    const auto attributes = Platform::getFileAttributes (icon);
    EXPECT_TRUE (attributes.hidden);
    EXPECT_TRUE (attributes.readOnly);

    // A build that offers the modify mode leaves Change and Repair to Windows.
    TearDown();
    auto modifiable = makeEntry();
    modifiable.modifiable = true;
    writeCollectingErrors (modifiable);
    EXPECT_EQ (Platform::getRegistryValueType (keyPath, "NoModify"), Platform::RegistryType::none);
    EXPECT_EQ (Platform::getRegistryValueType (keyPath, "NoRepair"), Platform::RegistryType::none);
}

TEST_F (UninstallEntryTest, UninstallCommandsFollowTheUninstallersKind)
{
    // Each case gives the uninstaller's file name, its normal and quiet arguments, and the two
    // expected commands in which [U] is replaced by the path.
    struct Case
    {
        const char* uninstaller;
        const char* arguments;
        const char* quietArguments;
        const char* expectedNormal; // [U] stands for the uninstaller's Windows path
        const char* expectedQuiet;
    };

    // Paths are quoted; cmd gets the whole command quoted once more, as /C strips one pair.
    const Case cases[] = {
        {"Uninstall Plexor.bat", "", "", "cmd.exe /C \"\"[U]\"\"", "cmd.exe /C \"\"[U]\"\""},
        {"UNINSTALL PLEXOR.BAT", "", "quiet", "cmd.exe /C \"\"[U]\"\"", "cmd.exe /C \"\"[U]\" quiet\""},
        {"R&D (x64) 100%.bat", "", "quiet", "cmd.exe /C \"\"[U]\"\"", "cmd.exe /C \"\"[U]\" quiet\""},
        {"Plexor Uninstaller.exe", "", "", "\"[U]\"", "\"[U]\" --headless"},
        {"Plexor Uninstaller.exe", "--uninstall", "--uninstall --headless", "\"[U]\" --uninstall", "\"[U]\" --uninstall --headless"},
        {"Plexor Uninstaller.exe", "--mode=uninstall", "/S", "\"[U]\" --mode=uninstall", "\"[U]\" /S"},
    };

    // The cases show that a .bat in any letter case runs through cmd.exe, with its arguments after
    // the quoted path inside the outer quotes, and that &, parentheses and % stay within the
    // quotes. An .exe runs directly; with no quiet arguments its quiet command gets --headless,
    // while given quiet arguments replace the normal ones rather than extend them.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uninstaller);
        auto entry = makeEntry();
        entry.uninstaller = product.getChildFile (c.uninstaller);
        entry.uninstallArguments = c.arguments;
        entry.quietUninstallArguments = c.quietArguments;
        // Clearing webLink checks that the three link values are still written as empty strings,
        // since a missing value would read as the missing text instead.
        entry.webLink = {};
        // The cases write over the same key without deleting it, so each check sees the values
        // that this write replaced.
        writeCollectingErrors (entry);

        const auto path = windowsPathOf (entry.uninstaller);
        EXPECT_EQ (registryText (keyPath, "UninstallString"), juce::String (c.expectedNormal).replace ("[U]", path));
        EXPECT_EQ (registryText (keyPath, "QuietUninstallString"), juce::String (c.expectedQuiet).replace ("[U]", path));

        for (auto* link : {"HelpLink", "URLInfoAbout", "URLUpdateInfo"})
            EXPECT_EQ (registryText (keyPath, link), "") << link;

        // Reading the entry back finds the uninstaller inside its command.
        testing::internal::CaptureStdout();
        // Reading back must recover the same file from both the cmd.exe form and the directly
        // quoted form of the command.
        EXPECT_EQ (readUninstallEntry (appUuid).uninstaller, entry.uninstaller);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F (UninstallEntryTest, ReadingBackKeepsOnlyExistingExtraPathsAndStopsAtTheFirstMissingIndex)
{
    // The extra-path folders must exist on disk for reading back to keep them.
    vst3.createDirectory();
    aax.createDirectory();
    writeCollectingErrors (makeEntry());

    // The list's end is no error: nothing is printed for the missing index.
    testing::internal::CaptureStdout();
    auto entry = readUninstallEntry (appUuid);
    EXPECT_EQ (capturedStdoutWithUnixLineEnds(), "");

    EXPECT_EQ (entry.displayName, "Plexor");
    EXPECT_EQ (entry.displayVersion, "1.4.2");
    EXPECT_EQ (entry.publisher, "Valdrune");
    EXPECT_EQ (entry.webLink, "https://valdrune.example/plexor");
    EXPECT_EQ (entry.installLocation, product);
    EXPECT_EQ (entry.extraPaths, (juce::Array<juce::File>{vst3, aax}));
    // readUninstallEntry leaves iconData empty even though the entry was written with icon bytes.
    EXPECT_TRUE (entry.iconData.isEmpty());

    // With ExtraPath0 naming a deleted folder, reading skips it but still goes on to ExtraPath1,
    // so only a missing registry value ends the list, not a missing folder.
    vst3.deleteRecursively();
    testing::internal::CaptureStdout();
    entry = readUninstallEntry (appUuid);
    EXPECT_EQ (capturedStdoutWithUnixLineEnds(), "");
    EXPECT_EQ (entry.extraPaths, juce::Array<juce::File>{aax});
}

// An upgrade whose version installs fewer items outside its folder: the entry names only those,
// so that its uninstall cannot be sent to the items of the earlier version.
TEST_F (UninstallEntryTest, RewritingWithFewerExtraPathsRemovesTheEarlierOnes)
{
    // All three bundles exist, so reading back reports exactly the paths of the second write.
    const auto clap = plugins.getChildFile ("Plexor.clap");
    for (const auto& item : {vst3, aax, clap})
        item.createDirectory();

    const struct
    {
        const char* what;
        juce::Array<juce::File> before, after;
    } cases[] = {
        {"three, then one", {vst3, aax, clap}, {aax}},
        {"two, then none", {vst3, aax}, {}},
        {"one, then two", {vst3}, {vst3, clap}},
    };

    // Each case writes the before list and then the after list to the same key; the shrinking
    // cases need every index from the new count upward removed, and the growing case checks that
    // added paths are written.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto entry = makeEntry();
        entry.extraPaths = c.before;
        EXPECT_TRUE (writeCollectingErrors (entry).isEmpty());
        entry.extraPaths = c.after;
        EXPECT_TRUE (writeCollectingErrors (entry).isEmpty());

        EXPECT_EQ (readUninstallEntry (appUuid).extraPaths, c.after);
        // Index 3 is one past the longest list written, so checking up to it also shows that no
        // index beyond the earlier count was left or created.
        for (int i = c.after.size(); i < 4; ++i)
            EXPECT_EQ (Platform::getRegistryValueType (keyPath, "ExtraPath" + juce::String (i)), Platform::RegistryType::none) << i;

        // Deleting the key between cases makes each case's first write start from an absent entry.
        TearDown();
    }
}

// The numbers that deployment tools compare come from the version's first two parts.
TEST_F (UninstallEntryTest, VersionMajorAndMinorComeFromTheDisplayVersion)
{
    const struct
    {
        const char* version;
        const char* major; // nullptr: no value
        const char* minor;
    } cases[] = {
        {"1.4.2", "1", "4"},
        {"12.0", "12", "0"},
        {"3", "3", "0"},
        {"2.10.7.1234", "2", "10"},
        {"5.beta", "5", "0"},
        {"v1.2", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"99999999999.1", nullptr, nullptr},
    };

    // The cases show that major and minor come from the first two dot-separated parts, and that a
    // missing or non-numeric second part gives 0. When the first part is not a number, is empty,
    // or is far too large to store, as with the eleven-digit case, neither value is written.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        auto entry = makeEntry();
        entry.displayVersion = c.version;
        writeCollectingErrors (entry);

        // Both numbers are checked in each case, and off Windows their stored text is compared as
        // well.
        for (const auto& [name, number] : {std::pair ("VersionMajor", c.major), std::pair ("VersionMinor", c.minor)})
        {
            EXPECT_EQ (Platform::getRegistryValueType (keyPath, name), number != nullptr ? Platform::RegistryType::dword : Platform::RegistryType::none) << name;
#if ! JUCE_WINDOWS
            if (number != nullptr)
                EXPECT_EQ (Platform::Simulation::registryValues (keyPath)[name], number) << name;
#endif
        }

        TearDown();
    }
}

TEST_F (UninstallEntryTest, AnAbsentEntryReadsEmptyWithOneLinePerValue)
{
    testing::internal::CaptureStdout();
    const auto entry = readUninstallEntry (appUuid);
    const auto output = capturedStdoutWithUnixLineEnds();

    // The UUID passed in is kept in the result even when nothing is found.
    EXPECT_EQ (entry.appUuid, appUuid);
    EXPECT_TRUE (entry.displayName.isEmpty());
    EXPECT_EQ (entry.installLocation, juce::File());
    EXPECT_TRUE (entry.extraPaths.isEmpty());
    // readUninstallEntry prints one line for each failed value read, six here; trimEnd drops the
    // final newline so fromLines does not count an empty last line.
    EXPECT_EQ (juce::StringArray::fromLines (output.trimEnd()).size(), 6) << output; // no extra-path walk
}

TEST_F (UninstallEntryTest, AValueLongerThanTheFirstBufferReadsBackWhole)
{
    // A value longer than the reader's first buffer must be read again in full rather than cut,
    // and the non-ASCII characters in it check that the second read keeps the UTF-16 text intact.
    auto entry = makeEntry();
    entry.displayName = juce::String::repeatedString (juce::String::fromUTF8 ("Plexor \xc3\xa9 "), 1000); // 9000 characters
    writeCollectingErrors (entry);

    testing::internal::CaptureStdout();
    EXPECT_EQ (readUninstallEntry (appUuid).displayName, entry.displayName);
    testing::internal::GetCapturedStdout();
}

TEST_F (UninstallEntryTest, RewritingReplacesTheReadOnlyIcon)
{
    // The first write leaves icon.ico hidden and read-only; the second write must replace it
    // without reporting any error.
    auto entry = makeEntry();
    writeCollectingErrors (entry);

    entry.iconData = juce::MemoryBlock ("NEWER-ICON", 10);
    EXPECT_TRUE (writeCollectingErrors (entry).isEmpty());
    EXPECT_EQ (product.getChildFile ("icon.ico").loadFileAsString(), "NEWER-ICON");
}

TEST_F (UninstallEntryTest, DeletingRemovesNestedSubkeysAndAnAbsentKeyCountsAsDeleted)
{
    writeCollectingErrors (makeEntry());

    // Subkeys two levels deep next to a sibling subkey check that deletion recurses rather than
    // failing on a key that has children.
    for (auto* subKey : {"\\Components\\Plexor\\VST3", "\\Components\\Plexor\\AAX", "\\Settings"})
    {
        Platform::RegistryKey key;
        ASSERT_EQ (Platform::RegistryKey::create (keyPath + subKey, key), 0u);
        key.setString ("Value", "x");
    }

    testing::internal::CaptureStdout();
    EXPECT_TRUE (deleteUninstallEntry (appUuid));
    EXPECT_EQ (capturedStdoutWithUnixLineEnds(), "");

    Platform::RegistryKey key;
    // fileNotFound from opening the key confirms that the whole tree is gone.
    EXPECT_EQ (Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::read, key), Platform::ErrorCode::fileNotFound);

    testing::internal::CaptureStdout();
    // Deleting an absent key still returns true, but prints the not-found line, line end included.
    EXPECT_TRUE (deleteUninstallEntry (appUuid));
    EXPECT_EQ (capturedStdoutWithUnixLineEnds(), "Key not found.\n");
}

// Names and values travel as UTF-16 through the registry, so text outside ASCII comes back as
// written, and a subkey named so can be found and deleted.
TEST_F (UninstallEntryTest, NonAsciiNamesRoundTripAndTheirSubkeysAreDeleted)
{
    // fromUTF8 makes the escaped bytes decode as UTF-8 text rather than being taken as single-byte
    // characters.
    const auto text = [] (const char* utf8)
    { return juce::String::fromUTF8 (utf8); };

    auto entry = makeEntry();
    entry.displayName = text ("Plex\xc3\xb6r \xe2\x9c\x93");
    entry.publisher = text ("V\xc3\xa4ldrune \xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_TRUE (writeCollectingErrors (entry).isEmpty());

    // The first literal is split before "e" because a hex escape would otherwise absorb the
    // following hex digit e into the escape.
    for (auto* subKey : {"\\\xc3\x9cnter\\Gr\xc3\xb6\xc3\x9f" "e", "\\\xe6\x97\xa5\xe6\x9c\xac"})
    {
        Platform::RegistryKey key;
        ASSERT_EQ (Platform::RegistryKey::create (keyPath + text (subKey), key), 0u);
    }

    testing::internal::CaptureStdout();
    const auto readBack = readUninstallEntry (appUuid);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ (readBack.displayName, entry.displayName);
    EXPECT_EQ (readBack.publisher, entry.publisher);

    {
        Platform::RegistryKey key;
        ASSERT_EQ (Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::read, key), 0u);
        juce::String first;
        // Enumeration order is not assumed: either top-level subkey may come first, but its name
        // must come back equal to the one created.
        ASSERT_EQ (key.enumerateSubKey (0, first), 0u);
        EXPECT_TRUE (first == text ("\xc3\x9cnter") || first == text ("\xe6\x97\xa5\xe6\x9c\xac")) << first;
    }

    testing::internal::CaptureStdout();
    EXPECT_TRUE (deleteUninstallEntry (appUuid));
    testing::internal::GetCapturedStdout();

    Platform::RegistryKey key;
    EXPECT_EQ (Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::read, key), Platform::ErrorCode::fileNotFound);
}

#if ! JUCE_WINDOWS
TEST_F (UninstallEntryTest, AKeyThatCannotBeOpenedEndsTheWriteWithOneMessage)
{
    struct Case
    {
        // failRegistryOpensAfter lets that many key opens succeed before every later open fails;
        // creating the entry's key is the first, and each value written opens the key once more.
        int successfulOpens; // the creation counts as one
        const char* message;
        int valuesLeft;
        bool iconWritten = false;
    };

    // For ExtraPath, the creation plus the six values up to InstallLocation make seven opens, so
    // the eighth, for ExtraPath0, fails with six values left. After 18 opens every value up to
    // NoRepair is written, so removing stale ExtraPath values fails first; one more open lets the
    // icon file be written before DisplayIcon fails.
    const Case cases[] = {
        {0, "Error creating uninstall registry entry", -1},
        {1, "Error creating Registry DisplayName key", 0},
        {7, "Error creating Registry ExtraPath key", 6},
        {9, "Error creating Registry Publisher key", 8},
        {18, "Error removing the Registry ExtraPath keys of an earlier version", 17},
        {19, "Error creating Registry DisplayIcon key", 17, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        TearDown();
        // The product folder is deleted too, so an icon left by an earlier case cannot satisfy the
        // existence check.
        TestSupport::TestMachine::deleteTree (product);
        Platform::Simulation::failRegistryOpensAfter (c.successfulOpens);

        // A failed open ends the write with false and exactly one message, and no value after the
        // failing one is written.
        EXPECT_EQ (writeCollectingErrors (makeEntry(), false), juce::StringArray (c.message));

        const auto names = Platform::Simulation::registryValues (keyPath).getAllKeys();
        // Only the names up to Publisher are compared in order; longer remnants are checked by
        // count alone beyond that prefix.
        const juce::StringArray allNames{"DisplayName", "DisplayVersion", "VersionMajor", "VersionMinor", "HelpLink", "InstallLocation", "ExtraPath0", "ExtraPath1", "Publisher"};
        EXPECT_EQ (names.size(), juce::jmax (0, c.valuesLeft));

        for (int i = 0; i < juce::jmin (names.size(), allNames.size()); ++i)
            EXPECT_EQ (names[i], allNames[i]);

        // -1 marks the case where the entry's key was never created, so the parent of keyPath must
        // hold no subkey at all.
        if (c.valuesLeft < 0)
            EXPECT_TRUE (Platform::Simulation::registrySubKeys (keyPath.upToLastOccurrenceOf ("\\", false, false)).isEmpty());

        // The icon is written only after every value before DisplayIcon.
        EXPECT_EQ (product.getChildFile ("icon.ico").existsAsFile(), c.iconWritten);
        // -1 turns the injected failure off so the next case, and the fixture's TearDown, can open
        // keys again.
        Platform::Simulation::failRegistryOpensAfter (-1);
    }
}

// An entry whose writing stopped after its extra paths (no Publisher, no UninstallString) still
// names them: an uninstall that did not read them would leave the plug-ins and report success.
TEST_F (UninstallEntryTest, AnEntryCutShortAfterItsExtraPathsStillNamesThem)
{
    vst3.createDirectory();
    aax.createDirectory();
    // Nine successful opens stop the write just before Publisher, after both extra paths are
    // stored; the folders exist so reading back keeps them.
    Platform::Simulation::failRegistryOpensAfter (9);
    writeCollectingErrors (makeEntry(), false);
    Platform::Simulation::failRegistryOpensAfter (-1);

    testing::internal::CaptureStdout();
    const auto entry = readUninstallEntry (appUuid);
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE (entry.publisher.isEmpty());
    EXPECT_EQ (entry.extraPaths, (juce::Array<juce::File>{vst3, aax}));
}
#endif

#if JUCE_WINDOWS
TEST_F (UninstallEntryTest, TheSystemsRegToolReadsTheEntryAsWritten)
{
    writeCollectingErrors (makeEntry());

    const auto exported = juce::File::createTempFile (".reg");
    juce::ChildProcess reg;
    // reg export writes the key in .reg text, where quotes inside values are escaped with
    // backslashes and DWORDs appear as dword: with eight hex digits, as the checks below expect.
    ASSERT_TRUE (reg.start ("reg export \"HKLM\\" + keyPath + "\" \"" + exported.getFullPathName() + "\" /y"));
    // A loaded machine can take a while to start Wine's reg.exe; a time-out is not a finding.
    ASSERT_TRUE (reg.waitForProcessToFinish (120000));
    const auto text = exported.loadFileAsString();
    exported.deleteFile();

    EXPECT_TRUE (text.contains ("[HKEY_LOCAL_MACHINE\\" + keyPath + "]")) << text;
    EXPECT_TRUE (text.contains ("\"DisplayName\"=\"Plexor\"")) << text;
    EXPECT_TRUE (text.contains ("\"QuietUninstallString\"=\"cmd.exe /C \\\"\\\"")) << text;
    EXPECT_TRUE (text.contains ("\"EstimatedSize\"=dword:")) << text;
    EXPECT_TRUE (text.contains ("\"VersionMajor\"=dword:00000001")) << text;
    EXPECT_TRUE (text.contains ("\"VersionMinor\"=dword:00000004")) << text;
    EXPECT_TRUE (text.contains ("\"NoModify\"=dword:00000001")) << text;
    EXPECT_TRUE (text.contains ("\"NoRepair\"=dword:00000001")) << text;
    EXPECT_TRUE (text.contains ("\"InstallDate\"=\"" + juce::Time::getCurrentTime().formatted ("%Y%m%d") + "\"")) << text;

    juce::ChildProcess query;
    // Finding the publisher in reg query's output shows that a separate process can read the
    // value.
    ASSERT_TRUE (query.start ("reg query \"HKLM\\" + keyPath + "\" /v Publisher"));
    auto output = query.readAllProcessOutput();
    query.waitForProcessToFinish (10000);
    output += query.readAllProcessOutput(); // lines that arrived after the reader saw the end
    EXPECT_TRUE (output.contains ("Valdrune")) << output;
}
#endif

//==============================================================================
juce::File linePrinter()
{
    // The helper program is looked up next to the test executable, under the name given by
    // KIV_LINE_PRINTER_NAME.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (KIV_LINE_PRINTER_NAME);
}

// Runs one command on its own thread so a test can watch its lines arrive and ask it to stop.
// runCommand receives the thread itself, through which signalThreadShouldExit reaches it, and a
// line callback that appends under the lock because linesSoFar reads from the test thread
// meanwhile. finished is signalled only after result is set, so after a successful wait both
// result and lines are complete.
struct CommandRun : juce::Thread
{
    explicit CommandRun (juce::String command)
        : juce::Thread ("InstallerWorker")
        , commandLine (std::move (command))
    {
    }

    void run() override
    {
        result = runCommand (commandLine, *this, [this] (const juce::String& line)
                             {
                                 const juce::ScopedLock sl (lock);
                                 lines.add (line); });
        finished.signal();
    }

    // Returns a copy taken under the lock, so the caller can count lines while run keeps adding
    // them.
    juce::StringArray linesSoFar() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    juce::String commandLine, result;
    juce::StringArray lines;
    juce::CriticalSection lock;
    juce::WaitableEvent finished;
};

TEST (RunCommand, PassesEveryLineWithItsLineEndAndTheUnterminatedLastOne)
{
    CommandRun run ("\"" + linePrinter().getFullPathName() + "\" lines");
    run.startThread();
    ASSERT_TRUE (run.finished.wait (30000));

    // Carriage return and line feed reach the callback as separate lines here, a line longer than
    // eight bytes still arrives as one piece, and stderr text comes through with stdout. Text left
    // without a line end at exit is passed as a last line, and result holds that same line.
    const juce::StringArray expected{"alpha\r", "\n", "beta and more than eight bytes\r", "\n", "from stderr\r", "\n", "unterminated"};
    EXPECT_EQ (run.lines, expected);
    EXPECT_EQ (run.result, "unterminated");
}

TEST (RunCommand, AStopRequestEndsTheRunWhileTheProgramGoesOn)
{
    CommandRun run ("\"" + linePrinter().getFullPathName() + "\" forever");
    run.startThread();

    // Polls up to 3000 times at 10 ms, about 30 seconds, for four lines before asking the thread
    // to stop.
    for (int i = 0; i < 3000 && run.linesSoFar().size() < 4; ++i)
        juce::Thread::sleep (10);

    ASSERT_GE (run.linesSoFar().size(), 4);
    run.signalThreadShouldExit();
    EXPECT_TRUE (run.finished.wait (5000));
    // The result is the last line passed before the stop, and since the helper's ticks arrive
    // split at the carriage return it may be either half of the pair.
    EXPECT_TRUE (run.result == "tick\r" || run.result == "\n") << run.result;
    // stopThread waits for the worker after run has returned.
    run.stopThread (5000);
}

TEST (RunCommand, OutputIsReadAsUtf8WhereItIsValidAndByteByByteOtherwise)
{
    CommandRun run ("\"" + linePrinter().getFullPathName() + "\" text");
    run.startThread();
    ASSERT_TRUE (run.finished.wait (30000));

    // The second literal is split before "e" for the same hex-escape reason; valid UTF-8 is
    // decoded as such, while a line holding a byte that is not valid UTF-8 gets the character with
    // that byte's value.
    const juce::StringArray expected{juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\n"),
                                     "caf" + juce::String::charToString (0xe9) + "\n"};
    EXPECT_EQ (run.lines, expected);
}

#if JUCE_WINDOWS
// A native child process reports a failed start only once it runs; Windows refuses at once.
TEST (RunCommand, ACommandThatCannotStartReturnsTheFailureTextAndNoLine)
{
    CommandRun run ("\"C:\\does not exist\\nothing.exe\" /Silent");
    run.startThread();
    ASSERT_TRUE (run.finished.wait (30000));

    // On failure the result is a fixed prefix followed by the whole command line as given.
    EXPECT_EQ (run.result, "Error starting command: \"C:\\does not exist\\nothing.exe\" /Silent");
    EXPECT_TRUE (run.lines.isEmpty());
}
#endif

//==============================================================================
TEST (HiddenCommand, RunsTheScriptThroughCmdWithoutWaiting)
{
    TestSupport::TestMachine machine;
    const auto folder = machine.newFolderOnDriveC ("Hidden");
    const auto script = folder.getChildFile ("start.bat");
    const auto marker = folder.getChildFile ("started.txt");
    script.replaceWithText ("@echo off\r\necho started> \"" + windowsPathOf (marker) + "\"\r\n");

    // The script is passed with forward slashes; the expected command shows it turned back into a
    // quoted backslashed path for cmd, where /d skips AutoRun commands and /v:off keeps delayed
    // expansion off.
    EXPECT_TRUE (startHiddenCommand (windowsPathOf (script).replaceCharacter ('\\', '/')));

#if JUCE_WINDOWS
    // startHiddenCommand returns before the script runs, so the test polls up to 300 times at 100
    // ms for the marker to be written.
    for (int i = 0; i < 300 && marker.getSize() == 0; ++i)
        juce::Thread::sleep (100);

    EXPECT_TRUE (marker.loadFileAsString().startsWith ("started"));
#else
    EXPECT_EQ (Platform::Simulation::hiddenCommands(), juce::StringArray ("cmd /d /v:off /c \"" + windowsPathOf (script) + "\""));
#endif
}

TEST (StartMenuShortcut, GoesIntoTheCompanyFolderOfTheAllUsersStartMenu)
{
    TestSupport::TestMachine machine;
    const auto target = machine.newFolderOnDriveC ("App").getChildFile ("Plexor.exe");
    writeBytes (target, 16);
    // A UUID in the folder name keeps this test's Start Menu folder apart from any other, and the
    // folder is removed at the end.
    const auto company = "Valdrune " + juce::Uuid().toString();
    const auto folder = fileFromWindowsPath ("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + company);
    const auto link = folder.getChildFile ("Plexor.lnk");

    juce::StringArray messages;
    EXPECT_TRUE (createStartMenuShortcut (target, company, [&] (const juce::String& m)
                                          { messages.add (m); }));
    // The second call, with no callback, replaces the existing link and must still succeed without
    // any message.
    EXPECT_TRUE (createStartMenuShortcut (target, company, {})); // again, over the existing one
    EXPECT_TRUE (messages.isEmpty());
    ASSERT_TRUE (link.existsAsFile());

#if JUCE_WINDOWS
    juce::MemoryBlock header;
    link.loadFileAsData (header);
    ASSERT_GE (header.getSize(), (size_t) 4);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (header.getData()), 0x4cu); // shell link header size
#else
    // Off Windows the shortcut is written as XML, with the target's Windows path and, as
    // description, the target's file name without its extension.
    const auto xml = juce::parseXML (link);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("target"), windowsPathOf (target));
    EXPECT_EQ (xml->getStringAttribute ("description"), "Plexor");

    // Removing the ProgramData tree takes away the Start Menu folder's parent, so creation fails
    // with a message instead of making the folders.
    fileFromWindowsPath ("C:\\ProgramData\\Microsoft").deleteRecursively();
    EXPECT_FALSE (createStartMenuShortcut (target, company, [&] (const juce::String& m)
                                           { messages.add (m); }));
    EXPECT_EQ (messages, juce::StringArray ("Startmenu folder does not exist..."));
#endif
    folder.deleteRecursively();
}

//==============================================================================
TEST (WindowsErrorText, NamesTheCodeInDecimal)
{
    // Codes are printed unsigned in decimal, so the largest 32-bit code is not shown as -1.
    EXPECT_EQ (windowsErrorText (5), "Windows error 5");
    EXPECT_EQ (windowsErrorText (0xffffffffu), "Windows error 4294967295");
}

#if ! JUCE_WINDOWS
TEST (InteractiveUserFolders, AreTheDesktopOwnersAndEveryHandleIsClosed)
{
    // The process user and the desktop's interactive user differ, so a successful resolve must
    // name folders under the interactive user's profile, while knownFolderPath with a null token
    // names the process user's own folder.
    TestSupport::TempFolder root;
    Platform::Simulation::Machine machine;
    machine.root = root.folder;
    machine.userName = "admin";
    machine.interactiveUserName = "alice";

    struct Case
    {
        bool shellWindow;
        Platform::KnownFolder failingFolder;
        juce::int32 failure;
        const char* expectedError;
        const char* expectedAppData;
        const char* expectedDocuments;
    };

    // Application data is resolved before documents, so a documents failure still leaves appData
    // filled, while an application-data failure leaves both unchanged; without a shell window
    // neither is touched. Each HRESULT is printed as sixteen hex digits, the negative 32-bit value
    // widened with its sign.
    const Case cases[] = {
        {true, Platform::KnownFolder::documents, 0, "", "C:\\users\\alice\\AppData\\Roaming", "C:\\users\\alice\\Documents"},
        {false, Platform::KnownFolder::documents, 0, "The interactive desktop shell is not available.", "unchanged", "unchanged"},
        {true, Platform::KnownFolder::documents, (juce::int32) 0x80070002, "SHGetKnownFolderPath failed with HRESULT ffffffff80070002.", "C:\\users\\alice\\AppData\\Roaming", "unchanged"},
        {true, Platform::KnownFolder::roamingAppData, (juce::int32) 0x80004005, "SHGetKnownFolderPath failed with HRESULT ffffffff80004005.", "unchanged", "unchanged"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedError);
        Platform::Simulation::useMachine (machine);
        Platform::Simulation::setShellWindowAvailable (c.shellWindow);
        Platform::Simulation::setKnownFolderFailure (c.failingFolder, c.failure);

        juce::String appData ("unchanged"), documents ("unchanged");
        EXPECT_EQ (resolveInteractiveUserFolders (appData, documents), c.expectedError);
        EXPECT_EQ (appData, c.expectedAppData);
        EXPECT_EQ (documents, c.expectedDocuments);
        // Every path through resolveInteractiveUserFolders, failing or not, must close every
        // handle it opened.
        EXPECT_EQ (Platform::Simulation::openHandleCount(), 0);
    }

    juce::String ownDocuments;
    Platform::Simulation::useMachine (machine);
    EXPECT_EQ (knownFolderPath (nullptr, Platform::KnownFolder::documents, ownDocuments), "");
    EXPECT_EQ (ownDocuments, "C:\\users\\admin\\Documents");
}

TEST (RelaunchAsAdministrator, ReportsTheOutcomeAndQuitsUnlessItFailed)
{
    struct Case
    {
        bool administrator;
        Platform::ElevatedLaunch outcome;
        std::vector<Platform::ElevatedLaunch> expectedResults;
        int expectedQuits;
    };

    // An administrator is not relaunched and gets no callback; otherwise the outcome is reported
    // once, and the quit callback runs unless the launch failed, so a declined prompt still quits.
    const Case cases[] = {
        {true, Platform::ElevatedLaunch::launched, {}, 0},
        {false, Platform::ElevatedLaunch::launched, {Platform::ElevatedLaunch::launched}, 1},
        {false, Platform::ElevatedLaunch::declined, {Platform::ElevatedLaunch::declined}, 1},
        {false, Platform::ElevatedLaunch::failed, {Platform::ElevatedLaunch::failed}, 0},
    };

    for (const auto& c : cases)
    {
        // The trace packs both fields into one number: the outcome plus ten for an administrator.
        SCOPED_TRACE ((int) c.outcome + 10 * (int) c.administrator);
        TestSupport::TestMachine machine (c.administrator);
        Platform::Simulation::setElevatedLaunchOutcome (c.outcome);
        Platform::Simulation::setExecutableFile (fileFromWindowsPath ("C:\\Users\\user\\Downloads\\Plexor Installer.exe"));

        std::vector<Platform::ElevatedLaunch> results;
        int quits = 0;
        relaunchAsAdministrator ("\"--dir=D:\\Apps\\Plexor\"", [&] (Platform::ElevatedLaunch launched)
                                 { results.push_back (launched); },
                                 [&]
                                 { ++quits; });

        EXPECT_EQ (results, c.expectedResults);
        EXPECT_EQ (quits, c.expectedQuits);
        EXPECT_EQ (Platform::Simulation::elevatedLaunches().size(), c.administrator ? 0 : 1);

        if (! c.administrator)
            EXPECT_EQ (Platform::Simulation::elevatedLaunches()[0], "C:\\Users\\user\\Downloads\\Plexor Installer.exe \"--dir=D:\\Apps\\Plexor\"");
    }
}
#else
TEST (InteractiveUserFolders, UnderWindowsNameTheDesktopUsersFolders)
{
    juce::String appData, documents;
    const auto error = resolveInteractiveUserFolders (appData, documents);

    if (Platform::shellWindow() == nullptr) // Wine has no desktop shell window
    {
        EXPECT_EQ (error, "The interactive desktop shell is not available.");
        return;
    }

    EXPECT_EQ (error, "");
    EXPECT_EQ (fileFromWindowsPath (appData), Platform::userAppDataFolder());
    EXPECT_EQ (fileFromWindowsPath (documents), Platform::userDocumentsFolder());
}

// The token steps after the shell window, on this process's own token.
TEST (InteractiveUserFolders, KnownFoldersOfAnImpersonationToken)
{
    // Opens this process for query, takes its token and duplicates it for impersonation;
    // knownFolderPath must accept that token and resolve this user's folders. Passing the process
    // handle where a token belongs instead fails with an HRESULT and leaves the output untouched.
    juce::uint32 error = 0;
    const auto process = Platform::openProcessForQuery (Platform::processId(), error);
    ASSERT_NE (process, nullptr) << error;
    const auto token = Platform::openProcessToken (process, error);
    ASSERT_NE (token, nullptr) << error;
    const auto impersonation = Platform::duplicateAsImpersonationToken (token, error);
    ASSERT_NE (impersonation, nullptr) << error;

    juce::String appData ("unchanged"), documents ("unchanged"), viaBadToken ("unchanged");
    EXPECT_EQ (knownFolderPath (impersonation, Platform::KnownFolder::roamingAppData, appData), "");
    EXPECT_EQ (knownFolderPath (impersonation, Platform::KnownFolder::documents, documents), "");
    const auto notAToken = knownFolderPath (process, Platform::KnownFolder::documents, viaBadToken);
    EXPECT_TRUE (notAToken.matchesWildcard ("SHGetKnownFolderPath failed with HRESULT ffffffff????????.", false)) << notAToken;
    EXPECT_EQ (viaBadToken, "unchanged");

    // The handles are closed in the reverse order of opening, after each one's last use.
    for (auto handle : {impersonation, token, process})
        Platform::closeHandle (handle);

    EXPECT_EQ (fileFromWindowsPath (appData), Platform::userAppDataFolder());
    EXPECT_EQ (fileFromWindowsPath (documents), Platform::userDocumentsFolder());
}
#endif
} // namespace
