/*
 * Exercises the installer's welcome page through UiFixture, which builds the page from a manifest
 * tree and pretends to be an administrator or a plain user. The tests check where rows, choosers,
 * the agree toggle and INSTALL are placed, how agreeing and admin rights change INSTALL, and what
 * writeSelection puts into the persistent working manifest. They also check how the OpenGL row
 * reads and rewrites its flag file, where the licence file goes, and that INSTALL swaps in the
 * progress page and starts one run. Rendered pictures are written as PNGs and sampled at known
 * pixels.
 */
#include "engine/system/PathPlaceholders.h"
#include "platform/Platform.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/Palette.h"

using namespace UiTest;
using Installer::WelcomePage;

namespace
{
// The test manifests' flag file on the machine in use.
juce::File flagFile()
{
    // The path comes from the page's static helper, so tests can delete or create the file before
    // a fixture builds the page and read it back afterwards.
    return WelcomePage::openGlFlagFile ("UiTestCompany", "Plexor");
}

// Gives n visible specs named "Object 1" to "Object n"; every other field keeps ObjectSpec's
// defaults.
std::vector<ObjectSpec> objects (int n)
{
    std::vector<ObjectSpec> list;

    for (int i = 0; i < n; ++i)
        list.push_back ({"Object " + juce::String (i + 1)});

    return list;
}

TEST (WelcomePage, RowSpacingFollowsTheObjectCountAndTheOpenGlRow)
{
    // Each entry is (objects, spacing without the OpenGL row, spacing with it). For example, 3
    // objects give 71, and adding the OpenGL row gives 60, the same as 4 objects without it.
    // Counts of 0, 1, 6 and 9 give 90 either way.
    const std::tuple<int, int, int> table[] = {{0, 90, 90}, {1, 90, 90}, {2, 90, 71}, {3, 71, 60}, {4, 60, 49}, {5, 49, 49}, {6, 90, 90}, {9, 90, 90}};

    for (const auto& [n, without, with] : table)
    {
        EXPECT_EQ (WelcomePage::rowSpacing (n, false), without) << n;
        EXPECT_EQ (WelcomePage::rowSpacing (n, true), with) << n;
    }
}

TEST (WelcomePage, LayoutOfRowsChooserButtonsAgreeAndInstall)
{
    auto list = objects (3);
    list[2].allowUserPath = true;
    // The second field hides this object, so it must not add a fourth row.
    list.push_back ({"Hidden", false});
    UiFixture f (manifestWith (list));
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);

    ASSERT_EQ (page->getObjectToggles().size(), 3) << "invisible objects get no row";
    // Rows step by 71 (200, 271, 342), which is rowSpacing (3, false) from the table above.
    EXPECT_EQ (page->getObjectToggles()[0]->getBounds(), juce::Rectangle<int> (25, 200, 445, 20));
    EXPECT_EQ (page->getObjectToggles()[1]->getBounds(), juce::Rectangle<int> (25, 271, 445, 20));
    // The row with allowUserPath is 50 narrower, and its chooser fills the gap: 25 + 395 = 420,
    // and 420 + 50 = 470, the same right edge as a full 445-wide row.
    EXPECT_EQ (page->getObjectToggles()[2]->getBounds(), juce::Rectangle<int> (25, 342, 395, 20));
    EXPECT_EQ (page->getSelectPathButtons()[2]->getBounds(), juce::Rectangle<int> (420, 342, 50, 20));
    // The button array keeps a slot for every row, but a chooser is only added to the page when
    // its row allows a user path.
    EXPECT_EQ (page->getSelectPathButtons()[0]->getParentComponent(), nullptr) << "no chooser without allowUserPath";
    // With objects on the page, the agree toggle is as narrow as a chooser row.
    EXPECT_EQ (page->getAgreeToggle().getBounds(), juce::Rectangle<int> (25, 510, 395, 20));
    EXPECT_EQ (page->getInstallButton().getBounds(), juce::Rectangle<int> (124, 555, 246, 51));
    EXPECT_EQ (page->getLicenceDisclaimer().getBounds(), juce::Rectangle<int> (55, 465, 385, 40));
    EXPECT_EQ (page->getWelcomeArea(), juce::Rectangle<float> (55, 20, 385, 20));
    EXPECT_EQ (page->getOpenGlToggle(), nullptr);

