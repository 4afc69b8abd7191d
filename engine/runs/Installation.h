#pragma once

#include "engine/runs/InstallerProcess.h"
#include "engine/payload/Payload.h"
#include "engine/runs/InstallationRecord.h"
#include "engine/system/WindowsIntegration.h"

#include <atomic>
#include <functional>
#include <memory>

namespace KivAudio
{
/** The installation run: unpacks every object of the working manifest into its folder, runs
    post-install programs, writes the uninstall script and the uninstall entry when an object
    provides an uninstaller, and adds the main application to the Start menu. */
class Installation : public InstallerProcess
{
public:
    using PayloadLoader = std::function<PayloadBytes()>;

    explicit Installation (RunOwner& owner);

    /** Installs from the archive that loader returns instead of the embedded payload. */
    Installation (RunOwner& owner, PayloadLoader loader);

    ~Installation() override;

    void run() override;

    bool requestCancel() override;
    bool canBeCancelled() const override { return cancelState == CancelState::running; }

    /** Test seam: called on the worker before each object ("object <objectName>"), after each
        file written ("file <path>") and after each item moved into its place ("placed <path>"),
        so that a test can cancel at an exact point. Code only. */
    using StepHook = std::function<void (Installation& run, const juce::String& step)>;
    static void setStepHookForTesting (StepHook hook);

private:
    enum class CancelState
    {
        running,
        cancelled,
        beyondCancel
    };

    void install();
    void reachStep (const juce::String& step);
    bool passPointOfNoReturn();
    void endCancelledRun();
    using Payload = PayloadArchive;

    juce::Array<ManifestObject> waitForObjects();
    bool refusesDowngrade (const UninstallEntry& installed);
    bool userAllowsDowngrade (const juce::String& installedVersion);
    bool findMainFolder (const juce::Array<ManifestObject>& objects);
    juce::Array<juce::File> productPlaces (const juce::Array<ManifestObject>& objects, const UninstallEntry& previous) const;
    juce::File recordFolderOf (const juce::File& installLocation) const;
    static ObjectItems objectItemsOf (const juce::Array<ManifestObject>& objects, const UninstallEntry& previous);
    void recoverInterruptedReplacements (const juce::Array<ManifestObject>& objects, const juce::Array<juce::File>& places);
    void finishRecord (const juce::Array<juce::File>& places);
    void reportFailures (const juce::StringArray& failures);
    LogCallback logger();
    void logFiles (const InstallationRecord::ObjectFiles& files);
    void createFolderObject (const ManifestObject& object);
    bool refusesDamagedPayload (const Payload& payload);
    void checkPayloadIsReadable (Payload& payload);
    bool installObject (Payload& payload, const ManifestObject& object);
    juce::Result unpackAndRecord (Payload& payload, int entryIndex, const ManifestObject& object, const juce::File& item);
    juce::Result unpackObject (Payload& payload, int entryIndex, const ManifestObject& object, const juce::File& item);
    void noteInstalledItem (const ManifestObject& object, const juce::File& item, int entryIndex);
    void runPostInstallProgram (const ManifestObject& object, const juce::File& item, std::optional<juce::uint32> expectedCrc);
    void keepUninstallerOutOfUsersFolders (Payload& payload);
    void writeUninstallScript();
    void writeUninstallRegistryEntry();
    void addStartMenuShortcut();
    void logLine (const juce::String& message);

    PayloadLoader loadPayloadArchive;
    const bool allowDowngrade, windowed; // read on the message thread, where the trees live
    std::atomic<CancelState> cancelState{CancelState::running};
    juce::File mainFolderCreatedFrom; // the highest folder that making mainFolder created

    juce::File mainFolder;
    juce::File mainApplicationFile;
    juce::Array<juce::File> extraPaths;
    juce::Array<juce::File> mainFolderItems; // installed into mainFolder; the uninstall script names them
    juce::File uninstallerFile;
    std::unique_ptr<InstallationRecord> record;
    int uninstallerEntry = -1; // the payload entry of an uninstaller program
};
} // namespace KivAudio
