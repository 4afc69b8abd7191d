#include "shell/KivMainWindow.h"
#include "platform/Platform.h"
#include "shell/KivApp.h"

namespace BA
{
KivMainWindow::KivMainWindow (KivApp& application, const juce::String& title, juce::Component* content,
                              juce::ValueTree runtimeStateTree, juce::ValueTree persistentStateTree, bool openGLDefaultValue,
                              juce::Point<int> defaultSize, juce::ComponentBoundsConstrainer* boundsConstrainer)
    // Not on the desktop yet: every title-bar and resizing setting below would otherwise
    // replace the native window once more (KivApp::createMainWindow adds it when it is final).
    : juce::DocumentWindow (title, juce::Colour (0xff000000), juce::DocumentWindow::allButtons, false)
    , app (application)
    , openGLDefault (openGLDefaultValue)
    , constrainer (boundsConstrainer)
{
    persistentProperties.setDefaultWindowSize (defaultSize.x, defaultSize.y);
    persistentProperties.startListening();
    runtimeProperties.startListening();

    writeOpenGLPreferenceIfMissing (openGLPreferenceFile (app.getCompanyName(), app.getApplicationName()), openGLDefault);

    persistentProperties.setTree (persistentStateTree, true);
    persistentProperties.onWindowPositionChanged = [this] (juce::Rectangle<int> position)
    { placeAt (position); };

    if (persistentProperties.getWindowPosition().getWidth() < 2)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto userArea = display != nullptr ? display->userArea : juce::Rectangle<int>();
        persistentProperties.setWindowPosition (Properties::centredIn (userArea, defaultSize.x, defaultSize.y));
    }

    runtimeProperties.setTree (runtimeStateTree, true);
    runtimeProperties.setIsActiveWindow (isActiveWindow(), false);

    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    // The stored bounds are on the screen, scaled to the display they were on: only their
    // place is taken, the window keeps its logical size.
    setBounds (persistentProperties.getWindowPosition().withSize (defaultSize.x, defaultSize.y));
    setResizable (true, true);
    repaintFlusher.startTimerHz (60);

   #if JUCE_WINDOWS
    // JUCE's Windows peer gives a window without a native title bar its shadow when the window
    // goes on the desktop: four layered windows, some two thousand calls into the window
    // system before the first frame is on the screen under Wine. The window adds the same
    // shadow itself once that frame is painted.
    setDropShadowEnabled (false);
   #endif

    // Shown by the application once its title bar is final (KivApp::createMainWindow), so
    // that no window with the wrong title bar is ever mapped.
}

KivMainWindow::~KivMainWindow() = default;

void KivMainWindow::RepaintFlusher::timerCallback()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getComponent().isVisible())
            peer->performAnyPendingRepaintsNow();
}

juce::File KivMainWindow::openGLPreferenceFile (const juce::String& companyName, const juce::String& applicationName)
{
    const auto base = KivAudio::Platform::userAppDataFolder();

    if (base == juce::File())
        return {};

    return base.getChildFile ("Application Support").getChildFile (companyName).getChildFile (applicationName).getChildFile ("gl");
}

void KivMainWindow::writeOpenGLPreferenceIfMissing (const juce::File& file, bool openGLDefaultValue)
{
    if (file == juce::File() || file.exists() || ! file.getParentDirectory().createDirectory())
        return;

    file.replaceWithText (openGLDefaultValue ? "1" : "0");
}

float KivMainWindow::getDesktopScaleFactor() const
{
    return juce::Desktop::getInstance().getGlobalScaleFactor() * fitScale;
}

juce::Rectangle<int> KivMainWindow::placementFor (juce::Rectangle<int> stored, juce::Point<int> size,
                                                  juce::Rectangle<int> workArea, float& scale)
{
    scale = 1.0f;

    if (workArea.isEmpty() || size.x <= 0 || size.y <= 0)
        return stored.withSize (size.x, size.y);

    scale = juce::jmin (1.0f, (float) workArea.getWidth() / (float) size.x, (float) workArea.getHeight() / (float) size.y);
    const auto scaled = juce::Rectangle<int> (juce::roundToInt ((float) size.x * scale), juce::roundToInt ((float) size.y * scale));
    return scaled.withCentre (stored.getCentre()).constrainedWithin (workArea);
}