    // Each row's destination is drawn 25 pixels below it (light grey paths).
    const auto image = render (*f.ui);
    // The destination text is drawn below each row, so a band at rowY + 25 must hold several
    // pixels close to the path colour.
    for (const int rowY : {200, 271, 342})
        EXPECT_GT (countPixels (image, {55, rowY + 25, 300, 20}, Palette::pathTextColour, 60), 5) << rowY;
}

// A product whose objects are all hidden: "I agree" takes a row's place and still enables INSTALL.
TEST (WelcomePage, WithoutVisibleObjectsAgreeStillEnablesInstall)
{
    UiFixture f (manifestWith ({}));
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);
    // With no visible objects, the agree toggle gets the full 445 width that a plain object row
    // has.
    EXPECT_EQ (page->getAgreeToggle().getBounds(), juce::Rectangle<int> (25, 510, 445, 20));
    page->getAgreeToggle().triggerClick();
    // triggerClick only posts the click, so the message loop has to run before the toggle's effect
    // on INSTALL can be seen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (page->getInstallButton().isEnabled());
}

TEST (WelcomePage, AgreeEnablesInstallAndAdministratorHidesTheShield)
{
    for (const bool administrator : {true, false})
    {
#if JUCE_WINDOWS
        if (! administrator)
            continue; // Wine always runs as administrator
#endif
        SCOPED_TRACE (administrator ? "administrator" : "user");
        // The fixture's second argument chooses whether the page sees administrator rights.
        UiFixture f ({}, administrator);
        auto* page = f.page<WelcomePage>();
        ASSERT_NE (page, nullptr);
        auto& install = page->getInstallButton();
        EXPECT_FALSE (install.isEnabled());
        // The shield icon appears on INSTALL only when the user lacks administrator rights.
        EXPECT_EQ (install.hasIcon(), ! administrator);

        page->getAgreeToggle().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_TRUE (install.isEnabled());
        // A second click unticks the toggle, and INSTALL must be disabled again.
        page->getAgreeToggle().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_FALSE (install.isEnabled());

        // Rights granted later remove the shield for good.
        f.runtimeProperties.setAdminPermissions (true);
        // This is checked without running the message loop, so the page must react to the property
        // change at once.
        EXPECT_FALSE (install.hasIcon());
    }
}

TEST (WelcomePage, WriteSelectionRebuildsTheWorkingManifestFromTheChoices)
{
    // Between them, the specs cover a kept optional, an unticked optional, a required unselected
    // object, two rows whose path the user may choose, and a hidden object with a placeholder
    // path.
    std::vector<ObjectSpec> list = {
        {"Kept optional"},
        {"Unticked optional"},
        {"Required unselected", true, false, false, false},
        {"User path", true, true, true, true, "C:/__userDocumentsDir__/Plexor"},
        {"Chosen path", true, true, true, true, "C:/Program Files/Plexor"},
        {"Hidden", false, false, false, false, "C:/__userAppDataDir__/Plexor"},
    };
    UiFixture f (manifestWith (list));
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);

    // Something left in the working manifest from before is replaced, not merged.
    f.app.getPersistentStateTree().getOrCreateChildWithName (IDs::Manifest, nullptr).setProperty ("Stale", 1, nullptr);

    // The toggle state is changed without sending a notification, so writeSelection has to read
    // the toggles' states itself.
    page->getObjectToggles()[1]->setToggleState (false, juce::dontSendNotification);
    EXPECT_FALSE (page->getObjectToggles()[2]->isEnabled()) << "a required object is shown disabled";
    // A fresh Uuid keeps each run's folder unique. fileFromWindowsPath turns the Windows-style
    // path into a File on the platform in use.
    const auto chosen = KivAudio::Platform::fileFromWindowsPath ("C:/Chosen Plug-Ins " + juce::Uuid().toString());
    ASSERT_TRUE (chosen.createDirectory());
    // A unique_ptr with a custom deleter acts as a scope guard, so the folder is removed even when
    // a later ASSERT leaves the test early.
    const std::unique_ptr<const juce::File, void (*) (const juce::File*)> removeAtEnd (&chosen, [] (const juce::File* folder)
                                                                                   { folder->deleteRecursively(); });
    // Index 4 is "Chosen path", which takes the newly created folder.
    page->folderChosen (4, chosen);
    // Index 3 is "User path". The missing child is not an existing folder, so its default path
    // must stay.
    page->folderChosen (3, chosen.getChildFile ("missing")); // not a folder: no change

    juce::StringArray refusals;
    page->onFolderRefused = [&refusals] (const juce::String& problem)
    { refusals.add (problem); };
    // The system folder is refused through onFolderRefused, once and with a readable reason, and
    // the row keeps its path.
    page->folderChosen (3, KivAudio::Platform::knownFolder (KivAudio::Platform::KnownFolder::windows)); // refused: no change
    EXPECT_EQ (refusals.size(), 1);
    EXPECT_TRUE (refusals[0].contains ("cannot be an install folder")) << refusals[0];
    page->writeSelection();

    ManifestProperties working;
    working.setTree (f.workingManifest());
    juce::StringArray names;
    for (const auto& object : working.getObjects())
        names.add (object.objectName);

    // Only the unticked optional is dropped. The required, user-path and hidden objects stay, in
    // manifest order.
    EXPECT_EQ (names.joinIntoString ("|"), "Kept optional|Required unselected|User path|Chosen path|Hidden");
    EXPECT_FALSE (f.workingManifest().hasProperty ("Stale"));

    auto userPath = juce::String ("C:/__userDocumentsDir__/Plexor");
    // The expected path is the manifest default with its placeholders substituted in place, which
    // is what a user-choosable row holds when nothing valid was chosen.
    KivAudio::substitutePathPlaceholders (userPath);

    for (const auto& object : working.getObjects())
    {
        SCOPED_TRACE (object.objectName);
        if (object.objectName == "User path")
            EXPECT_EQ (object.defaultInstallPath, userPath);
        else if (object.objectName == "Chosen path")
            EXPECT_EQ (object.defaultInstallPath, chosen.getFullPathName());
        else if (object.objectName == "Hidden")
            EXPECT_EQ (object.defaultInstallPath, "C:/__userAppDataDir__/Plexor") << "placeholders stay where the user cannot choose";
        else
            EXPECT_EQ (object.defaultInstallPath, "C:/Program Files/Common Files/VST3");
    }

    // Index 3 is the "User path" row.
    EXPECT_EQ (page->getChosenPaths()[3], userPath) << "the row shows the substituted default";
}

