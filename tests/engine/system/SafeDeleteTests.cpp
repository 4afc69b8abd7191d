#include <juce_core/juce_core.h>

#include "engine/system/PathPlaceholders.h"
#include "engine/system/SafeDelete.h"
#include "platform/Platform.h"
#include "tests/engine/app/AppInstallerRun.h"

#include <gtest/gtest.h>

#include <optional>

#if JUCE_WINDOWS
#include <windows.h>
#endif

using namespace KivAudio;

namespace
{
juce::File windowsFile (const juce::String& path)
{
    return Platform::fileFromWindowsPath (path);
}

bool writeFile (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}
} // namespace

TEST (SafeDelete, RefusesDriveRootsSharedFoldersUserFoldersAndWhatContainsThem)
{
    AppInstallerRun::Machine machine{true};

    const auto documents = Platform::userDocumentsFolder();
    const auto roaming = Platform::userAppDataFolder();

    const juce::File refused[] = {
        windowsFile ("C:/"),
        windowsFile ("C:/Program Files"),
        windowsFile ("C:/Program Files (x86)"),
        windowsFile ("C:/Program Files/Common Files"),
        windowsFile ("C:/Program Files/Common Files/VST3"),
        windowsFile ("C:/Program Files/Common Files/Avid/Audio/Plug-Ins"),
        windowsFile ("C:/Program Files/Common Files/Avid"), // holds the AAX folder
        windowsFile ("C:/Windows"),
        windowsFile ("C:/ProgramData"),
        windowsFile ("C:/Users"),
        Platform::commonAppDataFolder(),
        documents,
        documents.getParentDirectory(), // the profile
        roaming,
        roaming.getParentDirectory(), // AppData
        roaming.getParentDirectory().getChildFile ("Local"),
    };

    const juce::File allowed[] = {
        windowsFile ("C:/Program Files/Valdrune/Plexor"),
        windowsFile ("C:/Program Files/Valdrune"),
        windowsFile ("C:/Program Files/Common Files/VST3/Plexor.vst3"),
        windowsFile ("C:/Program Files/Common Files/Avid/Audio/Plug-Ins/Plexor.aaxplugin"),
        documents.getChildFile ("Valdrune"),
        roaming.getChildFile ("Valdrune/Plexor"),
    };

    // A run decides on the folders resolved at its start: the same decisions.
    for (const bool inRun : {false, true})
    {
        SCOPED_TRACE (inRun ? "with the run's snapshot" : "resolved for each check");
        std::optional<ProtectedFoldersSnapshot> snapshot;
        if (inRun)
            snapshot.emplace();

        for (const auto& folder : refused)
        {
            SCOPED_TRACE (folder.getFullPathName().toStdString());
            EXPECT_TRUE (isProtectedFromRemoval (folder));
        }

        for (const auto& folder : allowed)
        {
            SCOPED_TRACE (folder.getFullPathName().toStdString());
            EXPECT_FALSE (isProtectedFromRemoval (folder));
        }
    }
}

TEST (SafeDelete, UserFoldersSavedBeforeElevationAreProtectedToo)
{
    AppInstallerRun::Machine machine{true};
    TestSupport::TempFolder elsewhere;
    const auto savedRoaming = elsewhere.folder.getChildFile ("users/other/AppData/Roaming");
    const auto savedDocuments = elsewhere.folder.getChildFile ("users/other/Documents");

    userAppDataFolderOverride = savedRoaming.getFullPathName();
    userDocumentsFolderOverride = savedDocuments.getFullPathName();

    EXPECT_TRUE (isProtectedFromRemoval (savedRoaming));
    EXPECT_TRUE (isProtectedFromRemoval (savedDocuments));
    EXPECT_TRUE (isProtectedFromRemoval (savedRoaming.getParentDirectory().getParentDirectory()));
    EXPECT_FALSE (isProtectedFromRemoval (savedDocuments.getChildFile ("Valdrune")));

    userAppDataFolderOverride = {};
    userDocumentsFolderOverride = {};
}

