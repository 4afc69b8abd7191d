/*
 * Drives the uninstaller's welcome page and the modify page through a UiFixture built from a
 * hand-written manifest, an administrator flag and an operation mode, then checks layout, toggle
 * states, the working manifest and rendered pixels. uninstallManifest assembles the manifest XML
 * from RemovableSpec entries, whose toXml writes the uninstall-option attributes of each object,
 * and productWithOptions is the product several tests share. Tests read the option boxes through
 * boxes and press buttons through click, which also pumps the message loop so page changes land
 * before the next check. Pictures are judged by counting grey text pixels in fixed rectangles. One
 * test writes an uninstall entry and files under C: so the page can read registered folders, and
 * removes them at the end.
 */
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/ModifyPage.h"
#include "ui/Palette.h"
#include "ui/UninstallerWelcomePage.h"

using namespace UiTest;
namespace Mode = KivAudio::OperationMode;

namespace
{
// Also used as the registered entry's id in ListsThePathsTheUninstallRemoves, which is how the
// page matches that entry to this manifest.
constexpr auto appUuid = "DD271C56369544E096191A3B60BFB5E8"; // the one manifestWith gives

// A manifest object with the attributes the uninstall looks at, as its XML element.
struct RemovableSpec
{
    juce::String path;
    // Every spec that names no folder of its own goes here, as the plug-in bundle of
    // productWithOptions does.
    juce::String folder = "C:/Program Files/Common Files/VST3";
    // requires is written as one attribute; the tests give a single id or leave it empty for no
    // requirement.
    juce::String optionId, label, requires;
    bool optionOnByDefault = false;
    juce::String extra = {}; // further attributes, written as they stand
    // Written as defaultSelection; false gives an object that the installer offers unticked.
    bool defaultSelection = true;

    juce::String toXml() const
    {
        // objectName and objectPath both take path, and every attribute is written even when
        // empty, so an object without an option still carries an empty uninstallOptionId
        // attribute.
        return "<Object objectName=\"" + path + "\" objectPath=\"" + path + "\" defaultInstallPath=\"" + folder
               + "\" defaultSelection=\"" + (defaultSelection ? "true" : "false") + "\" uninstallOptionId=\"" + optionId + "\" uninstallOptionLabel=\"" + label
               + "\" uninstallOptionRequires=\"" + requires + "\" uninstallOptionDefaultSelection=\""
               + (optionOnByDefault ? "true" : "false") + "\" " + extra + "/>";
    }
};

// Wraps the objects in a full manifest whose AppUuid is appUuid; openGl adds the OpenGL option to
// PreRun so a test can check that the uninstaller leaves it out.
juce::ValueTree uninstallManifest (const std::vector<RemovableSpec>& objects, bool openGl = false)
{
    juce::String xml = "<Manifest AppName=\"Plexor\" CompanyName=\"UiTestCompany\" AppVersion=\"3.2.1\" AppUuid=\"";
    xml << appUuid << "\"><PreRun>";

    if (openGl)
        xml << "<HasOpenGLOption value=\"true\" defaultValue=\"true\"/>";

    xml << "</PreRun><Objects>";

    for (const auto& object : objects)
        xml << object.toXml();

    xml << "</Objects><PostRun/></Manifest>";
    return ManifestProperties::parseManifest (xml);
}

// Plug-ins need the extras; presets are on their own. The uninstaller is not listed.
std::vector<RemovableSpec> productWithOptions()
{
    // Plug-ins is on by default and requires extras, so the page opens as "Plug-ins+ Extras#
    // Factory presets-" and only the bundle and the main application are listed as paths.
    return {
        {"Plexor.vst3.zip"},
        {"Plexor.exe", "C:/Program Files/Valdrune/Plexor", {}, {}, {}, false, "isMainApplication=\"true\""},
        {"Uninstall Plexor.exe", "C:/Program Files/Valdrune/Plexor", {}, {}, {}, false, "isUninstaller=\"true\""},
        {"Plexor.aaxplugin.zip", "C:/Program Files/Common Files/Avid/Audio/Plug-Ins", "plugins", "Plug-ins", "extras", true},
        {"Extras.dat", "C:/Program Files/Valdrune/Extras", "extras", "Extras"},
        {"Factory Presets.zip", "C:/__userDocumentsDir__/Valdrune/Plexor", "presets", "Factory presets"},
    };
}

// "label+" ticked, "label#" ticked and greyed out, "label-" off.
juce::String boxes (const Uninstaller::WelcomePage& page)
{
    juce::StringArray parts;

    for (const auto* box : page.getOptionToggles())
        parts.add (box->getLabel() + (box->getToggleState() ? (box->isEnabled() ? "+" : "#") : (box->isEnabled() ? "-" : "=")));

    return parts.joinIntoString (" ");
}

void click (juce::Button& button)
{
    button.triggerClick();
    // Pumping the message loop for 20 ms lets any messages posted by the click be handled before
    // the test looks at the page again.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Grey text pixels: the headings and paths are grey on the dark background (which stays below 50).
int greyTextPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    // Clipping keeps getPixelAt inside the image; parts of area outside it count nothing.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > 80 && std::abs (p.getRed() - p.getBlue()) < 30)
                ++count;

    return count;
}

TEST (UninstallerWelcomePage, HidesTheInstallControlsAndStartsEnabled)
{
    auto objects = productWithOptions();
    // Makes the bundle's row visible, with a path chooser and optional install, so the checks
    // below show that the uninstaller hides these controls even when the manifest asks for them.
    objects[0].extra = "visible=\"true\" allowUserPath=\"true\" installationOptional=\"true\"";
    const auto flagFile = []
    { return Installer::WelcomePage::openGlFlagFile ("UiTestCompany", "Plexor"); };
    // Any flag file is deleted through the fixture's callback, so the exists() check below can
    // only see one the uninstaller page wrote.
    UiFixture f (uninstallManifest (objects, true), true, Mode::uninstall, AppProperties::welcomePage, [&]
                 { flagFile().deleteFile(); });
    auto* page = f.page<Uninstaller::WelcomePage>();
    ASSERT_NE (page, nullptr);

    ASSERT_EQ (page->getObjectToggles().size(), 1);
    EXPECT_FALSE (page->getObjectToggles()[0]->isVisible());
    EXPECT_TRUE (page->getObjectToggles()[0]->getBounds().isEmpty());
    EXPECT_FALSE (page->getSelectPathButtons()[0]->isVisible());
    EXPECT_TRUE (page->getSelectPathButtons()[0]->getBounds().isEmpty());
    EXPECT_FALSE (page->getAgreeToggle().isVisible());
    EXPECT_TRUE (page->getAgreeToggle().getBounds().isEmpty());

    for (auto* child : page->getChildren())
        EXPECT_EQ (dynamic_cast<ClickableLicenseDisclaimer*> (child), nullptr) << "the licence sentence is gone";

    EXPECT_EQ (page->getOpenGlToggle(), nullptr) << "no OpenGL row on the uninstaller";
    EXPECT_FALSE (flagFile().exists()) << "nor its flag file";

    auto& button = page->getInstallButton();
    EXPECT_EQ (button.getText(), "UNINSTALL");
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (124, 555, 246, 51));

