/*
 * Tests that check the cmd batch scripts the engine writes. One kind waits for this process to
 * end, then deletes the executable, optionally its folder, and finally itself. The other kind is
 * an uninstall script that ends running executables, deletes listed paths, removes the uninstall
 * registry key and then removes its own folder. Each test creates a TestMachine first. Off
 * Windows, Platform::Simulation supplies the executable and process id and records hidden
 * commands; on Windows the tests start and end real cmd processes. Expected scripts are built line
 * by line and compared through crlfLines, which also checks encoding and line ends.
 */
#include "engine/system/UninstallerScripts.h"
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
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();

    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf")) << "byte-order mark";
    EXPECT_TRUE (text.endsWith ("\r\n"));
    // Once every CR LF pair is removed, any CR or LF still present was a lone line end, so
    // indexOfAnyOf returns -1 only for pure CR LF text.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "a line end other than CR LF";

    // With no quote characters, splitting "a\r\nb\r\n" on LF gives "a\r", "b\r" and a final empty
    // token, which the next line drops; trimming then leaves "a" and "b".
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
    // The snapshot covers every process; the filter keeps only direct children of this process
    // whose image name is cmd.exe, compared without regard to case.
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
    // PROCESS_TERMINATE and SYNCHRONIZE are the rights that TerminateProcess and
    // WaitForSingleObject need; if the process can no longer be opened, nothing is done.
    if (auto process = OpenProcess (PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id))
    {
        TerminateProcess (process, 1);
        // Waits at most five seconds for the interpreter to exit before the handle is closed.
        WaitForSingleObject (process, 5000);
        CloseHandle (process);
    }
}
#endif

juce::Array<juce::File> selfDeletionScripts()
{
    // Searches only the temp folder itself, not subfolders; callers compare the lists from before
    // and after a call to find the one script that call created.
    return Platform::tempFolder().findChildFiles (juce::File::findFiles, false, "SelfDeletion*.bat");
}

TEST (SelfDeletionScript, WaitsForTheProcessThenDeletesTheExecutableAndItself)
{
    TestSupport::TestMachine machine;
#if ! JUCE_WINDOWS
    // Fixed executable path and process id make the script text predictable; 4711 appears in the
    // wait loop as the pid text.
    Platform::Simulation::setExecutableFile (fileFromWindowsPath ("C:\\Program Files\\Valdrune\\Plexor\\Plexor Uninstaller.exe"));
    Platform::Simulation::setProcessId (4711);
#endif
    const auto pid = juce::String (Platform::processId());
    const auto exe = windowsPathOf (Platform::executableFile());
    const auto exeFolder = windowsPathOf (Platform::executableFile().getParentDirectory());

    juce::StringArray scriptNames;

    // Both variants run in one test so the last check can confirm that two calls produce
    // differently named scripts.
    for (const auto deleteParent : {false, true})
    {
        SCOPED_TRACE (deleteParent ? "with parent directory" : "without parent directory");
        const auto before = selfDeletionScripts();
#if JUCE_WINDOWS
        const auto interpretersBefore = childCommandInterpreters();
#endif
        juce::StringArray messages;
        startSelfDeletion (deleteParent, [&] (const juce::String& m)
                           { messages.add (m); });

        auto after = selfDeletionScripts();
        after.removeValuesIn (before);
        // Exactly one new script per call; more or fewer would leave the diff of before and after
        // ambiguous.
        ASSERT_EQ (after.size(), 1);
        const auto script = after[0];
        scriptNames.add (script.getFileName());

        // "SelfDeletion" is 12 characters, so the 32 wildcard characters sit at 12 to 43. Because
        // "?" accepts any character, the next line checks that they are lowercase hex.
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

        // The script deletes itself last, by its own Windows path, after the executable and any
        // folder are gone.
        expected.addArray ({"echo Deleting this script (tbd)...", "del /Q /F \"" + windowsPathOf (script) + "\"", "echo Done."});

        EXPECT_EQ (crlfLines (script), expected);
        // The base list has 10 lines and the closing adds 3, giving 13. With the parent directory,
        // 2 more lines give 15.
        EXPECT_EQ (expected.size(), deleteParent ? 15 : 13);
        EXPECT_EQ (messages, juce::StringArray (deleteParent ? "Started script to delete uninstaller and parent directory..."
                                                             : "Started script to delete uninstaller..."));

#if JUCE_WINDOWS
        // Exactly one new cmd child must exist. It is ended here so that it neither lingers in the
        // wait loop nor deletes anything later.
        auto started = childCommandInterpreters();
        started.removeValuesIn (interpretersBefore);
        EXPECT_EQ (started.size(), 1);

        for (auto id : started)
            endProcess (id);
#else
        // The last hidden command shows how the script was launched: /d skips cmd's AutoRun
        // commands and /v:off keeps delayed expansion off, so "!" in a path stays literal.
        EXPECT_EQ (Platform::Simulation::hiddenCommands().getReference (Platform::Simulation::hiddenCommands().size() - 1),
                   "cmd /d /v:off /c \"" + windowsPathOf (script) + "\"");
#endif
        // The script is removed by the test because its interpreter was ended, or never run,
        // before it could delete itself.
        script.deleteFile();
    }

    EXPECT_NE (scriptNames[0], scriptNames[1]);
}

