/*
 * Wraps the installer's runtime value tree with typed getters and setters, and turns changes of
 * its properties into calls of the optional std::function members. Setters write through the
 * wrapper. The override of valueTreePropertyChanged picks the callback by property identifier and
 * ignores changes on any other tree.
 */
#include "engine/manifest/RuntimeProperties.h"

namespace
{
// Lets each std::function member stay empty: an unset callback is skipped instead of called.
template <typename Callback, typename... Values>
void callIfSet (Callback callback, Values... values)
{
    if (callback)
        callback (values...);
}
} // namespace

RuntimeProperties::RuntimeProperties()
    : ValueTreeWrapper (IDs::RuntimeProperties)
{
}

bool RuntimeProperties::getAdminPermissions() const
{
    return getBool (IDs::AdminPermissions);
}

void RuntimeProperties::setAdminPermissions (bool hasAdminPermissions)
{
    setBool (IDs::AdminPermissions, hasAdminPermissions);
}

void RuntimeProperties::requestPageChange()
{
    // Only the flip matters, not the value it lands on: each request changes the property, so
    // listeners hear a second request too.
    setBool (IDs::ChangePage, ! getBool (IDs::ChangePage));
}

void RuntimeProperties::setLastLogMessage (const juce::String& message)
{
    setString (IDs::LastLogMessage, {});
    setString (IDs::LastLogMessage, message);
}

juce::String RuntimeProperties::getLastLogMessage() const
{
    return getString (IDs::LastLogMessage);
}

void RuntimeProperties::setInstallationErrors (const juce::StringArray& errors)
{
    // The errors are stored as one string joined with ";"; an empty array stores an empty string.
    setString (IDs::InstallationErrors, errors.joinIntoString (";"));
}

void RuntimeProperties::setRunningHeadless (bool isHeadless)
{
    setBool (IDs::RunningHeadless, isHeadless);
}

bool RuntimeProperties::isRunningHeadless() const
{
    return getBool (IDs::RunningHeadless);
}

void RuntimeProperties::setAllowDowngrade (bool allowed)
{
    setBool (IDs::AllowDowngrade, allowed);
}

bool RuntimeProperties::getAllowDowngrade() const
{
    return getBool (IDs::AllowDowngrade);
}

void RuntimeProperties::initialiseDefaults()
{
    setAdminPermissions (false);
    // The page flag is flipped here, not set, so the defaults themselves raise one page change.
    requestPageChange();
    setInstallationErrors ({});
    setRunningHeadless (false);
}

void RuntimeProperties::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // Listeners may hear changes from other trees; only this wrapper's own tree is handled.
    if (changedTree != getTree())
        return;

    // Callbacks run from copies: one may destroy the object that owns this wrapper.
    if (property == IDs::AdminPermissions)
        callIfSet (onAdminPermissionsChanged, getAdminPermissions());
    else if (property == IDs::ChangePage)
        callIfSet (onChangePage);
    else if (property == IDs::LastLogMessage)
        callIfSet (onLastLogMessageChanged, getLastLogMessage());
}
