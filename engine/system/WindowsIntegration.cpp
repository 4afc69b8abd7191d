/*
 * Writes, reads and deletes the product's uninstall entry in the registry, runs child programs
 * while passing on their output, and links the installer to the shell: the uninstallers' folder,
 * Start-menu shortcuts, hidden cmd starts, the desktop user's known folders and relaunching with
 * elevation. writeUninstallEntry creates the key, writes the values in a fixed order, removes
 * ExtraPath values left by an earlier entry, then writes the icon file and DisplayIcon.
 * readUninstallEntry reads the same values back, and readExtraPaths follows ExtraPath0, ExtraPath1
 * and so on until the first number without a value. runCommand polls a child program and hands its
 * bytes to OutputLines, which decodes each line and reports it.
 */
#include "engine/system/WindowsIntegration.h"

#include "engine/system/ConsoleOutput.h"
#include "shell/TextEncoding.h"

#include <limits>
#include <vector>

namespace KivAudio
{
using Platform::ErrorCode::fileNotFound;
using Platform::ErrorCode::moreData;
using Platform::ErrorCode::success;

namespace
{
// Calls the callback only when one is set, so every LogCallback here may be empty.
void report (const LogCallback& callback, const juce::String& message)
{
    if (callback)
        callback (message);
}

//==========================================================================
// Writing the entry

struct EntryValue
{
    // The registry value's name.
    juce::String name;
    // The value's text when number is not set.
    juce::String text;
    // The name used in the failure message; every ExtraPath value shares "ExtraPath".
    juce::String nameInMessage;
    std::optional<juce::uint32> number = std::nullopt; // set: a REG_DWORD value instead of text
};

// A file gives its own size and a folder the sum of every file found below it at any depth;
// anything else gives 0.
juce::int64 bytesBelow (const juce::File& item)
{
    if (item.existsAsFile())
        return item.getSize();

    juce::int64 total = 0;

    if (item.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (item, true, "*", juce::File::findFiles))
            total += entry.getFileSize();

    return total;
}

// Windows shows this value as the size of the product, so it counts what the installation put
// on disk: the main folder and every extra item that does not lie inside an item counted already.
juce::uint32 estimatedSizeInKiB (const UninstallEntry& entry)
{
    // The items whose bytes are already in total; an item equal to one of them or inside one is
    // skipped, so its bytes are not added twice.
    juce::Array<juce::File> counted;
    juce::int64 total = 0;

    auto count = [&] (const juce::File& item)
    {
        if (item == juce::File())
            return;

        for (const auto& previous : counted)
            if (item == previous || item.isAChildOf (previous))
                return;

        counted.add (item);
        total += bytesBelow (item);
    };

    count (entry.installLocation);

    for (const auto& extra : entry.extraPaths)
        count (extra);

    // Rounds down to whole KiB and caps at the DWORD maximum: 5,000,000 bytes gives 4882.
    return (juce::uint32) juce::jmin<juce::int64> (total / 1024, std::numeric_limits<juce::uint32>::max());
}

bool isBatchScript (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".bat");
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// The whole command is quoted once more for cmd: /C strips the outer pair, so a path holding
// "&", "(" or ")" keeps its own quotes.
juce::String scriptCommand (const juce::File& script, const juce::String& arguments)
{
    auto command = quoted (Platform::windowsPathOf (script));

    if (arguments.isNotEmpty())
        command << " " << arguments;

    return "cmd.exe /C " + quoted (command);
}

juce::String programCommand (const juce::File& program, const juce::String& arguments)
{
    const auto path = quoted (Platform::windowsPathOf (program));
    // The path is always quoted; arguments follow unquoted, as given.
    return arguments.isNotEmpty() ? path + " " + arguments : path;
}

juce::String uninstallString (const UninstallEntry& entry)
{
    // The extension is compared ignoring case, so ".BAT" also runs through cmd.
    if (isBatchScript (entry.uninstaller))
        return scriptCommand (entry.uninstaller, entry.uninstallArguments);

    return programCommand (entry.uninstaller, entry.uninstallArguments);
}

juce::String quietUninstallString (const UninstallEntry& entry)
{
    if (isBatchScript (entry.uninstaller))
        return scriptCommand (entry.uninstaller, entry.quietUninstallArguments);

    if (entry.quietUninstallArguments.isNotEmpty())
        return programCommand (entry.uninstaller, entry.quietUninstallArguments);

    // A program registered without quiet arguments gets its normal command plus --headless.
    return uninstallString (entry) + " --headless";
}

// Gives ExtraPath0, ExtraPath1, ...; readExtraPaths and removeExtraPathsFrom both depend on the
// numbers having no gaps.
juce::String extraPathName (int index)
{
    return "ExtraPath" + juce::String (index);
}

// "1.4.2" gives 1 and 4; a version that does not start with a number gives none. Deployment
// tools compare these numbers, not the text.
std::vector<EntryValue> versionNumbers (const juce::String& version)
{
    // An index past the last part gives an empty string, so "1" gives 1 and a minor number of 0.
    const auto parts = juce::StringArray::fromTokens (version.trim(), ".", "");
    const auto isNumber = [] (const juce::String& part)
    { return part.isNotEmpty() && part.length() <= 9 && part.containsOnly ("0123456789"); };

    if (! isNumber (parts[0]))
        return {};

    const auto minor = isNumber (parts[1]) ? (juce::uint32) parts[1].getIntValue() : 0u;
    return {{"VersionMajor", {}, "VersionMajor", (juce::uint32) parts[0].getIntValue()}, {"VersionMinor", {}, "VersionMinor", minor}};
}

// writeUninstallEntry writes these in this order and stops at the first failure; DisplayIcon is
// left out because it follows the icon file.
std::vector<EntryValue> valuesBeforeIcon (const UninstallEntry& entry)
{
    std::vector<EntryValue> values{
        {"DisplayName", entry.displayName, "DisplayName"},
        {"DisplayVersion", entry.displayVersion, "DisplayVersion"},
    };

    for (auto& number : versionNumbers (entry.displayVersion))
        values.push_back (std::move (number));

    values.insert (values.end(),
                   {
                       {"HelpLink", entry.webLink, "HelpLink"},
                       {"InstallLocation", Platform::windowsPathOf (entry.installLocation), "InstallLocation"},
                   });

    // Numbered from 0 in the order of entry.extraPaths.
    for (int i = 0; i < entry.extraPaths.size(); ++i)
        values.push_back ({extraPathName (i), Platform::windowsPathOf (entry.extraPaths[i]), "ExtraPath"});

    values.insert (values.end(),
                   {
                       {"Publisher", entry.publisher, "Publisher"},
                       // Windows reads the size only as a DWORD; as text it is ignored.
                       {"EstimatedSize", {}, "EstimatedSize", estimatedSizeInKiB (entry)},
                       {"UninstallString", uninstallString (entry), "UninstallString"},
                       {"QuietUninstallString", quietUninstallString (entry), "QuietUninstallString"},
                       {"URLInfoAbout", entry.webLink, "URLInfoAbout"},
                       {"URLUpdateInfo", entry.webLink, "URLUpdateInfo"},
                       {"InstallDate", juce::Time::getCurrentTime().formatted ("%Y%m%d"), "InstallDate"},
                   });

    // Without these, Windows offers Change and Repair buttons that would start an installation.
    if (! entry.modifiable)
        values.insert (values.end(), {{"NoModify", {}, "NoModify", 1u}, {"NoRepair", {}, "NoRepair", 1u}});

    return values;
}

// Each value opens the key afresh; only a failure to open it counts, as a value that could
// not be set leaves nothing the uninstaller depends on.
bool writeValue (const juce::String& keyPath, const EntryValue& value)
{
    // A fresh key per value; it is released when the function returns.
    Platform::RegistryKey key;

    if (Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::allAccess, key) != success || ! key.isOpen())
        return false;

