#pragma once

/*  The exit codes of the installer's runs, in one table: the usage text and the README list
    them from here. The large ones are those Windows deployment tools (msiexec, winget, Intune)
    already know, so that those tools report the cause without being told.
*/
namespace KivAudio::ExitCode
{
constexpr int success = 0;
constexpr int noAdministrator = 1;
constexpr int headlessModify = 2;
constexpr int elevationRejected = 3;
constexpr int runFailed = 9;
constexpr int filesDamaged = 10;
constexpr int cancelledByUser = 1602;
constexpr int notInstalled = 1605;
constexpr int anotherRunInProgress = 1618;
constexpr int downgradeRefused = 1638;
constexpr int badCommandLine = 1639;

struct Description
{
    int code;
    const char* meaning;
};

inline constexpr Description table[] = {
    {success, "the run recorded no error"},
    {noAdministrator, "a run without a window started without administrator rights"},
    {headlessModify, "a run without a window asked for the modify mode"},
    {elevationRejected, "the state saved before an elevation was rejected"},
    {runFailed, "the run recorded at least one error"},
    {filesDamaged, "--verify found installed files missing or damaged (each is named on its own line); a repair rewrites them"},
    {cancelledByUser, "the user cancelled: the elevation prompt was declined, or the installation was cancelled in its window (what it had changed was put back)"},
    {downgradeRefused, "installation refused: a newer version is installed (--allow-downgrade lets it through)"},
    {notInstalled, "uninstall refused: the product is not installed (it has no uninstall entry); nothing was removed"},
    {anotherRunInProgress, "another installer or uninstaller of this product is running"},
    {badCommandLine, "the command line is invalid: an unknown option, two modes, or a name, folder or log file that cannot be used"},
};
} // namespace KivAudio::ExitCode
