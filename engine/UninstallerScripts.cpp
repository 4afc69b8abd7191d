/*
 * Builds Windows batch scripts as lists of lines and writes them with CRLF line endings. The
 * uninstall script first makes sure it has administrator rights, relaunching itself with an
 * "elevated" argument when it lacks them. For each path, it then ends running processes of listed
 * executables and deletes the file or folder. It finishes by removing the HKLM registry key and
 * the folder that holds the script. startSelfDeletion writes a uniquely named temp script that
 * waits until this process's id has gone, then deletes the executable, optionally its folder, and
 * the script itself.
 */
#include "engine/UninstallerScripts.h"

namespace KivAudio
{
namespace
{
// Double quotes keep a path with spaces as one argument to cmd.
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// The loop asks tasklist for the process id every second. findstr sets errorlevel 0 while the id
// still appears, and the executable cannot be deleted while its process runs.
juce::StringArray selfDeletionLines (const juce::String& pid,
                                     const juce::String& executable,
                                     const juce::String& executableFolder,
                                     const juce::String& script,
                                     bool deleteParentDirectory)
{
    juce::StringArray lines{
        "@echo off",
        "echo Waiting for process with id " + pid + " to finish...",
        ":waitLoop",
        "tasklist /FI \"PID eq " + pid + "\" | findstr /I " + quoted (pid) + " >nul",
        "if %errorlevel%==0 (",
        "    timeout /t 1 >nul",
        "    goto waitLoop",
        ")",
        "echo Deleting files...",
        "del /Q /F " + quoted (executable),
    };

    // The folder goes only after the executable has been deleted, with everything left in it.
    if (deleteParentDirectory)
        lines.addArray ({"echo Deleting parent directory...", "rmdir /S /Q " + quoted (executableFolder)});

    lines.addArray ({
        "echo Deleting this script (tbd)...",
        "del /Q /F " + quoted (script),
        "echo Done.",
    });

    return lines;
}

// cd /d moves to the script's own folder. net session succeeds only with administrator rights.
// Without them, the script restarts itself elevated with the "elevated" argument and exits; that
// argument lets the new copy skip the check.
juce::StringArray batScriptHeader (const juce::String& appName)
{
    return {
        "@echo off",
        "cd /d \"%~dp0\"",
        "cls",
        "echo Uninstalling " + appName + "...",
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

// Ends every process of that image name, then polls again each second, up to 30 tries (about 30
// seconds). Delayed expansion is needed so that !counter! reads the value changed inside the same
// parenthesised block, which %counter% would expand only once.
juce::StringArray processEndingLines (const juce::String& name)
{
    return {
        "echo Checking for running process " + name + "...",
        "taskkill /im " + quoted (name) + " /f 2>nul",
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

// Returns the text after the last backslash, or the whole entry when there is none. For example,
// "C:\App\tool.exe" gives "tool.exe".
juce::String lastPathPart (const juce::String& entry)
{
    return entry.fromLastOccurrenceOf ("\\", false, false);
}

// del only empties a folder; a plug-in bundle has to go as a whole or the host still finds it.
juce::StringArray deletionLines (const juce::String& entry)
{
    const auto path = entry.replaceCharacter ('/', '\\');
    // Whether an entry is a folder is decided when the script is written, from what is on disk
    // then. An entry that is not a folder at that moment gets del.
    const auto isFolder = entry.isNotEmpty() && Platform::fileFromWindowsPath (entry).isDirectory();

    return {
        "echo Deleting file " + lastPathPart (entry) + "...",
        (isFolder ? "rmdir /s /q " : "del /f /q ") + quoted (path),
    };
}

// The script's own folder is deleted last, after the registry key. pause keeps the window open so
// the user can read the output.
juce::StringArray batScriptClosingLines (const juce::String& registryKey, const juce::String& scriptFolder)
{
    return {
        "echo Removing registry entry...",
        "reg delete \"HKLM\\" + registryKey + "\" /f",
        "echo Deleting uninstaller directory...",
        "rmdir /s /q " + quoted (scriptFolder.replaceCharacter ('/', '\\')),
        "echo Uninstallation finished.",
        "pause",
    };
}
} // namespace

bool writeScriptLines (const juce::File& scriptFile, const juce::StringArray& lines)
{
    // replaceWithText turns each "\n" into "\r\n" and writes the text without a Unicode header.
    return scriptFile.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\r\n");
}

void startSelfDeletion (bool deleteParentDirectory, LogCallback log)
{
    const auto executable = Platform::executableFile();
    // A fresh Uuid in the name keeps parallel runs from sharing a script, and the temp folder lies
    // outside the folder being deleted.
    const auto script = Platform::tempFolder().getChildFile ("SelfDeletion" + juce::Uuid().toString() + ".bat");
    const auto scriptPath = Platform::windowsPathOf (script);

    script.create();
    writeScriptLines (script,
                      selfDeletionLines (juce::String (Platform::processId()),
                                         Platform::windowsPathOf (executable),
                                         Platform::windowsPathOf (executable.getParentDirectory()),
                                         scriptPath,
                                         deleteParentDirectory));

    // The script runs alongside this process; its wait loop holds the deletion until this process
    // has ended.
    startHiddenCommand (scriptPath);

    if (log)
        log (juce::String ("Started script to delete uninstaller") + (deleteParentDirectory ? " and parent directory..." : "..."));
}

void writeUninstallBatScript (const juce::File& scriptFile,
                              const juce::StringArray& paths,
                              const juce::String& registryKey,
                              const juce::String& appName)
{
    // Any earlier script is deleted so the new one starts empty.
    if (scriptFile.exists())
        scriptFile.deleteFile();

    scriptFile.create();

    auto lines = batScriptHeader (appName);

    for (const auto& entry : paths)
    {
        // The processes of an executable are ended before its file is deleted, so the file is no
        // longer in use.
        if (entry.endsWithIgnoreCase (".exe"))
            lines.addArray (processEndingLines (lastPathPart (entry)));

        lines.addArray (deletionLines (entry));
    }

    // The folder holding this script is removed after every listed path.
    lines.addArray (batScriptClosingLines (registryKey, Platform::windowsPathOf (scriptFile.getParentDirectory())));
    writeScriptLines (scriptFile, lines);
}
} // namespace KivAudio
