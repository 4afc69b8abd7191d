/*
 * Off Windows only, installs a three-object product on a simulated machine whose system drive is
 * D. It checks that paths written for C:'s Program Files and for the common-files placeholder land
 * on D and that nothing is created on C. A fresh Run is used for each of the two cases: one with
 * the Start menu available, and one where its known-folder lookup fails. The failing case must end
 * as a run with errors and never as a success.
 */
#include "tests/engine/runs/InstallationRunHarness.h"

#include "platform/Simulation.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
using namespace KivAudio;
using RunHarness::Archive;

namespace
{
// Windows, Program Files and the Start menu on D:, as the simulated machine can keep them.
void moveWindowsToDriveD (RunHarness::Run& run)
{
    // Copies the current simulated machine, then roots it in this run's folder so every file stays
    // inside the test's area. Only the system drive letter changes.
    auto machine = Platform::Simulation::currentMachine();
    machine.root = run.machine.root.folder;
    machine.systemDrive = "D";
    Platform::Simulation::useMachine (machine);
}

const char* const offCManifest = R"(<Manifest AppName="Kiv" CompanyName="Kiv Tests" AppVersion="1.0" AppUuid="D0000000000000000000000000000C01"><Objects>
    <Object objectName="VST3" objectPath="Kiv.vst3.zip" defaultInstallPath="C:/Program Files/Common Files/VST3"/>
    <Object objectName="CLAP" objectPath="Kiv.clap" defaultInstallPath="C:/__commonFilesDir__/CLAP"/>
    <Object objectName="App" objectPath="Kiv.exe" isMainApplication="1" defaultInstallPath="C:/Program Files/Kiv Tests"/>
    </Objects></Manifest>)";

std::unique_ptr<juce::MemoryBlock> offCPayload()
{
    const auto bundle = Archive().add ("Kiv.vst3/Contents/x86_64-win/Kiv.vst3", "vst3").build();
    return Archive().add ("Kiv.vst3.zip", bundle).add ("Kiv.clap", "clap").add ("Kiv.exe", "app").release();
}
} // namespace

// Plug-ins written for "C:/Program Files/..." go where hosts look when Windows lives on D:; a
// step that fails, such as the Start menu's, is an error of the run and never a success.
TEST (InstallationOffDriveC, ObjectsFollowProgramFilesAndAFailedShortcutIsAnError)
{
    for (const auto startMenuFails : {false, true})
    {
        SCOPED_TRACE (startMenuFails ? "without a Start menu" : "with a Start menu");
        RunHarness::Run run;
        moveWindowsToDriveD (run);

        if (startMenuFails)
            Platform::Simulation::setKnownFolderFailure (Platform::KnownFolder::commonPrograms, (juce::int32) 0x80070002);

        run.useManifest (offCManifest);
        run.install (offCPayload());
        ASSERT_TRUE (run.waitForEnd());

        const auto onD = [] (const char* path) { return Platform::fileFromWindowsPath (juce::String ("D:/") + path); };
        EXPECT_TRUE (onD ("Program Files/Common Files/VST3/Kiv.vst3/Contents/x86_64-win/Kiv.vst3").existsAsFile()) << run.lines.joinIntoString ("\n");
        EXPECT_TRUE (onD ("Program Files/Common Files/CLAP/Kiv.clap").existsAsFile());
        EXPECT_TRUE (onD ("Program Files/Kiv Tests/Kiv.exe").existsAsFile());
        // Nothing is created on C:, so every object followed the moved Program Files.
        EXPECT_FALSE (Platform::fileFromWindowsPath ("C:/Program Files/Common Files/VST3").exists());
        EXPECT_FALSE (Platform::fileFromWindowsPath ("C:/Program Files/Kiv Tests").exists());

        EXPECT_EQ (onD ("ProgramData/Microsoft/Windows/Start Menu/Programs/Kiv Tests/Kiv.lnk").existsAsFile(), ! startMenuFails);
        EXPECT_EQ (run.lines.contains ("Installation finished successfully."), ! startMenuFails) << run.lines.joinIntoString ("\n");
        EXPECT_EQ (run.installationErrors(), startMenuFails ? "Could not add Kiv.exe to the Start Menu." : "");

        // Any error marker in the log must come with the run reporting errors at its end.
        if (run.lines.contains ("   >> error"))
            EXPECT_TRUE (run.lines.contains ("Installation finished with errors."));
    }
}
#endif
