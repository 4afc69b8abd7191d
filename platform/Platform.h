#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/*  The operating system behind one interface.

    Platform_windows.cpp makes the real Windows calls. Platform_substitute.cpp (native builds only)
    answers from a simulated Windows machine, configured through platform/Simulation.h.

    Conventions:
    - Folders and files are juce::File objects that can be used directly on the running platform.
      On Windows they are the real locations; on the simulated machine they lie inside its root
      folder (drive C is <root>/drive_c).
    - Texts that Windows itself stores or shows (registry values, script lines, known-folder
      look-ups) are Windows paths ("C:\\Program Files\\..."). fileFromWindowsPath and windowsPathOf
      convert between the two forms; on Windows both are plain path normalisations.
    - Error codes are the Windows ones (see ErrorCode), also on the simulated machine.
*/
namespace KivAudio::Platform
{
//==============================================================================
/** The file a Windows path names. Accepts "C:\\..." and "C:/..." forms; the empty text gives File(),
    a relative path is taken from the working folder. The simulated machine passes native absolute
    paths (outside its drives) unchanged, so windowsPathOf and this function are each other's inverse. */
juce::File fileFromWindowsPath (const juce::String& windowsPath);

/** The full Windows path of a file, with backslashes, as the system and the scripts see it. */
juce::String windowsPathOf (const juce::File& file);

//==============================================================================
// Shell folders. Each is File() when the shell cannot resolve it.

/** The user's roaming application-data folder (CSIDL_APPDATA). */
juce::File userAppDataFolder();

/** The user's Documents folder (CSIDL_PERSONAL). */
juce::File userDocumentsFolder();

/** The all-users application-data folder (CSIDL_COMMON_APPDATA). */
juce::File commonAppDataFolder();

/** The temporary folder that GetTempPathW reports. */
juce::File tempFolder();

//==============================================================================
/** The user's display language as a tag such as "ja-JP" (GetUserDefaultUILanguage, not the
    formatting locale); the empty text when unknown. */
juce::String displayLanguage();

//==============================================================================
// The running process.

/** The running executable (GetModuleFileNameW with a 260-character buffer); File() when unknown. */
juce::File executableFile();

/** The id of the running process. */
juce::uint32 processId();

/** True when the calling thread's token is an enabled member of the built-in Administrators group. */
bool isRunningAsAdministrator();

enum class ElevatedLaunch
{
    launched,
    declined, // the user declined the elevation prompt (ERROR_CANCELLED)
    failed
};

/** Starts the executable elevated ("runas") with these arguments (a command-line text), shown normally. */
ElevatedLaunch launchElevated (const juce::File& executable, const juce::String& arguments = {});

/** Starts a command line without a window (CREATE_NO_WINDOW, SW_HIDE) and without waiting for it.
    No handles are inherited. True when the process was started. */
bool startHiddenProcess (const juce::String& commandLine);

/** A file held open for reading with sharing that denies writing, deleting and renaming it, so
    that the bytes read from it are the ones a program started from it runs, whoever else can
    write in its folder. Closed when destroyed. */
class HeldFile
{
public:
    HeldFile() = default;
    ~HeldFile();

    /** False when the file cannot be opened on those terms (missing, or already open for writing). */
    bool open (const juce::File& file);

    /** Reads on from where the last read ended: the number of bytes read, 0 at the end, -1 on error. */
    int read (void* buffer, int maxBytes);

    /** The path by which a program is started from the held file: the handle's final path on
        Windows; on the simulated machine the open descriptor, so a swapped name is not seen. */
    juce::String programPath() const;

    struct Native;

private:
    Native* native = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HeldFile)
};

/** A program whose standard output and standard error go into one pipe that this process reads.
    It starts without a window and inherits no handle but the pipe's. Nothing here blocks, so the
    caller can look at a stop request between polls. */
class ChildProgram
{
public:
    ChildProgram() = default;

    /** Closes the pipe; a program that still runs goes on. */
    ~ChildProgram();

    /** Starts a command line: on Windows as CreateProcessW takes it; elsewhere split at spaces
        outside double quotes, the quotes removed. With a held program, the process is started
        from that file, and the command line only gives its arguments (its first word stays the
        program's name for it). False when it could not start. */
    bool start (const juce::String& commandLine, const HeldFile* program = nullptr);

