#include "ui/InstallPage.h"
#include "engine/app/AppInstaller.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

namespace Installer
{
CancelQuestion::CancelQuestion()
{
    keepInstalling.setText ("NO, CONTINUE");
    keepInstalling.removeIcon();
    cancelInstallation.setText ("YES, CANCEL");
    cancelInstallation.removeIcon();
    question.setDescription ("What this installation has changed so far is put back.");

    for (auto* child : std::initializer_list<juce::Component*>{&question, &cancelInstallation, &keepInstalling})
        addAndMakeVisible (child);
}

void CancelQuestion::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xF0141A26));
    g.fillRect (bounds);
    g.setColour (Palette::frameColour);
    g.drawRect (bounds, 2.0f);

    g.setColour (Palette::textColour);
    g.setFont (getBoldFont().withHeight (21.0f));
    g.drawText (question.getTitle(), question.getBounds(), juce::Justification::centred, true);

    g.setColour (Palette::pathTextColour);
    g.setFont (getRegularFont().withHeight (15.0f));
    g.drawFittedText (question.getDescription(), getLocalBounds().reduced (20, 0).withTrimmedTop (66).withHeight (40), juce::Justification::centred, 2);
}

void CancelQuestion::resized()
{
    const auto w = getWidth();
    question.setBounds (20, 24, w - 40, 30);
    cancelInstallation.setBounds (20, getHeight() - 71, (w - 60) / 2, 51);
    keepInstalling.setBounds (w / 2 + 10, getHeight() - 71, (w - 60) / 2, 51);
}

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

    addChildComponent (cancelQuestion);
    cancelQuestion.keepInstalling.onClick = [this]
    { answerQuestion (false); };
    cancelQuestion.cancelInstallation.onClick = [this]
    { answerQuestion (true); };
}

InstallPage::~InstallPage() = default;

juce::Component* InstallPage::getMainControl()
{
    return cancelQuestion.isVisible() ? static_cast<juce::Component*> (&cancelQuestion.keepInstalling) : &logView;
}

juce::Button* InstallPage::getDefaultButton()
{
    return cancelQuestion.isVisible() ? &cancelQuestion.keepInstalling : nullptr;
}

// While the run can still be undone the user is asked; during its last steps, and while a
// cancelled run puts things back, the window stays: closing then would leave a half product.
bool InstallPage::closeRequested()
{
    if (cancelQuestion.isVisible())
    {
        answerQuestion (false);
        return true;
    }

    if (! application.isRunActive())
        return false;

    if (application.runCanBeCancelled())
    {
        cancelQuestion.setVisible (true);
        cancelQuestion.toFront (false);
        focusMainControl();
        announceToScreenReaders ("Cancel the installation?");
    }

    return true;
}

void InstallPage::answerQuestion (bool cancel)
{
    cancelQuestion.setVisible (false);

    if (cancel)
        application.cancelRun();

    focusMainControl();
}

void InstallPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    logView.setBounds (55, 280, w - 110, 329);
    waitingOverlay.setBounds (w / 2 - 45, 175, 91, 91);
    waitingOverlay.show ({}, false);
    cancelQuestion.setBounds (logView.getBounds().withHeight (200));
}
} // namespace Installer
