#include "ui/Page.h"
#include "engine/app/AppInstaller.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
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
}

Page::~Page() = default;

juce::String Page::versionPrefixFor (int operationMode)
{
    switch (operationMode)
    {
        case KivAudio::OperationMode::modify:
            return "Modify v";
        case KivAudio::OperationMode::uninstall:
            return "Uninstaller v";
        default:
            return "Installer v";
    }
}

const juce::Image& Page::getLogo()
{
    if (! logoLoaded)
    {
        logoLoaded = true;
        logo = juce::ImageCache::getFromMemory (BinaryData::Installer_Icon_1024_png, BinaryData::Installer_Icon_1024_pngSize);
    }

    return logo;
}

void Page::paint (juce::Graphics& g)
{
    if (const auto& image = getLogo(); image.isValid())
        g.drawImage (image, logoArea, juce::RectanglePlacement::centred);

    g.setColour (Palette::textColour);
    g.setFont (getBoldFont().withHeight (titleArea.getHeight()));
    g.drawText (manifest.getAppName(), titleArea, juce::Justification::centredLeft, true);

    g.setFont (getLightFont().withHeight (versionArea.getHeight()));
    g.drawText (versionPrefixFor (appProperties.getOperationMode()) + manifest.getAppVersion(), versionArea,
                juce::Justification::centredLeft, true);
}

void Page::resized()
{
    const auto width = (float) getWidth();
    logoArea = {424.0f, 0.0f, 46.0f, 46.0f};
    titleArea = {55.0f, 50.0f, width - 110.0f, 37.0f};
    versionArea = {55.0f, 100.0f, width - 110.0f, 20.0f};
}
