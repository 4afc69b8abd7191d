#pragma once

#include "shell/UiProperties.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace BA
{
class KivApp;

/** The program's one top-level window. It keeps its bounds in the persistent UI
    properties, reports whether it is active in the runtime UI properties, and asks the
    application to quit when its close button is pressed. */
class KivMainWindow : public juce::DocumentWindow, private juce::AsyncUpdater
{
public:
    KivMainWindow (KivApp& application, const juce::String& title, juce::Component* content,
                   juce::ValueTree runtimeStateTree, juce::ValueTree persistentStateTree, bool openGLDefault,
                   juce::Point<int> defaultSize, juce::ComponentBoundsConstrainer* constrainer);
    ~KivMainWindow() override;

    /** The file whose content ("1" or "0") holds the OpenGL preference of the application. */
    static juce::File openGLPreferenceFile (const juce::String& companyName, const juce::String& applicationName);

    /** Creates the preference file with the default when nothing exists there yet. */
    static void writeOpenGLPreferenceIfMissing (const juce::File& file, bool openGLDefault);

    /** Scales the window down where it is larger than the work area of its display, and places
        all of it, its title bar first, on that display. Called once the title bar is final and
        before the window is shown; the window keeps its logical size. */
    void placeOnScreen();

    /** Where a window of size goes on a display with workArea, given its stored screen bounds:
        scaled down to fit (never up), its centre kept, moved inside the work area. */
    static juce::Rectangle<int> placementFor (juce::Rectangle<int> stored, juce::Point<int> size,
                                              juce::Rectangle<int> workArea, float& scale);

    /** The scale and screen bounds of a window of size, now at screenBounds with scale, that has
        moved from the display with oldWorkArea to the one with newWorkArea: fitted to the new
        work area by the same rule as at the start. On the same display nothing changes. */
    static juce::Rectangle<int> refitFor (juce::Rectangle<int> oldWorkArea, juce::Rectangle<int> newWorkArea,
                                          juce::Rectangle<int> screenBounds, juce::Point<int> size, float& scale);

    float getDesktopScaleFactor() const override;

    void resized() override;
    void moved() override;
    void activeWindowStatusChanged() override;
    void closeButtonPressed() override;
    void focusGained (FocusChangeType cause) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    KivApp& app;
    Properties::UiPersistentCallbacks persistentProperties;
    Properties::UiRuntimeCallbacks runtimeProperties;
    bool openGLDefault;
    juce::ComponentBoundsConstrainer* constrainer;
    juce::Rectangle<int> lastWorkArea;
    float fitScale = 1.0f;
    std::unique_ptr<juce::DropShadower> shadow;
    bool shadowRequested = false;
    bool refitting = false;

    // On Windows JUCE hands repaints to the screen when the display reports a vertical blank.
    // The installer never asks for one (platform/DisplayAdapters_windows.cpp), and where none is
    // reported (Wine, some remote sessions) every repaint after the first would wait for ever:
    // this hands them over at the display rate, for every window of the process (the menu of a
    // text field, the shadows).
    struct RepaintFlusher : juce::Timer
    {
        void timerCallback() override;
    };
    RepaintFlusher repaintFlusher;

    void storeBoundsIfShowing();
    void addShadow();
    void placeAt (juce::Rectangle<int> screenBounds);
    bool refitToDisplay();
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMainWindow)
};
} // namespace BA
