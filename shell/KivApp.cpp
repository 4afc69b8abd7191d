/*
 * Builds the application object. The settings file lies below the user's app-data folder, as
 * company/application/name, where the name comes from the persistent tree's type. Each run gets a
 * UUID, read from the persistent tree and written into the runtime tree. initialise makes the main
 * window unless told not to. createMainWindow builds it around getMainComponent's content, applies
 * the title bar and resizing settings, and places it; only then does it go on the desktop and get
 * shown. The destructor detaches the look-and-feel and drops the window before the constrainer the
 * window points at.
 */
#include "shell/KivApp.h"
#include "platform/Platform.h"

namespace BA
{
namespace
{
// The property that holds the run's UUID; it is read from the persistent tree and written to the
// runtime tree.
const juce::Identifier appUuidId ("AppUuid");
// The windowMode for which createMainWindow returns without making a window.
constexpr int neverCreateWindow = 2;

juce::File settingsFileFor (const juce::ValueTree& persistentStateTree, const juce::String& companyName,
                            const juce::String& applicationName)
{
    return settingsFileIn (KivAudio::Platform::userAppDataFolder(), companyName, applicationName,
                           settingsFileName (persistentStateTree, applicationName));
}

// Only the length and the dash positions are checked; the hex-digit check comes later in
// parseUuid, once the dashes are gone.
bool isDashedUuidLayout (const juce::String& text)
{
    if (text.length() != 36)
        return false;

    for (int position : {8, 13, 18, 23})
        if (text[position] != '-')
            return false;

    return true;
}
} // namespace

juce::String settingsFileName (const juce::ValueTree& persistentStateTree, const juce::String& applicationName)
{
    if (persistentStateTree.isValid())
        return persistentStateTree.getType().toString() + ".properties";

    return applicationName.replace (" ", "_") + "App.properties";
}

juce::File settingsFileIn (const juce::File& roamingFolder, const juce::String& companyName,
                           const juce::String& applicationName, const juce::String& fileName)
{
    // Without a resolvable folder the settings stay in memory rather than landing
    // in a folder of the drive's root.
    if (roamingFolder == juce::File())
        return {};

    return roamingFolder.getChildFile (companyName).getChildFile (applicationName).getChildFile (fileName);
}

juce::Uuid parseUuid (const juce::String& text)
{
    auto digits = text.trim();

    // Braces are stripped only as a pair; a single brace stays, and the length check below then
    // rejects the text.
    if (digits.startsWithChar ('{') && digits.endsWithChar ('}'))
        digits = digits.substring (1, digits.length() - 1);

    if (isDashedUuidLayout (digits))
        digits = digits.removeCharacters ("-");

    // For example, "{…8-4-4-4-12…}" loses its braces and its four dashes and reaches here as 32
    // digits; any other shape gives the null UUID.
    if (digits.length() != 32 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return juce::Uuid::null();

    return juce::Uuid (digits);
}

juce::Uuid instanceUuidFrom (const juce::String& storedValue)
{
    const auto stored = parseUuid (storedValue);
    // A null parse result becomes a new random UUID; this function does not store it back in the
    // persistent tree.
    return stored.isNull() ? juce::Uuid() : stored;
}

//==============================================================================
DummyMainComponent::DummyMainComponent()
{
    setSize (600, 400);
}

void DummyMainComponent::paint (juce::Graphics& g)
{
    const auto& laf = getLookAndFeel();
    const auto colourId = juce::ResizableWindow::backgroundColourId;
    // Black when the look-and-feel sets no background colour.
    g.fillAll (laf.isColourSpecified (colourId) ? laf.findColour (colourId) : juce::Colours::black);

    g.setColour (juce::Colours::white);
    g.setFont (11.0f);
    g.drawText ("Dummy Main... override getMainComponent ()", getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
KivApp::KivApp (int windowModeToUse, juce::ValueTree runtimeTree, juce::ValueTree persistentStateTree,
                const juce::String& company, const juce::String& application, const juce::String& versionString,
                int versionNumberToUse, juce::Point<int> windowSize, juce::ComponentBoundsConstrainer* boundsConstrainer)
    : companyName (company)
    , applicationName (application)
    , version (versionString)
    , versionNumber (versionNumberToUse)
    , settingsFile (persistentStateTree, settingsFileFor (persistentStateTree, company, application))
    , runtimeStateTree (runtimeTree)
    , initialWindowSize (windowSize)
    , constrainer (boundsConstrainer)
    , windowMode (windowModeToUse)
{
    // The runtime tree gets the UUID only when it is valid; the persistent tree is left as it was.
    const auto uuid = instanceUuidFrom (getPersistentStateTree().getProperty (appUuidId).toString());

    if (runtimeStateTree.isValid())
        runtimeStateTree.setProperty (appUuidId, uuid.toString(), nullptr);
}

KivApp::~KivApp()
{
    // The window goes first: it points at the look-and-feel and the constrainer.
    if (mainWindow != nullptr)
        mainWindow->setLookAndFeel (nullptr);

    // The window goes before the constrainer, because it was handed the constrainer as a raw
    // pointer.
    mainWindow.reset();
    constrainer.reset();
    runtimeStateTree = {};
}

void KivApp::initialise (const juce::String& commandLine)
{
    // "--headless" anywhere in the command line, even inside another word, skips the window.
    if (! commandLine.contains ("--headless"))
        createMainWindow();
}

void KivApp::shutdown()
{
    mainWindow.reset();
}

juce::Component* KivApp::getMainComponent()
{
    // A new component on each call; the window created in createMainWindow takes ownership of it.
    return new DummyMainComponent();
}

juce::Array<juce::ValueTree> KivApp::getStateTrees()
{
    return {getPersistentStateTree(), runtimeStateTree};
}

void KivApp::createMainWindow()
{
    if (windowMode == neverCreateWindow)
        return;

    // The old window releases the look-and-feel before the assignment below destroys it.
    if (mainWindow != nullptr)
        mainWindow->setLookAndFeel (nullptr);

    auto* content = getMainComponent();
    auto window = std::make_unique<KivMainWindow> (*this, getApplicationName(), content, runtimeStateTree,
                                                   getPersistentStateTree(), openGLDefault, initialWindowSize,
                                                   constrainer.get());
    mainWindow = std::move (window);
    // Uses the resizable flag as currently set, for both resizing and the corner resizer.
    mainWindow->setResizable (resizable, resizable);

    if (useCustomTitleBar)
        useSeamlessTitleBar();

    // Placed before addToDesktop, so the window's native form is made at the scale the placement
    // computes, and shown only once its title bar is final.
    mainWindow->placeOnScreen();
    mainWindow->addToDesktop();
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    // The hook runs after the window is visible and in front.
    mainWindowCreated();
}

void KivApp::useSeamlessTitleBar()
{
    mainWindow->setUsingNativeTitleBar (false);
    // The title bar height comes from the look-and-feel that the window is about to use.
    mainWindow->setTitleBarHeight (lookAndFeel.titleBarHeight);
    mainWindow->repaint (mainWindow->getTitleBarArea());

    // Set only when it differs, so a repeated call causes no extra look-and-feel change on the
    // window.
    if (&mainWindow->getLookAndFeel() != &lookAndFeel)
        mainWindow->setLookAndFeel (&lookAndFeel);
}
} // namespace BA
