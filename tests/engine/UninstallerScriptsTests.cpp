/*
 * Tests the two batch scripts the uninstaller writes. The self-deletion script waits for the
 * running process, then deletes the executable, optionally its folder, and finally itself. The
 * uninstall script ends running executables, deletes the listed files and folders, removes the
 * registry key and then its own folder. crlfLines checks a written script's encoding and line ends
 * before its lines are compared with the expected text. On Windows the cmd interpreter that was
 * started is found from a process snapshot and ended; on native runs the simulated machine records
 * the hidden command instead.
 */
#include "engine/UninstallerScripts.h"
#include "tests/platform/TestMachine.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#include <windows.h>

#include <tlhelp32.h>
#endif

using namespace KivAudio;
using KivAudio::Platform::fileFromWindowsPath;
using KivAudio::Platform::windowsPathOf;

namespace
{
// The file's lines, after checking that it is UTF-8 without byte-order mark and that every line
// ends in CR LF.
juce::StringArray crlfLines (const juce::File& file)
{
    // The checks work on the raw bytes, so a byte-order mark or a stray line end stays visible to
    // them.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();

    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf")) << "byte-order mark";
    EXPECT_TRUE (text.endsWith ("\r\n"));
    // Removing every CR LF pair must leave no lone CR or LF, so a mixed line end anywhere in the
    // file fails.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "a line end other than CR LF";

    // Splitting on LF leaves an empty token after the final CR LF, which is removed, and the
    // trailing CR is trimmed from each line; e.g. "a\r\nb\r\n" gives "a\r", "b\r", "" and then
    // "a", "b".
    auto lines = juce::StringArray::fromTokens (text, "\n", "");
    lines.remove (lines.size() - 1); // after the final line end

    for (auto& line : lines)
        line = line.trimCharactersAtEnd ("\r");

    return lines;
}

#if JUCE_WINDOWS
// The ids of the command interpreters this process has started and that still run.
juce::Array<DWORD> childCommandInterpreters()
{
    juce::Array<DWORD> ids;
    // The snapshot covers all processes, and only those whose parent is this process and whose
    // image is cmd.exe (compared without case) are kept. Comparing the list before and after a
    // call isolates the interpreter that call started.
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof (entry);

    for (auto more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp (entry.szExeFile, L"cmd.exe") == 0)
            ids.add (entry.th32ProcessID);

    CloseHandle (snapshot);
    return ids;
}

// Wine's cmd cannot leave the self-deletion script's wait loop (its tasklist and findstr are
// stubs and it has no timeout command), so the test ends the interpreter it started, by id.
void endProcess (DWORD id)
{
    // The wait of up to five seconds keeps the next pass and the script's deletion from racing the
    // interpreter; a process that cannot be opened is skipped.
    if (auto process = OpenProcess (PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id))
    {
        TerminateProcess (process, 1);
        WaitForSingleObject (process, 5000);
        CloseHandle (process);
    }
}
#endif

juce::Array<juce::File> selfDeletionScripts()
{
    // Scripts are found by name pattern directly in the platform's temp folder, without searching
    // subfolders.
    return Platform::tempFolder().findChildFiles (juce::File::findFiles, false, "SelfDeletion*.bat");
}

TEST (SelfDeletionScript, WaitsForTheProcessThenDeletesTheExecutableAndItself)
{
    // On native runs the simulated machine supplies a fixed executable path and process id, so the
    // expected lines can be built from known values.
    TestSupport::TestMachine machine;
#if ! JUCE_WINDOWS
    Platform::Simulation::setExecutableFile (fileFromWindowsPath ("C:\\Program Files\\Valdrune\\Plexor\\Plexor Uninstaller.exe"));
    Platform::Simulation::setProcessId (4711);
#endif
    const auto pid = juce::String (Platform::processId());
    const auto exe = windowsPathOf (Platform::executableFile());
    const auto exeFolder = windowsPathOf (Platform::executableFile().getParentDirectory());

    juce::StringArray scriptNames;

    for (const auto deleteParent : {false, true})
    {
        SCOPED_TRACE (deleteParent ? "with parent directory" : "without parent directory");
        // The new script is found by comparing the temp folder listing taken before
        // startSelfDeletion with the one taken after it.
        const auto before = selfDeletionScripts();
#if JUCE_WINDOWS
        const auto interpretersBefore = childCommandInterpreters();
#endif
        juce::StringArray messages;
        startSelfDeletion (deleteParent, [&] (const juce::String& m)
                           { messages.add (m); });

        auto after = selfDeletionScripts();
        after.removeValuesIn (before);
        ASSERT_EQ (after.size(), 1);
        const auto script = after[0];
        scriptNames.add (script.getFileName());

        // The name is "SelfDeletion" followed by 32 lowercase hex characters (positions 12 to 44),
        // and the two passes must produce different names.
        EXPECT_TRUE (script.getFileName().matchesWildcard ("SelfDeletion????????????????????????????????.bat", false));
        EXPECT_TRUE (script.getFileName().substring (12, 44).containsOnly ("0123456789abcdef"));

        juce::StringArray expected{
            "@echo off",
            "echo Waiting for process with id " + pid + " to finish...",
            ":waitLoop",
            "tasklist /FI \"PID eq " + pid + "\" | findstr /I \"" + pid + "\" >nul",
            "if %errorlevel%==0 (",
            "    timeout /t 1 >nul",
            "    goto waitLoop",
            ")",
            "echo Deleting files...",
            "del /Q /F \"" + exe + "\"",
        };

        if (deleteParent)
            expected.addArray ({"echo Deleting parent directory...", "rmdir /S /Q \"" + exeFolder + "\""});

        expected.addArray ({"echo Deleting this script (tbd)...", "del /Q /F \"" + windowsPathOf (script) + "\"", "echo Done."});

        EXPECT_EQ (crlfLines (script), expected);
        // The script has 13 lines without the parent folder and 15 with it; the two extra lines
        // remove the folder.
        EXPECT_EQ (expected.size(), deleteParent ? 15 : 13);
        EXPECT_EQ (messages, juce::StringArray (deleteParent ? "Started script to delete uninstaller and parent directory..."
                                                             : "Started script to delete uninstaller..."));

#if JUCE_WINDOWS
        auto started = childCommandInterpreters();
        started.removeValuesIn (interpretersBefore);
        EXPECT_EQ (started.size(), 1);

        for (auto id : started)
            endProcess (id);
#else
        // On native runs, the most recently recorded hidden command must run the script through
        // cmd by its Windows path.
        EXPECT_EQ (Platform::Simulation::hiddenCommands().getReference (Platform::Simulation::hiddenCommands().size() - 1),
                   "cmd /c \"" + windowsPathOf (script) + "\"");
#endif
        // The interpreter was ended or only simulated, so the script is still present and is
        // removed here.
        script.deleteFile();
    }

    EXPECT_NE (scriptNames[0], scriptNames[1]);
}

//==============================================================================
class UninstallBatScript : public testing::Test
{
protected:
    juce::StringArray write (const juce::StringArray& paths)
    {
        // The script is written for the product "Plexor" with the uninstall key built from
        // "0123ABCD", and the lines are returned only after crlfLines has checked them.
        writeUninstallBatScript (script, paths, uninstallKeyPath ("0123ABCD"), "Plexor");
        return crlfLines (script);
    }

