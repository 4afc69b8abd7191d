/*
 * Tests the pages in every built-in language. Each button text, once shrunk, must fit the room its
 * button leaves, and (off Windows) a set of page scenes is painted for every language into PNG
 * files. Each scene pairs a manifest, a mode and a first page with an optional step that drives
 * the fixture further, such as log lines, the cancel question or a result. The language comes from
 * the simulated machine's display language, set before the UI is built, and both tests select
 * English again at the end.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/Fonts.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/Language.h"
#include "ui/ModifyPage.h"
#include "ui/ResultPage.h"
#include "ui/UninstallerWelcomePage.h"

using namespace UiTest;
using Language::Text;
namespace Mode = KivAudio::OperationMode;

namespace
{
// Same helper as in the language tests; each copy sits in its own anonymous namespace.
juce::StringArray builtInTags()
{
    juce::StringArray tags;

    for (const auto& table : Language::builtInTables())
        tags.add (table.tag);

    return tags;
}

// The button texts at their smallest still fit their buttons (246 wide, the shield's room
// taken on both sides where it is shown), so no translation is cut off.
TEST (TranslatedPages, ButtonTextsFitTheirButtons)
{
    const auto font = getBoldFont().withHeight (18.0f);
    // Each pair is a button text and the width it may take at the font shrunkToFit returns, with
    // half a pixel allowed for rounding.
    const std::pair<Text, float> buttons[] = {
        {Text::installButton, 144.0f},
        {Text::uninstallButton, 144.0f},
        {Text::repairButton, 230.0f},
        {Text::closeButton, 230.0f},
        {Text::cancelYes, 145.0f},
        {Text::cancelNo, 145.0f},
    };

    for (const auto& tag : builtInTags())
    {
        Language::select (tag);

        for (const auto& [id, room] : buttons)
        {
            const auto text = Language::text (id);
            const auto shown = shrunkToFit (fontFor (font, text), text, room);
            EXPECT_LE (shown.getStringWidthFloat (text), room + 0.5f) << tag << " " << Language::keyOf (id);
        }
    }

    // This test has no LanguageGuard, so English is restored here; EXPECT failures do not stop the
    // loops before this line.
    Language::select ("en");
}

#if ! JUCE_WINDOWS
// One picture to paint. The name becomes part of the file name, and prepare is optional and runs
// after the fixture has shown its first page.
struct Scene
{
    const char* name;
    juce::ValueTree manifest;
    int mode;
    AppProperties::PageType page;
    std::function<void (UiFixture&)> prepare;
};

std::vector<Scene> scenes()
{
    const auto japaneseName = juce::String (juce::CharPointer_UTF8 ("\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e\xe9\x9f\xb3\xe6\xba\x90")); // ピアノ音源
    // Two visible optional objects, the first allowing a user path and the second not and named in
    // non-ASCII text, plus the OpenGL option with the value "true".
    const auto product = manifestWith ({{"Plexor VST3", true, true, true}, {japaneseName, true, true, false}}, "true");
    // The uninstall manifest is written out in full because it carries uninstallOptionId and
    // uninstallOptionLabel, which ObjectSpec does not write.
    const auto uninstall = ManifestProperties::parseManifest (
        "<Manifest AppName=\"Plexor\" CompanyName=\"UiTestCompany\" AppVersion=\"1.0.0\" AppUuid=\"DD271C56369544E096191A3B60BFB5E8\"><PreRun/><Objects>"
        "<Object objectName=\"Plexor.vst3.zip\" objectPath=\"Plexor.vst3.zip\" defaultInstallPath=\"C:/Program Files/Common Files/VST3\"/>"
        "<Object objectName=\"Presets\" objectPath=\"Presets.zip\" defaultInstallPath=\"C:/__userDocumentsDir__/Valdrune/Plexor\" "
        "uninstallOptionId=\"presets\" uninstallOptionLabel=\"Factory presets\"/></Objects><PostRun/></Manifest>");

    return {
        {"welcome", product, Mode::install, AppProperties::welcomePage, {}},
        {"modify", product, Mode::modify, AppProperties::modifyPage, {}},
        {"progress", product, Mode::install, AppProperties::installPage, [] (UiFixture& f)
         {
             f.runtimeProperties.setLastLogMessage ("Installing Plexor v1.0.0");
             f.runtimeProperties.setLastLogMessage ("Installation finished successfully.");
         }},
        {"cancel-question", product, Mode::install, AppProperties::installPage, [] (UiFixture& f)
         {
             // The callback ignores the answer; the scene needs only the question on screen.
             f.page<Page>()->ask ({Language::text (Text::cancelHeading), Language::text (Text::cancelDetail),
                                   Language::text (Text::cancelYes), Language::text (Text::cancelNo)},
                                  [] (bool) {});
         }},
        {"done", product, Mode::install, AppProperties::welcomePage, [] (UiFixture& f)
         {
             // The scene starts on the welcome page, then empty errors and a request for the
             // result page show it as after a successful run.
             f.app.getRuntimeStateTree().setProperty (IDs::InstallationErrors, "", nullptr);
             f.requestPage (AppProperties::resultPage, Mode::install);
         }},
        {"errors", product, Mode::install, AppProperties::welcomePage, [] (UiFixture& f)
         {
             f.app.getRuntimeStateTree().setProperty (IDs::InstallationErrors, "Could not write C:/Program Files/Common Files/VST3/Plexor.vst3", nullptr);
             f.requestPage (AppProperties::resultPage, Mode::install);
         }},
        {"uninstall", uninstall, Mode::uninstall, AppProperties::welcomePage, {}},
    };
}

// Every page in every built-in language, picked from the machine's display language, painted
// into build/test-results/ui-native/Language-<tag>-<page>.png to be looked at.
TEST (TranslatedPages, EveryPageInEveryLanguageIsPainted)
{
    for (const auto& tag : builtInTags())
    {
        for (const auto& scene : scenes())
        {
            SCOPED_TRACE (tag + " " + scene.name);
            // beforeUi sets the display language before the first page is built, so
            // Language::current() already matches the tag. English is given as en-US and the other
            // languages as their table tags.
            UiFixture f (scene.manifest, true, scene.mode, scene.page, [&tag]
                         {
                             auto machine = KivAudio::Platform::Simulation::currentMachine();
                             machine.displayLanguage = tag == "en" ? "en-US" : tag;
                             KivAudio::Platform::Simulation::useMachine (machine); });
            ASSERT_EQ (Language::current(), tag);

            if (scene.prepare != nullptr)
                scene.prepare (f);

            auto* page = f.ui->getCurrentPage();
            ASSERT_NE (page, nullptr);
            const auto image = render (*f.ui);
            writePng (image, "Language-" + tag + "-" + scene.name);
            // Every page must show the product name in the header's title area, in every language.
            EXPECT_GT (countBright (image, {55, 50, 385, 37}), 50) << "the product name";
        }
    }

    // This test has no guard either, so English is selected again for the tests that follow.
    Language::select ("en");
}
#endif
} // namespace