    if (value.number.has_value())
        key.setDword (value.name, *value.number);
    else
        key.setString (value.name, value.text);

    return true;
}

// The values of an earlier version that named more items: left, they would send the next
// uninstall to items that this version no longer installs.
bool removeExtraPathsFrom (const juce::String& keyPath, int firstStale)
{
    // Deletes ExtraPath values from firstStale upwards until one fails: a missing value ends the
    // list and counts as success, any other failure returns false. With ExtraPath0 to ExtraPath4
    // left and two items now, it deletes 2, 3 and 4 and stops at 5.
    Platform::RegistryKey key;

    if (Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::allAccess, key) != success || ! key.isOpen())
        return false;

    for (int index = firstStale;; ++index)
    {
        const auto result = key.deleteValue (extraPathName (index));

        if (result != success)
            return result == fileNotFound;
    }
}

bool writeIconFile (const juce::File& iconFile, const juce::MemoryBlock& iconData)
{
    // The old icon is removed first so the stream below starts from an empty file.
    if (iconFile.existsAsFile())
    {
        // A read-only file cannot be deleted on Windows; the previous installation left it so.
        Platform::setFileAttributes (iconFile, false, false);
        iconFile.deleteFile();
    }

    iconFile.create();
    juce::FileOutputStream stream (iconFile, 16384);

    if (! stream.openedOk())
        return false;

    // Empty icon data still leaves an empty file that counts as written when the stream is fine.
    if (! iconData.isEmpty())
        stream.write (iconData.getData(), iconData.getSize());

    stream.flush();
    return stream.getStatus().wasOk();
}

