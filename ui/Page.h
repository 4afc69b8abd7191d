#pragma once

#include "engine/manifest/AppProperties.h"
#include "engine/manifest/ManifestProperties.h"
#include "engine/manifest/RuntimeProperties.h"
#include "engine/runs/InstallerProcess.h"
#include "ui/Controls.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace KivAudio
{
class AppInstaller;
}

/** Base of every installer page: its own views of the installer trees, and the header all
    pages share (logo, product name, the operation-and-version line).

    A derived page calls Page::paint first in its paint and Page::resized first in its resized.
    Pages change the page only through the trees. A handler that sets NextPageToShow or flips
    ChangePage may see its page destroyed inside that call, so it must not touch the page
    afterwards; see afterPageRequest.

    The keyboard works as in a Windows dialog: Tab walks the page's controls top to bottom,
    Return presses the default button wherever the focus is, Esc does what the window's close
    button does. Screen readers see every control, disabled ones too, and the painted texts. */
class Page : public juce::Component
{
public:
    Page (KivAudio::AppInstaller& application, AppProperties::PageType type);
    ~Page() override;

    const AppProperties::PageType pageType;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The control that has the keyboard focus when the page opens; nullptr for none. */
    virtual juce::Component* getMainControl() { return nullptr; }

    /** The button that Return presses; nullptr for none. */
    virtual juce::Button* getDefaultButton() { return nullptr; }

    /** The window's close button, Alt+F4 or Esc: true when the page takes care of it (the
        application then does not quit). */
    virtual bool closeRequested() { return false; }

    /** A question of the run: true when the page shows it (and later answers it). */
    virtual bool ask (const KivAudio::RunOwner::Question&, std::function<void (bool yes)>) { return false; }

    /** Gives the main control the keyboard focus, once the page is on screen. */
    void focusMainControl();

    juce::Rectangle<float> getLogoArea() const noexcept { return logoArea; }
    juce::Rectangle<float> getTitleArea() const noexcept { return titleArea; }
    juce::Rectangle<float> getVersionArea() const noexcept { return versionArea; }

    /** "Installer v", "Modify v" or "Uninstaller v" for an operation mode. */
    static juce::String versionPrefixFor (int operationMode);

protected:
    KivAudio::AppInstaller& application;
    AppProperties appProperties;
    RuntimeProperties runtimeProperties;
    ManifestProperties manifest;

    juce::Rectangle<float> logoArea, titleArea, versionArea;

    /** Places readable text over the painted text of area. */
    void addReadableText (ReadableText& text, juce::Rectangle<float> area);

private:
    ReadableText titleText, versionText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
};
