#include <juce_gui_basics/juce_gui_basics.h>

// Interim entry point until the installer application class exists.
class InterimApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Installer"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    void initialise (const juce::String&) override { quit(); }
    void shutdown() override {}
};

START_JUCE_APPLICATION (InterimApp)