//==========================================================================
// Reading the entry

juce::uint32 readRegistryString (const juce::String& keyPath, const juce::String& valueName, juce::String& text)
{
    using Char = juce::CharPointer_UTF16::CharType;
    // Room for 4095 UTF-16 units plus one more that stays zero, as calloc clears the buffer.
    juce::uint32 capacityInBytes = 4095 * sizeof (Char);
    juce::HeapBlock<Char> buffer (capacityInBytes / sizeof (Char) + 1, true);

    for (;;)
    {
        auto sizeInBytes = capacityInBytes;
        auto result = Platform::getRegistryString (keyPath, valueName, buffer.get(), sizeInBytes);

        if (result == moreData)
        {
            // When the value is larger, the buffer grows to the bigger of the size reported back
            // and twice the old capacity, and the read is tried again.
            capacityInBytes = juce::jmax (sizeInBytes, capacityInBytes * 2);
            buffer.calloc (capacityInBytes / sizeof (Char) + 1);
            continue;
        }

        // text changes only on success; the system's result code is returned either way.
        if (result == success)
            text = juce::String (juce::CharPointer_UTF16 (buffer.get()), sizeInBytes / sizeof (Char));

        return result;
    }
}

void reportReadError (const juce::String& keyPath, juce::uint32 result)
{
    // Goes to the console, not to a LogCallback.
    ConsoleOutput::writeLine ("Error reading registry value from path: " + keyPath + ". Error: Windows system error code: " + juce::String (result));
}

bool readValueInto (const juce::String& keyPath, const juce::String& valueName, juce::String& field)
{
    auto result = readRegistryString (keyPath, valueName, field);

    if (result == success)
        return true;

    reportReadError (keyPath, result);
    return false;
}

// field is set also after a failed read, then from the empty text.
bool readFileInto (const juce::String& keyPath, const juce::String& valueName, juce::File& field)
{
    juce::String text;
    auto ok = readValueInto (keyPath, valueName, text);
    field = Platform::fileFromWindowsPath (text);
    return ok;
}

