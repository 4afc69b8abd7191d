#pragma once

#include "shell/WaitingOverlay.h"
#include "ui/Controls.h"
#include "ui/Page.h"

namespace Installer
{
/** Shown while the installer process runs: the header, the waiting overlay and the latest log lines. */
class InstallPage : public Page
{
public:
    explicit InstallPage (KivAudio::AppInstaller& application);
    ~InstallPage() override;

    void resized() override;

    /** The log: the one control a screen reader or the keyboard can go to during the run. */
    juce::Component* getMainControl() override { return &logView; }

    LogText& getLogView() noexcept { return logView; }
    BA::WaitingOverlay& getWaitingOverlay() noexcept { return waitingOverlay; }

protected:
    LogText logView;
    BA::WaitingOverlay waitingOverlay;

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
};
} // namespace Uninstaller