// Paths with cmd's special characters name exactly their own items: a "%" left single made
// cmd delete "100 Wet\Zen" instead of "100% Wet\Zen". On Windows the script's delete lines (its
// wait loop never ends under Wine) run in cmd next to a look-alike folder that must survive.
TEST (SelfDeletionScript, PathsWithCmdSpecialCharactersNameExactlyTheirItems)
{
    TestSupport::TestMachine machine;

    struct Case
    {
        const char* folderName;
        const char* lookAlike; // the folder that cmd would reach if the name were not escaped
    };

    // Each look-alike is the folder name that cmd's expansion or operator parsing would yield. An
    // empty look-alike means no decoy folder is created or checked.
    const Case cases[] = {
        {"100% Wet", "100 Wet"},
        {"50%OS%x", "50Windows_NTx"},
        {"%~dp0", ""},
        {"R&D (x64)", "R"},
        {"Caret^Up!Now!", "CaretUp"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folderName);
        const auto base = machine.newFolderOnDriveC ("KivNames");
        const auto executable = base.getChildFile (c.folderName).getChildFile ("Zen").getChildFile ("Zentor Installer.exe");
        executable.create();
        const auto song = base.getChildFile (c.lookAlike).getChildFile ("Zen").getChildFile ("My Project").getChildFile ("song.txt");

        // A decoy file is created only when the case names a look-alike folder.
        if (*c.lookAlike != 0)
            song.create();

        const auto script = base.getChildFile ("SelfDeletion.bat");
        // With deleteParent set, the result has 15 lines. Index 9 is the executable's del line and
        // index 11 is the rmdir of its folder, matching the order in the first test.
        const auto lines = selfDeletionLines (4711, executable, script, true);
        // Only "%" is doubled inside the quoted paths, so "100% Wet" becomes "100%% Wet", while
        // "&", "^", "!" and parentheses stay as they are between the quotes.
        const auto doubled = windowsPathOf (executable).replace ("%", "%%");

        ASSERT_EQ (lines.size(), 15);
        EXPECT_EQ (lines[9], "del /Q /F \"" + doubled + "\"");
        // The folder is the doubled path cut at its last backslash, so the expected rmdir names
        // "...\100%% Wet\Zen".
        EXPECT_EQ (lines[11], "rmdir /S /Q \"" + doubled.upToLastOccurrenceOf ("\\", false, false) + "\"");

#if JUCE_WINDOWS
        auto deleting = lines;
        deleting.removeRange (0, 8);
        writeScriptLines (script, deleting);

        juce::ChildProcess cmd;
        ASSERT_TRUE (cmd.start ("cmd /d /v:off /c \"" + windowsPathOf (script) + "\""));
        // Waits at most 30 seconds for the interpreter to finish the delete lines.
        cmd.waitForProcessToFinish (30000);

        EXPECT_FALSE (executable.exists());
        // The executable's own "Zen" folder must be gone through the rmdir line, while the decoy's
        // "Zen" folder under the look-alike must stay.
        EXPECT_FALSE (executable.getParentDirectory().exists());
        EXPECT_FALSE (script.exists());

        if (*c.lookAlike != 0)
            EXPECT_TRUE (song.existsAsFile()) << "the look-alike folder was hit";
#endif
    }
}