// The program of a registered uninstall command: "\"path\" args", cmd.exe /C "\"path\" args",
// or the bare path that earlier versions registered.
juce::String uninstallerPathOf (juce::String command)
{
    command = command.trim();

    if (command.startsWithIgnoreCase ("cmd.exe /C "))
        command = command.substring (11).trim().unquoted().trim();

    if (command.startsWithChar ('"'))
        return command.substring (1).upToFirstOccurrenceOf ("\"", false, false);

    return command;
}

void readExtraPaths (const juce::String& keyPath, UninstallEntry& entry)
{
    // Stops only at a failed read; a value naming an empty or no longer existing item is skipped
    // and the next number is still read.
    for (int index = 0;; ++index)
    {
        juce::String text;
        const auto result = readRegistryString (keyPath, extraPathName (index), text);

        // The list ends at the first number without a value; only other failures are news.
        if (result != success)
        {
            if (result != fileNotFound)
                reportReadError (keyPath, result);
            return;
        }

        const auto item = Platform::fileFromWindowsPath (text);

        // Only items that still exist enter entry.extraPaths, so their count can be lower than the
        // number of values read.
        if (item != juce::File() && item.exists())
            entry.extraPaths.add (item);
    }
}

//==========================================================================
bool deleteKeyTree (const juce::String& keyPath)
{
    // A key without subkeys usually goes at the first try; otherwise its subkeys are removed one
    // by one before a second try.
    if (Platform::deleteRegistryKey (keyPath) == success)
        return true;

    {
        // The block ends key's lifetime before the last deletion attempt.
        Platform::RegistryKey key;
        auto opened = Platform::RegistryKey::open (keyPath, Platform::RegistryKey::Access::read, key);

        // A key that is not there counts as deleted.
        if (opened == fileNotFound)
        {
            ConsoleOutput::writeLine ("Key not found.");
            return true;
        }

        if (opened != success)
        {
            ConsoleOutput::writeLine ("Error opening key.");
            return false;
        }

        juce::String subKey, previous;

        // A subkey that is still first after its deletion could not be deleted after all.
        while (key.enumerateSubKey (0, subKey) == success && subKey != previous)
        {
            // Always index 0, since each deletion moves the next subkey to the front; the first
            // subkey that cannot be deleted stops the loop and the final deletion then fails.
            if (! deleteKeyTree (keyPath + "\\" + subKey))
                break;

            previous = subKey;
        }
    }

    return Platform::deleteRegistryKey (keyPath) == success;
}

//==========================================================================
// Splits a program's output into lines, each passed on with its line end. A line is decoded as
// UTF-8 when it is valid UTF-8, else byte by byte as Latin-1; the line ends are single bytes
// that no UTF-8 sequence contains, so splitting the bytes first is safe.
class OutputLines
{
public:
    // Keeps references to both, so it must not outlive the callback or the worker; runCommand
    // holds it as a local.
    OutputLines (const LogCallback& callback, const juce::Thread& worker)
        : onLine (callback)
        , thread (worker)
    {
    }

    // False when the worker was asked to stop.
    bool append (const char* bytes, int count)
    {
        // The stop request is checked before every byte. A CR LF pair passes the text with its CR,
        // then the LF as a line of its own.
        for (int i = 0; i < count; ++i)
        {
            if (thread.threadShouldExit())
                return false;

            current.push_back (bytes[i]);

            if (bytes[i] == '\n' || bytes[i] == '\r')
                passCurrentLine();
        }

        return true;
    }

    // Passes the text after the last line end, once the program has ended.
    void passUnfinishedLine()
    {
        if (! current.empty())
            passCurrentLine();
    }

    // The last line passed, with its line end; runCommand returns it.
    juce::String lastLine;

private:
    void passCurrentLine()
    {
        lastLine = BA::TextEncoding::decodeUtf8OrLatin1 (current.data(), current.size());
        current.clear();
        report (onLine, lastLine);
    }

    const LogCallback& onLine;
    const juce::Thread& thread;
    std::string current;
};