    /** Reads what is waiting in the pipe without blocking (PeekNamedPipe on Windows): the number of
        bytes read, 0 when nothing is waiting, -1 once the output is closed and empty. */
    int readAvailable (void* buffer, int maxBytes);

    bool isRunning();

    /** Ends the program and the programs it started, and waits until it has ended. */
    void kill();

    struct Native;

private:
    Native* native = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ChildProgram)
};

/** Writes text to the console that a standard stream (1 output, 2 error) is attached to, as UTF-16
    (WriteConsoleW). False, and nothing written, when that stream is not a console. */
bool writeToConsole (int standardStream, const juce::String& text);

/** Where the process has no usable standard output or standard error (a GUI program started
    from a console on Windows), connects them to the parent process's console. Streams that
    already lead somewhere (a pipe, a file, a terminal) are left alone. */
void connectStandardStreamsToParentConsole();

/** Takes the machine-wide mutex named "Global\\<name>" (CreateMutexW, then a wait of at most
    timeoutMs; one abandoned by an ended process counts as free). Returns a handle that holds it
    until releaseNamedMutex or the end of the process; nullptr when another process holds it, or
    when it exists but this account may not open it (it then belongs to a run of another user). */
void* acquireNamedMutex (const juce::String& name, int timeoutMs);

/** Releases a mutex from acquireNamedMutex, on the thread that acquired it; nullptr is ignored. */
void releaseNamedMutex (void* mutex);

//==============================================================================
// Files.

struct FileAttributes
{
    bool exists = false;
    bool hidden = false;
    bool readOnly = false;
    bool isFolder = false;
    bool isLink = false; // a symbolic link or junction, itself: it is not followed
};

FileAttributes getFileAttributes (const juce::File& file);

/** Sets exactly the given attributes (neither: FILE_ATTRIBUTE_NORMAL). */
bool setFileAttributes (const juce::File& file, bool hidden, bool readOnly);

/** Adds the read-only attribute to those the file or folder has, keeping all others. */
bool addReadOnlyAttribute (const juce::File& file);

/** The path with ".", "..", repeated and trailing separators and a "\\?\" prefix resolved, as
    text only (GetFullPathNameW): nothing on disk is consulted. */
juce::File lexicallyNormalFile (const juce::File& file);

/** The path as the file system resolves it: lexicallyNormalFile, then letter case, 8.3 short
    names, symbolic links and junctions resolved to their final target for the part of the path
    that exists (GetFinalPathNameByHandleW); a missing rest is appended as written. Decisions
    about protected folders are made on this form, never on path text. */
juce::File canonicalFile (const juce::File& file);

/** The 8.3 short form of an existing item's Windows path (GetShortPathNameW); the full path when
    the volume keeps no short names or the item does not exist. */
juce::String shortWindowsPathOf (const juce::File& file);

/** Sets the creation, last write and last access time of an existing file at once. */
bool setFileTimes (const juce::File& file, juce::Time time);

/** A new file written through one handle: created, written, given its times and closed, so that
    writing a file costs one open and one close. */
class NewFile
{
public:
    NewFile() = default;

    /** Closes the file if it is still open. */
    ~NewFile();

    /** Creates the file for writing, sharing it for reading only. Nothing may be at the path yet:
        ErrorCode::fileExists when something is, ErrorCode::pathNotFound when its folder is missing. */
    juce::uint32 create (const juce::File& file);

    /** Writes all of data; false when not all of it was written. */
    bool write (const void* data, size_t size);

    /** Sets the creation, last write and last access time; a time before 1970 is left alone. */
    bool setTimes (juce::Time time);

    /** Closes the file; false when that reported an error. */
    bool close();

private:
    std::intptr_t handle = -1;

    JUCE_DECLARE_NON_COPYABLE (NewFile)
};

/** Creates one folder in an existing folder (CreateDirectoryW). ErrorCode::alreadyExists when
    something is at the path, ErrorCode::pathNotFound when its parent is missing. */
juce::uint32 createFolder (const juce::File& folder);

