#include "ui/InstallPage.h"
#include "engine/app/AppInstaller.h"

namespace Installer
{
InstallPage::InstallPage (KivAudio::AppInstaller& app)
    : Page (app, AppProperties::installPage)
{
    addAndMakeVisible (logView);
    logView.setWantsKeyboardFocus (true);

    runtimeProperties.onLastLogMessageChanged = [this] (const juce::String& line)
    {
        // Each line arrives after an empty value that only makes a repeated line heard.
        if (line.isNotEmpty())
            logView.addLine (line);
    };

    if (const auto published = runtimeProperties.getLastLogMessage(); published.isNotEmpty())
        logView.addLine (published);

    addChildComponent (waitingOverlay);
    // The turning arcs only say that work goes on, which the announced log lines tell better.
    waitingOverlay.setAccessible (false);

    // The centre picture is the maker's own sign: other products show the turning arcs alone.
    if (application.getCompanyName() != "Kiv Audio")
        waitingOverlay.deleteCentrePicture();
}

InstallPage::~InstallPage() = default;

void InstallPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    logView.setBounds (55, 280, w - 110, 329);
    waitingOverlay.setBounds (w / 2 - 45, 175, 91, 91);
    waitingOverlay.show ({}, false);
}
} // namespace Installer