juce::Rectangle<int> KivMainWindow::refitFor (juce::Rectangle<int> oldWorkArea, juce::Rectangle<int> newWorkArea,
                                              juce::Rectangle<int> screenBounds, juce::Point<int> size, float& scale)
{
    if (newWorkArea == oldWorkArea)
        return screenBounds;

    return placementFor (screenBounds, size, newWorkArea, scale);
}

void KivMainWindow::placeOnScreen()
{
    const auto stored = persistentProperties.getWindowPosition();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (stored);

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    if (display == nullptr)
        return;

    // The peer is made at this scale when the window goes on the desktop.
    const auto screen = placementFor (stored, {getWidth(), getHeight()}, display->userArea, fitScale);
    lastWorkArea = display->userArea;
    placeAt (screen);
    persistentProperties.setWindowPosition (screen);
}

// A scaled window's own coordinates are the screen's divided by its scale, and its size stays
// the logical one.
void KivMainWindow::placeAt (juce::Rectangle<int> screenBounds)
{
    setTopLeftPosition (juce::roundToInt ((float) screenBounds.getX() / fitScale),
                        juce::roundToInt ((float) screenBounds.getY() / fitScale));
}

// Moved onto another display, or the work area of its display changed: the window is fitted to
// that work area as at the start. The move this makes stays on that display, so it ends there.
bool KivMainWindow::refitToDisplay()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());

    if (display == nullptr || display->userArea == lastWorkArea)
        return false;

    auto scale = fitScale;
    const auto screen = refitFor (lastWorkArea, display->userArea, getScreenBounds(), {getWidth(), getHeight()}, scale);
    lastWorkArea = display->userArea;

    const juce::ScopedValueSetter<bool> inRefit (refitting, true);
    fitScale = scale;
    placeAt (screen);

    // The peer takes a new desktop scale only with its bounds, which JUCE sends it only when the
    // window's own coordinates change.
    if (auto* peer = getPeer())
        peer->updateBounds();

    return true;
}

void KivMainWindow::resized()
{
    if (constrainer != nullptr)
        constrainer->setBoundsForComponent (this, getBounds(), false, false, false, false);

    juce::DocumentWindow::resized();
    storeBoundsIfShowing();
}

void KivMainWindow::moved()
{
    juce::DocumentWindow::moved();

    // Refitted after the move has been reported: a move made while the system reports one (a
    // window manager's, a change of DPI) may never reach the screen, as under Wine.
    if (isOnDesktop() && ! refitting)
        triggerAsyncUpdate();

    storeBoundsIfShowing();
}

// While its title bar is dragged the window stays under the mouse; it is refitted where it is
// let go.
void KivMainWindow::handleAsyncUpdate()
{
    if (! isMouseButtonDown() && refitToDisplay())
    {
        resized();
        repaint();
    }
}

void KivMainWindow::mouseUp (const juce::MouseEvent& event)
{
    juce::DocumentWindow::mouseUp (event);
    triggerAsyncUpdate();
}

void KivMainWindow::storeBoundsIfShowing()
{
    if (getWidth() > 0 && isVisible())
        persistentProperties.setWindowPosition (getScreenBounds());
}

void KivMainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    runtimeProperties.setIsActiveWindow (isActiveWindow(), true);
}

// The window takes the focus when it is activated; its content decides which of its
// controls gets it, as a dialog puts it on its first control.
void KivMainWindow::focusGained (FocusChangeType cause)
{
    juce::DocumentWindow::focusGained (cause);

    if (auto* content = getContentComponent(); content != nullptr && content->isShowing())
        content->grabKeyboardFocus();
}

void KivMainWindow::paintOverChildren (juce::Graphics& g)
{
    juce::DocumentWindow::paintOverChildren (g);

   #if JUCE_WINDOWS
    if (shadowRequested || isUsingNativeTitleBar())
        return;

    shadowRequested = true;
    juce::Timer::callAfterDelay (50, [window = SafePointer<KivMainWindow> (this)]
                                 {
                                     if (window != nullptr)
                                         window->addShadow();
                                 });
   #endif
}

void KivMainWindow::addShadow()
{
    shadow = getLookAndFeel().createDropShadowerForComponent (*this);

    if (shadow != nullptr)
        shadow->setOwner (this);
}

void KivMainWindow::closeButtonPressed()
{
    if (auto* instance = juce::JUCEApplication::getInstance())
        instance->systemRequestedQuit();
}
} // namespace BA