/** True for a symbolic link, junction or other reparse point (the item itself, not followed). */
bool isLink (const juce::File& file);

/** Removes one file, one empty folder, or a link itself (never its target). Returns the Windows
    error code; ErrorCode::success when it is gone. */
juce::uint32 removeItem (const juce::File& file);

/** Whether one file could be removed now, without removing it: ErrorCode::success, or the error
    a removal would meet (a handle that does not share deletion, a program running from it).
    A running program can still be renamed, so a rename alone proves nothing. */
juce::uint32 removalBlocker (const juce::File& file);

/** The system's text for a Windows error code, e.g. "Access is denied.". */
juce::String systemErrorText (juce::uint32 code);

/** Saves a shell link to target with the description as linkFile, replacing an existing file. */
bool createShellLink (const juce::File& target, const juce::String& description, const juce::File& linkFile);

//==============================================================================
// Windows error codes, also used by the simulated machine.
namespace ErrorCode
{
constexpr juce::uint32 success = 0;
constexpr juce::uint32 fileNotFound = 2;
constexpr juce::uint32 pathNotFound = 3;
constexpr juce::uint32 accessDenied = 5;
constexpr juce::uint32 sharingViolation = 32;
constexpr juce::uint32 fileExists = 80;
constexpr juce::uint32 directoryNotEmpty = 145;
constexpr juce::uint32 invalidParameter = 87;
constexpr juce::uint32 moreData = 234;
constexpr juce::uint32 alreadyExists = 183;
constexpr juce::uint32 noMoreItems = 259;
constexpr juce::uint32 cancelled = 1223;
constexpr juce::uint32 unsupportedType = 1630;
} // namespace ErrorCode

//==============================================================================
// The registry below HKEY_LOCAL_MACHINE. Key paths are given in full, without view flags.

class RegistryKey
{
public:
    enum class Access
    {
        read,
        write,
        allAccess
    };

    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey (RegistryKey&&) noexcept;
    RegistryKey& operator= (RegistryKey&&) noexcept;

    /** Creates the key or opens it if it exists (RegCreateKeyExW, non-volatile, KEY_WRITE). */
    static juce::uint32 create (const juce::String& keyPath, RegistryKey& key);

    /** Opens an existing key (RegOpenKeyExW). */
    static juce::uint32 open (const juce::String& keyPath, Access access, RegistryKey& key);

    bool isOpen() const noexcept { return native != nullptr; }

    /** Sets a REG_SZ value: the text in UTF-16 with its terminating null (RegSetValueExW). */
    juce::uint32 setString (const juce::String& valueName, const juce::String& text);

    /** Sets a REG_DWORD value (RegSetValueExW). */
    juce::uint32 setDword (const juce::String& valueName, juce::uint32 number);

    /** Deletes a value (RegDeleteValueW); ErrorCode::fileNotFound when there is none. */
    juce::uint32 deleteValue (const juce::String& valueName);

    /** The name of the subkey at index (RegEnumKeyExW with a 260-character buffer);
        ErrorCode::noMoreItems when there is none. */
    juce::uint32 enumerateSubKey (juce::uint32 index, juce::String& name);

    void close();

    struct Native;

private:
    Native* native = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RegistryKey)
};

/** Reads a REG_SZ value (RegGetValueW with RRF_RT_REG_SZ) into buffer, whose size in bytes is given
    in sizeInBytes. On success sizeInBytes is the number of bytes written, terminating null included;
    on ErrorCode::moreData it is the size the value needs. */
juce::uint32 getRegistryString (const juce::String& keyPath,
                                const juce::String& valueName,
                                void* buffer,
                                juce::uint32& sizeInBytes);

namespace RegistryType
{
constexpr juce::uint32 none = 0; // the value does not exist
constexpr juce::uint32 string = 1; // REG_SZ
constexpr juce::uint32 dword = 4;  // REG_DWORD
} // namespace RegistryType

/** The type of a value (RegGetValueW with RRF_RT_ANY), RegistryType::none when it is absent. */
juce::uint32 getRegistryValueType (const juce::String& keyPath, const juce::String& valueName);

/** Deletes a key that has no subkeys (RegDeleteKeyW). */
juce::uint32 deleteRegistryKey (const juce::String& keyPath);

