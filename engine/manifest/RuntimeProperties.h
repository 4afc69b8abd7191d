#pragma once

#include "engine/manifest/Identifiers.h"
#include "shell/ValueTreeWrapper.h"

#include <functional>

/** The installer's runtime state, written by the engine and watched by the UI. Never saved. */
class RuntimeProperties : public ValueTreeWrapper
{
public:
    RuntimeProperties();

    bool getAdminPermissions() const;
    void setAdminPermissions (bool hasAdminPermissions);

    /** Inverts ChangePage; listeners then show the page named by NextPageToShow. */
    void requestPageChange();

    /** Writes "" first, so that listeners hear every line, a repeated one too. */
    void setLastLogMessage (const juce::String& message);
    juce::String getLastLogMessage() const;

    void setInstallationErrors (const juce::StringArray& errors);

    void setRunningHeadless (bool isHeadless);
    bool isRunningHeadless() const;

    /** Whether an installation may put an older version over a newer one. */
    void setAllowDowngrade (bool allowed);
    bool getAllowDowngrade() const;

    std::function<void (bool)> onAdminPermissionsChanged;
    std::function<void()> onChangePage;
    std::function<void (juce::String)> onLastLogMessageChanged;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;

protected:
    void initialiseDefaults() override;
};