TEST (WelcomePage, OpenGlRowAndFlagFile)
{
    // One OpenGL scenario: the manifest's option text, its default, the flag file's text before
    // the page is built, and the expected row, toggle state and file text afterwards.
    struct Case
    {
        const char* name;
        juce::String option;
        bool defaultOn;
        juce::String existing; // "" for no file
        bool expectRow, expectOn;
        juce::String expectedFile; // "" for none
    };
    // Option texts "true", "yes" and "1" all show the row, while an absent or "false" option shows
    // none and leaves no file. A missing file receives the default as "1" or "0". Existing text is
    // kept as it is, even " 1" or "on".
    const Case cases[] = {
        {"no option element", {}, true, {}, false, false, {}},
        {"option false", "false", true, {}, false, false, {}},
        {"missing file gets the default on", "true", true, {}, true, true, "1"},
        {"missing file gets the default off", "yes", false, {}, true, false, "0"},
        {"existing 0 wins over the default", "1", true, "0", true, false, "0"},
        {"existing 1 wins over the default", "true", false, " 1", true, true, " 1"},
        {"text that is no number reads as off", "true", true, "on", true, false, "on"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The lambda is handed to the fixture so that the file is in place before the page reads
        // it.
        auto prepare = [&c]
        {
            flagFile().deleteFile();

            if (c.existing.isNotEmpty())
            {
                flagFile().create();
                flagFile().replaceWithText (c.existing);
            }
        };

        // This fixture runs as administrator, in install mode, on the welcome page, and calls
        // prepare first.
        UiFixture f (manifestWith (objects (2), c.option, c.defaultOn), true, KivAudio::OperationMode::install,
                     AppProperties::welcomePage, prepare);
        const auto flag = flagFile();
        auto* page = f.page<WelcomePage>();
        ASSERT_NE (page, nullptr);
        auto* row = page->getOpenGlToggle();
        ASSERT_EQ (row != nullptr, c.expectRow);
        // The file exists afterwards exactly when a row was shown, because the page only writes
        // the default when the file is missing.
        EXPECT_EQ (flag.existsAsFile(), c.expectedFile.isNotEmpty());

        if (c.expectedFile.isNotEmpty())
            EXPECT_EQ (flag.loadFileAsString(), c.expectedFile);

        if (row == nullptr)
            continue;

        EXPECT_EQ (row->getToggleState(), c.expectOn);
        // With 2 objects and the OpenGL row, the spacing is rowSpacing (2, true) = 71, so the rows
        // sit at 200 and 271 and the OpenGL row at 342.
        EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (25, 342, 445, 20)) << "the row after the last object";

        // Every click writes the flag at once.
        row->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        // A click flips the state and replaces the whole text. For example, "on" reads as off, so
        // one click writes "1".
        EXPECT_EQ (flag.loadFileAsString(), c.expectOn ? "0" : "1");
        // The file is removed so that the next case and other tests start without it.
        flag.deleteFile();
    }
}