    EXPECT_EQ (page->getPathsHeadingArea(), juce::Rectangle<float> (55, 205, 385, 20));
    EXPECT_EQ (page->getPathsListArea(), juce::Rectangle<float> (55, 230, 385, 140));
    EXPECT_EQ (page->getOptionsHeadingArea(), juce::Rectangle<float> (55, 390, 385, 20));

    ASSERT_EQ (page->getOptionToggles().size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Option rows step 34 pixels down from y 420, giving 420, 454 and 488 for the three
        // options of productWithOptions.
        EXPECT_EQ (page->getOptionToggles()[i]->getBounds(), juce::Rectangle<int> (25, 420 + 34 * i, 445, 16)) << i;
        // The tolerance is half of one 8-bit alpha step around 0.82.
        EXPECT_NEAR (page->getOptionToggles()[i]->getAlpha(), 0.82f, 0.5f / 255) << i;
    }
}

// The page's boxes follow the option rules through real clicks, and UNINSTALL writes the ticked
// ids (the rules themselves are tabled in UninstallOptionTogglesTests).
TEST (UninstallerWelcomePage, ClicksFollowTheRequirementsAndUninstallWritesTheChoice)
{
    struct Case
    {
        const char* description;
        std::vector<RemovableSpec> objects;
        juce::StringArray clicks; // labels
        // The two box strings use the notation of boxes; written is the expected
        // SelectedUninstallOptions text, the ticked ids joined by commas.
        juce::String boxesBefore, boxesAfter, written;
    };

    // In the first case the first click on A ticks it and locks B on; the second click unticks A
    // and frees B, which stays ticked, so "b" is written.
    const Case cases[] = {
        {"a requires b: ticking a greys b out, unticking a frees b still ticked",
         {{"A.dat", "C:/A", "a", "A", "b"}, {"B.dat", "C:/B", "b", "B"}},
         {"A", "A"},
         "A- B-",
         "A- B+",
         "b"},
        {"a requires b requires c, a on by default; a click on a greyed-out box changes nothing",
         {{"A.dat", "C:/A", "a", "A", "b", true}, {"B.dat", "C:/B", "b", "B", "c"}, {"C.dat", "C:/C", "c", "C"}},
         {"C"},
         "A+ B# C#",
         "A+ B# C#",
         "a,b,c"},
        {"an option that requires itself stays on",
         {{"A.dat", "C:/A", "a", "A", "a"}},
         {"A", "A"},
         "A-",
         "A#",
         "a"},
        {"unticking everything writes the empty text",
         {{"A.dat", "C:/A", "a", "A", {}, true}},
         {"A"},
         "A+",
         "A-",
         ""},
        {"no options: the property is still written, empty", {{"A.dat"}}, {}, "", "", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // A fresh administrator fixture per case, so clicks and written properties never carry
        // over between cases.
        UiFixture f (uninstallManifest (c.objects), true, Mode::uninstall);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (boxes (*page), c.boxesBefore);

        // Each label is matched against every box, and a click on a greyed-out box is still sent,
        // so the second case checks that the page itself ignores it.
        for (const auto& label : c.clicks)
            for (auto* box : page->getOptionToggles())
                if (box->getLabel() == label)
                    click (*box);

        EXPECT_EQ (boxes (*page), c.boxesAfter);
        click (page->getInstallButton());

        // An administrator's UNINSTALL starts the run from inside the click.
        EXPECT_NE (f.page<Uninstaller::InstallPage>(), nullptr);
        EXPECT_EQ (f.runsStarted, 1);
        // hasProperty is checked first so that a missing property is not mistaken for the empty
        // text the last two cases expect.
        ASSERT_TRUE (f.workingManifest().hasProperty ("SelectedUninstallOptions"));
        EXPECT_EQ (f.workingManifest()["SelectedUninstallOptions"].toString(), c.written);
    }
}

// The object rows are hidden and take no part: the run gets every object of the manifest, as a
// headless uninstall does, also one that the installer offers unticked.
TEST (UninstallerWelcomePage, TheWorkingManifestKeepsEveryObject)
{
    // Neither object has an uninstall option: the first is optional and off by default, the second
    // lets the user choose its path.
    const std::vector<RemovableSpec> objects{
        {"Unticked.dat", "C:/__userDocumentsDir__/Plexor", {}, {}, {}, false,
         "visible=\"true\" installationOptional=\"true\"", false},
        {"Chooser.dat", "C:/__userDocumentsDir__/Plexor", {}, {}, {}, false, "visible=\"true\" allowUserPath=\"true\""},
    };
    UiFixture f (uninstallManifest (objects), true, Mode::uninstall);
    auto* page = f.page<Uninstaller::WelcomePage>();
    ASSERT_NE (page, nullptr);
    // writeSelection is called directly rather than through UNINSTALL.
    page->writeSelection();

    ManifestProperties working;
    working.setTree (f.workingManifest());
    ManifestProperties embedded;
    embedded.setTree (f.app.getEmbeddedManifest().getTree());
    ASSERT_EQ (working.getObjects().size(), 2);
    EXPECT_EQ (working.getObjects()[0].objectPath, "Unticked.dat");
    EXPECT_EQ (working.getObjects()[1].defaultInstallPath, "C:/__userDocumentsDir__/Plexor") << "as the manifest gives it";
    // The working manifest must equal the embedded one apart from SelectedUninstallOptions, which
    // is empty because no object has an option id.
    EXPECT_TRUE (f.workingManifest().isEquivalentTo (embedded.getTree().createCopy().setProperty ("SelectedUninstallOptions", "", nullptr)));
}

TEST (UninstallerWelcomePage, PicturesWithOptionsSomeGreyedOutAndWithout)
{
    {
        UiFixture f (uninstallManifest (productWithOptions()), true, Mode::uninstall);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (boxes (*page), "Plug-ins+ Extras# Factory presets-");
        EXPECT_EQ (page->getUninstallPaths().size(), 2) << "the uninstaller and the options' objects are not listed";

        const auto image = render (*f.ui);
        writePng (image, "UninstallerWelcomePage-options");
        // Checked from y 190, 15 above the heading area's y of 205, where its text is drawn.
        EXPECT_GT (greyTextPixels (image, {55, 190, 385, 20}), 100) << "the paths heading";
        // Path rows start at the list's top of 230 and step 20, so the first is at 230 and the
        // second at 250; the area from 272 must stay empty.
        EXPECT_GT (greyTextPixels (image, {55, 230, 385, 18}), 50) << "the first path";
        EXPECT_GT (greyTextPixels (image, {55, 250, 385, 18}), 50) << "the second path";
        EXPECT_EQ (greyTextPixels (image, {55, 272, 385, 90}), 0) << "nothing below the last path";
        EXPECT_GT (greyTextPixels (image, {55, 390, 385, 20}), 8) << "\"Optional components:\"";
        // y 454 is the second option row, Extras, which is greyed out because Plug-ins requires
        // it.
        EXPECT_GT (countBright (image, {55, 454, 200, 16}), 20) << "the greyed-out box's label";
        // The dash is looked for 4 right and 7 down from that row's top-left at (25, 454), with a
        // colour tolerance of 40.
        EXPECT_GT (countPixels (image, {25 + 4, 454 + 7, 8, 3}, Palette::disabledMarkColour, 40), 3) << "its dash";
    }
    {
        // Only a bundle and an application, neither with an option id, so the page has no options
        // section.
        UiFixture f (uninstallManifest ({{"Plexor.vst3.zip"}, {"Plexor.exe", "C:/Program Files/Valdrune/Plexor"}}), true,
                     Mode::uninstall);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        EXPECT_TRUE (page->getOptionToggles().isEmpty());

        const auto image = render (*f.ui);
        writePng (image, "UninstallerWelcomePage-no-options");
        EXPECT_GT (greyTextPixels (image, {55, 250, 385, 18}), 50);
        EXPECT_EQ (greyTextPixels (image, {55, 380, 385, 170}), 0) << "no \"Optional components:\", no boxes";
        EXPECT_EQ (countBright (image, {25, 380, 445, 170}), 0);
    }
}

// The list names where the run will remove each object: a product installed to folders of the
// user's choice shows those folders, not the manifest's defaults.
TEST (UninstallerWelcomePage, ListsThePathsTheUninstallRemoves)
{
    const auto manifest = uninstallManifest ({{"Plexor.vst3.zip"},
                                              {"Plexor.exe", "C:/Program Files/Valdrune/Plexor", {}, {}, {}, false, "isMainApplication=\"true\""}});
    const auto file = [] (const juce::String& path)
    { return KivAudio::Platform::fileFromWindowsPath (path); };
    const auto windowsPath = [] (const juce::File& f)
    { return KivAudio::Platform::windowsPathOf (f); };

    {
        UiFixture f (manifest, true, Mode::uninstall);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getUninstallPaths(), juce::StringArray (windowsPath (file ("C:/Program Files/Common Files/VST3/Plexor.vst3")),
                                                                 windowsPath (file ("C:/Program Files/Valdrune/Plexor/Plexor.exe"))))
            << "nothing registered: the default places";
    }

    juce::File chosen, location;
    // Passed as the fixture's callback; it puts the bundle and the application in folders other
    // than the manifest's defaults and registers an entry for appUuid that records them.
    auto registerInstallation = [&]
    {
        chosen = file ("C:/kiv-tests/My Plug-ins");
        location = file ("C:/kiv-tests/My Apps");
        ASSERT_TRUE (chosen.getChildFile ("Plexor.vst3").createDirectory());
        ASSERT_TRUE (location.getChildFile ("Plexor.exe").create());

        KivAudio::UninstallEntry entry;
        entry.displayName = "Plexor";
        entry.appUuid = appUuid;
        entry.installLocation = location;
        entry.extraPaths = {chosen.getChildFile ("Plexor.vst3")};
        entry.uninstaller = location.getChildFile ("Uninstall Plexor.exe");
        ASSERT_TRUE (KivAudio::writeUninstallEntry (entry, {}));
    };

    {
        UiFixture f (manifest, true, Mode::uninstall, AppProperties::welcomePage, registerInstallation);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getUninstallPaths(), juce::StringArray (windowsPath (chosen.getChildFile ("Plexor.vst3")),
                                                                 windowsPath (location.getChildFile ("Plexor.exe"))));
        writePng (render (*f.ui), "UninstallerWelcomePage-chosen-folders");

        // The entry and folders are removed so that later tests find no registered installation.
        KivAudio::deleteUninstallEntry (appUuid);
        chosen.deleteRecursively();
        location.deleteRecursively();
    }
}

