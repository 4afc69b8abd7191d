/*
 * Implements the window's two property wrappers over value trees and the helpers they use. Bounds
 * are stored as text of four integers and read back by parseRectangle, and a new persistent tree
 * gets the default size centred on the main display with zoom 1. The callback classes filter tree
 * notifications down to their own tree and one property each, and pass the new value to an
 * optional function.
 */
#include "shell/UiProperties.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace BA::Properties
{
juce::Rectangle<int> parseRectangle (const juce::String& text)
{
    juce::StringArray numbers;
    // Once empty tokens are removed, any run of separators counts as one: "10, 20;300 400" reads
    // as 10 20 300 400, a fifth number is ignored, and a token that is not a number reads as 0.
    numbers.addTokens (text, ",; \t\r\n", "");
    numbers.removeEmptyStrings();

    return {numbers[0].getIntValue(), numbers[1].getIntValue(), numbers[2].getIntValue(), numbers[3].getIntValue()};
}

juce::String rectangleToText (juce::Rectangle<int> rectangle)
{
    return juce::String (rectangle.getX()) + " " + juce::String (rectangle.getY()) + " " + juce::String (rectangle.getWidth()) + " " + juce::String (rectangle.getHeight());
}

juce::Rectangle<int> centredIn (juce::Rectangle<int> area, int width, int height)
{
    // For an area at 0,0 of 1920 by 1080 and a 1000 by 700 window this gives a position of
    // 460,190.
    return {area.getX() + area.getWidth() / 2 - width / 2, area.getY() + area.getHeight() / 2 - height / 2, width, height};
}

juce::Rectangle<int> primaryDisplayTotalArea()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;

    for (const auto& display : displays)
        if (display.isMain)
            return display.totalArea;

    return displays.isEmpty() ? juce::Rectangle<int>() : displays.getReference (0).totalArea;
}

//==============================================================================
UiPersistentProperties::UiPersistentProperties()
    : ValueTreeWrapper (IDs::uiPersistentProperties)
{
}

void UiPersistentProperties::setDefaultWindowSize (int width, int height)
{
    defaultWidth = width;
    defaultHeight = height;
}

juce::Rectangle<int> UiPersistentProperties::getWindowPosition() const
{
    return parseRectangle (getString (IDs::windowPosition));
}

void UiPersistentProperties::setWindowPosition (juce::Rectangle<int> position)
{
    setString (IDs::windowPosition, rectangleToText (position));
}

float UiPersistentProperties::getZoom() const
{
    return static_cast<float> (getDouble (IDs::zoom));
}

void UiPersistentProperties::initialiseDefaults()
{
    // This uses whatever default size was set before; if setDefaultWindowSize was never called,
    // the stored rectangle has zero size.
    setWindowPosition (centredIn (primaryDisplayTotalArea(), defaultWidth, defaultHeight));
    setDouble (IDs::zoom, 1.0);
}

//==============================================================================
UiRuntimeProperties::UiRuntimeProperties()
    : ValueTreeWrapper (IDs::uiRuntimeProperties)
{
}

bool UiRuntimeProperties::getIsActiveWindow() const
{
    return getBool (IDs::isActiveWindow);
}

void UiRuntimeProperties::setIsActiveWindow (bool isActive, bool notifyAll)
{
    setBool (IDs::isActiveWindow, isActive, notifyAll);
}

//==============================================================================
// A callback may delete its owner, and with it this object: each one is copied and
// called last.
void UiPersistentCallbacks::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    if (changedTree != getTree())
        return;

    if (property == IDs::windowPosition && onWindowPositionChanged)
    {
        auto callback = onWindowPositionChanged;
        callback (getWindowPosition());
    }
    else if (property == IDs::zoom && onZoomChanged)
    {
        auto callback = onZoomChanged;
        callback (getZoom());
    }
}

void UiPersistentCallbacks::valueTreeRedirected (juce::ValueTree&)
{
    // treeRedirected runs first so a subclass has caught up with the new tree before the public
    // function sees it; the function is copied before the call for the same reason as the property
    // callbacks.
    treeRedirected();

    if (auto callback = onTreeRedirected)
        callback();
}

void UiRuntimeCallbacks::valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // Changes to other properties or to other trees are ignored, as is every change while no
    // function is set.
    if (changedTree != getTree() || property != IDs::isActiveWindow || ! onIsActiveWindowChanged)
        return;

    auto callback = onIsActiveWindowChanged;
    callback (getIsActiveWindow());
}

void UiRuntimeCallbacks::valueTreeRedirected (juce::ValueTree&)
{
    treeRedirected();

    if (auto callback = onTreeRedirected)
        callback();
}
} // namespace BA::Properties
