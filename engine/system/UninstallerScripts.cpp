#include "engine/system/UninstallerScripts.h"

#include "engine/system/SafeDelete.h"

namespace KivAudio
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// cmd expands "%" everywhere, also inside quotes; inserted names and paths keep theirs doubled.
juce::String forCmd (const juce::String& text)
{
    return text.replace ("%", "%%");
}

// Text that echo prints: cmd's operators are escaped so that "R&D" or "Plexor (x64)" print as
// they are instead of ending the command. The script never turns on delayed expansion, so "!"
// stays plain text.
juce::String forEcho (const juce::String& text)
{
    juce::String escaped;

    for (auto character : forCmd (text))
    {
        if (juce::String ("^&|<>()").containsChar (character))
            escaped << '^';

        escaped << juce::String::charToString (character);
    }

    return escaped;
}

juce::String quotedForCmd (const juce::String& text)
{
    return quoted (forCmd (text));
}

// A quote or a line break would end the quoted argument, or the line, early; Windows allows
// neither in a name, so such a path did not come from the file system.
bool canBeQuotedForCmd (const juce::String& path)
{
    return ! path.containsAnyOf ("\"\r\n");
}

// cmd reads the script in the console's code page; after chcp 65001 it reads the rest as
// UTF-8, so names with any letter survive. Every line before it is plain ASCII.
juce::StringArray batScriptHeader (const juce::String& appName)
{
    return {
        "@echo off",
        "chcp 65001 >nul",
        "cd /d \"%~dp0\"",
        "cls",
        "set kivLeft=",
        "echo Uninstalling " + forEcho (appName) + "...",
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
        // The script is started again through cmd with its path quoted twice, as /C strips one
        // pair; a path holding "&" or "(" would otherwise break apart.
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

// Ends the program and waits up to 30 s for it to be gone. tasklist and find are part of every
// Windows; wmic is not any more.
juce::StringArray processEndingLines (const juce::String& name, int index)
{
    const auto n = juce::String (index);
    const auto nameInQuotes = quotedForCmd (name);

    return {
        "echo Checking for running process " + forEcho (name) + "...",
        "taskkill /im " + nameInQuotes + " /f >nul 2>&1",
        "set /a kivTries=0",
        ":waitForProcess" + n,
        "tasklist /fi \"imagename eq " + forCmd (name) + "\" /nh 2>nul | find /i " + nameInQuotes + " >nul",
        "if errorlevel 1 goto :processEnded" + n,
        "set /a kivTries+=1",
        "if %kivTries% geq 30 goto :processTimedOut" + n,
        "ping -n 2 127.0.0.1 >nul",
        "goto :waitForProcess" + n,
        ":processTimedOut" + n,
        "echo Process termination timed out.",
        "goto :processDone" + n,
        ":processEnded" + n,
        "echo Process " + forEcho (name) + " not running.",
        ":processDone" + n,
    };
}

bool isAscii (const juce::String& text)
{
    for (auto character : text)
        if (character > 127)
            return false;

    return true;
}

// cmd reads a script's lines in the console's code page, which chcp 65001 turns to UTF-8 only
// where the script runs in a console. A path with letters outside ASCII is written in its short
// form where the volume keeps one, which reads the same in every code page.
juce::String pathForScript (const juce::String& windowsPath)
{
    if (isAscii (windowsPath) || windowsPath.isEmpty())
        return windowsPath;

    const auto file = Platform::fileFromWindowsPath (windowsPath);
    const auto shortPath = file.exists() ? Platform::shortWindowsPathOf (file) : windowsPath;
    return isAscii (shortPath) ? shortPath : windowsPath;
}

juce::String lastPathPart (const juce::String& entry)
{
    return entry.fromLastOccurrenceOf ("\\", false, false);
}

// del only empties a folder; a plug-in bundle has to go as a whole or the host still finds it.
// A folder that the removal guard refuses is never deleted, whatever the list says.
juce::StringArray deletionLines (const juce::String& entry, const juce::File& scriptFolder)
{
    const auto path = entry.replaceCharacter ('/', '\\');
    const auto file = entry.isNotEmpty() ? Platform::fileFromWindowsPath (entry) : juce::File();

    if (file != juce::File() && isProtectedFromRemoval (file))
        return {"echo " + forEcho (removalRefusedMessage (file))};

    const auto isFolder = file != juce::File() && file.isDirectory();
    const auto scriptPath = pathForScript (path);

    juce::StringArray lines{
        "echo Deleting file " + forEcho (lastPathPart (entry)) + "...",
        (isFolder ? "rmdir /s /q " : "del /f /q ") + quotedForCmd (scriptPath),
        "if exist " + quotedForCmd (scriptPath) + " set kivLeft=1",
        "if exist " + quotedForCmd (scriptPath) + " echo Could not delete " + forEcho (path) + ".",
    };

    // As in the uninstall run: a file's own folder goes too when nothing else is left in it.
    const auto parent = file.getParentDirectory();

    if (! isFolder && file != juce::File() && path.containsChar ('\\') && parent != scriptFolder && ! isProtectedFromRemoval (parent))
        lines.add ("rmdir " + quotedForCmd (pathForScript (Platform::windowsPathOf (parent))) + " >nul 2>&1");

    return lines;
}

juce::StringArray shortcutLines (const juce::File& shortcut)
{
    if (shortcut == juce::File())
        return {};

    const auto folder = shortcut.getParentDirectory();
    juce::StringArray lines{
        "echo Removing the Start menu shortcut...",
        "del /f /q " + quotedForCmd (pathForScript (Platform::windowsPathOf (shortcut))) + " >nul 2>&1",
    };

    if (! isProtectedFromRemoval (folder))
        lines.add ("rmdir " + quotedForCmd (pathForScript (Platform::windowsPathOf (folder))) + " >nul 2>&1");

    return lines;
}

// The uninstall entry stays while anything the script meant to delete is still there, so that
// running the script again can finish the job. The script's folder goes only when nothing else
// is left in it: rmdir without /s leaves a folder that still holds files of the user or of
// other products. The script deletes itself last, on one line, as cmd cannot read on after it.
juce::StringArray batScriptClosingLines (const juce::String& registryKey, const juce::File& scriptFile)
{
    const auto folder = scriptFile.getParentDirectory();
    const auto folderPath = pathForScript (Platform::windowsPathOf (folder));
    const auto icon = folderPath + "\\icon.ico";

    juce::StringArray lines{
        "if defined kivLeft goto :keepEntry",
        "echo Removing registry entry...",
        "reg delete " + quotedForCmd ("HKLM\\" + registryKey) + " /f",
        "goto :entryDone",
        ":keepEntry",
        "echo Keeping the uninstall entry: some files could not be deleted. Close the programs that use them and run the uninstall again.",
        ":entryDone",
        "echo Deleting uninstaller directory...",
        "del /f /q /a " + quotedForCmd (icon) + " >nul 2>&1",
        "echo Uninstallation finished.",
        "if /i not \"%~1\"==\"quiet\" pause",
        "cd /d \"%SystemRoot%\"",
    };

    auto last = juce::String ("del /f /q \"%~f0\"");

    if (! isProtectedFromRemoval (folder))
        last << " & rmdir " << quotedForCmd (folderPath) << " >nul 2>&1"
             << " & if exist " << quotedForCmd (folderPath) << " echo Keeping the folder " << forEcho (folderPath)
             << ": it still holds files that this uninstall did not install.";

    lines.add (last);
    return lines;
}
} // namespace

bool writeScriptLines (const juce::File& scriptFile, const juce::StringArray& lines)
{
    return scriptFile.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\r\n");
}

// Every inserted path goes through forCmd: a "%" left single would let cmd expand the text
// between two of them and delete a look-alike path instead. Inside quotes "&", "(", ")" and "^"
// are plain text, and "!" too, as the script runs with delayed expansion off.
juce::StringArray selfDeletionLines (juce::uint32 processId, const juce::File& executable, const juce::File& script, bool deleteParentDirectory)
{
    const auto pid = juce::String (processId);
    const auto executablePath = Platform::windowsPathOf (executable);
    const auto folderPath = Platform::windowsPathOf (executable.getParentDirectory());
    const auto scriptPath = Platform::windowsPathOf (script);

    if (! canBeQuotedForCmd (executablePath) || ! canBeQuotedForCmd (scriptPath))
        return {};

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
        "del /Q /F " + quotedForCmd (executablePath),
    };

    if (deleteParentDirectory)
        lines.addArray ({"echo Deleting parent directory...", "rmdir /S /Q " + quotedForCmd (folderPath)});

    lines.addArray ({
        "echo Deleting this script (tbd)...",
        "del /Q /F " + quotedForCmd (scriptPath),
        "echo Done.",
    });

    return lines;
}