// A quote or line break cannot be written into a quoted argument: no script at all.
TEST (SelfDeletionScript, RefusesPathsThatCannotBeQuoted)
{
    TestSupport::TestMachine machine;
    const auto folder = machine.newFolderOnDriveC ("KivNames");

    for (const auto* name : {"Say \"hi\".exe", "Two\nLines.exe"})
        EXPECT_TRUE (selfDeletionLines (1, folder.getChildFile (name), folder.getChildFile ("s.bat"), false).isEmpty()) << name;
}

//==============================================================================
class UninstallBatScript : public testing::Test
{
protected:
    juce::StringArray write (const juce::StringArray& paths)
    {
        // Every script in this fixture uses the key id "0123ABCD" and the display name "Plexor",
        // and is read back through crlfLines.
        writeUninstallBatScript (script, paths, uninstallKeyPath ("0123ABCD"), "Plexor");
        return crlfLines (script);
    }

    // echoedName lets a test pass the escaped display name. Unelevated, the script relaunches
    // itself through ComSpec with the "elevated" argument and exits; the relaunched copy jumps
    // straight to :Elevated.
    static juce::StringArray header (const juce::String& echoedName = "Plexor")
    {
        return {
            "@echo off",
            "chcp 65001 >nul",
            "cd /d \"%~dp0\"",
            "cls",
            "set kivLeft=",
            "echo Uninstalling " + echoedName + "...",
            "echo Please wait...",
            "",
            ":: Check if the script has been passed the \"elevated\" argument",
            "if \"%~1\"==\"elevated\" goto :Elevated",
            "",
            ":: Check for admin privileges",
            "net session >nul 2>&1",
            "if errorlevel 1 goto :RequestElevation",
            "echo Already running as administrator",
            "goto :Elevated",
            "",
            ":RequestElevation",
            "echo Not running as administrator. Trying to elevate...",
            "set \"kivSelf=%~f0\"",
            "powershell -NoProfile -Command \"Start-Process -FilePath $env:ComSpec -ArgumentList ('/c \\\"\\\"' + $env:kivSelf + '\\\" elevated\\\"') -Verb RunAs\"",
            "exit /b",
            "",
            ":: Elevated tasks",
            ":Elevated",
            "echo Deleting files...",
        };
    }

    // The index suffix keeps each block's labels unique when several executables are listed. The
    // wait gives up after 30 passes, each paused by "ping -n 2".
    static juce::StringArray taskkillBlock (const juce::String& name, int index = 0)
    {
        const auto n = juce::String (index);
        return {
            "echo Checking for running process " + name + "...",
            "taskkill /im \"" + name + "\" /f >nul 2>&1",
            "set /a kivTries=0",
            ":waitForProcess" + n,
            "tasklist /fi \"imagename eq " + name + "\" /nh 2>nul | find /i \"" + name + "\" >nul",
            "if errorlevel 1 goto :processEnded" + n,
            "set /a kivTries+=1",
            "if %kivTries% geq 30 goto :processTimedOut" + n,
            "ping -n 2 127.0.0.1 >nul",
            "goto :waitForProcess" + n,
            ":processTimedOut" + n,
            "echo Process termination timed out.",
            "goto :processDone" + n,
            ":processEnded" + n,
            "echo Process " + name + " not running.",
            ":processDone" + n,
        };
    }

    // The lines that delete one path; a file's folder (when given) is removed too if left empty.
    static juce::StringArray deletion (const juce::String& shownName, const juce::String& path, const char* command = "del /f /q ", const juce::String& folderToClean = {})
    {
        // A path that still exists after the command sets kivLeft. closing() reads kivLeft to
        // decide whether to keep the registry entry.
        juce::StringArray lines{
            "echo Deleting file " + shownName + "...",
            command + ("\"" + path + "\""),
            "if exist \"" + path + "\" set kivLeft=1",
            "if exist \"" + path + "\" echo Could not delete " + path + ".",
        };

        if (folderToClean.isNotEmpty())
            lines.add ("rmdir \"" + folderToClean + "\" >nul 2>&1");

        return lines;
    }

