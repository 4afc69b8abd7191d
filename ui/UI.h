#pragma once

#include "ui/Fonts.h"
#include "ui/Page.h"

#include <memory>
#include <vector>

/** The main window's content: the background picture and exactly one page, the one that
    NextPageToShow names (in the variant for the OperationMode) each time ChangePage flips.

    A page is often replaced from inside one of its own handlers (INSTALL sets NextPageToShow,
    and the page change follows synchronously). The replaced page therefore leaves the screen
    at once but is destroyed only after the current message, so no handler on the stack can
    ever reach a destroyed page. */
class UI : public juce::Component
{
public:
    UI (KivAudio::AppInstaller& application, int titleBarHeight);
    ~UI() override;

    /** Replaces the current page by one for type; a request for the page on screen keeps it. */
    void showPage (AppProperties::PageType type);

    Page* getCurrentPage() const noexcept { return currentPage.get(); }

    /** The window is to close: true when the page on screen keeps it open (it asks first). */
    bool closeRequested();

    /** A question of the run, for the page on screen; answered "no" at once when it cannot ask. */
    void ask (const KivAudio::RunOwner::Question& question, std::function<void (bool yes)> answer);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void focusGained (FocusChangeType) override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    KivAudio::AppInstaller& application;
    PageResourceLoader resourceLoader;
    juce::Image background;
    AppProperties appProperties;
    RuntimeProperties runtimeProperties;
    std::unique_ptr<Page> currentPage;
    std::vector<std::unique_ptr<Page>> retiredPages;

    std::unique_ptr<Page> createPage (AppProperties::PageType type);
    std::unique_ptr<Page> createWelcomePage();
    void retire (std::unique_ptr<Page> page);

    JUCE_DECLARE_WEAK_REFERENCEABLE (UI)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UI)
};
