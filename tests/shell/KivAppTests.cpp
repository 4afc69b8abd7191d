/*
 * Tests the installer's application shell: how the settings file is named and placed, when a
 * stored instance UUID is reused, and what a real KivApp sets up on construction, initialise,
 * createMainWindow and shutdown. Each test that builds an app names a company with a fresh UUID,
 * so its settings land in their own folder under the user's AppData, which AppFolder deletes
 * afterwards. Window tests are skipped without a display, and the mode passed to KivApp decides
 * whether windows are made, mode 2 making none.
 */
#include "platform/Platform.h"
#include "shell/KivApp.h"

#include <gtest/gtest.h>

namespace
{
using namespace BA;

TEST (KivApp, SettingsFileNameFollowsTreeTypeOrApplicationName)
{
    // A valid tree names the file after its type; without one, spaces in the application name
    // become underscores and App is appended, e.g. "A B C" gives A_B_CApp.properties.
    EXPECT_EQ (settingsFileName (juce::ValueTree ("AppProperties"), "Plexor Installer"), "AppProperties.properties");
    EXPECT_EQ (settingsFileName ({}, "Plexor Installer"), "Plexor_InstallerApp.properties");
    EXPECT_EQ (settingsFileName ({}, "A B C"), "A_B_CApp.properties");
    EXPECT_EQ (settingsFileName ({}, "Solo"), "SoloApp.properties");

    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_EQ (settingsFileIn (base, "Valdrune", "Plexor Installer", "AppProperties.properties"),
               base.getChildFile ("Valdrune/Plexor Installer/AppProperties.properties"));
    // An empty base folder gives the empty File.
    EXPECT_EQ (settingsFileIn ({}, "Valdrune", "Plexor Installer", "AppProperties.properties"), juce::File());
}

TEST (KivApp, StoredUuidIsUsedOnlyWhenWellFormed)
{
    // Each usable form below reduces to these 32 lower-case digits: upper case, hyphens, braces
    // and surrounding spaces are all accepted.
    const juce::String digits = "dd271c56369544e096191a3b60bfb5e8";
    const char* usable[] = {"DD271C56369544E096191A3B60BFB5E8", "dd271c56-3695-44e0-9619-1a3b60bfb5e8",
                            "{DD271C56-3695-44E0-9619-1A3B60BFB5E8}", " dd271c56369544e096191a3b60bfb5e8 "};

    for (auto* text : usable)
        EXPECT_EQ (instanceUuidFrom (text).toString(), digits) << text;

    // Unusable texts include wrong lengths, non-hex digits and a misplaced hyphen; parseUuid
    // rejects each one, and instanceUuidFrom then makes a new UUID.
    const char* unusable[] = {"", "00000000000000000000000000000000", "hello-world", "abc",
                              "dd271c56369544e096191a3b60bfb5e", "dd271c56369544e096191a3b60bfb5e8ff",
                              "zz271c56369544e096191a3b60bfb5e8", "dd27-1c56369544e096191a3b60bfb5e8"};

    for (auto* text : unusable)
    {
        EXPECT_TRUE (parseUuid (text).isNull()) << text;
        const auto first = instanceUuidFrom (text);
        EXPECT_FALSE (first.isNull()) << text;
        // Two calls with the same bad text give different UUIDs, so the fallback is made afresh on
        // each call rather than derived from the text.
        EXPECT_NE (first, instanceUuidFrom (text)) << "a fresh one on every start: " << text;
    }
}

// A real application object; JUCE allows one instance at a time outside its start-up code.
class TestApp : public KivApp
{
public:
    // Passes a fixed runtime tree, name, version and a 300 x 200 default size, and hands a newly
    // made bounds constrainer to KivApp.
    TestApp (int mode, juce::ValueTree persistent, const juce::String& company)
        : KivApp (mode, juce::ValueTree ("RuntimeProperties"), persistent, company, "Test App", "1.2.3", 0x010203,
                  {300, 200}, new juce::ComponentBoundsConstrainer())
    {
    }
};

struct AppFolder
{
    // The UUID in the company name keeps each test's settings folder apart from every other run.
    const juce::String company = "KivShellTest-" + juce::Uuid().toString();
    const juce::File folder = KivAudio::Platform::userAppDataFolder().getChildFile (company);
    ~AppFolder() { folder.deleteRecursively(); }
};

TEST (KivApp, ConstructionCreatesTheSettingsFileAndTheRunIdentity)
{
    AppFolder location;
    juce::ValueTree persistent ("AppProperties");
    persistent.setProperty ("AppUuid", "DD271C56369544E096191A3B60BFB5E8", nullptr);

    // Construction alone writes the settings file and copies the stored UUID, in lower case, into
    // the runtime tree.
    TestApp app (2, persistent, location.company);

    const auto expected = location.folder.getChildFile ("Test App/AppProperties.properties");
    EXPECT_EQ (app.getSettingsFilePath(), expected);
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_EQ (app.getRuntimeStateTree()["AppUuid"].toString(), "dd271c56369544e096191a3b60bfb5e8");
    EXPECT_EQ (app.getApplicationName(), "Test App");
    EXPECT_EQ (app.getApplicationVersion(), "1.2.3");
    EXPECT_EQ (app.getVersionNumber(), 0x010203);

    // getStateTrees lists the persistent tree before the runtime one.
    const auto trees = app.getStateTrees();
    ASSERT_EQ (trees.size(), 2);
    EXPECT_EQ (trees[0], persistent);
    EXPECT_EQ (trees[1], app.getRuntimeStateTree());
}

TEST (KivApp, InvalidPersistentTreeNamesTheFileAfterTheApplication)
{
    AppFolder location;
    // With an invalid persistent tree, the file is named after the application and a new 32-digit
    // UUID is made.
    TestApp app (2, {}, location.company);

    EXPECT_EQ (app.getSettingsFilePath().getFileName(), "Test_AppApp.properties");
    EXPECT_EQ (app.getRuntimeStateTree()["AppUuid"].toString().length(), 32);
}

TEST (KivApp, WindowModeTwoNeverCreatesAWindow)
{
    AppFolder location;
    TestApp app (2, juce::ValueTree ("AppProperties"), location.company);

    // In mode 2 neither initialise nor two calls to createMainWindow create a window.
    app.initialise ("");
    app.createMainWindow();
    app.createMainWindow();

    EXPECT_EQ (app.getMainWindow(), nullptr);
    app.shutdown();
}

// Windowed tests run only where a display exists. JUCE sets up its X11 error handling only
// for a stand-alone application, which the test binary otherwise is not.
bool hasDisplay()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    // createInstance is set only when nothing has set it yet; the installed function returns
    // nullptr.
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        { return nullptr; };