//==============================================================================
TEST (ModifyPage, LayoutButtonsWithoutShieldAndPicture)
{
    // The button texts, bounds and the lack of a shield are expected to be the same for an
    // administrator and for a plain user.
    for (const bool administrator : {true, false})
    {
#if JUCE_WINDOWS
        if (! administrator)
            continue; // Wine always runs as administrator
#endif
        SCOPED_TRACE (administrator ? "administrator" : "user");
        // An empty manifest, opened straight on the modify page.
        UiFixture f ({}, administrator, Mode::modify, AppProperties::modifyPage);
        auto* page = f.page<Installer::ModifyPage>();
        ASSERT_NE (page, nullptr);

        EXPECT_EQ (page->getRepairButton().getText(), "REPAIR");
        EXPECT_EQ (page->getUninstallButton().getText(), "UNINSTALL");
        EXPECT_FALSE (page->getRepairButton().hasIcon());
        EXPECT_FALSE (page->getUninstallButton().hasIcon());
        EXPECT_TRUE (page->getRepairButton().isEnabled());
        EXPECT_TRUE (page->getUninstallButton().isEnabled());
        EXPECT_EQ (page->getRepairButton().getBounds(), juce::Rectangle<int> (124, 335, 246, 51));
        EXPECT_EQ (page->getUninstallButton().getBounds(), juce::Rectangle<int> (124, 415, 246, 51));
        EXPECT_EQ (page->getPromptArea(), juce::Rectangle<float> (55, 200, 385, 40));

        const auto image = render (*f.ui);
        writePng (image, administrator ? "ModifyPage" : "ModifyPage-user");
        EXPECT_GT (countBright (image, {55, 186, 385, 20}), 40) << "the prompt above baseline 200";
        EXPECT_EQ (countBright (image, {55, 88, 20, 8}), 0);
        // No shield's blue left of the button texts.
        for (const int y : {335, 415})
            EXPECT_EQ (countPixels (image, {124 + 39 - 12, y + 13, 24, 25}, juce::Colour (0xFF0276D7), 40), 0) << y;
    }
}

