#pragma once

#include "ui/InstallerWelcomePage.h"
#include "ui/UninstallOptionToggles.h"

namespace Uninstaller
{
/** The first page of an uninstall: the paths the uninstall will remove, the product's uninstall
    options as check boxes (an option that a ticked one requires is ticked and greyed out), and
    UNINSTALL, which writes the chosen options into the working manifest and asks for the
    progress page.

    It reuses the installer's welcome page for the header, the main button and the working
    manifest, and hides what belongs to installing. */
class WelcomePage : public Installer::WelcomePage
{
public:
    explicit WelcomePage (KivAudio::AppInstaller& application);
    ~WelcomePage() override;

    /** The working manifest as the embedded one, with SelectedUninstallOptions. */
    void writeSelection() override;

    juce::StringArray getSelectedOptionIds() const { return options.getSelectedOptionIds(); }

    const juce::OwnedArray<CheckmarkWithText>& getOptionToggles() const noexcept { return optionToggles; }

    /** The scrolling list that holds the options where more than four would reach UNINSTALL;
        nullptr where they fit. */
    ScrollingList* getOptionList() noexcept { return optionList.get(); }
    const juce::StringArray& getUninstallPaths() const noexcept { return uninstallPaths; }
    juce::Rectangle<float> getPathsHeadingArea() const noexcept { return pathsHeadingArea; }
    juce::Rectangle<float> getPathsListArea() const noexcept { return pathsListArea; }
    juce::Rectangle<float> getOptionsHeadingArea() const noexcept { return optionsHeadingArea; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    UninstallOptionToggles options;
    juce::OwnedArray<CheckmarkWithText> optionToggles;
    std::unique_ptr<ScrollingList> optionList;
    juce::StringArray uninstallPaths;
    juce::Rectangle<float> pathsHeadingArea, pathsListArea, optionsHeadingArea;
    ReadableText pathsHeadingText{Language::text (Language::Text::uninstallPathsHeading)};
    ReadableText optionsHeadingText{Language::text (Language::Text::uninstallOptionsHeading)};
    juce::OwnedArray<ReadableText> pathTexts;


    void hideInstallControls();
    void initUninstallOptionsUi();
    void optionClicked (int index);
    void updateOptionToggles();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelcomePage)
};
} // namespace Uninstaller
