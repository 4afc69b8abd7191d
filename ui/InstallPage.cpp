#include "ui/InstallPage.h"
#include "engine/AppInstaller.h"

namespace Installer
{
InstallPage::InstallPage (KivAudio::AppInstaller& app)
    : Page (app, AppProperties::installPage)
{
    addAndMakeVisible (logView);

    runtimeProperties.onLastLogMessageChanged = [this] (const juce::String& line)
    {
        // Each line arrives after an empty value that only makes a repeated line heard.
        if (line.isNotEmpty())
            logView.addLine (line);
    };

    if (const auto published = runtimeProperties.getLastLogMessage(); published.isNotEmpty())
        logView.addLine (published);
}

InstallPage::~InstallPage() = default;

void InstallPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    logView.setBounds (55, 280, w - 110, 329);
}
} // namespace Installer
