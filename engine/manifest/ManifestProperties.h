#pragma once

#include "engine/manifest/Identifiers.h"
#include "shell/ValueTreeWrapper.h"

#include <juce_data_structures/juce_data_structures.h>

/** One installable object of the manifest, with its attributes typed. */
struct ManifestObject
{
    juce::String objectName;
    juce::String objectPath;
    bool isMainApplication = false;
    bool isUninstaller = false;
    bool visible = false;
    bool allowUserPath = false;
    bool installationOptional = false;
    bool defaultSelection = false;
    juce::String defaultInstallPath;
    bool createDirectoryOnly = false;
    bool runPostInstall = false;
    juce::String postInstallArgs;
    bool preventUninstall = false;
    bool createUninstallBatScript = false;
    juce::String uninstallOptionId;
    juce::String uninstallOptionLabel;
    bool uninstallOptionDefaultSelection = false;
    juce::StringArray uninstallOptionRequires;
    int uninstallOrder = 1000;
    bool runPreUninstall = false;
    juce::String preUninstallArgs;
};

/** View on a manifest tree: the embedded one, or the working manifest inside AppProperties.

    The worker thread reads the working manifest while the message thread edits it, so
    object access and the loading constructor run under one process-wide lock (getLock()).
*/
class ManifestProperties : public ValueTreeWrapper
{
public:
    /** With loadEmbeddedManifest the embedded Manifest.xml is parsed and attached; otherwise
        the wrapper stays unattached until its owner calls setTree. */
    explicit ManifestProperties (bool loadEmbeddedManifest = false);

    /** The lock shared by every ManifestProperties; also to be held while reading or
        writing SelectedUninstallOptions. */
    static juce::CriticalSection& getLock();

    /** Parses manifest XML text into a tree; an invalid tree when the text is not XML. */
    static juce::ValueTree parseManifest (const juce::String& xmlText);

    /** The first descendant of the given type, depth-first (each child before its children). */
    static juce::ValueTree findDescendant (const juce::ValueTree& tree, const juce::Identifier& type);

    /** Splits an id list at every "," or ";", trims the pieces and drops empty ones. */
    static juce::StringArray splitIdList (const juce::String& text);

    juce::Array<ManifestObject> getObjects() const;
    void setObjectInstallPath (const juce::String& objectPath, const juce::String& newInstallPath);
    void removeObject (const juce::String& objectPath);

    juce::String getAppName() const;
    juce::String getAppVersion() const;
    juce::String getAppUuid() const;
    juce::String getCompanyName() const;
    juce::String getWebLink() const;
    int getVersionNumber() const;

    /** SelectedUninstallOptions of the working manifest; the caller holds getLock(). */
    bool hasSelectedUninstallOptions() const;
    juce::StringArray getSelectedUninstallOptions() const;
    void setSelectedUninstallOptions (const juce::StringArray& optionIds);

protected:
    void initialiseDefaults() override {}

private:
    void loadEmbeddedManifest();
    juce::ValueTree getObjectsTree() const;
    static ManifestObject readObject (const juce::ValueTree& objectTree);
};