TEST (ModifyPage, RepairLeadsToTheInstallerAndUninstallToTheUninstaller)
{
    {
        // The second object's toggle is expected unticked after REPAIR, as its manifest defaults
        // give.
        UiFixture f (manifestWith ({{"Plexor.vst3"}, {"Presets", true, true, false, false}}), true, Mode::modify,
                     AppProperties::modifyPage);
        auto* modify = f.page<Installer::ModifyPage>();
        ASSERT_NE (modify, nullptr);
        // REPAIR switches the mode to install and shows the installer's own welcome page, not the
        // uninstaller subclass, without starting a run.
        click (modify->getRepairButton());

        auto* welcome = f.page<Installer::WelcomePage>();
        ASSERT_NE (welcome, nullptr);
        EXPECT_EQ (dynamic_cast<Uninstaller::WelcomePage*> (welcome), nullptr);
        EXPECT_EQ (f.appProperties.getOperationMode(), Mode::install);
        EXPECT_FALSE (welcome->getObjectToggles()[1]->getToggleState()) << "the manifest defaults";
        EXPECT_FALSE (welcome->getInstallButton().isEnabled());
        EXPECT_EQ (f.runsStarted, 0);
    }
    {
        // UNINSTALL here only switches to uninstall mode and shows the uninstaller welcome page;
        // the run starts from that page's own button, as
        // ClicksFollowTheRequirementsAndUninstallWritesTheChoice shows.
        UiFixture f (uninstallManifest (productWithOptions()), true, Mode::modify, AppProperties::modifyPage);
        auto* modify = f.page<Installer::ModifyPage>();
        ASSERT_NE (modify, nullptr);
        click (modify->getUninstallButton());

        auto* welcome = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (welcome, nullptr);
        EXPECT_EQ (f.appProperties.getOperationMode(), Mode::uninstall);
        EXPECT_EQ (welcome->getInstallButton().getText(), "UNINSTALL");
        EXPECT_EQ (f.runsStarted, 0);
        writePng (render (*f.ui), "ModifyPage-then-uninstall");
    }
}

TEST (UI, ModifyPageInEveryModeAndTheUninstallersWelcomePage)
{
    // The modify page is requested in each of the three modes and must open every time.
    for (const int mode : {Mode::install, Mode::modify, Mode::uninstall})
    {
        UiFixture f;
        f.requestPage (AppProperties::modifyPage, mode);
        EXPECT_NE (f.page<Installer::ModifyPage>(), nullptr) << mode;
    }

    // Passing through the result page first, a welcome page request in uninstall mode must still
    // give the uninstaller's page.
    UiFixture f;
    f.requestPage (AppProperties::resultPage, Mode::uninstall);
    f.requestPage (AppProperties::welcomePage, Mode::uninstall);
    EXPECT_NE (f.page<Uninstaller::WelcomePage>(), nullptr);
}
} // namespace