    // The fixed start relaunches the script elevated through PowerShell with the argument
    // "elevated", unless it already has that argument or administrator rights.
    static juce::StringArray header()
    {
        return {
            "@echo off",
            "cd /d \"%~dp0\"",
            "cls",
            "echo Uninstalling Plexor...",
            "echo Please wait...",
            "",
            ":: Check if the script has been passed the \"elevated\" argument",
            "if \"%~1\"==\"elevated\" goto :Elevated",
            "",
            ":: Check for admin privileges",
            "net session >nul 2>&1",
            "if %errorLevel% == 0 (",
            "    echo Already running as administrator",
            "    goto :Elevated",
            ") else (",
            "    echo Not running as administrator. Trying to elevate...",
            "    powershell -Command \"Start-Process -FilePath '%~f0' -ArgumentList 'elevated' -Verb RunAs\"",
            "    exit /b",
            ")",
            "",
            ":: Elevated tasks",
            ":Elevated",
            "echo Deleting files...",
        };
    }

    // The block expected before each ".exe" deletion: a forced taskkill, then a wmic check
    // repeated up to 30 times with one-second waits before it reports a timeout.
    static juce::StringArray taskkillBlock (const juce::String& name)
    {
        return {
            "echo Checking for running process " + name + "...",
            "taskkill /im \"" + name + "\" /f 2>nul",
            "setlocal EnableDelayedExpansion",
            "set counter=0",
            ":retry",
            "for /f \"tokens=2 delims==\" %%i in ('wmic process where \"name='" + name + "'\" get ProcessId /value') do set pid=%%i",
            "if defined pid (",
            "    timeout /t 1 >nul",
            "    set /a counter+=1",
            "    if !counter! lss 30 (",
            "        goto retry",
            "    ) else (",
            "        echo Process termination timed out.",
            "    )",
            "    set pid=",
            "    set counter=0",
            ") else (",
            "    echo Process " + name + " not running.",
            ")",
            "endlocal",
        };
    }

