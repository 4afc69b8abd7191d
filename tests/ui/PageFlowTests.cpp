/*
 * Tests how the UI chooses, keeps and replaces its current page. It covers the window size, which
 * page class a request yields for each NextPageToShow and OperationMode, that unknown or repeated
 * requests keep the page on screen, and that a request without administrator rights returns to a
 * fresh welcome page. It also checks that a replaced page leaves at once but is deleted only after
 * the message loop runs. The header is checked too: its version prefix per mode, its fixed
 * rectangles, and that a long product name stays inside the title area.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/ResultPage.h"

#include <typeinfo>

using namespace UiTest;
namespace Mode = KivAudio::OperationMode;

namespace
{
// Returns the dynamic type of the shown page, or typeid (void) when there is none, so a comparison
// fails instead of dereferencing null.
const std::type_info& shownType (const UiFixture& f)
{
    auto* page = f.ui->getCurrentPage();
    return page != nullptr ? typeid (*page) : typeid (void);
}

TEST (UI, SizeIsTheBackgroundBelowTheTitleBarAndThePageFillsIt)
{
    UiFixture f;
    // 495 by 630 is the background below the title bar, and the page must cover all of it.
    EXPECT_EQ (f.ui->getBounds(), juce::Rectangle<int> (0, 0, 495, 630));
    ASSERT_NE (f.ui->getCurrentPage(), nullptr);
    EXPECT_EQ (f.ui->getCurrentPage()->getBounds(), f.ui->getLocalBounds());
    EXPECT_TRUE (f.ui->getCurrentPage()->isVisible());
}

// Which page a flip of ChangePage shows, from NextPageToShow and OperationMode.
TEST (UI, PageFollowsNextPageToShowAndOperationMode)
{
    struct Case
    {
        int page, mode;
        const std::type_info& expected;
    };
    // Modify mode has no result page class of its own here: it shows Installer::ResultPage. Only
    // uninstall switches to the Uninstaller classes.
    const Case cases[] = {
        {AppProperties::welcomePage, Mode::install, typeid (Installer::WelcomePage)},
        {AppProperties::installPage, Mode::install, typeid (Installer::InstallPage)},
        {AppProperties::installPage, Mode::uninstall, typeid (Uninstaller::InstallPage)},
        {AppProperties::resultPage, Mode::install, typeid (Installer::ResultPage)},
        {AppProperties::resultPage, Mode::uninstall, typeid (Uninstaller::ResultPage)},
        {AppProperties::resultPage, Mode::modify, typeid (Installer::ResultPage)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.page) + " in mode " + juce::String (c.mode));
        UiFixture f;
        // The mode is written before the page, so both are in place when ChangePage flips.
        // pageType must then echo the page that was asked for.
        f.app.getPersistentStateTree().setProperty (IDs::OperationMode, c.mode, nullptr);
        f.app.getPersistentStateTree().setProperty (IDs::NextPageToShow, c.page, nullptr);
        // Any RuntimeProperties bound to the runtime tree can flip ChangePage, because the UI
        // reacts to the tree rather than to a particular object.
        RuntimeProperties flipper;
        flipper.setTree (f.app.getRuntimeStateTree());
        flipper.requestPageChange();
        EXPECT_EQ (shownType (f), c.expected);
        EXPECT_EQ (f.ui->getCurrentPage()->pageType, c.page);
    }
}

TEST (UI, UnknownPageTypeKeepsThePageOnScreen)
{
    UiFixture f;
    auto* before = f.ui->getCurrentPage();

    // For values that name no page type, the same page object must stay current.
    for (const int value : {7, -1})
    {
        f.app.getPersistentStateTree().setProperty (IDs::NextPageToShow, value, nullptr);
        RuntimeProperties flipper;
        flipper.setTree (f.app.getRuntimeStateTree());
        flipper.requestPageChange();
        EXPECT_EQ (f.ui->getCurrentPage(), before);
    }
}

TEST (UI, RepeatedRequestKeepsThePageAndItsState)
{
    UiFixture f;
    auto* welcome = f.page<Installer::WelcomePage>();
    ASSERT_NE (welcome, nullptr);
    // The agree toggle is set with a synchronous notification so its listeners run, and the object
    // toggle is set silently. Asking again for the same page and mode must keep this very object,
    // so neither state is reset.
    welcome->getAgreeToggle().setToggleState (true, juce::sendNotificationSync);
    welcome->getObjectToggles()[0]->setToggleState (false, juce::dontSendNotification);

    f.requestPage (AppProperties::welcomePage, Mode::install);

    EXPECT_EQ (f.ui->getCurrentPage(), welcome);
    EXPECT_TRUE (welcome->getAgreeToggle().getToggleState());
    EXPECT_FALSE (welcome->getObjectToggles()[0]->getToggleState());
}

#if ! JUCE_WINDOWS
// Wine always runs programs as administrator, so this case exists only on the simulated machine.
TEST (UI, InstallPageWithoutAdministratorRightsShowsAFreshWelcomePage)
{
    // Without administrator rights the fixture binds no run start, so the install request must
    // give a new welcome page rebuilt from the manifest while runsStarted stays 0.
    UiFixture f ({}, false);
    auto* first = f.page<Installer::WelcomePage>();
    ASSERT_NE (first, nullptr);
    first->getObjectToggles()[0]->setToggleState (false, juce::dontSendNotification);

    f.requestPage (AppProperties::installPage, Mode::install);

    auto* second = f.page<Installer::WelcomePage>();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_TRUE (second->getObjectToggles()[0]->getToggleState()) << "back at the manifest default";
    EXPECT_EQ (f.runsStarted, 0);
}
#endif

TEST (UI, ReplacedPageLeavesAtOnceAndIsDestroyedAfterTheCurrentMessage)
{
    UiFixture f;
    // A SafePointer becomes null when its component is deleted, which lets the test watch the
    // deferred deletion.
    juce::Component::SafePointer<Page> welcome (f.ui->getCurrentPage());

    f.requestPage (AppProperties::resultPage, Mode::install);

    // Right after the request the old page still exists, but it is detached and hidden, and the UI
    // holds only the new page as its one child.
    ASSERT_NE (welcome.getComponent(), nullptr);
    EXPECT_EQ (welcome->getParentComponent(), nullptr);
    EXPECT_FALSE (welcome->isVisible());
    EXPECT_EQ (f.ui->getNumChildComponents(), 1);

    // Running the message loop for up to 50 ms lets the queued deletion happen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (welcome.getComponent(), nullptr);
}

TEST (Page, HeaderNamesTheOperationAndVersion)
{
    // A mode outside the three known ones, here 5, falls back to the installer prefix.
    const std::pair<int, const char*> cases[] = {
        {Mode::install, "Installer v"}, {Mode::modify, "Modify v"}, {Mode::uninstall, "Uninstaller v"}, {5, "Installer v"}};

    for (const auto& [mode, prefix] : cases)
        EXPECT_EQ (Page::versionPrefixFor (mode), prefix) << mode;
}

TEST (Page, HeaderRectanglesAndTextPixels)
{
    UiFixture f;
    auto* page = f.ui->getCurrentPage();
    // The header layout is fixed in page coordinates: a 46-pixel logo square at the right, and
    // title and version areas 385 wide starting at x 55.
    EXPECT_EQ (page->getLogoArea(), juce::Rectangle<float> (424, 0, 46, 46));
    EXPECT_EQ (page->getTitleArea(), juce::Rectangle<float> (55, 50, 385, 37));
    EXPECT_EQ (page->getVersionArea(), juce::Rectangle<float> (55, 100, 385, 20));

    const auto image = render (*f.ui);
    // countBright counts opaque near-white pixels, so these thresholds show that text was drawn in
    // each area, not which glyphs.
    EXPECT_GT (countBright (image, page->getTitleArea().toNearestInt()), 100);
    EXPECT_GT (countBright (image, page->getVersionArea().toNearestInt()), 30);
    // Nothing bright between the header lines.
    EXPECT_EQ (countBright (image, {55, 88, 385, 10}), 0);
    // The logo is drawn into its square.
    EXPECT_GT (image.getPixelAt (447, 23).getAlpha(), 200);
}

TEST (Page, LongProductNameEndsInsideTheTitleArea)
{
    const auto longName = juce::String ("Plexor Ultra Maximum Deluxe Anniversary Edition");
    UiFixture f (manifestWith ({{"Plexor.vst3"}}, {}, false, longName));
    const auto image = render (*f.ui);
    writePng (image, "WelcomePage-long-name");

    const auto title = f.ui->getCurrentPage()->getTitleArea().toNearestInt();
    // The text starts at the left of the title area and reaches its last 40 pixels, and nothing
    // bright lies between the area's right edge and the 495-pixel window edge. The name therefore
    // neither stops short nor spills past its area.
    EXPECT_GT (countBright (image, title.withWidth (60)), 50);
    EXPECT_GT (countBright (image, title.withLeft (title.getRight() - 40)), 0) << "the text reaches the end of its area";
    EXPECT_EQ (countBright (image, {title.getRight() + 1, title.getY(), 495 - title.getRight() - 1, title.getHeight()}), 0);
}
} // namespace
