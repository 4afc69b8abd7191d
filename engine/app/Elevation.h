#pragma once

#include "engine/manifest/AppProperties.h"
#include "engine/system/FolderPaths.h"
#include "shell/ValueTreeFile.h"

#include <juce_data_structures/juce_data_structures.h>

/*  The hand-off from a copy without administrator rights to an elevated copy of the installer.

    The copy without rights writes its whole state, marked by the six keys below, into its
    settings file and relaunches itself elevated. The elevated copy reads that state back. The
    file can be written by the standard user, and the copy that reads it runs as administrator,
    so everything in it is checked before it is used: the keys, the user folders, and the working
    manifest, which must be one that the embedded manifest allows.
*/
namespace KivAudio::Elevation
{
namespace Keys
{
inline const juce::Identifier configVersion{"KivInstallerElevationConfigVersion"};
inline const juce::Identifier appUuid{"KivInstallerElevationAppUuid"};
inline const juce::Identifier createdAt{"KivInstallerElevationCreatedAt"};
inline const juce::Identifier userAppDataDirectory{"KivInstallerElevationUserAppDataDirectory"};
inline const juce::Identifier userDocumentsDirectory{"KivInstallerElevationUserDocumentsDirectory"};
inline const juce::Identifier pending{"KivInstallerElevationPending"};

// Not one of the six: it rides along with a state, which the six keys mark.
inline const juce::Identifier allowDowngrade{"KivInstallerElevationAllowDowngrade"};
} // namespace Keys

constexpr int currentConfigVersion = 1;
constexpr juce::int64 maximumAgeMs = 30 * 60 * 1000;
constexpr juce::int64 maximumFutureMs = 5 * 60 * 1000;

inline const juce::String invalidOrExpired = "The saved installer elevation configuration is invalid or expired.";
inline const juce::String invalidUserDirectories = "The saved installer elevation configuration contains invalid user directories.";

//==============================================================================
// Windows path texts and chosen folders, as the rest of the engine checks them.
using FolderPaths::isUsableDirectory;
using FolderPaths::samePath;
using FolderPaths::isInside;
using FolderPaths::maxChosenFolderLength;
using FolderPaths::chosenFolderTextProblem;
using FolderPaths::isAcceptableChosenFolder;
using FolderPaths::chosenFolderProblem;

//==============================================================================
// Settings files.

struct TreeFileRead
{
    juce::ValueTree tree;
    juce::String error; // empty when tree was read
};

/** "Could not read <path>: <reason>" when the file cannot be opened,
    "The saved installer configuration is invalid." when it holds no value tree. */
TreeFileRead readTreeFile (const juce::File& file);

/** Writes the tree through a hidden temporary file that then replaces the file. */
bool writeTreeFile (const juce::File& file, const juce::ValueTree& tree);

/** Removes the six keys; the tree's listeners hear of it. */
void clearElevationProperties (juce::ValueTree tree);

//==============================================================================
/** Empty when the saved working manifest is the embedded one, minus optional objects, with
    chosen folders only where allowUserPath permits them, and with SelectedUninstallOptions
    naming only options that exist; else what differs. */
juce::String checkWorkingManifest (const juce::ValueTree& saved, const juce::ValueTree& embedded);

//==============================================================================
/** What the hand-off works on. */
struct Session
{
    AppProperties& appProperties; // attached to the live persistent state tree
    ValueTreeFile& settingsFile;
    juce::ValueTree embeddedManifest;
    juce::String companyName, applicationName;
};

/** Writes the keys and saves; the error text, empty on success. Without administrator rights only. */
juce::String prepareElevation (Session& session);

/** The relaunch launched nothing: the pending state goes, the welcome page comes back. */
void abandonElevation (Session& session);

struct Restored
{
    bool resumed = false;
    juce::String reason; // not empty: the state was rejected and discarded
};

/** At every windowed start: takes over a valid pending state, or discards an invalid one. An
    administrator's own state that waits on the install page without valid keys is discarded
    too, so that the start is a normal one. */
Restored restorePendingElevation (Session& session);

/** --allow-downgrade of the copy that hands over: the elevated copy starts without it. */
void handOverDowngradePermission (juce::ValueTree tree);

/** Removes the handed-over permission from the tree. True only for the boolean that
    handOverDowngradePermission writes, in a state that was checked and resumed: the file can be
    written by the standard user. */
bool takeDowngradePermission (juce::ValueTree tree, bool resumed);

/** Milliseconds since 1970 of the system clock; replaceable for tests of the age limits. */
juce::int64 now();
void setClockForTesting (std::function<juce::int64()> clock);
} // namespace KivAudio::Elevation