    // The fixed end deletes the key under the WOW6432Node uninstall branch, with the id in braces,
    // and then the script's own folder.
    juce::StringArray closing() const
    {
        return {
            "echo Removing registry entry...",
            "reg delete \"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0123ABCD}\" /f",
            "echo Deleting uninstaller directory...",
            "rmdir /s /q \"" + windowsPathOf (folder) + "\"",
            "echo Uninstallation finished.",
            "pause",
        };
    }

    static juce::StringArray joined (std::initializer_list<juce::StringArray> parts)
    {
        juce::StringArray all;

        for (const auto& part : parts)
            all.addArray (part);

        return all;
    }

    TestSupport::TestMachine machine;
    const juce::File folder = machine.newFolderOnDriveC ("Plexor");
    // The script lies inside the folder that its closing block deletes.
    const juce::File script = folder.getChildFile ("Uninstall Plexor.bat");
};

// An .exe path gets a taskkill block before its deletion, an existing folder is removed with
// rmdir, and a file is removed with del; each step is echoed with its file name.
TEST_F (UninstallBatScript, EndsExecutablesThenDeletesFilesAndFoldersThenTheKeyAndItsFolder)
{
    const auto exe = windowsPathOf (folder.getChildFile ("Plexor.exe"));
    const auto bundle = folder.getChildFile ("Plexor.vst3");
    bundle.getChildFile ("Contents").createDirectory();
    const auto presets = windowsPathOf (folder.getChildFile ("Presets.xml"));

    EXPECT_EQ (write ({exe, windowsPathOf (bundle), presets}),
               joined ({header(),
                        taskkillBlock ("Plexor.exe"),
                        {"echo Deleting file Plexor.exe...", "del /f /q \"" + exe + "\""},
                        {"echo Deleting file Plexor.vst3...", "rmdir /s /q \"" + windowsPathOf (bundle) + "\""},
                        {"echo Deleting file Presets.xml...", "del /f /q \"" + presets + "\""},
                        closing()}));
}

TEST_F (UninstallBatScript, EdgeCasesOfThePathList)
{
    struct Case
    {
        juce::StringArray paths;
        juce::StringArray expectedBody;
    };

    // An empty list gives only the header and closing. An empty path still gets a del line.
    // Forward slashes are echoed as given but turned into backslashes in the command. "PLEXOR.EXE"
    // still counts as an executable, while a name that merely contains ".exe" does not.
    const Case cases[] = {
        {{}, {}},
        {{""}, {"echo Deleting file ...", "del /f /q \"\""}},
        {{"C:/Program Files/Valdrune/Plexor/readme.txt"},
         {"echo Deleting file C:/Program Files/Valdrune/Plexor/readme.txt...",
          "del /f /q \"C:\\Program Files\\Valdrune\\Plexor\\readme.txt\""}},
        {{"C:\\Tools\\PLEXOR.EXE"},
         joined ({taskkillBlock ("PLEXOR.EXE"), {"echo Deleting file PLEXOR.EXE...", "del /f /q \"C:\\Tools\\PLEXOR.EXE\""}})},
        {{"Plexor.exe.txt"}, {"echo Deleting file Plexor.exe.txt...", "del /f /q \"Plexor.exe.txt\""}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.paths.joinIntoString ("|"));
        EXPECT_EQ (write (c.paths), joined ({header(), c.expectedBody, closing()}));
    }
}

TEST_F (UninstallBatScript, ReplacesAnExistingScriptCompletely)
{
    // The old content is far longer than the new script, so an exact match shows the file was
    // replaced rather than overwritten in place.
    script.replaceWithText (juce::String::repeatedString ("an older, much longer script\r\n", 500));
    EXPECT_EQ (write ({}), joined ({header(), closing()}));
}
} // namespace