TEST (SafeDelete, RefusalIsLoggedAndNothingIsDeleted)
{
    AppInstallerRun::Machine machine{true};
    const auto vst3 = windowsFile ("C:/Program Files/Common Files/VST3");
    const auto otherPlugin = vst3.getChildFile ("Other.vst3/Contents/x86_64-win/Other.vst3");
    ASSERT_TRUE (otherPlugin.create().wasOk());

    juce::StringArray lines;
    EXPECT_FALSE (deleteRecursivelySafely (vst3, [&lines] (const juce::String& line)
                                           { lines.add (line); }));

    EXPECT_TRUE (otherPlugin.existsAsFile());
    EXPECT_EQ (lines, juce::StringArray (removalRefusedMessage (vst3)));
    EXPECT_TRUE (removalRefusedMessage (vst3).startsWith ("Not deleting " + Platform::windowsPathOf (vst3)));

#if JUCE_WINDOWS
    vst3.getChildFile ("Other.vst3").deleteRecursively();
#endif
}

// Windows refuses to delete read-only files; the installer marks the registry icon hidden and
// read-only, and the plug-in bundle folders read-only. Under Wine this meets the real refusal;
// natively it shows that the attributes are cleared on the way.
TEST (SafeDelete, RemovesReadOnlyAndHiddenFilesAndReadOnlyFolders)
{
    AppInstallerRun::Machine machine{true};
    TestSupport::TempFolder temp;
    const auto product = temp.folder.getChildFile ("Product");
    const auto icon = product.getChildFile ("icon.ico");
    const auto bundle = product.getChildFile ("Plexor.vst3");
    const auto bundleFile = bundle.getChildFile ("Contents/x86_64-win/Plexor.vst3");

    ASSERT_TRUE (writeFile (icon, "icon"));
    ASSERT_TRUE (writeFile (bundleFile, "binary"));
    ASSERT_TRUE (Platform::setFileAttributes (icon, true, true));
    ASSERT_TRUE (Platform::setFileAttributes (bundleFile, false, true));
    ASSERT_TRUE (Platform::setFileAttributes (bundle, false, true));

#if JUCE_WINDOWS
    // JUCE alone leaves the read-only icon, and with it the folder.
    product.deleteRecursively();
    ASSERT_TRUE (icon.existsAsFile());
#endif

    juce::StringArray lines;
    EXPECT_TRUE (deleteRecursivelySafely (product, [&lines] (const juce::String& line)
                                          { lines.add (line); }));
    EXPECT_FALSE (product.exists());
    EXPECT_TRUE (lines.isEmpty());

    // The attribute went with the file: a new file in its place is writable.
    EXPECT_TRUE (writeFile (icon, "new"));
    EXPECT_FALSE (Platform::getFileAttributes (icon).readOnly);
}

namespace
{
// A symbolic link natively. Under Wine a Unix link made from the Linux side, as users of Windows
// plug-ins on Linux have them: Windows calls see it as the item it points to. Real Windows
// needs a privilege for links: nullopt there.
std::optional<bool> makeSymbolicLink (const juce::File& target, const juce::File& link)
{
#if JUCE_WINDOWS
    using UnixFileName = char* (CDECL*) (LPCWSTR);
    const auto unixFileName = reinterpret_cast<UnixFileName> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "wine_get_unix_file_name"));

    if (unixFileName == nullptr)
        return std::nullopt;

    const auto unixPath = [unixFileName] (const juce::File& file)
    {
        auto* name = unixFileName (file.getFullPathName().toWideCharPointer());
        const auto path = juce::String::fromUTF8 (name);
        HeapFree (GetProcessHeap(), 0, name);
        return path;
    };

    // Wine starts the Unix program but may never report its end: wait for the link instead.
    juce::ChildProcess ln;
    if (! ln.start ("Z:\\usr\\bin\\ln -s \"" + unixPath (target) + "\" \"" + unixPath (link) + "\""))
        return false;

    for (int i = 0; i < 200 && ! link.exists(); ++i)
        juce::Thread::sleep (50);

    return link.exists();
