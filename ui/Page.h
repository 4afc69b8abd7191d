#pragma once

#include "engine/manifest/AppProperties.h"
#include "engine/manifest/ManifestProperties.h"
#include "engine/manifest/RuntimeProperties.h"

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
    afterwards; see afterPageRequest. */
class Page : public juce::Component
{
public:
    Page (KivAudio::AppInstaller& application, AppProperties::PageType type);
    ~Page() override;

    const AppProperties::PageType pageType;

    void paint (juce::Graphics& g) override;
    void resized() override;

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

private:
    juce::Image logo;
    bool logoLoaded = false;

    // Decoded at the first paint: building the first page then costs no image decoding
    // before the window shows.
    const juce::Image& getLogo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
};