    juce::StringArray closing() const
    {
        const auto folderPath = windowsPathOf (folder);
        // The key appears in braces under WOW6432Node and is deleted only when kivLeft is
        // undefined. Otherwise the entry stays so the uninstall can be run again.
        return {
            "if defined kivLeft goto :keepEntry",
            "echo Removing registry entry...",
            "reg delete \"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0123ABCD}\" /f",
            "goto :entryDone",
            ":keepEntry",
            "echo Keeping the uninstall entry: some files could not be deleted. Close the programs that use them and run the uninstall again.",
            ":entryDone",
            "echo Deleting uninstaller directory...",
            "del /f /q /a \"" + folderPath + "\\icon.ico\" >nul 2>&1",
            "echo Uninstallation finished.",
            "if /i not \"%~1\"==\"quiet\" pause",
            "cd /d \"%SystemRoot%\"",
            "del /f /q \"%~f0\" & rmdir \"" + folderPath + "\" >nul 2>&1 & if exist \"" + folderPath
                + "\" echo Keeping the folder " + folderPath + ": it still holds files that this uninstall did not install.",
        };
    }

    static juce::StringArray joined (std::initializer_list<juce::StringArray> parts)
    {
        // Concatenates the parts in the given order, so a test can state the expected script as a
        // sequence of blocks.
        juce::StringArray all;

        for (const auto& part : parts)
            all.addArray (part);

        return all;
    }

    TestSupport::TestMachine machine;
    // Every test gets a "Plexor" folder on drive C, and its script is written inside that folder.
    const juce::File folder = machine.newFolderOnDriveC ("Plexor");
    const juce::File script = folder.getChildFile ("Uninstall Plexor.bat");
};

TEST_F (UninstallBatScript, EndsExecutablesThenDeletesFilesAndFoldersThenTheKeyAndItsFolder)
{
    const auto exe = windowsPathOf (folder.getChildFile ("Plexor.exe"));
    const auto bundle = folder.getChildFile ("Plexor.vst3");
    // The bundle exists as a directory, so it is expected to be removed with "rmdir /s /q" rather
    // than del.
    bundle.getChildFile ("Contents").createDirectory();
    const auto presets = windowsPathOf (folder.getChildFile ("Presets.xml"));
    const auto helper = windowsPathOf (folder.getChildFile ("Helper.exe"));

    // Each executable's taskkill block comes just before its deletion. Helper.exe is the second
    // executable, so it gets index 1; the other paths keep the list order.
    EXPECT_EQ (write ({exe, windowsPathOf (bundle), presets, helper}),
               joined ({header(),
                        taskkillBlock ("Plexor.exe"),
                        deletion ("Plexor.exe", exe),
                        deletion ("Plexor.vst3", windowsPathOf (bundle), "rmdir /s /q "),
                        deletion ("Presets.xml", presets),
                        taskkillBlock ("Helper.exe", 1),
                        deletion ("Helper.exe", helper),
                        closing()}));
}

// Inserted names reach cmd intact: "%" is doubled everywhere, and echo texts escape cmd's
// operators, so "&" or ")" cannot end a command or a block.
TEST_F (UninstallBatScript, NamesWithCmdOperatorsAndAnyLetterAreEscaped)
{
    // The display name holds a non-ASCII letter and a caret. The expected header doubles the caret
    // in the echo, while "&" and the parentheses are escaped with "^" only in echo text, not
    // inside quotes.
    writeUninstallBatScript (script, {"C:\\R&D Labs\\Plexor (x64)\\100% Wet!.dll"}, uninstallKeyPath ("0123ABCD"), juce::CharPointer_UTF8 ("Br\xc3\xbc" "ckner ^Klang"));
    const auto lines = crlfLines (script);
    const auto body = joined ({header (juce::CharPointer_UTF8 ("Br\xc3\xbc" "ckner ^^Klang")),
                               {"echo Deleting file 100%% Wet!.dll...",
                                "del /f /q \"C:\\R&D Labs\\Plexor (x64)\\100%% Wet!.dll\"",
                                "if exist \"C:\\R&D Labs\\Plexor (x64)\\100%% Wet!.dll\" set kivLeft=1",
                                "if exist \"C:\\R&D Labs\\Plexor (x64)\\100%% Wet!.dll\" echo Could not delete C:\\R^&D Labs\\Plexor ^(x64^)\\100%% Wet!.dll.",
                                "rmdir \"C:\\R&D Labs\\Plexor (x64)\" >nul 2>&1"},
                               closing()});
    EXPECT_EQ (lines, body);

    juce::MemoryBlock bytes;
    script.loadFileAsData (bytes);
    // Checks the raw bytes rather than a decoded string, so the UTF-8 encoding itself is
    // confirmed.
    EXPECT_NE (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("Br\xc3\xbc" "ckner"), std::string::npos)
        << "UTF-8, which cmd reads after chcp 65001";
}