#else
    return target.createSymbolicLink (link, true);
#endif
}
} // namespace

// Links inside a product folder go, never what they point to; also the settings file as a link.
TEST (SafeDelete, SymbolicLinksAreRemovedNotFollowed)
{
    AppInstallerRun::Machine machine{true};
    TestSupport::TempFolder temp;
    const auto outside = temp.folder.getChildFile ("outside");
    ASSERT_TRUE (writeFile (outside.getChildFile ("keep.txt"), "keep"));
    ASSERT_TRUE (writeFile (outside.getChildFile ("full/keep.txt"), "keep"));
    ASSERT_TRUE (outside.getChildFile ("empty").createDirectory().wasOk());
    ASSERT_TRUE (writeFile (outside.getChildFile ("settings.txt"), "keep"));

    const auto product = temp.folder.getChildFile ("Product");
    ASSERT_TRUE (writeFile (product.getChildFile ("Plexor.dll"), "ours"));
    const auto fileLink = makeSymbolicLink (outside.getChildFile ("keep.txt"), product.getChildFile ("Extras.dat"));

    if (! fileLink.has_value())
        GTEST_SKIP() << "symbolic links need a privilege on Windows";

    ASSERT_TRUE (*fileLink);
    ASSERT_TRUE (*makeSymbolicLink (outside.getChildFile ("full"), product.getChildFile ("Full")));
    ASSERT_TRUE (*makeSymbolicLink (outside.getChildFile ("empty"), product.getChildFile ("Empty")));
    const auto settingsLink = temp.folder.getChildFile ("AppProperties.properties");
    ASSERT_TRUE (*makeSymbolicLink (outside.getChildFile ("settings.txt"), settingsLink));

    deleteRecursivelySafely (product, {});
    EXPECT_TRUE (Platform::deleteFileWithoutFollowingLinks (settingsLink));

    EXPECT_FALSE (product.getChildFile ("Extras.dat").exists());
    EXPECT_FALSE (product.getChildFile ("Plexor.dll").exists());
    EXPECT_FALSE (settingsLink.exists());
    EXPECT_EQ (outside.getChildFile ("keep.txt").loadFileAsString(), "keep");
    EXPECT_EQ (outside.getChildFile ("full/keep.txt").loadFileAsString(), "keep");
    EXPECT_TRUE (outside.getChildFile ("empty").isDirectory());
    EXPECT_EQ (outside.getChildFile ("settings.txt").loadFileAsString(), "keep");
#if ! JUCE_WINDOWS // Wine cannot remove a Unix link to a folder without removing the folder; it stays
    EXPECT_FALSE (product.exists());
#endif
}

