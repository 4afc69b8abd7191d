#pragma once

#include "ui/Controls.h"
#include "ui/Language.h"
#include "ui/Page.h"

namespace Installer
{
/** The last page: "Done!" with the check mark, or the error sign with the list of errors;
    Close quits. */
class ResultPage : public Page
{
public:
    explicit ResultPage (KivAudio::AppInstaller& application);
    ~ResultPage() override;

    /** The entries of an InstallationErrors text: split at every ";", empty entries kept,
        nothing trimmed; the empty text has none. */
    static juce::StringArray splitErrors (const juce::String& errorText);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Component* getMainControl() override { return &closeButton; }
    juce::Button* getDefaultButton() override { return &closeButton; }

    bool hasSucceeded() const noexcept { return succeeded; }
    ErrorList* getErrorView() noexcept { return errorView.get(); }
    InstallButton& getCloseButton() noexcept { return closeButton; }
    juce::Rectangle<float> getDoneArea() const noexcept { return doneArea; }
    juce::Rectangle<float> getIconArea() const noexcept { return iconArea; }

protected:
    std::unique_ptr<juce::Drawable> resultIcon;
    std::unique_ptr<ErrorList> errorView;
    bool succeeded = true;
    InstallButton closeButton;
    juce::Rectangle<float> doneArea, iconArea;
    ReadableText doneText{Language::text (Language::Text::done)};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultPage)
};
} // namespace Installer

namespace Uninstaller
{
/** The result page of an uninstall; its header names the uninstaller. */
class ResultPage : public Installer::ResultPage
{
public:
    using Installer::ResultPage::ResultPage;
};
} // namespace Uninstaller
