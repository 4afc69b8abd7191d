#pragma once

#include "shell/ValueTreeWrapper.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace BA::Properties
{
namespace IDs
{
inline const juce::Identifier uiPersistentProperties{"UiPersistentProperties"};
inline const juce::Identifier uiRuntimeProperties{"UiRuntimeProperties"};
inline const juce::Identifier windowPosition{"windowPosition"};
inline const juce::Identifier zoom{"Zoom"};
inline const juce::Identifier isActiveWindow{"IsActiveWindow"};
} // namespace IDs

/** Reads a rectangle stored as four integers; commas, semicolons and white space all
    separate them, and missing numbers read as 0. */
juce::Rectangle<int> parseRectangle (const juce::String& text);

/** The stored form of a rectangle: x, y, width and height separated by single spaces. */
juce::String rectangleToText (juce::Rectangle<int> rectangle);

/** A rectangle of the given size centred on an area (halves truncated toward zero). */
juce::Rectangle<int> centredIn (juce::Rectangle<int> area, int width, int height);

/** The total area of the display marked as main, else of the first display, else an
    empty rectangle at 0,0. Queries the windowing system: windowed runs only. */
juce::Rectangle<int> primaryDisplayTotalArea();

/** The main window's own persistent state: its bounds and the zoom of its content. */
class UiPersistentProperties : public ValueTreeWrapper
{
public:
    UiPersistentProperties();

    /** The size the window gets when a new tree is created; set before setTree. */
    void setDefaultWindowSize (int width, int height);

    juce::Rectangle<int> getWindowPosition() const;
    void setWindowPosition (juce::Rectangle<int> position);

    virtual float getZoom() const;

protected:
    void initialiseDefaults() override;

private:
    int defaultWidth = 0;
    int defaultHeight = 0;
};

/** The main window's runtime state: whether it is the active window. */
class UiRuntimeProperties : public ValueTreeWrapper
{
public:
    UiRuntimeProperties();

    bool getIsActiveWindow() const;
    void setIsActiveWindow (bool isActive, bool notifyAll);

protected:
    void initialiseDefaults() override {}
};

class UiPersistentCallbacks : public virtual UiPersistentProperties
{
public:
    std::function<void()> onTreeRedirected;
    std::function<void (juce::Rectangle<int>)> onWindowPositionChanged;
    std::function<void (float)> onZoomChanged;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& redirectedTree) override;

protected:
    /** Runs when the tree is redirected, before onTreeRedirected. */
    virtual void treeRedirected() {}
};

class UiRuntimeCallbacks : public virtual UiRuntimeProperties
{
public:
    std::function<void()> onTreeRedirected;
    std::function<void (bool)> onIsActiveWindowChanged;

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& redirectedTree) override;

protected:
    /** Runs when the tree is redirected, before onTreeRedirected. */
    virtual void treeRedirected() {}
};
} // namespace BA::Properties