//==========================================================================
struct ScopedHandle
{
    // Owns one handle and closes it when destroyed, so every return in
    // lookUpInteractiveUserFolders releases what was opened so far.
    explicit ScopedHandle (Platform::Handle h)
        : handle (h)
    {
    }
    ~ScopedHandle() { Platform::closeHandle (handle); }
    Platform::Handle handle;
    JUCE_DECLARE_NON_COPYABLE (ScopedHandle)
};
} // namespace

//==============================================================================
juce::String uninstallKeyPath (const juce::String& appUuid)
{
    // The app's UUID in braces names the key: "1234" gives ...\Uninstall\{1234}.
    return "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + appUuid + "}";
}

bool writeUninstallEntry (const UninstallEntry& entry, LogCallback onError)
{
    const auto keyPath = uninstallKeyPath (entry.appUuid);

    {
        Platform::RegistryKey key;

        // The key is created here so that every later open in writeValue finds it.
        if (Platform::RegistryKey::create (keyPath, key) != success || ! key.isOpen())
        {
            report (onError, "Error creating uninstall registry entry");
            return false;
        }
    }

    for (const auto& value : valuesBeforeIcon (entry))
    {
        if (! writeValue (keyPath, value))
        {
            report (onError, "Error creating Registry " + value.nameInMessage + " key");
            return false;
        }
    }

    if (! removeExtraPathsFrom (keyPath, entry.extraPaths.size()))
    {
        report (onError, "Error removing the Registry ExtraPath keys of an earlier version");
        return false;
    }

    const auto hasFolder = entry.installLocation != juce::File();
    const auto iconFile = hasFolder ? entry.installLocation.getChildFile ("icon.ico") : juce::File();
    // Without an install location no icon is written and the function returns false after the
    // values are in place.
    const auto iconWritten = hasFolder && writeIconFile (iconFile, entry.iconData);

    if (! writeValue (keyPath, {"DisplayIcon", Platform::windowsPathOf (iconFile), "DisplayIcon"}))
    {
        report (onError, "Error creating Registry DisplayIcon key");
        return false;
    }

    // Sets the attributes that writeIconFile clears again before the next replacement.
    if (iconWritten)
        Platform::setFileAttributes (iconFile, true, true);

    // True only when every value was written and the icon file too.
    return iconWritten;
}

// Each value is read on its own; a failed read is reported on the console and leaves that field as
// it was, so a partly written entry still yields what it holds.
UninstallEntry readUninstallEntry (const juce::String& appUuid)
{
    UninstallEntry entry;
    entry.appUuid = appUuid;
    const auto keyPath = uninstallKeyPath (appUuid);

    readValueInto (keyPath, "DisplayName", entry.displayName);
    readValueInto (keyPath, "DisplayVersion", entry.displayVersion);
    readValueInto (keyPath, "Publisher", entry.publisher);
    readValueInto (keyPath, "HelpLink", entry.webLink);
    readFileInto (keyPath, "InstallLocation", entry.installLocation);
    juce::String uninstallCommand;
    readValueInto (keyPath, "UninstallString", uninstallCommand);
    // The registered command is reduced to its program, whichever of the command forms was
    // written.
    entry.uninstaller = Platform::fileFromWindowsPath (uninstallerPathOf (uninstallCommand));

    // Read whatever else is missing: an entry whose writing stopped part way still names the
    // plug-ins it installed outside its folder.
    readExtraPaths (keyPath, entry);

    return entry;
}

std::optional<UninstallEntry> findUninstallEntry (const juce::String& appUuid)
{
    Platform::RegistryKey key;

    // Only tells whether the key exists; it is closed at once, as each read below opens its own
    // key.
    if (Platform::RegistryKey::open (uninstallKeyPath (appUuid), Platform::RegistryKey::Access::read, key) != 0)
        return std::nullopt;

    key.close();
    return readUninstallEntry (appUuid);
}

