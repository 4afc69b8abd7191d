/*
 * Keeps the next page and the operation mode as integer properties of the wrapped tree, starting
 * at the welcome page and mode 0. It reports a change to either one on that tree itself to its
 * optional callback. OperationMode::getName turns a mode into its word.
 */
#include "engine/manifest/AppProperties.h"

namespace
{
// Takes the callback by value and skips an empty one; the new value is read before the call.
template <typename Callback, typename Value>
void callIfSet (Callback callback, Value value)
{
    if (callback)
        callback (value);
}
} // namespace

AppProperties::AppProperties()
    : ValueTreeWrapper (IDs::AppProperties)
{
}

AppProperties::PageType AppProperties::getNextPageToShow() const
{
    return static_cast<PageType> (getInt (IDs::NextPageToShow));
}

void AppProperties::setNextPageToShow (PageType page)
{
    setInt (IDs::NextPageToShow, static_cast<int> (page));
}

int AppProperties::getOperationMode() const
{
    return getInt (IDs::OperationMode);
}

void AppProperties::setOperationMode (int mode)
{
    setInt (IDs::OperationMode, mode);
}

void AppProperties::initialiseDefaults()
{
    setNextPageToShow (welcomePage);
    setOperationMode (0);
}

void AppProperties::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // Listeners also hear the descendants (the working manifest, the window's properties).
    if (changedTree != getTree())
        return;

    // Callbacks run from copies: one may destroy the object that owns this wrapper.
    if (property == IDs::NextPageToShow)
        callIfSet (onNextPageToShowChanged, getNextPageToShow());
    else if (property == IDs::OperationMode)
        callIfSet (onOperationModeChanged, getOperationMode());
}

namespace KivAudio
{
juce::String OperationMode::getName (int mode)
{
    switch (mode)
    {
        case modify:
            return "modify";
        case uninstall:
            return "uninstall";
        // Any mode other than 1 or 2, including 0 and unknown values, gives "install".
        default:
            return "install";
    }
}
} // namespace KivAudio
