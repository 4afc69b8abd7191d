#include "ui/InstallPage.h"
#include "engine/app/AppInstaller.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

namespace Installer
{
QuestionPanel::QuestionPanel()
{
    for (auto* button : {&yes, &no})
        button->removeIcon();

    yes.onClick = [this]
    { answer (true); };
    no.onClick = [this]
    { answer (false); };

    for (auto* child : std::initializer_list<juce::Component*>{&heading, &yes, &no})
        addAndMakeVisible (child);
}

void QuestionPanel::ask (const KivAudio::RunOwner::Question& question, std::function<void (bool)> whenAnswered)
{
    heading.setText (question.heading);
    heading.setDescription (question.detail);
    yes.setText (question.yes);
    no.setText (question.no);
    onAnswer = std::move (whenAnswered);
    setVisible (true);
    toFront (false);
    no.grabKeyboardFocus();
    announceToScreenReaders (question.heading + " " + question.detail);
}

void QuestionPanel::answer (bool isYes)
{
    setVisible (false);

    // Taken first: the answer may end the page.
    if (auto whenAnswered = std::exchange (onAnswer, nullptr))
        whenAnswered (isYes);
}

void QuestionPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xF0141A26));
    g.fillRect (bounds);
    g.setColour (Palette::frameColour);
    g.drawRect (bounds, 2.0f);

    g.setColour (Palette::textColour);
    const auto title = heading.getTitle();
    g.setFont (shrunkToFit (fontFor (getBoldFont().withHeight (21.0f), title), title, (float) heading.getWidth()));
    g.drawText (title, heading.getBounds(), juce::Justification::centred, true);

    g.setColour (Palette::pathTextColour);
    g.setFont (fontFor (getRegularFont().withHeight (15.0f), heading.getDescription()));
    g.drawFittedText (heading.getDescription(), getLocalBounds().reduced (20, 0).withTrimmedTop (60).withHeight (54), juce::Justification::centred, 3);
}

void QuestionPanel::resized()
{
    const auto w = getWidth();
    heading.setBounds (20, 20, w - 40, 30);
    yes.setBounds (20, getHeight() - 71, (w - 60) / 2, 51);
    no.setBounds (w / 2 + 10, getHeight() - 71, (w - 60) / 2, 51);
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
            logView.addLine (Language::logLineForWindow (line));
    };

    if (const auto published = runtimeProperties.getLastLogMessage(); published.isNotEmpty())
        logView.addLine (Language::logLineForWindow (published));

    addChildComponent (waitingOverlay);
    // The turning arcs only say that work goes on, which the announced log lines tell better.
    waitingOverlay.setAccessible (false);

    // The centre picture is the maker's own sign: other products show the turning arcs alone.
    if (application.getCompanyName() != "Kiv Audio")
        waitingOverlay.deleteCentrePicture();

    addChildComponent (question);
}

InstallPage::~InstallPage() = default;

juce::Component* InstallPage::getMainControl()
{
    return question.isVisible() ? static_cast<juce::Component*> (&question.no) : &logView;
}

juce::Button* InstallPage::getDefaultButton()
{
    return question.isVisible() ? &question.no : nullptr;
}

// While the run can still be undone the user is asked; during its last steps, and while a
// cancelled run puts things back, the window stays: closing then would leave a half product.
bool InstallPage::closeRequested()
{
    if (question.isVisible())
    {
        question.answer (false);
        return true;
    }

    if (! application.isRunActive())
        return false;

    if (application.runCanBeCancelled())
        ask ({Language::text (Language::Text::cancelHeading), Language::text (Language::Text::cancelDetail),
              Language::text (Language::Text::cancelYes), Language::text (Language::Text::cancelNo)},
             [&app = application] (bool cancel)
             {
                 if (cancel)
                     app.cancelRun();
             });

    return true;
}

bool InstallPage::ask (const KivAudio::RunOwner::Question& asked, std::function<void (bool)> onAnswer)
{
    if (question.isVisible())
        return false;

    question.ask (asked, [this, onAnswer] (bool yes)
                  {
                      onAnswer (yes);
                      focusMainControl(); });
    return true;
}

void InstallPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    logView.setBounds (55, 280, w - 110, 329);
    waitingOverlay.setBounds (w / 2 - 45, 175, 91, 91);
    waitingOverlay.show ({}, false);
    question.setBounds (logView.getBounds().withHeight (210));
}
} // namespace Installer
