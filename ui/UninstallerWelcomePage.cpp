#include "ui/UninstallerWelcomePage.h"
#include "engine/system/WindowsIntegration.h"
#include "ui/Fonts.h"
#include "ui/Language.h"

namespace Uninstaller
{
namespace
{
const auto headingColour = juce::Colours::grey.brighter (0.4f);
constexpr float optionAlpha = 0.82f;
constexpr int firstOptionY = 420;
constexpr int optionSpacing = 34;
constexpr int optionHeight = 16;
// Four options end above UNINSTALL (at 555); a fifth would run into it.
constexpr int optionsThatFit = 4;
constexpr int optionsBottom = 545;
} // namespace

// The OpenGL setting belongs to the installed product, not to its removal: it is left out
// here, so it neither overlaps this page's text nor writes its flag file during an uninstall.
WelcomePage::WelcomePage (KivAudio::AppInstaller& app)
    : Installer::WelcomePage (app, OpenGlOption::leftOut)
    , options (manifest.getObjects())
{
    hideInstallControls();

    installButton.setText (Language::text (Language::Text::uninstallButton));
    installButton.repaint();
    installButton.setEnabled (true);

    initUninstallOptionsUi();
    updateOptionToggles();
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::hideInstallControls()
{
    for (auto* toggle : objectToggles)
        toggle->setVisible (false);

    for (auto* button : selectPathButtons)
        button->setVisible (false);

    removeChildComponent (licenceDisclaimer.get());
    licenceDisclaimer.reset();
    agreeToggle.setVisible (false);
    welcomeText.setVisible (false);

    if (rowList != nullptr)
        rowList->setVisible (false);
}

void WelcomePage::initUninstallOptionsUi()
{
    // The paths the run will remove: where the uninstall entry says the product went, and the
    // default places only for what the entry does not record.
    uninstallPaths = uninstallDisplayPaths (manifest.getObjects(), KivAudio::findUninstallEntry (manifest.getAppUuid()).value_or (KivAudio::UninstallEntry {}));

    for (const auto& path : uninstallPaths)
        pathTexts.add (new ReadableText (path, juce::AccessibilityRole::listItem));

    if (options.size() > optionsThatFit)
    {
        optionList = std::make_unique<ScrollingList>();
        optionList->setTitle (optionsHeadingText.getTitle());
        addAndMakeVisible (*optionList);
    }

    auto& holder = optionList != nullptr ? optionList->getContent() : static_cast<juce::Component&> (*this);

    for (int i = 0; i < options.size(); ++i)
    {
        auto* toggle = optionToggles.add (new CheckmarkWithText (options.getLabel (i)));
        holder.addAndMakeVisible (toggle);
        toggle->setAlpha (optionAlpha);
        toggle->setToggleState (options.isTicked (i), juce::dontSendNotification);
        toggle->onClick = [this, i]
        { optionClicked (i); };
    }
}

void WelcomePage::optionClicked (int index)
{
    options.setTicked (index, optionToggles[index]->getToggleState());
    updateOptionToggles();
}

void WelcomePage::updateOptionToggles()
{
    options.update();

    for (int i = 0; i < optionToggles.size(); ++i)
    {
        optionToggles[i]->setToggleState (options.isTicked (i), juce::dontSendNotification);
        optionToggles[i]->setEnabled (options.isEnabled (i));
    }
}

// The hidden object rows take no part: the uninstall looks for every object of the manifest
// (the headless uninstall does the same), so an object that the installer offered unticked is
// still removed when the user had installed it.
void WelcomePage::writeSelection()
{
    ManifestProperties workingManifest;
    workingManifest.setTree (rebuildWorkingManifest());
    options.writeSelection (workingManifest);
}

void WelcomePage::resized()
{
    Installer::WelcomePage::resized();

    for (auto* toggle : objectToggles)
        toggle->setBounds ({});

    for (auto* button : selectPathButtons)
        button->setBounds ({});

    agreeToggle.setBounds ({});

    const auto w = (float) getWidth();
    pathsHeadingArea = {55.0f, 205.0f, w - 110.0f, 20.0f};
    pathsListArea = {55.0f, 230.0f, w - 110.0f, 140.0f};
    optionsHeadingArea = {55.0f, 390.0f, w - 110.0f, 20.0f};

    auto firstY = firstOptionY;

    if (optionList != nullptr)
    {
        optionList->setBounds (0, firstOptionY, getWidth(), optionsBottom - firstOptionY);
        optionList->getContent().setSize (optionList->getMaximumVisibleWidth(), optionSpacing * (optionToggles.size() - 1) + optionHeight);
        firstY = 0;
    }

    for (int i = 0; i < optionToggles.size(); ++i)
        optionToggles[i]->setBounds (25, firstY + optionSpacing * i, getWidth() - 50, optionHeight);

    addReadableText (pathsHeadingText, pathsHeadingArea.withY (pathsHeadingArea.getY() - 14.0f));

    for (int i = 0; i < pathTexts.size(); ++i)
        addReadableText (*pathTexts[i], {pathsListArea.getX(), pathsListArea.getY() + 20.0f * (float) i, pathsListArea.getWidth(), 18.0f});

    if (! optionToggles.isEmpty())
        addReadableText (optionsHeadingText, optionsHeadingArea);
}

void WelcomePage::paint (juce::Graphics& g)
{
    Page::paint (g);

    g.setColour (headingColour);
    const auto pathsHeading = pathsHeadingText.getTitle();
    g.setFont (fontFor (getMediumFont().withHeight (14.0f), pathsHeading));
    g.drawMultiLineText (pathsHeading, (int) pathsHeadingArea.getX(),
                         (int) pathsHeadingArea.getY(), (int) pathsHeadingArea.getWidth(), juce::Justification::centredLeft);

    const auto x = juce::roundToInt (pathsListArea.getX());
    const auto width = juce::roundToInt (pathsListArea.getWidth());
    auto y = juce::roundToInt (pathsListArea.getY());

    for (const auto& path : uninstallPaths)
    {
        g.setFont (fontFor (getRegularFont().withHeight (13.0f), path));
        g.drawText ("- " + path, x, y, width, 18, juce::Justification::left, true);
        y += 20;
    }

    if (! optionToggles.isEmpty())
    {
        g.setColour (headingColour.withAlpha (0.8f));
        const auto optionsHeading = optionsHeadingText.getTitle();
        g.setFont (shrunkToFit (fontFor (getLightFont().withHeight (13.0f), optionsHeading), optionsHeading, optionsHeadingArea.getWidth()));
        g.drawText (optionsHeading, optionsHeadingArea, juce::Justification::centredLeft, true);
    }
}
} // namespace Uninstaller