//==============================================================================
// Another user's session: the desktop shell and its access token.

using Handle = void*;

/** The desktop shell's window (GetShellWindow); nullptr when there is none. */
Handle shellWindow();

/** The id of the process that owns a window (GetWindowThreadProcessId); 0 when unknown. */
juce::uint32 windowProcessId (Handle window);

/** OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, not inheritable; nullptr and error on failure. */
Handle openProcessForQuery (juce::uint32 processId, juce::uint32& error);

/** OpenProcessToken with TOKEN_QUERY | TOKEN_DUPLICATE; nullptr and error on failure. */
Handle openProcessToken (Handle process, juce::uint32& error);

/** DuplicateTokenEx as an impersonation token (TOKEN_QUERY | TOKEN_IMPERSONATE,
    SecurityImpersonation, TokenImpersonation); nullptr and error on failure. */
Handle duplicateAsImpersonationToken (Handle token, juce::uint32& error);

/** CloseHandle for the handles above; nullptr is ignored. */
void closeHandle (Handle handle);

enum class KnownFolder
{
    roamingAppData,        // FOLDERID_RoamingAppData
    documents,             // FOLDERID_Documents
    localAppData,          // FOLDERID_LocalAppData
    profile,               // FOLDERID_Profile
    userProfiles,          // FOLDERID_UserProfiles (C:\Users)
    publicFolder,          // FOLDERID_Public
    desktop,               // FOLDERID_Desktop
    programFiles,          // FOLDERID_ProgramFilesX64
    programFilesX86,       // FOLDERID_ProgramFilesX86
    programFilesCommon,    // FOLDERID_ProgramFilesCommonX64
    programFilesCommonX86, // FOLDERID_ProgramFilesCommonX86
    windows,               // FOLDERID_Windows
    system,                // FOLDERID_System
    programData,           // FOLDERID_ProgramData
    commonStartMenu,       // FOLDERID_CommonStartMenu
    commonPrograms,        // FOLDERID_CommonPrograms (the all-users Start menu's programs)
    publicDocuments        // FOLDERID_PublicDocuments
};

/** Every known folder above, for walks over all of them. */
constexpr KnownFolder allKnownFolders[] = {
    KnownFolder::roamingAppData, KnownFolder::documents, KnownFolder::localAppData, KnownFolder::profile,
    KnownFolder::userProfiles, KnownFolder::publicFolder, KnownFolder::desktop, KnownFolder::programFiles,
    KnownFolder::programFilesX86, KnownFolder::programFilesCommon, KnownFolder::programFilesCommonX86,
    KnownFolder::windows, KnownFolder::system, KnownFolder::programData, KnownFolder::commonStartMenu,
    KnownFolder::commonPrograms, KnownFolder::publicDocuments,
};

/** SHGetKnownFolderPath for the user of token. Returns the HRESULT; on success path holds the
    folder as a Windows path. The shell's memory is freed in every case. */
juce::int32 getKnownFolderPath (KnownFolder folder, Handle token, juce::String& path);

/** A known folder of the user this process runs as; File() when the shell cannot resolve it. */
juce::File knownFolder (KnownFolder folder);

//==============================================================================
// Files of another user, and the process's own start.

/** Writes a file's buffered data through to the disk (FlushFileBuffers). */
bool flushFileToDisk (const juce::File& file);

/** Deletes the file itself: a link or junction at its path is removed, never followed, and
    nothing is deleted when a folder on the path is a link or junction. */
bool deleteFileWithoutFollowingLinks (const juce::File& file);

/** Replaces the file with data through a hidden temporary file beside it, on the same terms:
    a link at the path is replaced, not followed; a link or junction on a folder of the path
    stops the write. */
bool replaceFileWithoutFollowingLinks (const juce::File& file, const juce::MemoryBlock& data);

/** Lets the process load DLLs from System32 only (SetDefaultDllDirectories), never from the
    executable's folder, which is usually the download folder. True when the setting took. */
bool restrictDllSearchToSystem32();

/** Whether restrictDllSearchToSystem32 took effect in this process. */
bool isDllSearchRestricted();

} // namespace KivAudio::Platform
