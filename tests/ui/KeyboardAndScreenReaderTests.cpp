/*
 * Drives the installer pages the way a keyboard or screen reader user meets them. readerView
 * flattens the accessibility handlers, in focus order, into text lines compared with whole
 * expected transcripts. tabOrder lists what Tab visits, and press delivers a key from a control up
 * through its parents. JUCE creates accessibility handlers only for components on a desktop
 * window, so the screen reader tests need a display, which hasDisplay checks, and OnDesktop puts
 * the UI on one. Each test builds its UI with UiFixture from a manifest and switches pages with
 * requestPage.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/ModifyPage.h"
#include "ui/ResultPage.h"
#include "ui/UninstallerWelcomePage.h"

using namespace UiTest;

namespace
{
// Maps a role to the short word used in the transcripts. Roles not listed read "other", so an
// unexpected role shows up as a transcript mismatch.
juce::String roleName (juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    const std::pair<R, const char*> names[] = {{R::button, "button"}, {R::toggleButton, "check box"}, {R::hyperlink, "link"},
                                               {R::staticText, "text"}, {R::list, "list"}, {R::listItem, "item"},
                                               {R::group, "group"}, {R::editableText, "text box"}, {R::scrollBar, "scroll bar"}};

    for (const auto& [r, name] : names)
        if (r == role)
            return name;

    return "other";
}

// JUCE gives a component its accessibility handler only on a window of the desktop.
bool hasDisplay()
{
    // Without DISPLAY there is no X server to put a window on, so the callers skip.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    // JUCE sets up its X11 error handling only for a stand-alone application.
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        { return nullptr; };

    // The placeholder factory makes JUCE believe it runs as an application without creating one.
    return true;
}

// Keeps a component on the desktop for one scope. It is declared after the fixture, so it is
// destroyed first, and the component leaves the desktop while it still exists.
struct OnDesktop
{
    explicit OnDesktop (juce::Component& c) : component (c) { component.addToDesktop (0); }
    ~OnDesktop() { component.removeFromDesktop(); }
    juce::Component& component;
};

// One line per element a screen reader reaches, in reading order: "role: title
// [description] = text (states)". What a list or group holds is indented under it.
void addReaderLines (juce::Component& container, const juce::String& indent, juce::StringArray& view)
{
    // The focus traverser gives the container's components in focus order. A component without a
    // handler, or with an ignored one, is skipped together with everything inside it.
    for (auto* component : container.createFocusTraverser()->getAllComponents (&container))
    {
        auto* handler = component->getAccessibilityHandler();

        if (handler == nullptr || handler->isIgnored())
            continue;

        auto line = indent + roleName (handler->getRole()) + ": " + handler->getTitle();

        // For example, the required row reads "[C:/Program Files/Common Files/VST3]".
        if (const auto description = handler->getDescription(); description.isNotEmpty())
            line << " [" << description << "]";

        if (auto* text = handler->getTextInterface())
            line << " = " << text->getText ({0, text->getTotalNumCharacters()}).replace ("\n", "|");

        const auto state = handler->getCurrentState();
        juce::StringArray flags;
        // "disabled" comes from the component and the check state from the handler, in that order,
        // giving lines such as "(disabled, checked)".
        if (! component->isEnabled())
            flags.add ("disabled");
        if (state.isCheckable())
            flags.add (state.isChecked() ? "checked" : "unchecked");
        if (! flags.isEmpty())
            line << " (" << flags.joinIntoString (", ") << ")";

        view.add (line);

        // A focus container's components follow its own line, two spaces deeper, as the log items
        // do under "list: Log".
        if (component->isFocusContainer())
            addReaderLines (*component, indent + "  ", view);
    }
}

juce::StringArray readerView (Page& page)
{
    juce::StringArray view;
    // The page itself adds no line, only what its traverser returns.
    addReaderLines (page, {}, view);
    return view;
}

// The titles of the controls Tab walks through, in order.
juce::StringArray tabOrder (Page& page)
{
    // Only controls that take keyboard focus appear, so a disabled INSTALL or the unchangeable
    // required row is absent.
    juce::StringArray titles;

    for (auto* component : page.createKeyboardFocusTraverser()->getAllComponents (&page))
        titles.add (component->getTitle());

    return titles;
}

// A key as the window delivers it: to the focused control first, then up its parents.
bool press (juce::Component& focused, const juce::KeyPress& key)
{
    // The first component whose keyPressed returns true stops the walk. False means no component
    // took the key.
    for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;

    return false;
}

const juce::KeyPress returnKey (juce::KeyPress::returnKey), spaceKey (juce::KeyPress::spaceKey), escapeKey (juce::KeyPress::escapeKey);

void settle()
{
    // Runs the message loop for 30 ms so that posted work, such as an asynchronously triggered
    // click, happens before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

// The window around the UI, counting what its close button would be asked.
struct CountingWindow : juce::DocumentWindow
{
    // The window has no title-bar buttons and is not placed on the desktop. The fixture keeps
    // ownership of the content.
    explicit CountingWindow (juce::Component& content)
        : juce::DocumentWindow ("Test", juce::Colours::black, 0, false)
    {
        setContentNonOwned (&content, false);
    }

    // Only counts, so a test can see that Esc asked the window to close without anything closing.
    void closeButtonPressed() override { ++closeRequests; }
    int closeRequests = 0;
};

// The first row is required, so it shows as disabled and checked and Tab skips it. The second row
// is optional and may take a user path, which gives it a folder button.
std::vector<ObjectSpec> twoObjects()
{
    ObjectSpec required{"Plexor VST3"};
    required.optional = false;
    ObjectSpec chosen{"Plexor App"};
    chosen.allowUserPath = true;
    chosen.defaultPath = "C:/Program Files/Valdrune";
    return {required, chosen};
}

// One joined string per transcript, so a failure shows both transcripts whole.
juce::String join (const juce::StringArray& lines) { return lines.joinIntoString ("\n"); }

TEST (ScreenReader, EveryPageNamesItsControlsAndTexts)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    struct Case
    {
        const char* what;
        int mode;
        AppProperties::PageType page;
        juce::String errors;
        std::vector<const char*> expected;
    };

    const Case cases[] = {
        {"installer welcome page", KivAudio::OperationMode::install, AppProperties::welcomePage, {},
         {"text: Welcome to the",
          "text: Plexor",
          "text: Installer v1.0.0",
          "check box: Plexor VST3 [C:/Program Files/Common Files/VST3] (disabled, checked)",
          "check box: Plexor App [C:/Program Files/Valdrune] (checked)",
          "button: Choose the folder for Plexor App",
          "link: You must agree to the License terms and conditions before you can install Plexor. [Opens the License terms and conditions]",
          "check box: I agree (unchecked)",
          "button: INSTALL (disabled)"}},
        {"modify page", KivAudio::OperationMode::modify, AppProperties::modifyPage, {},
         {"text: Plexor",
          "text: Modify v1.0.0",
          "text: Select an action to modify your existing installation.",
          "button: REPAIR",
          "button: UNINSTALL"}},
        {"result page, success", KivAudio::OperationMode::install, AppProperties::resultPage, {},
         {"text: Plexor", "text: Installer v1.0.0", "text: Done!", "button: Close"}},
        {"result page, two errors", KivAudio::OperationMode::uninstall, AppProperties::resultPage, "Failed to delete a;Failed to delete b",
         {"text: Plexor", "text: Uninstaller v1.0.0", "text: Errors = Failed to delete a|Failed to delete b", "button: Close"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UiFixture f (manifestWith (twoObjects()), true, c.mode);
        // The errors are split at ';'. An empty entry gives no errors, which makes the result page
        // report success.
        f.runtimeProperties.setInstallationErrors (juce::StringArray::fromTokens (c.errors, ";", ""));
        f.requestPage (c.page, c.mode);
        // The page is switched before the UI goes on the desktop, so the handlers belong to the
        // page being read.
        OnDesktop shown (*f.ui);
        auto* page = f.ui->getCurrentPage();
        ASSERT_NE (page, nullptr);

        juce::StringArray expected;
        for (const auto* line : c.expected)
            expected.add (line);

        EXPECT_EQ (join (readerView (*page)), join (expected));
    }
}

TEST (ScreenReader, TheProgressLogIsAListThatGrowsAndIsAnnounced)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    UiFixture f;
    f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
    OnDesktop shown (*f.ui);
    auto* page = f.page<Installer::InstallPage>();
    ASSERT_NE (page, nullptr);

    juce::StringArray heard;
    // Captures what would be announced instead of sending it to a screen reader.
    page->getLogView().announce = [&heard] (const juce::String& line)
    { heard.add (line); };

    // The repeated line is kept as its own item and announced again; nothing is merged.
    for (const auto* line : {"Installing Plexor 1.0.0", "Copying", "Copying"})
        f.runtimeProperties.setLastLogMessage (line);

    EXPECT_EQ (join (readerView (*page)), "text: Plexor\ntext: Installer v1.0.0\nlist: Log\n  item: Installing Plexor 1.0.0\n  item: Copying\n  item: Copying");
    EXPECT_EQ (heard.joinIntoString ("|"), "Installing Plexor 1.0.0|Copying|Copying");

    // Lines that scrolled out of the view leave the list with the picture.
    for (int i = 0; i < 30; ++i)
        f.runtimeProperties.setLastLogMessage ("Line " + juce::String (i));

    const auto view = readerView (*page);
    EXPECT_EQ (view.size(), 3 + 15);
    EXPECT_EQ (view[view.size() - 1], "  item: Line 29");
}

TEST (ScreenReader, UninstallerPageReadsItsPathsAndOptions)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // An object without an uninstall option appears as a path item. Its install path is joined
    // with objectPath minus ".zip" and written with backslashes. An object with an option appears
    // as a check box.
    juce::String xml = "<Manifest AppName=\"Tessel\" CompanyName=\"UiTestCompany\" AppVersion=\"2.0\" AppUuid=\"DD271C56369544E096191A3B60BFB5E8\"><Objects>"
                       "<Object objectName=\"Tessel VST3\" objectPath=\"Tessel.vst3.zip\" defaultInstallPath=\"C:/Program Files/Common Files/VST3\"/>"
                       "<Object objectName=\"Presets\" objectPath=\"Presets.zip\" defaultInstallPath=\"C:/Tessel\" uninstallOptionId=\"presets\" uninstallOptionLabel=\"Remove presets\"/>"
                       "</Objects></Manifest>";
    UiFixture f (ManifestProperties::parseManifest (xml), true, KivAudio::OperationMode::uninstall);
    OnDesktop shown (*f.ui);
    auto* page = f.page<Uninstaller::WelcomePage>();
    ASSERT_NE (page, nullptr);

    EXPECT_EQ (join (readerView (*page)), join ({"text: Tessel", "text: Uninstaller v2.0",
                                                 "text: The following plugin/app paths will be uninstalled:",
                                                 "item: C:\\Program Files\\Common Files\\VST3\\Tessel.vst3",
                                                 "text: Optional components:", "check box: Remove presets (unchecked)",
                                                 "button: UNINSTALL"}));
}

TEST (Keyboard, WelcomePageFromAgreeToInstall)
{
    UiFixture f (manifestWith (twoObjects()));
    auto* page = f.page<Installer::WelcomePage>();
    ASSERT_NE (page, nullptr);
    auto& agree = page->getAgreeToggle();

    // The required row cannot be changed, so Tab passes it; INSTALL joins once it is enabled.
    EXPECT_EQ (tabOrder (*page).joinIntoString ("|"),
               "Plexor App|Choose the folder for Plexor App|" + page->getLicenceDisclaimer().getText() + "|I agree");
    // While INSTALL is disabled, the agree check box is the page's main control.
    EXPECT_EQ (page->getMainControl(), &agree);

    EXPECT_FALSE (press (agree, returnKey)) << "Return does nothing while INSTALL is disabled";
    settle();
    EXPECT_FALSE (agree.getToggleState()) << "Return is not the check box's key";

    // Space checks the box, which enables INSTALL. INSTALL then becomes the fifth Tab stop and the
    // main control.
    EXPECT_TRUE (press (agree, spaceKey));
    settle();
    EXPECT_TRUE (agree.getToggleState());
    EXPECT_TRUE (page->getInstallButton().isEnabled());
    EXPECT_EQ (tabOrder (*page)[4], "INSTALL");
    EXPECT_EQ (page->getMainControl(), &page->getInstallButton());

    // Space on the object row toggles it; Space on the link opens the licence.
    auto& row = *page->getObjectToggles()[1];
    // The optional row starts checked, so Space clears it.
    EXPECT_TRUE (press (row, spaceKey));
    settle();
    EXPECT_FALSE (row.getToggleState());
    int licenceOpened = 0;
    page->getLicenceDisclaimer().onClick = [&]
    { ++licenceOpened; };
    EXPECT_TRUE (press (page->getLicenceDisclaimer(), returnKey));
    EXPECT_TRUE (press (page->getLicenceDisclaimer(), spaceKey));
    // Return and Space both open the link, one count each.
    EXPECT_EQ (licenceOpened, 2);

    // Return on any control of the page presses INSTALL, which starts the run.
    EXPECT_TRUE (press (row, returnKey));
    settle();
    EXPECT_EQ (f.runsStarted, 1);
    EXPECT_NE (f.page<Installer::InstallPage>(), nullptr);
}

TEST (Keyboard, ReturnAndEscOnTheOtherPages)
{
    struct Case
    {
        const char* what;
        int mode;
        AppProperties::PageType page;
        const char* tabOrder;
        const char* mainControl;
    };

    const Case cases[] = {
        {"uninstaller welcome page", KivAudio::OperationMode::uninstall, AppProperties::welcomePage, "UNINSTALL", "UNINSTALL"},
        {"modify page", KivAudio::OperationMode::modify, AppProperties::modifyPage, "REPAIR|UNINSTALL", "REPAIR"},
        {"progress page", KivAudio::OperationMode::install, AppProperties::installPage, "Log", "Log"},
        {"result page", KivAudio::OperationMode::install, AppProperties::resultPage, "Close", "Close"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The manifest has no objects, so the pages hold no object rows. The fixture starts on the
        // welcome page and then switches.
        UiFixture f (manifestWith ({}), true, c.mode, AppProperties::welcomePage);
        f.requestPage (c.page, c.mode);
        CountingWindow window (*f.ui);
        auto* page = f.ui->getCurrentPage();
        ASSERT_NE (page, nullptr);
        ASSERT_EQ (page->pageType, c.page);

        EXPECT_EQ (tabOrder (*page).joinIntoString ("|"), c.tabOrder);
        ASSERT_NE (page->getMainControl(), nullptr);
        EXPECT_EQ (page->getMainControl()->getTitle(), c.mainControl);

        // Esc is the close button's: the window decides what that means on this page.
        EXPECT_TRUE (press (*page->getMainControl(), escapeKey));
        // Esc reaches the window's close button exactly once.
        EXPECT_EQ (window.closeRequests, 1);

        // Return presses the default button; on the progress page there is none.
        auto* button = page->getDefaultButton();
        EXPECT_EQ (button != nullptr, c.page != AppProperties::installPage);

        if (button != nullptr)
        {
            int presses = 0;
            // The default button's action is replaced, so Return is counted without acting.
            button->onClick = [&]
            { ++presses; };
            EXPECT_TRUE (press (*page->getMainControl(), returnKey));
            settle();
            EXPECT_EQ (presses, 1);
        }

        // Detaches the fixture's UI so the window is destroyed without its content.
        window.clearContentComponent();
    }
}
// On a real window: the focus lands on each page's main control, and keys go the way the
// window delivers them.
TEST (Keyboard, EachPageOpensWithTheFocusOnItsMainControl)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    UiFixture f (manifestWith (twoObjects()));
    OnDesktop shown (*f.ui);
    f.ui->setVisible (true);
    f.ui->toFront (true);
    // The 300 ms loop lets the window get its peer and be shown before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    auto* peer = f.ui->getPeer();
    ASSERT_NE (peer, nullptr);

    // What the window does when it is activated: hand its focus to the content.
    f.ui->grabKeyboardFocus();
    auto* welcome = f.page<Installer::WelcomePage>();
    ASSERT_NE (welcome, nullptr);
    // Some displays never activate the window, and then the focus checks would say nothing.
    if (! welcome->getAgreeToggle().hasKeyboardFocus (false))
        GTEST_SKIP() << "this display gives the window no keyboard focus";

    // Keys go through the peer, the same path a real key press takes.
    peer->handleKeyPress (spaceKey);
    settle();
    EXPECT_TRUE (welcome->getAgreeToggle().getToggleState());

    // Return starts the install, and the progress page hands its focus to the log.
    peer->handleKeyPress (returnKey);
    settle();
    auto* progress = f.page<Installer::InstallPage>();
    ASSERT_NE (progress, nullptr);
    EXPECT_TRUE (progress->getLogView().hasKeyboardFocus (false));

    f.requestPage (AppProperties::resultPage, KivAudio::OperationMode::install);
    auto* result = f.page<Installer::ResultPage>();
    ASSERT_NE (result, nullptr);
    EXPECT_TRUE (result->getCloseButton().hasKeyboardFocus (false));

    // The focus ring: a light line inside the focused button's blue frame.
    const auto page = render (*f.ui);
    writePng (page, "ResultPage-focused-Close");
    const auto close = result->getCloseButton().getBounds();
    // A 4-pixel strip 3 pixels below the button's top, inset 10 pixels on each side, must hold
    // more than 300 pixels near the focus ring colour. For a button 200 pixels wide, that is more
    // than 300 of 720.
    EXPECT_GT (countPixels (page, {close.getX() + 10, close.getY() + 3, close.getWidth() - 20, 4}, Palette::focusRingColour, 70), 300);
}
} // namespace

#if ! JUCE_WINDOWS
// A German display language: what a screen reader reads, the window's own buttons included,
// is German; the product's names stay as the manifest writes them.
TEST (ScreenReader, NamesFollowTheLanguage)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    juce::String xml = "<Manifest AppName=\"Tessel\" CompanyName=\"UiTestCompany\" AppVersion=\"2.0\" AppUuid=\"DD271C56369544E096191A3B60BFB5E8\"><Objects>"
                       "<Object objectName=\"Tessel VST3\" objectPath=\"Tessel.vst3.zip\" defaultInstallPath=\"C:/Program Files/Common Files/VST3\"/>"
                       "<Object objectName=\"Presets\" objectPath=\"Presets.zip\" defaultInstallPath=\"C:/Tessel\" uninstallOptionId=\"presets\" uninstallOptionLabel=\"Remove presets\"/>"
                       "</Objects></Manifest>";
    // The simulated machine gets a German display language before the UI is built, so the UI
    // starts in German.
    UiFixture f (ManifestProperties::parseManifest (xml), true, KivAudio::OperationMode::uninstall, AppProperties::welcomePage, []
                 {
                     auto machine = KivAudio::Platform::Simulation::currentMachine();
                     machine.displayLanguage = "de-DE";
                     KivAudio::Platform::Simulation::useMachine (machine);
                 });
    OnDesktop shown (*f.ui);
    auto* page = f.page<Uninstaller::WelcomePage>();
    ASSERT_NE (page, nullptr);

    const auto german = [] (const char* text)
    { return juce::String (juce::CharPointer_UTF8 (text)); };

    // The page texts are German; the manifest's names, option label and path stay as written.
    EXPECT_EQ (join (readerView (*page)), join ({"text: Tessel", "text: Deinstallationsprogramm v2.0",
                                                 "text: Die folgenden Plugin-/App-Pfade werden deinstalliert:",
                                                 "item: C:\\Program Files\\Common Files\\VST3\\Tessel.vst3",
                                                 "text: Optionale Komponenten:", "check box: Remove presets (unchecked)",
                                                 "button: DEINSTALLIEREN"}));

    // A window with all its title-bar buttons, so their titles can be read.
    juce::DocumentWindow window ("Tessel", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setContentNonOwned (f.ui.get(), false);
    EXPECT_EQ (window.getCloseButton()->getTitle(), german ("Schlie\xc3\x9f" "en"));
    EXPECT_EQ (window.getMinimiseButton()->getTitle(), "Minimieren");
    EXPECT_EQ (window.getMaximiseButton()->getTitle(), "Maximieren");
    window.clearContentComponent();
    // Switches the language back to English for the tests that run afterwards.
    Language::select ("en");
}
#endif