    return true;
}

TEST (KivApp, HeadlessOptionIsACaseSensitiveSubstring)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppFolder location;
    // The exact text --headless anywhere in the command line suppresses the window, so
    // --headlessly counts too and --HEADLESS does not.
    const std::pair<const char*, bool> cases[] = {
        {"--headless", false},
        {"--mode=install --headlessly", false},
        {"--HEADLESS", true},
        {"", true},
    };

    for (const auto& [commandLine, windowed] : cases)
    {
        // Mode 0 allows windows, so here the command line alone decides.
        TestApp app (0, juce::ValueTree ("AppProperties"), location.company);
        app.initialise (commandLine);
        EXPECT_EQ (app.getMainWindow() != nullptr, windowed) << commandLine;
        app.shutdown();
    }
}

TEST (KivApp, SecondWindowReplacesTheFirstAndShowsThePlaceholder)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    AppFolder location;
    juce::ValueTree persistent ("AppProperties");
    TestApp app (0, persistent, location.company);

    app.createMainWindow();
    // The SafePointer turns null once the first window is deleted, which shows the second call
    // replaced it rather than adding another.
    juce::Component::SafePointer<KivMainWindow> first (app.getMainWindow());
    app.createMainWindow();

    EXPECT_EQ (first.getComponent(), nullptr);
    ASSERT_NE (app.getMainWindow(), nullptr);
    EXPECT_NE (dynamic_cast<DummyMainComponent*> (app.getMainWindow()->getContentComponent()), nullptr);
    // A placeholder made on its own is 600 x 400, whatever size the app was given.
    EXPECT_EQ (DummyMainComponent().getBounds(), juce::Rectangle<int> (600, 400));

    // The stored position (here the default size, centred) decides the window's bounds.
    const auto ui = persistent.getChildWithName ("UiPersistentProperties");
    ASSERT_TRUE (ui.isValid());
    // The window's position is stored in a UiPersistentProperties child of the persistent tree,
    // and the window sits exactly on that stored rectangle.
    const auto stored = Properties::parseRectangle (ui["windowPosition"]);
    EXPECT_EQ (stored.getWidth(), 300);
    EXPECT_EQ (stored.getHeight(), 200);
    EXPECT_EQ (app.getMainWindow()->getScreenBounds(), stored);
    app.shutdown();
    // shutdown removes the window, leaving getMainWindow null.
    EXPECT_EQ (app.getMainWindow(), nullptr);
}
} // namespace