void startSelfDeletion (bool deleteParentDirectory, LogCallback log)
{
    const auto executable = Platform::executableFile();
    const auto script = Platform::tempFolder().getChildFile ("SelfDeletion" + juce::Uuid().toString() + ".bat");
    const auto lines = selfDeletionLines (Platform::processId(), executable, script, deleteParentDirectory);

    if (lines.isEmpty())
    {
        if (log)
            log ("Not deleting the uninstaller: its path " + Platform::windowsPathOf (executable) + " cannot be written into a script.");
        return;
    }

    script.create();
    writeScriptLines (script, lines);
    startHiddenCommand (Platform::windowsPathOf (script));

    if (log)
        log (juce::String ("Started script to delete uninstaller") + (deleteParentDirectory ? " and parent directory..." : "..."));
}

void writeUninstallBatScript (const juce::File& scriptFile,
                              const juce::StringArray& paths,
                              const juce::String& registryKey,
                              const juce::String& appName,
                              const juce::File& shortcut)
{
    if (scriptFile.exists())
        scriptFile.deleteFile();

    scriptFile.create();

    auto lines = batScriptHeader (appName);
    int executables = 0;

    for (const auto& entry : paths)
    {
        if (entry.endsWithIgnoreCase (".exe"))
            lines.addArray (processEndingLines (lastPathPart (entry), executables++));

        lines.addArray (deletionLines (entry, scriptFile.getParentDirectory()));
    }

    lines.addArray (shortcutLines (shortcut));
    lines.addArray (batScriptClosingLines (registryKey, scriptFile));
    writeScriptLines (scriptFile, lines);
}
} // namespace KivAudio