// The files of one folder by their names: each kind of name gets the decision it gets alone,
// the user's own file and everything outside the place stay.
TEST (SafeDelete, NamedFilesOfAFolderGoWithTheGuardsDecisions)
{
    AppInstallerRun::Machine machine{true};
    TestSupport::TempFolder temp;
    const auto product = temp.folder.getChildFile ("Product");
    const auto presets = product.getChildFile ("Presets");
    const auto outside = temp.folder.getChildFile ("outside.txt");

    for (const auto* name : {"Plain.fxp", "ReadOnly.fxp", "Bank/Inner.fxp", "Mine.fxp"})
        ASSERT_TRUE (writeFile (presets.getChildFile (name), name));

    ASSERT_TRUE (writeFile (outside, "keep"));
    ASSERT_TRUE (Platform::setFileAttributes (presets.getChildFile ("ReadOnly.fxp"), false, true));
    const auto link = makeSymbolicLink (outside, presets.getChildFile ("Link.fxp"));

    // Outside the place it may remove from, nothing is touched.
    EXPECT_TRUE (removeFilesIn (presets, {"Plain.fxp"}, temp.folder.getChildFile ("Elsewhere"), {}).succeeded());
    EXPECT_TRUE (presets.getChildFile ("Plain.fxp").existsAsFile());

    const auto outcome = removeFilesIn (presets, {"Plain.fxp", "ReadOnly.fxp", "Bank", "Link.fxp", "Missing.fxp", "..", "../outside.txt"}, product, {});

    EXPECT_TRUE (outcome.succeeded()) << outcome.failures.joinIntoString ("\n");
    EXPECT_EQ (presets.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
    EXPECT_EQ (presets.getChildFile ("Mine.fxp").loadFileAsString(), "Mine.fxp");
    EXPECT_EQ (presets.getChildFile ("Bank/Inner.fxp").loadFileAsString(), "Bank/Inner.fxp"); // a name for a file never takes a folder
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    EXPECT_TRUE (product.isDirectory());

    if (link.has_value())
        EXPECT_FALSE (presets.getChildFile ("Link.fxp").exists());
}

//==============================================================================
namespace
{
juce::String windowsPath (KivAudio::Platform::KnownFolder folder)
{
    return Platform::windowsPathOf (Platform::knownFolder (folder));
}

// A link to target at link: a symbolic link natively, a junction on Windows (no privilege needed).
bool makeFolderLink (const juce::File& target, const juce::File& link)
{
#if JUCE_WINDOWS
    juce::ChildProcess mklink;
    return mklink.start ("cmd.exe /C mklink /J \"" + link.getFullPathName() + "\" \"" + target.getFullPathName() + "\"")
           && mklink.waitForProcessToFinish (60000) && link.isDirectory();
#else
    return target.createSymbolicLink (link, true);
#endif
}
} // namespace

// However a protected folder is spelled, the guard sees the folder itself: every spelling below
// is refused, and the deletion leaves it alone.
TEST (SafeDelete, EverySpellingOfAProtectedFolderIsRefused)
{
    AppInstallerRun::Machine machine{true};
    using KivAudio::Platform::KnownFolder;

    const auto windows = windowsPath (KnownFolder::windows);
    const auto programFiles = windowsPath (KnownFolder::programFiles);
    const auto commonFiles = windowsPath (KnownFolder::programFilesCommon);
    const auto profile = windowsPath (KnownFolder::profile);
    const auto documents = windowsPath (KnownFolder::documents);
    const auto drive = windows.substring (0, 2);

    juce::StringArray spellings{
        drive,
        drive + "\\",
        drive + "\\.",
        windows + "\\.",
        windows + "\\",
        windows.toUpperCase(),
        windows.replaceCharacter ('\\', '/') + "//",
        windows + "\\system32\\..",
        windows + "\\system32",
        windows + "\\Fonts\\..\\.\\",
        programFiles.toLowerCase() + "\\.",
        commonFiles + "\\VST3\\..",
        commonFiles + "\\VST3\\.",
        commonFiles + "\\Avid\\Audio\\Plug-Ins\\..\\..",
        profile + "\\.",
        documents + "\\",
        programFiles + "\\Valdrune\\..\\..",
    };

#if JUCE_WINDOWS
    // Spellings only Windows has: long-path prefixes and 8.3 short names (as the volume makes them).
    spellings.addArray ({"\\\\?\\" + windows, "\\\\?\\" + commonFiles + "\\VST3\\."});

    for (const auto& [longPath, child] : {std::pair<juce::String, juce::String> {programFiles, ""}, {commonFiles, "\\VST3"}})
    {
        WCHAR shortPath[MAX_PATH] = {};

        if (GetShortPathNameW (longPath.toWideCharPointer(), shortPath, MAX_PATH) > 0 && juce::String (shortPath) != longPath)
            spellings.add (juce::String (shortPath) + child);
        else
            ADD_FAILURE() << "no short name for " << longPath;
    }
#endif

    // A product folder holding a link to the Windows folder: the link followed by "\." names Windows.
    const auto product = Platform::fileFromWindowsPath (programFiles + "\\KivGuardTest");
    ASSERT_TRUE (product.createDirectory().wasOk());
    const auto link = product.getChildFile ("link");

    if (makeFolderLink (Platform::knownFolder (KnownFolder::windows), link))
        spellings.add (Platform::windowsPathOf (link) + "\\.");
#if ! JUCE_WINDOWS
    else
        ADD_FAILURE() << "could not create a folder link";
#endif

    for (const auto& spelling : spellings)
    {
        SCOPED_TRACE (spelling.toStdString());
        const auto item = Platform::fileFromWindowsPath (spelling);
        EXPECT_TRUE (isProtectedFromRemoval (item));
        EXPECT_TRUE (isProtectedInstallTarget (item.getParentDirectory(), item));
        EXPECT_TRUE (removeRecursively (item, {}).refused);
    }

    // The product's own folder is not protected, and removing it removes the link, not Windows.
    EXPECT_FALSE (isProtectedFromRemoval (product));
    EXPECT_TRUE (removeRecursively (product, {}).succeeded());
    EXPECT_FALSE (product.exists());
    EXPECT_TRUE (Platform::knownFolder (KnownFolder::system).isDirectory());
}

TEST (SafeDelete, ProductFoldersInSharedPlacesAreNotProtected)
{
    AppInstallerRun::Machine machine{true};
    using KivAudio::Platform::KnownFolder;

    const juce::File allowed[] = {
        Platform::knownFolder (KnownFolder::programFiles).getChildFile ("Valdrune/Plexor/."),
        Platform::knownFolder (KnownFolder::programFilesCommon).getChildFile ("VST3/Plexor.vst3"),
        Platform::knownFolder (KnownFolder::commonPrograms).getChildFile ("Valdrune"),
        Platform::userDocumentsFolder().getChildFile ("Valdrune/Plexor/Presets/.."),
    };

    for (const auto& item : allowed)
    {
        SCOPED_TRACE (item.getFullPathName().toStdString());
        EXPECT_FALSE (isProtectedFromRemoval (item));
    }
}

// A file that cannot be deleted (held open by a host) is named with the system's reason; the
// rest of the folder still goes.
TEST (SafeDelete, AFileInUseIsNamedWithTheSystemsReason)
{
    AppInstallerRun::Machine machine{true};
    TestSupport::TempFolder temp;
    const auto product = temp.folder.getChildFile ("Product");
    const auto held = product.getChildFile ("Plexor.vst3/Contents/x86_64-win/Plexor.vst3");
    const auto other = product.getChildFile ("Readme.txt");
    ASSERT_TRUE (writeFile (held, "binary"));
    ASSERT_TRUE (writeFile (other, "text"));

    {
#if JUCE_WINDOWS
        juce::FileOutputStream inUse (held); // shares reading only, so neither a delete nor a rename gets through
        ASSERT_TRUE (inUse.openedOk());
#else
        Platform::Simulation::setFileInUse (held, true);
#endif
        const auto outcome = removeRecursively (product, {});
        EXPECT_FALSE (outcome.succeeded());
        ASSERT_EQ (outcome.failures.size(), 1) << outcome.failures.joinIntoString ("\n");
        EXPECT_TRUE (outcome.failures[0].startsWith ("Could not delete " + Platform::windowsPathOf (held) + ": ")) << outcome.failures[0];
        EXPECT_TRUE (outcome.failures[0].endsWith (Platform::systemErrorText (Platform::ErrorCode::sharingViolation))) << outcome.failures[0];
        EXPECT_TRUE (held.existsAsFile());
        EXPECT_FALSE (other.exists());
#if ! JUCE_WINDOWS
        Platform::Simulation::setFileInUse (held, false);
#endif
    }

    EXPECT_TRUE (removeRecursively (product, {}).succeeded());
    EXPECT_FALSE (product.exists());
}