bool deleteUninstallEntry (const juce::String& appUuid)
{
    return deleteKeyTree (uninstallKeyPath (appUuid).substring (0, 519));
}

//==============================================================================
// The program's output is polled, never waited for, so a stop request ends the program and the
// run at once, also while the program prints nothing.
juce::String runCommand (const juce::String& commandLine, juce::Thread& worker, LogCallback onLine, const Platform::HeldFile* program)
{
    // Returns the last line the program printed, or an error text when it cannot be started.
    Platform::ChildProgram child;

    if (! child.start (commandLine, program))
        return "Error starting command: " + commandLine;

    OutputLines lines (onLine, worker);
    char bytes[4096];

    for (;;)
    {
        // The running state is taken before the read, so output written just before the program
        // ended is still read before the loop ends.
        const auto running = child.isRunning();
        const auto count = child.readAvailable (bytes, (int) sizeof (bytes));

        // A negative read counts as nothing read. On a stop request the program is killed and an
        // unfinished line is dropped.
        if (worker.threadShouldExit() || ! lines.append (bytes, juce::jmax (0, count)))
        {
            child.kill();
            return lines.lastLine;
        }

        // What the program wrote before it ended is still read to the end. A program that
        // closed its output is still waited for.
        if (count <= 0 && ! running)
            break;

        // Sleeps 10 ms only when nothing came, so a busy program is read without pause.
        if (count <= 0)
            worker.wait (10);
    }

    lines.passUnfinishedLine();
    return lines.lastLine;
}

juce::File uninstallersFolder (const juce::String& companyName, const juce::String& appName)
{
    // Program Files\<company>\<app>, or File() when Program Files cannot be found.
    const auto programFiles = Platform::knownFolder (Platform::KnownFolder::programFiles);
    const auto folderName = [] (const juce::String& name)
    {
        // A name that after cleaning still holds a slash or is only dots or empty, such as "..",
        // becomes "Uninstaller".
        const auto legal = juce::File::createLegalFileName (name).trim();
        return legal.containsAnyOf ("\\/") || legal.removeCharacters (".").isEmpty() ? juce::String ("Uninstaller") : legal;
    };

    return programFiles == juce::File() ? juce::File() : programFiles.getChildFile (folderName (companyName)).getChildFile (folderName (appName));
}

bool startHiddenCommand (const juce::String& scriptPath)
{
    // /d skips the AutoRun commands of the registry, /v:off keeps "!" in paths plain text.
    return Platform::startHiddenProcess ("cmd /d /v:off /c \"" + scriptPath.replaceCharacter ('/', '\\') + "\"");
}

juce::File startMenuShortcutFile (const juce::String& folderName, const juce::String& targetFileName)
{
    const auto startMenu = Platform::knownFolder (Platform::KnownFolder::commonPrograms);

    if (startMenu == juce::File() || targetFileName.isEmpty())
        return {};

    // The target's name up to its last dot plus .lnk: "Synth.exe" gives "Synth.lnk", and a name
    // without a dot is kept whole.
    return startMenu.getChildFile (folderName).getChildFile (targetFileName.upToLastOccurrenceOf (".", false, false) + ".lnk");
}

bool createStartMenuShortcut (const juce::File& target, const juce::String& folderName, LogCallback log)
{
    const auto startMenu = Platform::knownFolder (Platform::KnownFolder::commonPrograms);

    if (startMenu == juce::File() || ! startMenu.isDirectory())
    {
        report (log, "Startmenu folder does not exist...");
        return false;
    }

    const auto link = startMenuShortcutFile (folderName, target.getFileName());
    const auto folder = link.getParentDirectory();

    // The result of creating the folder is not checked; createShellLink's result decides.
    if (! folder.isDirectory())
        folder.createDirectory();

    return Platform::createShellLink (target, target.getFileNameWithoutExtension(), link);
}

//==============================================================================
juce::String windowsErrorText (juce::uint32 code)
{
    return "Windows error " + juce::String (code);
}

