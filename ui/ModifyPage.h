#pragma once

#include "ui/Controls.h"
#include "ui/Language.h"
#include "ui/Page.h"

namespace Installer
{
/** The first page of the modify mode: REPAIR leads to the installer's welcome page in install
    mode, UNINSTALL to the uninstaller's welcome page. The page itself changes nothing. */
class ModifyPage : public Page
{
public:
    explicit ModifyPage (KivAudio::AppInstaller& application);
    ~ModifyPage() override;

    InstallButton& getRepairButton() noexcept { return repairButton; }
    InstallButton& getUninstallButton() noexcept { return uninstallButton; }
    juce::Rectangle<float> getPromptArea() const noexcept { return promptArea; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Component* getMainControl() override { return &repairButton; }
    juce::Button* getDefaultButton() override { return &repairButton; }

private:
    InstallButton repairButton, uninstallButton;
    juce::Rectangle<float> promptArea;
    ReadableText promptText{Language::text (Language::Text::modifyPrompt)};

    void continueInMode (int operationMode);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModifyPage)
};
} // namespace Installer
