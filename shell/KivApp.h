#pragma once

#include "shell/KivMainWindow.h"
#include "shell/SeamlessTitlebarLAF.h"
#include "shell/ValueTreeFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace BA
{
/** The settings file's name: the persistent tree's type followed by ".properties", or,
    for an invalid tree, the application name with its spaces as "_" and "App.properties". */
juce::String settingsFileName (const juce::ValueTree& persistentStateTree, const juce::String& applicationName);

/** The settings file below a roaming application-data folder; File () without one. */
juce::File settingsFileIn (const juce::File& roamingFolder, const juce::String& companyName,
                           const juce::String& applicationName, const juce::String& fileName);

/** The UUID written as 32 hexadecimal digits, optionally dashed as 8-4-4-4-12 and optionally
    in braces; the null UUID for anything else. */
juce::Uuid parseUuid (const juce::String& text);

/** The identity of this run: the stored UUID when it is a usable one, else a new random one. */
juce::Uuid instanceUuidFrom (const juce::String& storedValue);

/** Shown by the main window when the application provides no content of its own. */
class DummyMainComponent : public juce::Component
{
public:
    DummyMainComponent();
    void paint (juce::Graphics& g) override;
};

/** The framework's application object: it owns the persistent state tree (kept in the
    settings file), the runtime state tree, the look-and-feel and the main window. */
class KivApp : public juce::JUCEApplication
{
public:
    /** windowMode 2: the application never creates a main window. The constrainer is owned
        by the application object. */
    KivApp (int windowMode, juce::ValueTree runtimeStateTree, juce::ValueTree persistentStateTree,
            const juce::String& companyName, const juce::String& applicationName, const juce::String& version,
            int versionNumber, juce::Point<int> initialWindowSize, juce::ComponentBoundsConstrainer* constrainer);
    ~KivApp() override;

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return version; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    /** The main window's content; the window takes ownership. */
    virtual juce::Component* getMainComponent();

    /** Called at the end of createMainWindow. */
    virtual void mainWindowCreated() {}

    /** The persistent state tree, then the runtime state tree. */
    virtual juce::Array<juce::ValueTree> getStateTrees();

    /** Creates the main window, replacing an existing one; nothing in window mode 2. */
    void createMainWindow();

    KivMainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    juce::ValueTree getPersistentStateTree() const { return settingsFile.getTree(); }
    juce::ValueTree getRuntimeStateTree() const { return runtimeStateTree; }
    ValueTreeFile& getSettingsFile() noexcept { return settingsFile; }
    const ValueTreeFile& getSettingsFile() const noexcept { return settingsFile; }
    juce::File getSettingsFilePath() const { return settingsFile.getFile(); }
    SeamlessTitlebarLAF& getLookAndFeel() noexcept { return lookAndFeel; }

    const juce::String& getCompanyName() const noexcept { return companyName; }
    int getVersionNumber() const noexcept { return versionNumber; }
    int getWindowMode() const noexcept { return windowMode; }

protected:
    std::unique_ptr<KivMainWindow> mainWindow;
    SeamlessTitlebarLAF lookAndFeel;
    juce::String companyName, applicationName, version;
    int versionNumber;
    bool useCustomTitleBar = false;
    ValueTreeFile settingsFile;
    juce::ValueTree runtimeStateTree;
    juce::Point<int> initialWindowSize;
    bool openGLDefault = false;
    std::unique_ptr<juce::ComponentBoundsConstrainer> constrainer;
    bool resizable = false;
    int windowMode;

private:
    void useSeamlessTitleBar();

    JUCE_DECLARE_NON_COPYABLE (KivApp)
};
} // namespace BA