// Returns empty on success or the failure text; on failure path keeps its old text, and an empty
// path is stored yet reported as a failure.
juce::String knownFolderPath (Platform::Handle token, Platform::KnownFolder folder, juce::String& path)
{
    juce::String result;
    const auto hresult = Platform::getKnownFolderPath (folder, token, result);

    // A negative HRESULT is a failure; it is shown in hex.
    if (hresult < 0)
        return "SHGetKnownFolderPath failed with HRESULT " + juce::String::toHexString ((juce::int64) hresult) + ".";

    path = result;
    return result.isEmpty() ? "SHGetKnownFolderPath returned an empty path." : juce::String();
}

namespace
{
// Looks up the folders through the token of the desktop shell's user.
juce::String lookUpInteractiveUserFolders (const std::function<juce::String (Platform::Handle token)>& lookUp)
{
    // Shell window, then its process, its token and an impersonation copy; the first step that
    // fails returns its text and lookUp is never called.
    auto shell = Platform::shellWindow();

    if (shell == nullptr)
        return "The interactive desktop shell is not available.";

    auto shellProcessId = Platform::windowProcessId (shell);

    if (shellProcessId == 0)
        return "Could not resolve the interactive desktop process.";

    juce::uint32 error = 0;
    ScopedHandle process (Platform::openProcessForQuery (shellProcessId, error));

    if (process.handle == nullptr)
        return "Could not open the interactive desktop process: " + windowsErrorText (error) + ".";

    ScopedHandle token (Platform::openProcessToken (process.handle, error));

    if (token.handle == nullptr)
        return "Could not open the interactive user's access token: " + windowsErrorText (error) + ".";

    ScopedHandle impersonation (Platform::duplicateAsImpersonationToken (token.handle, error));

    if (impersonation.handle == nullptr)
        return "Could not duplicate the interactive user's access token: " + windowsErrorText (error) + ".";

    return lookUp (impersonation.handle);
}
} // namespace

juce::String resolveInteractiveUserFolders (juce::String& appDataFolder, juce::String& documentsFolder)
{
    // Documents is looked up only when AppData succeeded, so appDataFolder can be set while a
    // Documents failure is returned.
    return lookUpInteractiveUserFolders ([&] (Platform::Handle token)
    {
        auto failure = knownFolderPath (token, Platform::KnownFolder::roamingAppData, appDataFolder);
        return failure.isNotEmpty() ? failure : knownFolderPath (token, Platform::KnownFolder::documents, documentsFolder);
    });
}

juce::String resolveInteractiveUserFolder (Platform::KnownFolder folder, juce::String& path)
{
    return lookUpInteractiveUserFolders ([&] (Platform::Handle token)
                                         { return knownFolderPath (token, folder, path); });
}

//==============================================================================
bool isRunningAsAdministrator()
{
    return Platform::isRunningAsAdministrator();
}

void relaunchAsAdministrator (const juce::String& arguments, std::function<void (Platform::ElevatedLaunch)> onResult)
{
    // Quits through the JUCE application when the elevated launch did not fail.
    relaunchAsAdministrator (arguments, std::move (onResult), []
                             { juce::JUCEApplicationBase::quit(); });
}

void relaunchAsAdministrator (const juce::String& arguments, std::function<void (Platform::ElevatedLaunch)> onResult,
                              std::function<void()> quitApplication)
{
    // Does nothing, and calls neither callback, when already elevated or when the executable
    // cannot be found.
    if (isRunningAsAdministrator())
        return;

    const auto executable = Platform::executableFile();

    if (executable == juce::File())
        return;

    const auto outcome = Platform::launchElevated (executable, arguments);

    if (onResult)
        onResult (outcome);

    // Any outcome other than failed quits, so only one copy of the program keeps running.
    if (outcome != Platform::ElevatedLaunch::failed && quitApplication)
        quitApplication();
}
} // namespace KivAudio
