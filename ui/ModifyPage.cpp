/*
 * Offers the modify-mode choice between repairing and uninstalling. Both buttons go through
 * continueInMode, which writes the operation mode and the welcome page into the persistent tree
 * shared with UI and then requests the page change; UI then builds the welcome page variant for
 * that mode. The prompt is painted centred in promptArea, and a ReadableText placed over it lets
 * screen readers read it.
 */
#include "ui/ModifyPage.h"
#include "engine/app/AppInstaller.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

namespace Installer
{
ModifyPage::ModifyPage (KivAudio::AppInstaller& app)
    : Page (app, AppProperties::modifyPage)
{
    addAndMakeVisible (repairButton);
    repairButton.setText (Language::text (Language::Text::repairButton));
    repairButton.removeIcon();
    // Repair starts the installer flow again, in install mode.
    repairButton.onClick = [this]
    { continueInMode (KivAudio::OperationMode::install); };

    addAndMakeVisible (uninstallButton);
    uninstallButton.setText (Language::text (Language::Text::uninstallButton));
    uninstallButton.removeIcon();
    uninstallButton.onClick = [this]
    { continueInMode (KivAudio::OperationMode::uninstall); };
}

ModifyPage::~ModifyPage() = default;

// The page change replaces this page inside requestPageChange, so that is the last thing done.
void ModifyPage::continueInMode (int operationMode)
{
    // The mode must be written before the page change, because UI::createWelcomePage reads it to
    // choose the installer or uninstaller welcome page.
    appProperties.setOperationMode (operationMode);
    appProperties.setNextPageToShow (AppProperties::welcomePage);
    runtimeProperties.requestPageChange();
}

void ModifyPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    const auto c = w / 2;

    // A 55-pixel margin on each side: a page width of 490 gives a prompt 380 wide.
    promptArea = {55.0f, 200.0f, (float) w - 110.0f, 40.0f};
    // The 246-wide buttons are centred: a width of 490 gives c = 245 and x = 122.
    repairButton.setBounds (c - 123, 335, 246, 51);
    uninstallButton.setBounds (c - 123, 415, 246, 51);

    // The prompt's first baseline is the area's top.
    addReadableText (promptText, promptArea.withY (promptArea.getY() - 14.0f));
}

void ModifyPage::paint (juce::Graphics& g)
{
    Page::paint (g);

    const auto prompt = promptText.getTitle();
    g.setFont (fontFor (getLightFont().withHeight (14.0f), prompt));
    g.setColour (Palette::textColour);
    // The y passed to drawMultiLineText is the first line's baseline, and each line is centred
    // within the area's width.
    g.drawMultiLineText (prompt, (int) promptArea.getX(),
                         (int) promptArea.getY(), (int) promptArea.getWidth(), juce::Justification::centred);
}
} // namespace Installer
