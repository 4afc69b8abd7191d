#pragma once

#include "engine/app/AppInstaller.h"
#include "engine/runs/InstallerProcess.h"
#include "tests/engine/app/AppInstallerRun.h"
#include "ui/UI.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
#include "platform/Simulation.h"
#endif

namespace UiTest
{
// The run a test's installer starts, when a test sets it; none by default.
inline std::function<std::unique_ptr<KivAudio::InstallerProcess> (KivAudio::AppInstaller&)> testRunFactory;

// The real installer application object in this process (JUCE allows one at a time), on a
// simulated machine natively. Its worker factory counts the runs it was asked to start.
class TestInstaller : public KivAudio::AppInstaller
{
public:
    explicit TestInstaller (int* runCounter)
        : AppInstaller ([runCounter] (AppInstaller& app)
                        {
                            ++*runCounter;
                            return testRunFactory != nullptr ? testRunFactory (app) : std::unique_ptr<KivAudio::InstallerProcess>(); })
    {
    }

    ~TestInstaller() override
    {
        // Only a state waiting for an elevated copy keeps the settings file; tests leave none.
        getPersistentStateTree().setProperty (IDs::NextPageToShow, (int) AppProperties::welcomePage, nullptr);
    }

    void setCompany (const juce::String& name) { companyName = name; }
};

// One manifest object, written as the manifest's XML element.
struct ObjectSpec
{
    juce::String name;
    bool visible = true;
    bool optional = true;
    bool allowUserPath = false;
    bool defaultSelection = true;
    juce::String defaultPath = "C:/Program Files/Common Files/VST3";

    juce::String path() const { return name + ".zip"; }

    juce::String toXml() const
    {
        auto flag = [] (bool b)
        { return juce::String (b ? "true" : "false"); };
        return "<Object objectName=\"" + name + "\" objectPath=\"" + path() + "\" visible=\"" + flag (visible) + "\" installationOptional=\"" + flag (optional) + "\" allowUserPath=\"" + flag (allowUserPath) + "\" defaultSelection=\"" + flag (defaultSelection) + "\" defaultInstallPath=\"" + defaultPath + "\"/>";
    }
};

// openGl: "" for no option element, else the value attribute; the default is openGlDefault.
inline juce::ValueTree manifestWith (const std::vector<ObjectSpec>& objects, const juce::String& openGl = {},
                                     bool openGlDefault = false, const juce::String& appName = "Plexor")
{
    juce::String xml = "<Manifest AppName=\"" + appName + "\" CompanyName=\"UiTestCompany\" AppVersion=\"1.0.0\""
                                                          " AppUuid=\"DD271C56369544E096191A3B60BFB5E8\"><PreRun>";

    if (openGl.isNotEmpty())
        xml << "<HasOpenGLOption value=\"" << openGl << "\" defaultValue=\"" << (openGlDefault ? "true" : "false") << "\"/>";

    xml << "</PreRun><Objects>";

    for (const auto& object : objects)
        xml << object.toXml();

    xml << "</Objects><PostRun/></Manifest>";
    return ManifestProperties::parseManifest (xml);
}

// A simulated machine (natively), the application object and its UI, built the way the
// window builds it, with the manifest, mode and page given.
struct UiFixture
{
    // beforeUi runs on the fixture's machine before the first page is built.
    explicit UiFixture (juce::ValueTree manifestTree = {}, bool administrator = true, int mode = KivAudio::OperationMode::install,
                        AppProperties::PageType page = AppProperties::welcomePage, std::function<void()> beforeUi = {})
        : machine (administrator)
    {
        if (beforeUi != nullptr)
            beforeUi();

        if (manifestTree.isValid())
            app.getEmbeddedManifest().setTree (manifestTree);

        appProperties.setTree (app.getPersistentStateTree());
        runtimeProperties.setTree (app.getRuntimeStateTree());
        appProperties.setOperationMode (mode);
        appProperties.setNextPageToShow (page);
        runtimeProperties.setAdminPermissions (administrator);

        // What the windowed application binds: the run starts when the install page is asked
        // for. Only with administrator rights: without them the application hands over to an
        // elevated copy and quits, which a test process must not do.
        appProperties.startListening();

        if (administrator)
            appProperties.onNextPageToShowChanged = [this] (AppProperties::PageType)
            { app.runInstallationIfReady ({}); };

        ui = std::make_unique<UI> (app, 30);
    }

    ~UiFixture()
    {
        ui.reset();
        app.getPersistentStateTree().removeChild (app.getPersistentStateTree().getChildWithName (IDs::Manifest), nullptr);
    }

    template <typename PageClass>
    PageClass* page() const
    {
        return dynamic_cast<PageClass*> (ui->getCurrentPage());
    }

    // Asks for a page the way the engine does: NextPageToShow, then a flip of ChangePage.
    void requestPage (AppProperties::PageType page, int mode)
    {
        AppProperties writer;
        writer.setTree (app.getPersistentStateTree());
        writer.setOperationMode (mode);
        writer.setNextPageToShow (page);
        RuntimeProperties flipper;
        flipper.setTree (app.getRuntimeStateTree());
        flipper.requestPageChange();
    }

    juce::ValueTree workingManifest() const { return app.getPersistentStateTree().getChildWithName (IDs::Manifest); }

    AppInstallerRun::Machine machine;
    int runsStarted = 0;
    TestInstaller app{&runsStarted};
    AppProperties appProperties;
    RuntimeProperties runtimeProperties;
    std::unique_ptr<UI> ui;
};

//==============================================================================
// Rendering.

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

// Where the pictures of page states go: build/test-results/ui-<platform>/.
inline juce::File resultsFolder()
{
#if JUCE_WINDOWS
    const juce::String platform = "windows";
#else
    const juce::String platform = "native";
#endif
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getSiblingFile ("test-results")
                      .getChildFile ("ui-" + platform);
    folder.createDirectory();
    return folder;
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = resultsFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels in area whose colour is within tolerance of colour (alpha ignored unless opaque is asked).
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() > 200 && near (pixel, colour, tolerance))
                ++count;

    return count;
}

// Bright pixels (all channels above 200, opaque): text drawn in the text colour on the dark pages.
inline int countBright (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > 200 && p.getGreen() > 200 && p.getBlue() > 200)
                ++count;

    return count;
}
} // namespace UiTest
