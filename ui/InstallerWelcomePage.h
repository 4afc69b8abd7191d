#pragma once

#include "ui/Controls.h"
#include "ui/Language.h"
#include "ui/Page.h"
#include "ui/ScrollingList.h"

namespace Installer
{
/** The first page of an installation: the visible manifest objects with check boxes and
    destination folders, the optional OpenGL setting, the licence sentence, "I agree" and
    INSTALL, which writes the choices into the working manifest and asks for the progress page. */
class WelcomePage : public Page
{
public:
    explicit WelcomePage (KivAudio::AppInstaller& application);
    ~WelcomePage() override;

    // Whether the page offers the product's OpenGL setting (when the manifest asks for it).
    enum class OpenGlOption
    {
        offered,
        leftOut
    };

    /** Rebuilds the working manifest from the embedded one with the user's choices. */
    virtual void writeSelection();

    /** Writes the licence document next to the settings file and opens it. */
    void openEula();

    /** The licence document written out of the embedded resources next to the settings file;
        File () when there is none or it could not be created. */
    juce::File writeEulaFile();

    /** Replaces the flag file's text by "1" or "0", creating it with its folders. */
    static void writeOpenGlFlag (const juce::File& file, bool on);

    /** The product's OpenGL flag file for a company and product name; File () when the
        roaming application-data folder is unknown. */
    static juce::File openGlFlagFile (const juce::String& companyName, const juce::String& appName);

    /** The spacing of the object rows for n listed objects. */
    static int rowSpacing (int numberOfObjects, bool withOpenGlOption);

    /** Whether n rows (and the OpenGL option) at their spacing would run into the licence
        sentence; such rows scroll in a list of their own above it instead. */
    static bool rowsNeedScrolling (int numberOfObjects, bool withOpenGlOption);

    /** The scrolling list that holds the rows where they do not fit; nullptr where they do. */
    ScrollingList* getRowList() noexcept { return rowList.get(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** "I agree" until it is ticked, then INSTALL. */
    juce::Component* getMainControl() override;
    juce::Button* getDefaultButton() override { return &installButton; }

    // The page's parts, for its derived page and for looking at it from outside.
    juce::OwnedArray<CheckmarkWithText>& getObjectToggles() noexcept { return objectToggles; }
    juce::OwnedArray<SelectPathButton>& getSelectPathButtons() noexcept { return selectPathButtons; }
    CheckmarkWithText& getAgreeToggle() noexcept { return agreeToggle; }
    CheckmarkWithText* getOpenGlToggle() noexcept { return openGlToggle.get(); }
    InstallButton& getInstallButton() noexcept { return installButton; }
    ClickableLicenseDisclaimer& getLicenceDisclaimer() noexcept { return *licenceDisclaimer; }
    const juce::StringArray& getChosenPaths() const noexcept { return chosenPaths; }
    const juce::Array<ManifestObject>& getListedObjects() const noexcept { return listedObjects; }
    juce::Rectangle<float> getWelcomeArea() const noexcept { return welcomeArea; }

    /** What the folder chooser does with its result for row index: an existing folder that can
        be an install folder replaces the row's path; a folder that cannot is refused with the
        reason (onFolderRefused); anything else changes nothing. */
    void folderChosen (int index, const juce::File& result);

    /** Tells the user why a chosen folder was refused; a message box unless replaced. */
    std::function<void (const juce::String&)> onFolderRefused;

protected:
    WelcomePage (KivAudio::AppInstaller& application, OpenGlOption openGl);

    /** The working manifest rebuilt as a copy of the embedded one, before any choice applies. */
    juce::ValueTree rebuildWorkingManifest();

    juce::OwnedArray<CheckmarkWithText> objectToggles;
    juce::OwnedArray<SelectPathButton> selectPathButtons;
    std::unique_ptr<ClickableLicenseDisclaimer> licenceDisclaimer;
    CheckmarkWithText agreeToggle{Language::text (Language::Text::agree)};
    std::unique_ptr<CheckmarkWithText> openGlToggle;
    InstallButton installButton;
    juce::Array<ManifestObject> listedObjects;
    juce::StringArray chosenPaths;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Rectangle<float> welcomeArea;
    ReadableText welcomeText{Language::text (Language::Text::welcomeHeading)};
    std::unique_ptr<ScrollingList> rowList;

    void initUiElements (OpenGlOption openGl = OpenGlOption::offered);

private:
    void addObjectRow (const ManifestObject& object);
    void addOpenGlOption();
    void chooseFolder (int index, const ManifestObject& object);
    void installClicked();
    void moveRowsIntoList();
    void layOutRows (juce::Rectangle<int> firstRow, int spacing);
    void paintRowTexts (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelcomePage)
};
} // namespace Installer
