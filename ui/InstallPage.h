#pragma once

#include "shell/WaitingOverlay.h"
#include "ui/Controls.h"
#include "ui/Page.h"

namespace Installer
{
/** "Cancel the installation?" over the log, with its two answers; the default keeps installing. */
class CancelQuestion : public juce::Component
{
public:
    CancelQuestion();

    void paint (juce::Graphics& g) override;
    void resized() override;

    InstallButton keepInstalling, cancelInstallation;

private:
    ReadableText question{"Cancel the installation?", juce::AccessibilityRole::label};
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

    /** The log: the one control a screen reader or the keyboard can go to during the run. */
    juce::Component* getMainControl() override;
    juce::Button* getDefaultButton() override;

    LogText& getLogView() noexcept { return logView; }
    BA::WaitingOverlay& getWaitingOverlay() noexcept { return waitingOverlay; }
    CancelQuestion& getCancelQuestion() noexcept { return cancelQuestion; }

protected:
    LogText logView;
    BA::WaitingOverlay waitingOverlay;
    CancelQuestion cancelQuestion;

    void answerQuestion (bool cancel);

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