TEST (WelcomePage, LicenceDocumentIsWrittenNextToTheSettingsFile)
{
    UiFixture f;
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);
    const auto expected = f.app.getSettingsFilePath().getSiblingFile ("EULA.html");
    // An existing file shows that writeEulaFile replaces a previous copy rather than keeping it.
    expected.replaceWithText ("an older copy");

    const auto written = page->writeEulaFile();

    EXPECT_EQ (written, expected);
    const auto text = written.loadFileAsString();
    EXPECT_TRUE (text.containsIgnoreCase ("<html")) << text.substring (0, 80);
    EXPECT_FALSE (text.contains ("an older copy"));
    written.deleteFile();
}

// INSTALL with administrator rights replaces the page inside its own click: the run starts,
// the progress page shows, and nothing touches the old page afterwards (run it under ASan).
TEST (WelcomePage, InstallByAnAdministratorStartsTheRunFromInsideTheClick)
{
    auto list = objects (3);
    UiFixture f (manifestWith (list));
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);
    // Unticking Object 2 should leave Object 1 and Object 3 in the working manifest the run uses.
    page->getObjectToggles()[1]->setToggleState (false, juce::dontSendNotification);
    page->getAgreeToggle().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    page->getInstallButton().triggerClick();
    // The longer loop gives the click time to run and to replace the page with the progress page.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_NE (f.page<Installer::InstallPage>(), nullptr);
    EXPECT_EQ (f.runsStarted, 1);
    ManifestProperties working;
    working.setTree (f.workingManifest());
    ASSERT_EQ (working.getObjects().size(), 2);
    EXPECT_EQ (working.getObjects()[1].objectName, "Object 3");
}

TEST (WelcomePage, PicturesOfThePageStates)
{
    // Each state is (picture name, manifest tree, whether the user has agreed). An empty tree
    // leaves the fixture's default manifest in place.
    const std::tuple<const char*, juce::ValueTree, bool> states[] = {
        {"WelcomePage-demo-install-disabled", {}, false},
        {"WelcomePage-demo-install-enabled", {}, true},
        {"WelcomePage-opengl", manifestWith (objects (3), "true", true), true},
        {"WelcomePage-five-objects-chooser", []
         {
             auto list = objects (5);
             list[1].allowUserPath = list[4].allowUserPath = true;
             list[2].optional = false;
             return manifestWith (list);
         }(),
         false},
    };

    for (const auto& [name, manifestTree, agreed] : states)
    {
        SCOPED_TRACE (name);
        UiFixture f (manifestTree);
        auto* page = f.page<WelcomePage>();
        ASSERT_NE (page, nullptr);

        if (agreed)
            page->getAgreeToggle().setToggleState (true, juce::sendNotificationSync);

        // INSTALL is forced to match the agreed flag, so the picture shows that state whatever the
        // toggle did.
        page->getInstallButton().setEnabled (agreed);
        const auto image = render (*f.ui);
        writePng (image, name);

        // The INSTALL frame's alpha shows its state on the page too.
        // (The shield shows only without administrator rights: see the picture below.)
        const auto frame = image.getPixelAt (247, 555);
        EXPECT_TRUE (near (frame, agreed ? Palette::accentColour : Palette::accentColour.interpolatedWith (image.getPixelAt (247, 540), 0.5f), 24))
            << frame.toDisplayString (true);
    }
}
#if ! JUCE_WINDOWS
TEST (WelcomePage, PictureWithTheShieldOfAUserWithoutAdministratorRights)
{
    // An empty tree with false gives the default manifest for a user without administrator rights,
    // so the shield is drawn.
    UiFixture f ({}, false);
    auto* page = f.page<WelcomePage>();
    ASSERT_NE (page, nullptr);
    page->getAgreeToggle().setToggleState (true, juce::sendNotificationSync);
    page->getInstallButton().setEnabled (true);
    const auto image = render (*f.ui);
    writePng (image, "WelcomePage-user-shield");

    // The shield's blue at 16 % of the button's width, left of the text.
    EXPECT_GT (countPixels (image, {124 + 39 - 12, 555 + 13, 24, 25}, juce::Colour (0xFF0276D7), 40), 30);
}
#endif
} // namespace
