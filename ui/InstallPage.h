#pragma once

#include "shell/WaitingOverlay.h"
#include "ui/Controls.h"
#include "ui/Page.h"

namespace Installer
{
/** A question over the log with its two answers, "no" the default: "Cancel the installation?"
    when the window is closed during a run, or one that the run asks. */
class QuestionPanel : public juce::Component
{
public:
    QuestionPanel();

    /** Shows the question; onAnswer gets the answer once. */
    void ask (const KivAudio::RunOwner::Question& question, std::function<void (bool yes)> onAnswer);

    /** Hides the question and passes the answer on. */
    void answer (bool yes);

    void paint (juce::Graphics& g) override;
    void resized() override;

    InstallButton yes, no;

private:
    ReadableText heading{{}, juce::AccessibilityRole::label};
    std::function<void (bool)> onAnswer;
};

/** Shown while the installer process runs: the header, the waiting overlay and the latest log lines. */
class InstallPage : public Page
{
public:
    explicit InstallPage (KivAudio::AppInstaller& application);
    ~InstallPage() override;

    void resized() override;

    /** Closing the window during an installation asks first; the answer is the question's. */
    bool closeRequested() override;

    /** Shows a question of the run; false when one is already shown. */
    bool ask (const KivAudio::RunOwner::Question& question, std::function<void (bool yes)> onAnswer) override;

    /** The log: the one control a screen reader or the keyboard can go to during the run. */
    juce::Component* getMainControl() override;
    juce::Button* getDefaultButton() override;

    LogText& getLogView() noexcept { return logView; }
    BA::WaitingOverlay& getWaitingOverlay() noexcept { return waitingOverlay; }
    QuestionPanel& getQuestion() noexcept { return question; }

protected:
    LogText logView;
    BA::WaitingOverlay waitingOverlay;
    QuestionPanel question;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallPage)
};
} // namespace Installer

namespace Uninstaller
{
/** The progress page of an uninstall; its header names the uninstaller. */
class InstallPage : public Installer::InstallPage
{
public:
    using Installer::InstallPage::InstallPage;

    /** An uninstall is not asked about: closing ends it as before. */
    bool closeRequested() override { return false; }
};
} // namespace Uninstaller
