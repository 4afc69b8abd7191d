/*
 * Holds the single page on screen and replaces it whenever the runtime tree's change-page
 * notification fires, using NextPageToShow from the persistent tree. A replaced page is detached
 * and hidden at once but kept in retiredPages until an asynchronous callback clears it. This way a
 * handler of the old page that is still on the stack runs against a live object. Close requests,
 * run questions, keys and focus are passed on to the current page. The window's own buttons get
 * titles in the selected language once the UI has a DocumentWindow parent.
 */
#include "ui/UI.h"
#include "engine/app/AppInstaller.h"
#include "engine/system/WindowsIntegration.h"
#include "resources/ResourceSet.h"
#include "ui/InstallPage.h"
#include "ui/InstallerWelcomePage.h"
#include "ui/Language.h"
#include "ui/ModifyPage.h"
#include "ui/ResultPage.h"
#include "ui/UninstallerWelcomePage.h"

UI::UI (KivAudio::AppInstaller& app, int titleBarHeight)
    : application (app)
{
    // The language must be selected before showPage below, because page constructors and members
    // fetch their texts from Language::text.
    Language::selectForThisRun (juce::JUCEApplicationBase::getCommandLineParameterArray());
    appProperties.setTree (application.getPersistentStateTree());
    runtimeProperties.setTree (application.getRuntimeStateTree());
    appProperties.startListening();
    runtimeProperties.startListening();

    // The weak reference turns a notification that arrives after the UI is gone into a no-op.
    runtimeProperties.onChangePage = [safeThis = juce::WeakReference<UI> (this)]
    {
        if (auto* ui = safeThis.get())
            ui->showPage (ui->appProperties.getNextPageToShow());
    };

    // The window hands its focus here and it goes on to the page's main control.
    setWantsKeyboardFocus (true);
    showPage (appProperties.getNextPageToShow());

    background = juce::ImageCache::getFromMemory (BinaryData::BackgroundGradient_png, BinaryData::BackgroundGradient_pngSize);
    // The content is the background's height less the title bar's height.
    setSize (background.getWidth(), background.getHeight() - titleBarHeight);
}

UI::~UI()
{
    // Clearing the master reference first nulls every weak reference, so a queued clear or page
    // change does nothing during destruction.
    masterReference.clear();
    currentPage.reset();
    retiredPages.clear();
}

void UI::showPage (AppProperties::PageType type)
{
    // A request for the page type already on screen keeps that page, with its state.
    if (currentPage != nullptr && currentPage->pageType == type)
        return;

    // A null result for an unknown type keeps the current page.
    if (auto page = createPage (type))
    {
        // After the swap, page holds the old page, which is null on the first call.
        std::swap (currentPage, page);

        if (page != nullptr)
            retire (std::move (page));
    }

    if (currentPage != nullptr)
        addAndMakeVisible (*currentPage);

    // The new page is sized before its main control takes the focus, because focusMainControl acts
    // only on a control that is showing.
    resized();

    if (currentPage != nullptr)
        currentPage->focusMainControl();
}

void UI::retire (std::unique_ptr<Page> page)
{
    removeChildComponent (page.get());
    page->setVisible (false);
    retiredPages.push_back (std::move (page));

    // Each retire queues its own clear, and the first one to run frees every retired page.
    juce::MessageManager::callAsync ([safeThis = juce::WeakReference<UI> (this)]
                                     {
                                         if (auto* ui = safeThis.get())
                                             ui->retiredPages.clear(); });
}

std::unique_ptr<Page> UI::createWelcomePage()
{
    if (appProperties.getOperationMode() == KivAudio::OperationMode::uninstall)
        return std::make_unique<Uninstaller::WelcomePage> (application);

    return std::make_unique<Installer::WelcomePage> (application);
}

std::unique_ptr<Page> UI::createPage (AppProperties::PageType type)
{
    const auto uninstall = appProperties.getOperationMode() == KivAudio::OperationMode::uninstall;

    switch (type)
    {
        case AppProperties::welcomePage:
            return createWelcomePage();

        case AppProperties::installPage:
            // Without administrator rights, the install page is never shown, and the welcome page
            // is built again.
            if (! KivAudio::isRunningAsAdministrator())
                return createWelcomePage();

            if (uninstall)
                return std::make_unique<Uninstaller::InstallPage> (application);

            return std::make_unique<Installer::InstallPage> (application);

        case AppProperties::resultPage:
            if (uninstall)
                return std::make_unique<Uninstaller::ResultPage> (application);

            return std::make_unique<Installer::ResultPage> (application);

        case AppProperties::modifyPage:
            // The modify page has a single variant whatever the mode.
            return std::make_unique<Installer::ModifyPage> (application);

        default:
            return nullptr;
    }
}

bool UI::closeRequested()
{
    return currentPage != nullptr && currentPage->closeRequested();
}

void UI::ask (const KivAudio::RunOwner::Question& question, std::function<void (bool)> answer)
{
    // A page that does not take the question gets "no" at once.
    if (currentPage == nullptr || ! currentPage->ask (question, answer))
        answer (false);
}

void UI::paint (juce::Graphics& g)
{
    // The image fills the area anchored at its bottom, so the crop falls on its top strip.
    g.drawImage (background, getLocalBounds().toFloat(),
                 juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::yBottom);
}

void UI::focusGained (FocusChangeType)
{
    if (currentPage != nullptr)
        currentPage->focusMainControl();
}

// Keys reach the page even while the focus is on this component itself.
bool UI::keyPressed (const juce::KeyPress& key)
{
    return currentPage != nullptr && currentPage->keyPressed (key);
}

// The page is what a screen reader should see, not this frame around it.
std::unique_ptr<juce::AccessibilityHandler> UI::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

// The window's own buttons are named in the page's language too.
void UI::parentHierarchyChanged()
{
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();

    if (window == nullptr)
        return;

    using Language::Text;
    const std::pair<juce::Button*, Text> buttons[] = {{window->getCloseButton(), Text::windowClose},
                                                      {window->getMinimiseButton(), Text::windowMinimise},
                                                      {window->getMaximiseButton(), Text::windowMaximise}};

    // Any button the window lacks is skipped.
    for (const auto& [button, text] : buttons)
        if (button != nullptr)
            button->setTitle (Language::text (text));
}

void UI::resized()
{
    if (currentPage != nullptr)
        currentPage->setBounds (getLocalBounds());
}
