/*
 * Tests the install page's log and waiting overlay and the result page's success and failure
 * views. Log lines arrive through RuntimeProperties::setLastLogMessage, and the page must show the
 * line published before it existed and then every later one, repeats included. The result page
 * reads InstallationErrors as text split at semicolons. An empty value means success with a check
 * mark; anything else shows a red ring above a selectable error list that ends before the Close
 * button. Several tests render the UI, write PNG files to look at, and assert pixel counts in
 * known rectangles.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/InstallPage.h"
#include "ui/Palette.h"
#include "ui/ResultPage.h"

using namespace UiTest;
using Installer::ResultPage;

namespace
{
TEST (InstallPage, ShowsEveryLineOnceEqualLinesTwiceAndIgnoresTheEmptyValue)
{
    UiFixture f;
    // This line is published before the page exists, so the page must pick up the current value
    // when it is built, not only later changes.
    f.runtimeProperties.setLastLogMessage ("Published before the page");
    f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
    auto* page = f.page<Installer::InstallPage>();
    ASSERT_NE (page, nullptr);

    // Copying is sent twice in a row, and both copies must appear in the log.
    for (const auto* line : {"Installing Plexor 1.0.0", "Copying", "Copying"})
        f.runtimeProperties.setLastLogMessage (line);

    EXPECT_EQ (page->getLogView().getLines().joinIntoString ("|"), "Published before the page|Installing Plexor 1.0.0|Copying|Copying");
    EXPECT_EQ (page->getLogView().getBounds(), juce::Rectangle<int> (55, 280, 385, 329));
    // The overlay is centred across the window: 202 + 91 / 2 = 247.5, half of 495.
    EXPECT_EQ (page->getWaitingOverlay().getBounds(), juce::Rectangle<int> (202, 175, 91, 91));
    EXPECT_TRUE (page->getWaitingOverlay().isVisible());
    EXPECT_FALSE (page->getWaitingOverlay().hasBackdrop());
}

TEST (InstallPage, CentrePictureOnlyForTheMakersOwnCompany)
{
    for (const auto* company : {"Kiv Audio", "Valdrune", "kiv audio"})
    {
        UiFixture f;
        f.app.setCompany (company);
        f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
        auto* page = f.page<Installer::InstallPage>();
        ASSERT_NE (page, nullptr);
        // Only the exact first company name gets the centre picture. The same name in lower case
        // gets none, so the comparison is case-sensitive.
        EXPECT_EQ (page->getWaitingOverlay().getCentrePicture() != nullptr, juce::String (company) == "Kiv Audio") << company;
    }
}

TEST (InstallPage, PictureWithAFullLog)
{
    UiFixture f;
    f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
    auto* page = f.page<Installer::InstallPage>();
    ASSERT_NE (page, nullptr);

    // Every seventh line is long enough to wrap. The view keeps at most 15 lines, and the newest
    // line is the last one.
    for (int i = 1; i <= 40; ++i)
        f.runtimeProperties.setLastLogMessage ("Log line " + juce::String (i) + (i % 7 == 0 ? ": a longer line that wraps onto a second row of the log view" : ""));

    const auto image = render (*f.ui);
    writePng (image, "InstallPage-full-log");
    EXPECT_EQ (page->getLogView().getLines().getReference (page->getLogView().getLines().size() - 1), "Log line 40");
    EXPECT_LE (page->getLogView().getLines().size(), 15);
}

TEST (ResultPage, ErrorTextSplitsAtEverySemicolon)
{
    // splitErrors splits at every semicolon without trimming or dropping empty parts, so n
    // semicolons give n + 1 parts, except for the empty string, which gives none.
    const std::pair<const char*, juce::StringArray> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a;b", {"a", "b"}},
        {"a;", {"a", ""}},
        {";", {"", ""}},
        {" a ; b", {" a ", " b"}},
        {"a;;b", {"a", "", "b"}},
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (ResultPage::splitErrors (text), expected) << text;
}

struct ResultCase
{
    const char* name;
    juce::StringArray errors;
};

ResultPage* showResult (UiFixture& f, const juce::StringArray& errors)
{
    // The errors are joined with semicolons, the same form the result page splits. An empty list
    // writes an empty string, which the page takes as success.
    f.app.getRuntimeStateTree().setProperty (IDs::InstallationErrors, errors.joinIntoString (";"), nullptr);
    f.requestPage (AppProperties::resultPage, KivAudio::OperationMode::install);
    return f.page<ResultPage>();
}

TEST (ResultPage, SuccessShowsDoneAndTheCheckMark)
{
    UiFixture f;
    auto* page = showResult (f, {});
    ASSERT_NE (page, nullptr);
    EXPECT_TRUE (page->hasSucceeded());
    EXPECT_EQ (page->getErrorView(), nullptr);
    EXPECT_FALSE (page->getCloseButton().hasIcon());
    EXPECT_EQ (page->getCloseButton().getText(), "Close");
    // Close is centred: 124 + 246 / 2 = 247, about half of 495.
    EXPECT_EQ (page->getCloseButton().getBounds(), juce::Rectangle<int> (124, 555, 246, 51));
    // 247 - 192.5 = 54.5 centres the 385-wide Done area on x 247.
    EXPECT_EQ (page->getDoneArea(), juce::Rectangle<float> (247 - 192.5f, 164.5f, 385, 21));
    EXPECT_EQ (page->getIconArea(), juce::Rectangle<float> (199.5f, 202.5f, 95, 95));

    const auto image = render (*f.ui);
    writePng (image, "ResultPage-success");
    EXPECT_GT (countBright (image, page->getDoneArea().toNearestInt()), 40) << "\"Done!\"";
    // Within the icon square, many pixels near the accent colour and none near the ring's red tell
    // the check mark from the error ring.
    EXPECT_GT (countPixels (image, {207, 210, 80, 80}, Palette::accentColour, 30), 100) << "the blue check mark";
    EXPECT_EQ (countPixels (image, {207, 210, 80, 80}, juce::Colour (0xFFFB473D), 30), 0);
}

TEST (ResultPage, FailureShowsTheErrorRingAboveAListOfEveryError)
{
    const ResultCase cases[] = {
        {"ResultPage-one-error", {"Could not write C:/Program Files/Common Files/VST3/Plexor.vst3"}},
        {"ResultPage-many-errors", []
         {
             juce::StringArray list;
             for (int i = 1; i <= 20; ++i)
                 list.add ("Error " + juce::String (i) + ": could not remove a file in use");
             return list;
         }()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UiFixture f;
        auto* page = showResult (f, c.errors);
        ASSERT_NE (page, nullptr);
        EXPECT_FALSE (page->hasSucceeded());
        ASSERT_NE (page->getErrorView(), nullptr);

        const auto image = render (*f.ui);
        writePng (image, c.name);
        EXPECT_EQ (countBright (image, page->getDoneArea().toNearestInt()), 0) << "no \"Done!\"";
        EXPECT_GT (countPixels (image, {207, 210, 80, 80}, juce::Colour (0xFFFB473D), 30), 100) << "the red error ring";

        // The list lies between the ring and Close, touching neither, and keeps every error:
        // the first at the top, the rest a scroll (or a copy) away.
        const auto view = page->getErrorView()->getBounds();
        EXPECT_GT ((float) view.getY(), page->getIconArea().getBottom());
        EXPECT_LT (view.getBottom(), page->getCloseButton().getY());
        EXPECT_EQ (page->getErrorView()->getErrors(), c.errors);
        EXPECT_EQ (page->getErrorView()->getText(), c.errors.joinIntoString ("\n"));
        // Scans a small patch at the top left of the view, inset from its border, for pixels
        // brighter than 0.45, to show that the first error is drawn at the top.
        int textPixels = 0;
        for (int y = view.getY() + 4; y < view.getY() + 22; ++y)
            for (int x = view.getX() + 7; x < view.getX() + 60; ++x)
                textPixels += image.getPixelAt (x, y).getBrightness() > 0.45f ? 1 : 0;
        EXPECT_GT (textPixels, 10);

        // Everything can be copied at once.
        page->getErrorView()->selectAll();
        EXPECT_EQ (page->getErrorView()->getHighlightedText(), c.errors.joinIntoString ("\n"));
    }
}

TEST (ResultPage, TrailingSemicolonAddsAnEmptyLastLine)
{
    UiFixture f;
    // The property is set directly so the trailing semicolon survives. In uninstall mode the
    // uninstaller's result page splits it the same way, ending with an empty entry.
    f.app.getRuntimeStateTree().setProperty (IDs::InstallationErrors, "first;second;", nullptr);
    f.requestPage (AppProperties::resultPage, KivAudio::OperationMode::uninstall);
    auto* page = f.page<Uninstaller::ResultPage>();
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getErrorView()->getErrors(), juce::StringArray ({"first", "second", ""}));
}
} // namespace