// A damaged path list cannot make the script take a shared folder.
TEST_F (UninstallBatScript, NeverDeletesAFolderTheGuardRefuses)
{
    const auto vst3 = fileFromWindowsPath ("C:/Program Files/Common Files/VST3");
    vst3.createDirectory();
    // Lists the shared VST3 folder, created so it is a real directory, and a system folder.
    // Neither may get a delete command.
    const auto lines = write ({windowsPathOf (vst3), "C:\\Windows\\System32"});

    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.startsWith ("rmdir /s /q \"" + windowsPathOf (vst3))) << line;
        EXPECT_FALSE (line.containsIgnoreCase ("System32\"")) << line;
    }

    // Instead of deleting, the script tells the user which folder it refused.
    EXPECT_TRUE (lines.contains ("echo Not deleting " + windowsPathOf (vst3) + ": it is a drive root or a system folder that other programs share."));
}

TEST_F (UninstallBatScript, EdgeCasesOfThePathList)
{
    struct Case
    {
        juce::StringArray paths;
        juce::StringArray expectedBody;
    };

    const Case cases[] = {
        {{}, {}},
        {{""}, deletion ("", "")},
        {{"C:/Program Files/Valdrune/Plexor/readme.txt"},
         deletion ("C:/Program Files/Valdrune/Plexor/readme.txt", "C:\\Program Files\\Valdrune\\Plexor\\readme.txt", "del /f /q ", "C:\\Program Files\\Valdrune\\Plexor")},
        {{"C:\\Tools\\PLEXOR.EXE"},
         joined ({taskkillBlock ("PLEXOR.EXE"), deletion ("PLEXOR.EXE", "C:\\Tools\\PLEXOR.EXE", "del /f /q ", "C:\\Tools")})},
        {{"Plexor.exe.txt"}, deletion ("Plexor.exe.txt", "Plexor.exe.txt")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.paths.joinIntoString ("|"));
        EXPECT_EQ (write (c.paths), joined ({header(), c.expectedBody, closing()}));
    }
}

TEST_F (UninstallBatScript, RemovesTheStartMenuShortcutAndItsFolderWhenEmpty)
{
    const auto shortcut = fileFromWindowsPath ("C:/ProgramData/Microsoft/Windows/Start Menu/Programs/R&D Labs/Plexor.lnk");
    // The shortcut's del and its folder's rmdir hide errors, so a missing shortcut or a folder
    // still in use does not stop the script.
    writeUninstallBatScript (script, {}, uninstallKeyPath ("0123ABCD"), "Plexor", shortcut);

    EXPECT_EQ (crlfLines (script), joined ({header(),
                                           {"echo Removing the Start menu shortcut...",
                                            "del /f /q \"" + windowsPathOf (shortcut) + "\" >nul 2>&1",
                                            "rmdir \"" + windowsPathOf (shortcut.getParentDirectory()) + "\" >nul 2>&1"},
                                           closing()}));
}

TEST_F (UninstallBatScript, ReplacesAnExistingScriptCompletely)
{
    // The old content is far longer than the new script, so any leftover tail would show up as
    // extra lines in the comparison.
    script.replaceWithText (juce::String::repeatedString ("an older, much longer script\r\n", 500));
    EXPECT_EQ (write ({}), joined ({header(), closing()}));
}
} // namespace
