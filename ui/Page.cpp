/*
 * Builds the header that every page shares and the keyboard and accessibility behaviour common to
 * all pages. The constructor binds the page's property views to the application's persistent,
 * runtime and manifest trees and starts listening. Derived pages therefore read and write the same
 * state that UI and the other pages use. The product name and version line are painted in paint,
 * while ReadableText children carry the same texts for screen readers. keyPressed maps Return to
 * the default button and Esc to the window's close button, and ReadingOrder sets the Tab order.
 */
#include "ui/Page.h"
#include "engine/app/AppInstaller.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

Page::Page (KivAudio::AppInstaller& app, AppProperties::PageType type)
    : pageType (type)
    , application (app)
{
    appProperties.setTree (application.getPersistentStateTree());
    runtimeProperties.setTree (application.getRuntimeStateTree());
    appProperties.startListening();
    runtimeProperties.startListening();
    manifest.setTree (application.getEmbeddedManifest().getTree());

    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    titleText.setText (manifest.getAppName());
    // The prefix comes from the mode in the persistent tree: in modify mode it is the modify
    // prefix followed by the manifest's version.
    versionText.setText (versionPrefixFor (appProperties.getOperationMode()) + manifest.getAppVersion());
    addAndMakeVisible (titleText);
    addAndMakeVisible (versionText);
}

Page::~Page() = default;

juce::String Page::versionPrefixFor (int operationMode)
{
    // Any mode other than modify and uninstall, install included, gets the installer prefix.
    switch (operationMode)
    {
        case KivAudio::OperationMode::modify:
            return Language::text (Language::Text::modifyVersionPrefix);
        case KivAudio::OperationMode::uninstall:
            return Language::text (Language::Text::uninstallerVersionPrefix);
        default:
            return Language::text (Language::Text::installerVersionPrefix);
    }
}

void Page::paint (juce::Graphics& g)
{
    // Without a valid header image, the logo area stays empty.
    if (const auto& image = getHeaderLogo(); image.isValid())
        g.drawImage (image, logoArea, juce::RectanglePlacement::centred);

    g.setColour (Palette::textColour);
    const auto title = manifest.getAppName();
    // The font starts at the area's height of 37 and shrinks only when the name is wider than the
    // area.
    g.setFont (shrunkToFit (fontFor (getBoldFont().withHeight (titleArea.getHeight()), title), title, titleArea.getWidth()));
    g.drawText (title, titleArea, juce::Justification::centredLeft, true);

    const auto version = versionPrefixFor (appProperties.getOperationMode()) + manifest.getAppVersion();
    g.setFont (shrunkToFit (fontFor (getLightFont().withHeight (versionArea.getHeight()), version), version, versionArea.getWidth()));
    g.drawText (version, versionArea, juce::Justification::centredLeft, true);
}

void Page::resized()
{
    const auto width = (float) getWidth();
    // The positions are fixed. Only the widths follow the page width, with a 55-pixel margin on
    // each side.
    logoArea = {424.0f, 0.0f, 46.0f, 46.0f};
    titleArea = {55.0f, 50.0f, width - 110.0f, 37.0f};
    versionArea = {55.0f, 100.0f, width - 110.0f, 20.0f};
    titleText.setBounds (titleArea.toNearestInt());
    versionText.setBounds (versionArea.toNearestInt());
}

void Page::addReadableText (ReadableText& text, juce::Rectangle<float> area)
{
    // The text is added only once, so resized can call this on every layout.
    if (text.getParentComponent() != this)
        addAndMakeVisible (text);

    text.setBounds (area.toNearestInt());
}

void Page::focusMainControl()
{
    if (auto* control = getMainControl(); control != nullptr && control->isShowing())
        control->grabKeyboardFocus();
}

bool Page::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        auto* button = getDefaultButton();

        // A missing, disabled or hidden default button leaves Return unhandled, and false lets the
        // key go on elsewhere.
        if (button == nullptr || ! button->isEnabled() || ! button->isVisible())
            return false;

        button->triggerClick();
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        // Esc is the window's close button, whatever that asks or does on this page.
        if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            window->closeButtonPressed();

        // Esc is consumed even when no window is found.
        return true;
    }

    return false;
}


std::unique_ptr<juce::ComponentTraverser> Page::createFocusTraverser()
{
    return std::make_unique<ReadingOrder>();
}

std::unique_ptr<juce::AccessibilityHandler> Page::createAccessibilityHandler()
{
    // The group role lets screen readers treat the page's controls as one group.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
