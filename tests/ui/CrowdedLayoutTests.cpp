#include "tests/ui/UiTestSupport.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/UninstallerWelcomePage.h"

using namespace UiTest;

namespace
{
std::vector<ObjectSpec> objects (int n)
{
    std::vector<ObjectSpec> list;

    for (int i = 0; i < n; ++i)
    {
        ObjectSpec object{"Component " + juce::String (i + 1)};
        object.allowUserPath = i % 2 == 1;
        list.push_back (object);
    }

    return list;
}

// Where a component lies on the page, wherever it is nested.
juce::Rectangle<int> onPage (juce::Component& page, juce::Component& c)
{
    return page.getLocalArea (&c, c.getLocalBounds());
}

// The rows scroll exactly where the page's own spacing would run them into the licence
// sentence (at 465): rows with their paths, and the OpenGL row with its three lines.
TEST (CrowdedLayout, RowsScrollOnlyWhereTheyWouldReachTheLicence)
{
    const std::tuple<int, bool, bool> table[] = {
        {0, false, false}, {1, true, false}, {2, true, false}, {3, true, false}, {4, false, false},
        {5, false, false}, {4, true, true},  {5, true, true},  {6, false, true}, {12, true, true},
    };

    for (const auto& [n, openGl, scrolls] : table)
        EXPECT_EQ (Installer::WelcomePage::rowsNeedScrolling (n, openGl), scrolls) << n << (openGl ? " with OpenGL" : "");
}

TEST (CrowdedLayout, ManyRowsScrollAboveTheLicenceAgreeAndInstall)
{
    struct Case
    {
        const char* picture;
        int rows;
        bool openGl;
    };

    for (const auto& c : {Case{"WelcomePage-8-rows", 8, false}, Case{"WelcomePage-5-rows-OpenGL", 5, true}})
    {
        SCOPED_TRACE (c.picture);
        UiFixture f (manifestWith (objects (c.rows), c.openGl ? "true" : ""));
        auto* page = f.page<Installer::WelcomePage>();
        ASSERT_NE (page, nullptr);
        auto* list = page->getRowList();
        ASSERT_NE (list, nullptr);

        const auto image = render (*f.ui);
        writePng (image, c.picture);

        // The list ends above the licence; the controls below keep their places.
        EXPECT_EQ (list->getBounds(), juce::Rectangle<int> (0, 200, 495, 255));
        EXPECT_EQ (page->getLicenceDisclaimer().getBounds(), juce::Rectangle<int> (55, 465, 385, 40));
        EXPECT_EQ (page->getAgreeToggle().getY(), 510);
        EXPECT_EQ (page->getInstallButton().getBounds(), juce::Rectangle<int> (124, 555, 246, 51));

        // Every row is in the list, 49 pixels apart, and the list can scroll to the last.
        auto& content = list->getContent();
        for (int i = 0; i < c.rows; ++i)
        {
            EXPECT_EQ (page->getObjectToggles()[i]->getParentComponent(), &content);
            EXPECT_EQ (page->getObjectToggles()[i]->getY(), 49 * i);
        }
        const auto lastBottom = c.openGl ? page->getOpenGlToggle()->getBottom() + 65 : page->getObjectToggles().getLast()->getBottom() + 25;
        EXPECT_GE (content.getHeight(), lastBottom);
        EXPECT_GT (content.getHeight(), list->getHeight());
        EXPECT_TRUE (list->getVerticalScrollBar().isVisible());

        // What shows of the rows stays inside the list: nothing is drawn over the licence.
        EXPECT_EQ (countBright (image, {25, 455, 20, 9}), 0);

        list->setViewPosition (0, content.getHeight());
        const auto scrolled = render (*f.ui);
        EXPECT_GT (countBright (scrolled, {55, 200, 385, 255}), 100) << "the last rows are reachable";
    }

    // Where the rows fit, they stay on the page itself, exactly where they were.
    UiFixture f (manifestWith (objects (3), "true"));
    auto* page = f.page<Installer::WelcomePage>();
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getRowList(), nullptr);
    EXPECT_EQ (page->getObjectToggles()[2]->getParentComponent(), page);
    EXPECT_EQ (page->getObjectToggles()[2]->getBounds(), juce::Rectangle<int> (25, 320, 445, 20));
    EXPECT_EQ (page->getOpenGlToggle()->getBounds(), juce::Rectangle<int> (25, 380, 445, 20));
}

juce::ValueTree manifestWithOptions (int n)
{
    juce::String xml = "<Manifest AppName=\"Tessel\" CompanyName=\"UiTestCompany\" AppVersion=\"2.0\" AppUuid=\"DD271C56369544E096191A3B60BFB5E8\"><Objects>";

    for (int i = 1; i <= n; ++i)
        xml << "<Object objectName=\"Extra " << i << "\" objectPath=\"Extra" << i << ".zip\" defaultInstallPath=\"C:/Tessel\" uninstallOptionId=\"extra"
            << i << "\" uninstallOptionLabel=\"Remove extra " << i << "\"/>";

    xml << "</Objects></Manifest>";
    return ManifestProperties::parseManifest (xml);
}

TEST (CrowdedLayout, MoreThanFourUninstallOptionsScrollAboveUninstall)
{
    for (const int n : {4, 7})
    {
        SCOPED_TRACE (n);
        UiFixture f (manifestWithOptions (n), true, KivAudio::OperationMode::uninstall);
        auto* page = f.page<Uninstaller::WelcomePage>();
        ASSERT_NE (page, nullptr);
        const auto image = render (*f.ui);
        writePng (image, "UninstallerWelcomePage-" + juce::String (n) + "-options");

        const auto install = page->getInstallButton().getBounds();
        EXPECT_EQ ((page->getOptionList() != nullptr), n > 4);

        for (int i = 0; i < n; ++i)
        {
            auto& toggle = *page->getOptionToggles()[i];
            const auto area = onPage (*page, toggle);
            EXPECT_EQ (area.getX(), 25);

            if (page->getOptionList() == nullptr)
                EXPECT_EQ (area.getY(), 420 + 34 * i) << "four options keep their places";

            // An option's visible part never reaches UNINSTALL.
            const auto shown = page->getOptionList() != nullptr ? area.getIntersection (page->getOptionList()->getBounds()) : area;
            EXPECT_LT (shown.getBottom(), install.getY()) << i;
        }

        EXPECT_GT (countBright (image, {130, 560, 230, 40}), 50) << "UNINSTALL is drawn whole";
        EXPECT_EQ (countBright (image, {25, 546, 100, 9}), 0) << "nothing between the options and UNINSTALL";
    }
}
} // namespace
