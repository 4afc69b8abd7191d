/*
 * Wraps Win32 and shell calls behind the Platform functions for Windows. It covers shell and known
 * folders, process identity and elevation, child programs whose output is read through a pipe,
 * console attachment and console output, file attributes, path normalisation, link-aware removal,
 * registry access under HKEY_LOCAL_MACHINE, named mutexes, process tokens, and file writes that do
 * not follow links. Paths go in as juce::File and reach the wide-character Win32 calls through
 * getFullPathName(). Failures show up as an empty File or String, false, or a Win32 error code
 * returned as juce::uint32. ChildProgram, RegistryKey and HeldFile keep their OS handles in a
 * heap-allocated Native that stays null until a successful start or open, while NewFile keeps a
 * raw handle value that is -1 when closed. The only shared mutable state is the atomic flag that
 * records whether DLL search was restricted.
 */
#include "platform/Platform.h"

#if JUCE_WINDOWS

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#include <initguid.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <io.h>
#include <vector>

namespace KivAudio::Platform
{
namespace
{
// Asks the shell for a CSIDL folder in a zero-filled buffer of MAX_PATH + 1 wide characters, so
// the result is always terminated; the FALSE argument means a missing folder is not created, and a
// failed lookup yields an empty File.
juce::File shellFolder (int csidl)
{
    WCHAR path[MAX_PATH + 1] = {};

    if (! SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE))
        return {};

    return fileFromWindowsPath (juce::String (path));
}

// CreateProcessW may modify the command-line buffer it is given, so callers pass this mutable
// copy; the + 1 keeps the terminating null, and an empty String gives a one-element vector holding
// only that terminator.
std::vector<WCHAR> writableCopy (const juce::String& text)
{
    auto wide = text.toWideCharPointer();
    return std::vector<WCHAR> (wide, wide + wcslen (wide) + 1);
}

// Maps the three Access values to registry access masks; allAccess, and any value outside the
// enumeration, falls through to KEY_ALL_ACCESS.
REGSAM accessMask (RegistryKey::Access access)
{
    switch (access)
    {
        case RegistryKey::Access::read:
            return KEY_READ;
        case RegistryKey::Access::write:
            return KEY_WRITE;
        case RegistryKey::Access::allAccess:
            break;
    }

    return KEY_ALL_ACCESS;
}
} // namespace

//==============================================================================
juce::File fileFromWindowsPath (const juce::String& windowsPath)
{
    // An empty path maps to the default File rather than to the current directory, which
    // getChildFile would return for an empty name.
    if (windowsPath.isEmpty())
        return {};

    // A relative path is resolved against the current working directory; an absolute one such as
    // C:\x is taken whole by getChildFile.
    return juce::File::getCurrentWorkingDirectory().getChildFile (windowsPath);
}

juce::String windowsPathOf (const juce::File& file)
{
    return file.getFullPathName();
}

//==============================================================================
juce::File userAppDataFolder()
{
    // CSIDL_APPDATA is the per-user roaming application data folder; like the two folders below,
    // the result is empty when the shell lookup fails.
    return shellFolder (CSIDL_APPDATA);
}

juce::File userDocumentsFolder()
{
    return shellFolder (CSIDL_PERSONAL);
}

juce::File commonAppDataFolder()
{
    return shellFolder (CSIDL_COMMON_APPDATA);
}

juce::String displayLanguage()
{
    WCHAR name[LOCALE_NAME_MAX_LENGTH] = {};

    // Combines the user's UI language ID with default sorting into an LCID and converts it to a
    // locale name such as en-US; a return of zero or less means failure and gives an empty String.
    if (LCIDToLocaleName (MAKELCID (GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0)
        return {};

    return juce::String (name);
}

juce::File tempFolder()
{
    WCHAR path[MAX_PATH + 1] = {};
    // GetTempPathW returns the length without the terminator on success, or the needed size when
    // the buffer is too small, so any length over MAX_PATH is treated as failure and yields an
    // empty File.
    auto length = GetTempPathW (MAX_PATH + 1, path);
    return length > 0 && length <= MAX_PATH ? fileFromWindowsPath (juce::String (path)) : juce::File();
}

//==============================================================================
juce::File executableFile()
{
    WCHAR path[260] = {};
    // A null module names the running executable; a return equal to the buffer size signals
    // truncation, so only lengths strictly below 260 are accepted.
    auto length = GetModuleFileNameW (nullptr, path, 260);
    return length > 0 && length < 260 ? fileFromWindowsPath (juce::String (path)) : juce::File();
}

juce::uint32 processId()
{
    return (juce::uint32) GetCurrentProcessId();
}

bool isRunningAsAdministrator()
{
    // Builds the SID of the built-in Administrators group from two sub-authorities, the built-in
    // domain and the admins alias, then asks whether the calling token has it as an enabled group;
    // under a filtered non-elevated token that group is deny-only, so the answer is false.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;

    if (! AllocateAndInitializeSid (&ntAuthority,
                                    2,
                                    SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS,
                                    0, 0, 0, 0, 0, 0,
                                    &administrators))
        return false;

    BOOL isMember = FALSE;
    const auto checked = CheckTokenMembership (nullptr, administrators, &isMember) != FALSE;
    // The SID is freed whether or not the check succeeded, and a failed check counts as not a
    // member.
    FreeSid (administrators);
    return checked && isMember != FALSE;
}

ElevatedLaunch launchElevated (const juce::File& executable, const juce::String& arguments)
{
    // Compilation stops unless the structure has the 112-byte size it has in a 64-bit build.
    static_assert (sizeof (SHELLEXECUTEINFOW) == 112, "the 64-bit layout of SHELLEXECUTEINFOW");

    const auto path = executable.getFullPathName();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof (info);
    info.fMask = 0;
    info.hwnd = nullptr;
    // The runas verb makes the shell start the program elevated, which brings up the consent
    // prompt.
    info.lpVerb = L"runas";
    info.lpFile = path.toWideCharPointer();
    // Empty arguments are passed as null so that no parameter string is given; both wide pointers
    // stay valid because path and arguments outlive the call.
    info.lpParameters = arguments.isEmpty() ? nullptr : arguments.toWideCharPointer();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;

    if (ShellExecuteExW (&info))
        return ElevatedLaunch::launched;

    // The shell reports ERROR_CANCELLED when the user declines the elevation prompt; every other
    // failure maps to failed.
    return GetLastError() == ERROR_CANCELLED ? ElevatedLaunch::declined : ElevatedLaunch::failed;
}

bool startHiddenProcess (const juce::String& commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;

    PROCESS_INFORMATION process = {};
    auto command = writableCopy (commandLine);

    // Starts the command with no window and no handle inheritance, and does not wait for it to
    // run.
    if (! CreateProcessW (nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return false;

    // Both handles are closed at once, so the caller keeps no way to wait for or end the process,
    // which keeps running on its own.
    CloseHandle (process.hProcess);
    CloseHandle (process.hThread);
    return true;
}

namespace
{
// A standard handle counts as usable when it is set and its type is known (a file, pipe or
// character device); a GUI-subsystem process started without redirection has none.
bool isUsableStream (DWORD which)
{
    const auto handle = GetStdHandle (which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType (handle) != FILE_TYPE_UNKNOWN;
}
} // namespace

void connectStandardStreamsToParentConsole()
{
    // Only streams that are not already redirected are pointed at the console, so output that is
    // piped to a file keeps going there.
    const auto outputUsable = isUsableStream (STD_OUTPUT_HANDLE);
    const auto errorUsable = isUsableStream (STD_ERROR_HANDLE);

    // Nothing changes when both streams already work, or when there is no parent console to attach
    // to and AttachConsole fails.
    if ((outputUsable && errorUsable) || ! AttachConsole (ATTACH_PARENT_PROCESS))
        return;

    // CONOUT$ names the attached console's output buffer; reopening the C stream onto it makes
    // printf-style output appear in the parent's console.
    if (! outputUsable)
        std::freopen ("CONOUT$", "w", stdout);

    if (! errorUsable)
        std::freopen ("CONOUT$", "w", stderr);
}

//==============================================================================
struct ChildProgram::Native
{
    // The child's process handle, used to wait for it and to terminate it.
    HANDLE process = nullptr;
    // The read end of the pipe that carries the child's stdout and stderr.
    HANDLE output = nullptr;
    HANDLE job = nullptr; // the programs it starts belong to it too; null when Windows refused
};

namespace
{
// Treats both null and INVALID_HANDLE_VALUE as no handle, since Win32 calls report failure with
// either, and resets the variable to null so that a second call does nothing.
void closeIfOpen (HANDLE& handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle (handle);
    handle = nullptr;
}

// Creates an anonymous job and puts the process in it, so that kill can end the processes the
// child starts while they remain in the job; if the assignment fails, the job is closed and null
// is returned, and the child runs without one.
HANDLE jobFor (HANDLE process)
{
    auto job = CreateJobObjectW (nullptr, nullptr);

    if (job != nullptr && ! AssignProcessToJobObject (job, process))
        closeIfOpen (job);

    return job;
}
} // namespace

// Closes the handles without terminating the child; jobFor sets no job limits, so closing the job
// handle leaves its processes running.
ChildProgram::~ChildProgram()
{
    if (native != nullptr)
    {
        closeIfOpen (native->output);
        closeIfOpen (native->process);
        closeIfOpen (native->job);
        delete native;
    }
}

bool ChildProgram::start (const juce::String& commandLine, const HeldFile* program)
{
    // With a HeldFile, the program is named by the final path of its open handle, and an empty
    // path refuses the start; without one, CreateProcessW finds the program from the command line.
    const auto programPath = program != nullptr ? program->programPath() : juce::String();

    // One ChildProgram runs at most one child, so a second start on the same object returns false.
    if (native != nullptr || (program != nullptr && programPath.isEmpty()))
        return false;

    const auto applicationName = program != nullptr ? programPath.toWideCharPointer() : nullptr;

    // The pipe is made inheritable so that the child can receive the write end.
    SECURITY_ATTRIBUTES inheritable = {sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;

    if (! CreatePipe (&readEnd, &writeEnd, &inheritable, 0))
        return false;

    // Clearing the inherit flag keeps the read end out of the child, which gets only the write
    // end.
    SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof (startup);
    // stdout and stderr share one write end, so the reader sees both as one interleaved byte
    // stream; hStdInput stays null, so the child has no standard input.
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;

    // Only the pipe's write end is handed to the program.
    SIZE_T listSize = 0;
    // This first call only reports the size the attribute list needs and is expected to fail; the
    // second call builds a one-attribute list in that memory.
    InitializeProcThreadAttributeList (nullptr, 1, 0, &listSize);
    std::vector<char> listMemory (listSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (listMemory.data());
    // PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits inheritance to the listed handle, so other
    // inheritable handles in this process, such as pipes of other children started at the same
    // time, do not leak into this child.
    const auto haveList = InitializeProcThreadAttributeList (list, 1, 0, &listSize)
                          && UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &writeEnd, sizeof (HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startupEx = {};
    startupEx.StartupInfo = startup;
    // cb must be the size of the extended structure for CreateProcessW to read lpAttributeList
    // when EXTENDED_STARTUPINFO_PRESENT is set.
    startupEx.StartupInfo.cb = sizeof (startupEx);
    startupEx.lpAttributeList = haveList ? list : nullptr;

    PROCESS_INFORMATION process = {};
    auto command = writableCopy (commandLine);
    // The child starts suspended so it can be put into the job before it runs any code or starts
    // programs of its own.
    const auto flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
    // This attempt is skipped entirely when the attribute list could not be built.
    auto started = haveList && CreateProcessW (applicationName, command.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                                               nullptr, nullptr, &startupEx.StartupInfo, &process);

    // Any failure of the first attempt leads to a retry with the plain STARTUPINFOW, in which the
    // child inherits every inheritable handle.
    if (! started) // a system without handle lists
        started = CreateProcessW (applicationName, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process);

    // The list is only read during process creation, so it can be deleted once CreateProcessW has
    // returned.
    if (haveList)
        DeleteProcThreadAttributeList (list);

    // The parent's copy of the write end must be closed; otherwise the pipe would never report
    // that every writer is gone, and readAvailable could not see the child finish.
    CloseHandle (writeEnd);

    if (! started)
    {
        CloseHandle (readEnd);
        return false;
    }

    // The job is created and the process assigned while its main thread is still suspended; only
    // then does ResumeThread let it run, and the thread handle is not kept.
    native = new Native{process.hProcess, readEnd, jobFor (process.hProcess)};
    ResumeThread (process.hThread);
    CloseHandle (process.hThread);
    return true;
}

// Reads without blocking: PeekNamedPipe reports how many bytes are waiting, and ReadFile asks for
// no more than that. It returns -1 before start or on a pipe error, 0 when nothing is waiting or
// maxBytes is not positive, and otherwise the byte count. For example, with 10 bytes waiting and
// maxBytes 4, it reads 4 and leaves 6 for the next call.
int ChildProgram::readAvailable (void* buffer, int maxBytes)
{
    if (native == nullptr)
        return -1;

    DWORD waiting = 0;

    // The pipe breaks only when the child and every process that inherited the write end have
    // closed it; any other peek failure also gives -1.
    if (! PeekNamedPipe (native->output, nullptr, 0, nullptr, &waiting, nullptr))
        return -1; // every write end is closed

    if (waiting == 0 || maxBytes <= 0)
        return 0;

    DWORD read = 0;

    if (! ReadFile (native->output, buffer, juce::jmin (waiting, (DWORD) maxBytes), &read, nullptr))
        return -1;

    return (int) read;
}

// A zero timeout only polls: WAIT_TIMEOUT means the process has not exited yet. Before start, or
// when the wait fails, this reports false.
bool ChildProgram::isRunning()
{
    return native != nullptr && WaitForSingleObject (native->process, 0) == WAIT_TIMEOUT;
}

// The job is terminated first so that programs started by the child end too; the direct
// TerminateProcess covers a child that has no job. The wait of up to five seconds lets the process
// actually exit, and the handles stay open afterwards.
void ChildProgram::kill()
{
    if (native == nullptr)
        return;

    if (native->job != nullptr)
        TerminateJobObject (native->job, 1);

    TerminateProcess (native->process, 1);
    WaitForSingleObject (native->process, 5000);
}

bool writeToConsole (int standardStream, const juce::String& text)
{
    auto* stream = standardStream == 2 ? stderr : stdout;
    // _get_osfhandle maps the C runtime descriptor to its Win32 handle, and GetConsoleMode
    // succeeds only for a console, so redirected streams return false. A standardStream of 2 means
    // stderr; any other value means stdout.
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (stream)));
    DWORD mode = 0;

    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ! GetConsoleMode (handle, &mode))
        return false;

    // Flushing first keeps output already buffered in the C stream ahead of this text.
    std::fflush (stream);
    const auto wide = text.toWideCharPointer();
    // wcslen counts UTF-16 code units, which is the length WriteConsoleW expects; empty text
    // writes nothing and returns true.
    auto remaining = (DWORD) wcslen (wide);

    for (auto* next = wide; remaining > 0;)
    {
        DWORD written = 0;

        // WriteConsoleW may write fewer units than asked, so the loop continues from where it
        // stopped; zero written counts as failure, so the loop cannot spin.
        if (! WriteConsoleW (handle, next, remaining, &written, nullptr) || written == 0)
            return false;

        next += written;
        remaining -= written;
    }

    return true;
}

//==============================================================================
FileAttributes getFileAttributes (const juce::File& file)
{
    // A missing or unreadable path yields a default FileAttributes; otherwise the first field is
    // true, and the rest come from the hidden, read-only, directory and reparse-point bits, in
    // that order.
    const auto attributes = GetFileAttributesW (file.getFullPathName().toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};

    return {true, (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_READONLY) != 0,
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

bool setFileAttributes (const juce::File& file, bool hidden, bool readOnly)
{
    // Replaces the whole attribute set with just these two bits, clearing archive, system and the
    // rest; when neither is asked for, FILE_ATTRIBUTE_NORMAL is passed, since it is the value that
    // stands for no attributes.
    DWORD attributes = (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
    return SetFileAttributesW (file.getFullPathName().toWideCharPointer(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool addReadOnlyAttribute (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Unlike setFileAttributes, this keeps every existing attribute and only ORs in the read-only
    // bit.
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;

    return SetFileAttributesW (path.toWideCharPointer(), attributes | FILE_ATTRIBUTE_READONLY) != FALSE;
}

//==============================================================================
namespace
{
// "\\?\C:\x" and "\\?\UNC\server\share" name the same items as "C:\x" and "\\server\share".
juce::String withoutLongPathPrefix (const juce::String& path)
{
    if (path.startsWith ("\\\\?\\UNC\\") || path.startsWith ("\\??\\UNC\\"))
        return "\\\\" + path.substring (8);

    // A drive path loses its 4-character prefix, so \\?\C:\x becomes C:\x.
    if (path.startsWith ("\\\\?\\") || path.startsWith ("\\??\\"))
        return path.substring (4);

    return path;
}

// The first call, with no buffer, returns the size the result needs including its terminator, and
// the second call fills the buffer. This resolves relative parts and . and .. segments without
// checking that anything exists, and any failure returns the input unchanged.
juce::String fullPathName (const juce::String& path)
{
    const auto wide = path.toWideCharPointer();
    const auto needed = GetFullPathNameW (wide, 0, nullptr, nullptr);

    if (needed == 0)
        return path;

    // If the second call needs more room than the first one reported, its result is rejected and
    // the input is returned.
    std::vector<WCHAR> buffer (needed + 1);
    const auto length = GetFullPathNameW (wide, (DWORD) buffer.size(), buffer.data(), nullptr);
    return length > 0 && length < buffer.size() ? juce::String (buffer.data(), (size_t) length) : path;
}

// Any failed attribute lookup, including access denied, counts as absent.
bool itemExists (const juce::String& path)
{
    return GetFileAttributesW (path.toWideCharPointer()) != INVALID_FILE_ATTRIBUTES;
}

// The final path of an existing item, links and junctions followed; empty when it cannot be opened.
juce::String finalPathOf (const juce::String& path)
{
    // Desired access 0 with full sharing opens the item only so its name can be queried, so it
    // conflicts with no other opener; FILE_FLAG_BACKUP_SEMANTICS is needed for folders to open at
    // all.
    const auto handle = CreateFileW (path.toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return {};

    std::vector<WCHAR> buffer (1024);
    // When 1024 characters are too few, the call returns the size it needs including the
    // terminator; the buffer is grown to that plus one and the call repeated once.
    auto length = GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);

    if (length >= buffer.size())
    {
        buffer.resize (length + 1);
        length = GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }

    CloseHandle (handle);
    return length > 0 && length < buffer.size() ? withoutLongPathPrefix (juce::String (buffer.data(), (size_t) length)) : juce::String();
}

// Short names and letter case, for an item that cannot be opened (a folder the process may not read).
juce::String longPathOf (const juce::String& path)
{
    std::vector<WCHAR> buffer (1024);
    // Uses the same grow-once pattern as finalPathOf; GetLongPathNameW expands 8.3 names without
    // opening the item itself, and any failure returns the input.
    auto length = GetLongPathNameW (path.toWideCharPointer(), buffer.data(), (DWORD) buffer.size());

    if (length >= buffer.size())
    {
        buffer.resize (length + 1);
        length = GetLongPathNameW (path.toWideCharPointer(), buffer.data(), (DWORD) buffer.size());
    }

    return length > 0 && length < buffer.size() ? juce::String (buffer.data(), (size_t) length) : path;
}

juce::String trimmedSeparators (const juce::String& path)
{
    auto trimmed = path.trimCharactersAtEnd ("\\");
    return trimmed.length() == 2 && trimmed[1] == ':' ? trimmed + "\\" : trimmed;
}

// Where the item itself lies: its folder resolved, its own name kept.
juce::String ownPlaceOf (const juce::File& file)
{
    // Only the parent is resolved, so a link keeps its own name: for C:\a\link where C:\a is a
    // junction to D:\b, the result is D:\b\link. A parent that cannot be opened gives an empty
    // String.
    const auto folder = finalPathOf (file.getParentDirectory().getFullPathName());
    return folder.isEmpty() ? juce::String() : juce::File (trimmedSeparators (folder)).getChildFile (file.getFileName()).getFullPathName();
}

// Windows opens a link itself when asked to (FILE_FLAG_OPEN_REPARSE_POINT). Wine shows a Unix
// symbolic link as the item it points to, and every handle to it is one to that item, so that
// a delete or rename through it would hit the target. Such a handle resolves to another place
// than the item's own.
bool opensSomethingElse (const juce::File& file)
{
    // FILE_FLAG_OPEN_REPARSE_POINT asks for the link itself, so on Windows the handle's final path
    // equals the item's own place and the answer is false.
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    // 32768 wide characters is the longest path Windows supports, so this call is not retried.
    std::vector<WCHAR> buffer (32768);
    const auto length = GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle (handle);

    const auto place = ownPlaceOf (file);
    const auto resolved = length > 0 && length < buffer.size() ? withoutLongPathPrefix (juce::String (buffer.data(), (size_t) length)) : juce::String();
    // If either path is unknown the answer is false, so an item that cannot be opened, or whose
    // folder cannot be resolved, is handled as an ordinary item; the comparison ignores case, as
    // Windows file names usually do.
    return resolved.isNotEmpty() && place.isNotEmpty() && ! resolved.equalsIgnoreCase (place);
}

// A rename onto a name replaces the directory entry, whatever it is, so an empty file moved onto
// the link takes the link's place; that file is then deleted as a file of its own.
juce::uint32 removeLinkItself (const juce::File& link)
{
    // The temporary sits in the same folder as the link, so the rename stays on one volume; its
    // name is a dot, the link's name and a random 64-bit hex value, such as .cfg.1a2b3c.
    const auto temporary = link.getSiblingFile ("." + link.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto temporaryPath = temporary.getFullPathName();
    // CREATE_NEW fails instead of reusing an existing name, so a name clash cannot overwrite
    // anything, and the error of that failure is returned.
    const auto created = CreateFileW (temporaryPath.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);

    if (created == INVALID_HANDLE_VALUE)
        return (juce::uint32) GetLastError();

    CloseHandle (created);

    // If the rename fails, the temporary file is deleted and the rename's error is returned.
    if (! MoveFileExW (temporaryPath.toWideCharPointer(), link.getFullPathName().toWideCharPointer(), MOVEFILE_REPLACE_EXISTING))
    {
        const auto error = (juce::uint32) GetLastError();
        DeleteFileW (temporaryPath.toWideCharPointer());
        return error;
    }

    // The link's name now holds the empty regular file, so deleting that name removes the file,
    // not the link's target.
    return DeleteFileW (link.getFullPathName().toWideCharPointer()) ? ErrorCode::success : (juce::uint32) GetLastError();
}
} // namespace

// Forward slashes become backslashes and any long-path prefix is dropped before GetFullPathNameW
// collapses . and .. segments, and trailing separators are trimmed last. Nothing needs to exist
// and no link is followed, and the default File stays empty rather than becoming the current
// directory.
juce::File lexicallyNormalFile (const juce::File& file)
{
    if (file == juce::File())
        return {};

    const auto path = withoutLongPathPrefix (file.getFullPathName().replaceCharacter ('/', '\\'));
    return juce::File (trimmedSeparators (fullPathName (path)));
}

// Handles paths that only partly exist. It peels off trailing names until it reaches an existing
// ancestor, resolves that ancestor with finalPathOf (following links), or with longPathOf when the
// ancestor cannot be opened, and then appends the peeled names again unchanged.
juce::File canonicalFile (const juce::File& file)
{
    auto existing = lexicallyNormalFile (file);

    if (existing == juce::File())
        return {};

    juce::StringArray missingRest;

    // The loop stops at a root, whose parent is itself. For example, C:\a\b\c where only C:\a
    // exists gives missingRest b, c and existing C:\a.
    while (! itemExists (existing.getFullPathName()) && existing.getParentDirectory() != existing)
    {
        missingRest.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }

    auto resolved = finalPathOf (existing.getFullPathName());

    if (resolved.isEmpty())
        resolved = longPathOf (existing.getFullPathName());

    auto result = juce::File (trimmedSeparators (resolved));

    for (const auto& name : missingRest)
        result = result.getChildFile (name);

    return result;
}

// Gives the 8.3 form where the volume keeps short names. A failed call, or a result that does not
// fit in 1024 characters, returns the full path as it was.
juce::String shortWindowsPathOf (const juce::File& file)
{
    const auto path = file.getFullPathName();
    std::vector<WCHAR> buffer (1024);
    const auto length = GetShortPathNameW (path.toWideCharPointer(), buffer.data(), (DWORD) buffer.size());
    return length > 0 && length < buffer.size() ? juce::String (buffer.data(), (size_t) length) : path;
}

// Any reparse point counts, so this covers symbolic links, junctions and other reparse types
// alike; a missing item is not a link.
bool isLink (const juce::File& file)
{
    const auto attributes = GetFileAttributesW (file.getFullPathName().toWideCharPointer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

juce::uint32 removeItem (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    // A missing item returns the lookup's own error code, such as ERROR_FILE_NOT_FOUND.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return (juce::uint32) GetLastError();

    const auto isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    // An item whose handles reach somewhere else is removed by replacing its name with a plain
    // file; a folder of that kind is refused with ERROR_NOT_SUPPORTED.
    if (opensSomethingElse (file))
        return isFolder ? (juce::uint32) ERROR_NOT_SUPPORTED : removeLinkItself (file);

    // A directory link or junction is removed as a folder; RemoveDirectoryW never enters it.
    const auto removed = isFolder ? RemoveDirectoryW (path.toWideCharPointer())
                                  : DeleteFileW (path.toWideCharPointer());
    // RemoveDirectoryW removes only empty folders, so a folder with contents returns
    // ERROR_DIR_NOT_EMPTY.
    return removed ? ErrorCode::success : (juce::uint32) GetLastError();
}

// Probes whether the item could be removed now by asking for write and delete access and closing
// at once. ErrorCode::success means nothing is holding it; otherwise the Win32 error, often a
// sharing violation or access denied, says what stands in the way. FILE_FLAG_OPEN_REPARSE_POINT
// makes it probe a link rather than its target.
juce::uint32 removalBlocker (const juce::File& file)
{
    // Write and delete access are refused while a process runs from the file or holds it
    // without sharing deletion; our own handle shares everything, so it blocks no one.
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return (juce::uint32) GetLastError();

    CloseHandle (handle);
    return ErrorCode::success;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address through
// the cast pointer, which is freed with LocalFree; the trailing line break is trimmed. A code with
// no system text becomes "Windows error" followed by the decimal code, for example Windows error
// 1234.
juce::String systemErrorText (juce::uint32 code)
{
    WCHAR* buffer = nullptr;
    const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, (DWORD) code, 0, reinterpret_cast<WCHAR*> (&buffer), 0, nullptr);
    juce::String text;

    if (length > 0 && buffer != nullptr)
        text = juce::String (buffer, (size_t) length).trim();

    if (buffer != nullptr)
        LocalFree (buffer);

    return text.isNotEmpty() ? text : "Windows error " + juce::String (code);
}

// Delegates to juce::File::createShortcut on the target and returns its success flag.
bool createShellLink (const juce::File& target, const juce::String& description, const juce::File& linkFile)
{
    return target.createShortcut (description, linkFile);
}

//==============================================================================
struct RegistryKey::Native
{
    // The open registry key; a Native exists only while a key is open.
    HKEY key;
};

// std::exchange clears native before the key is closed, so calling close again does nothing.
void RegistryKey::close()
{
    if (auto* old = std::exchange (native, nullptr))
    {
        RegCloseKey (old->key);
        delete old;
    }
}

// Any key the object already holds is closed first, so a failed create leaves it closed. The key
// is created or opened under HKEY_LOCAL_MACHINE with write access only, and the raw Win32 result
// is returned, ERROR_SUCCESS on success.
juce::uint32 RegistryKey::create (const juce::String& keyPath, RegistryKey& key)
{
    key.close();
    HKEY handle = nullptr;
    const auto result = RegCreateKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle, nullptr);

    if (result == ERROR_SUCCESS && handle != nullptr)
        key.native = new Native{handle};

    return (juce::uint32) result;
}

// Like create, but it fails instead of creating a missing key, and the access follows accessMask.
juce::uint32 RegistryKey::open (const juce::String& keyPath, Access access, RegistryKey& key)
{
    key.close();
    HKEY handle = nullptr;
    const auto result = RegOpenKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), 0, accessMask (access), &handle);

    if (result == ERROR_SUCCESS && handle != nullptr)
        key.native = new Native{handle};

    return (juce::uint32) result;
}

// REG_SZ data is sized in bytes including the terminating null, so "abc" stores (3 + 1) * 2 = 8
// bytes; with no open key the result is ERROR_INVALID_HANDLE.
juce::uint32 RegistryKey::setString (const juce::String& valueName, const juce::String& text)
{
    if (native == nullptr)
        return ERROR_INVALID_HANDLE;

    const auto wide = text.toWideCharPointer();
    const auto sizeInBytes = (DWORD) ((wcslen (wide) + 1) * sizeof (WCHAR));
    return (juce::uint32) RegSetValueExW (native->key, valueName.toWideCharPointer(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*> (wide), sizeInBytes);
}

// Stores the number as a 4-byte REG_DWORD.
juce::uint32 RegistryKey::setDword (const juce::String& valueName, juce::uint32 number)
{
    if (native == nullptr)
        return ERROR_INVALID_HANDLE;

    const DWORD value = number;
    return (juce::uint32) RegSetValueExW (native->key, valueName.toWideCharPointer(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*> (&value), sizeof (value));
}

juce::uint32 RegistryKey::deleteValue (const juce::String& valueName)
{
    if (native == nullptr)
        return ERROR_INVALID_HANDLE;

    // A value that does not exist gives ERROR_FILE_NOT_FOUND.
    return (juce::uint32) RegDeleteValueW (native->key, valueName.toWideCharPointer());
}

// Index counts from 0, and past the last subkey the call returns ERROR_NO_MORE_ITEMS, which ends
// an enumeration loop. Key names are at most 255 characters, so 260 holds any name plus its
// terminator; on success, length is the name without the terminator.
juce::uint32 RegistryKey::enumerateSubKey (juce::uint32 index, juce::String& name)
{
    if (native == nullptr)
        return ERROR_INVALID_HANDLE;

    WCHAR buffer[260] = {};
    DWORD length = 260;
    const auto result = RegEnumKeyExW (native->key, (DWORD) index, buffer, &length, nullptr, nullptr, nullptr, nullptr);

    if (result == ERROR_SUCCESS)
        name = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (buffer)), (size_t) length);

    return (juce::uint32) result;
}

// sizeInBytes goes in as the buffer capacity and comes back as the bytes written, or as the size
// needed when the result is ERROR_MORE_DATA. RRF_RT_REG_SZ rejects values of any other type.
juce::uint32 getRegistryString (const juce::String& keyPath,
                                const juce::String& valueName,
                                void* buffer,
                                juce::uint32& sizeInBytes)
{
    DWORD size = (DWORD) sizeInBytes;
    const auto result = RegGetValueW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), valueName.toWideCharPointer(),
                                      RRF_RT_REG_SZ, nullptr, buffer, &size);
    sizeInBytes = (juce::uint32) size;
    return (juce::uint32) result;
}

// With no buffer, RegGetValueW only reports the type; any failure, such as a missing key or value,
// gives RegistryType::none.
juce::uint32 getRegistryValueType (const juce::String& keyPath, const juce::String& valueName)
{
    DWORD type = REG_NONE;
    const auto result = RegGetValueW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), valueName.toWideCharPointer(),
                                      RRF_RT_ANY, &type, nullptr, nullptr);
    return result == ERROR_SUCCESS ? (juce::uint32) type : RegistryType::none;
}

juce::uint32 deleteRegistryKey (const juce::String& keyPath)
{
    // RegDeleteKeyW deletes only a key that has no subkeys.
    return (juce::uint32) RegDeleteKeyW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer());
}

//==============================================================================
Handle shellWindow()
{
    // The desktop shell's window, null when no shell is running.
    return GetShellWindow();
}

// Returns the id of the process that created the window; id starts at 0.
juce::uint32 windowProcessId (Handle window)
{
    DWORD id = 0;
    GetWindowThreadProcessId (static_cast<HWND> (window), &id);
    return (juce::uint32) id;
}

// PROCESS_QUERY_LIMITED_INFORMATION is enough to open the process token. error is written only on
// failure, so callers check the returned handle first and close it with closeHandle.
Handle openProcessForQuery (juce::uint32 id, juce::uint32& error)
{
    auto process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) id);

    if (process == nullptr)
        error = (juce::uint32) GetLastError();

    return process;
}

// TOKEN_DUPLICATE is requested so that the token can be passed to duplicateAsImpersonationToken.
Handle openProcessToken (Handle process, juce::uint32& error)
{
    HANDLE token = nullptr;

    if (! OpenProcessToken (static_cast<HANDLE> (process), TOKEN_QUERY | TOKEN_DUPLICATE, &token))
    {
        error = (juce::uint32) GetLastError();
        return nullptr;
    }

    return token;
}

// Produces an impersonation token with query rights, the kind of token that per-user calls such as
// SHGetKnownFolderPath accept; the caller owns the result.
Handle duplicateAsImpersonationToken (Handle token, juce::uint32& error)
{
    HANDLE duplicate = nullptr;

    if (! DuplicateTokenEx (static_cast<HANDLE> (token), TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr,
                            SecurityImpersonation, TokenImpersonation, &duplicate))
    {
        error = (juce::uint32) GetLastError();
        return nullptr;
    }

    return duplicate;
}

void* acquireNamedMutex (const juce::String& name, int timeoutMs)
{
    const auto fullName = "Global\\" + name;
    auto* mutex = CreateMutexW (nullptr, FALSE, fullName.toWideCharPointer());

    if (mutex == nullptr)
        return nullptr;

    // A negative timeout is clamped to 0, which only polls.
    const auto waited = WaitForSingleObject (mutex, (DWORD) juce::jmax (0, timeoutMs));

    // WAIT_ABANDONED means an earlier owner exited while holding the mutex; ownership still passes
    // to the caller, and on timeout the handle is closed and null returned.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return mutex;

    CloseHandle (mutex);
    return nullptr;
}

void releaseNamedMutex (void* mutex)
{
    if (mutex == nullptr)
        return;

    // ReleaseMutex succeeds only on the thread that acquired the mutex, but the handle is closed
    // either way.
    ReleaseMutex (static_cast<HANDLE> (mutex));
    CloseHandle (static_cast<HANDLE> (mutex));
}

void closeHandle (Handle handle)
{
    if (handle != nullptr)
        CloseHandle (static_cast<HANDLE> (handle));
}

namespace
{
// programFiles and programFilesCommon map to the X64 IDs, and a value outside the listed cases
// falls back to Documents.
const KNOWNFOLDERID& knownFolderId (KnownFolder folder)
{
    switch (folder)
    {
        case KnownFolder::roamingAppData:        return FOLDERID_RoamingAppData;
        case KnownFolder::documents:             return FOLDERID_Documents;
        case KnownFolder::localAppData:          return FOLDERID_LocalAppData;
        case KnownFolder::profile:               return FOLDERID_Profile;
        case KnownFolder::userProfiles:          return FOLDERID_UserProfiles;
        case KnownFolder::publicFolder:          return FOLDERID_Public;
        case KnownFolder::desktop:               return FOLDERID_Desktop;
        case KnownFolder::programFiles:          return FOLDERID_ProgramFilesX64;
        case KnownFolder::programFilesX86:       return FOLDERID_ProgramFilesX86;
        case KnownFolder::programFilesCommon:    return FOLDERID_ProgramFilesCommonX64;
        case KnownFolder::programFilesCommonX86: return FOLDERID_ProgramFilesCommonX86;
        case KnownFolder::windows:               return FOLDERID_Windows;
        case KnownFolder::system:                return FOLDERID_System;
        case KnownFolder::programData:           return FOLDERID_ProgramData;
        case KnownFolder::commonStartMenu:       return FOLDERID_CommonStartMenu;
        case KnownFolder::commonPrograms:        return FOLDERID_CommonPrograms;
        case KnownFolder::publicDocuments:       return FOLDERID_PublicDocuments;
    }

    return FOLDERID_Documents;
}
} // namespace

juce::File knownFolder (KnownFolder folder)
{
    juce::String path;
    // A null token resolves the folder for the user of the calling process.
    return SUCCEEDED (getKnownFolderPath (folder, nullptr, path)) ? fileFromWindowsPath (path) : juce::File();
}

juce::int32 getKnownFolderPath (KnownFolder folder, Handle token, juce::String& path)
{
    const auto& id = knownFolderId (folder);
    PWSTR result = nullptr;
    // Flags 0 mean the folder is not created and its default path is returned.
    const auto hresult = SHGetKnownFolderPath (id, 0, static_cast<HANDLE> (token), &result);

    if (SUCCEEDED (hresult))
        path = juce::String (result);

    // The shell allocates the string with the COM task allocator, so it is freed here even when
    // the call failed; the HRESULT itself is returned and is negative on failure.
    if (result != nullptr)
        CoTaskMemFree (result);

    return (juce::int32) hresult;
}
//==============================================================================
namespace
{
// Move-only owner of one handle. The user-declared move constructor removes copying, so only one
// object ever closes a given handle. Both null and INVALID_HANDLE_VALUE count as empty, since
// different Win32 calls use different failure values.
struct OwnedHandle
{
    HANDLE handle = INVALID_HANDLE_VALUE;

    OwnedHandle() = default;
    explicit OwnedHandle (HANDLE h) : handle (h) {}
    OwnedHandle (OwnedHandle&& other) noexcept : handle (std::exchange (other.handle, INVALID_HANDLE_VALUE)) {}
    ~OwnedHandle()
    {
        if (isValid())
            CloseHandle (handle);
    }

    bool isValid() const noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
};

// Set once restrictDllSearchToSystem32 succeeds and never cleared; it is atomic so
// isDllSearchRestricted can be read from any thread.
std::atomic<bool> dllSearchRestricted{false};

juce::String finalPathOf (HANDLE handle)
{
    std::vector<WCHAR> buffer (32768);
    const auto length = GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);

    if (length == 0 || length >= buffer.size())
        return {};

    juce::String path (buffer.data());

    if (path.startsWith ("\\\\?\\UNC\\"))
        return "\\\\" + path.substring (8);

    return path.startsWith ("\\\\?\\") ? path.substring (4) : path;
}

// Reads the attributes through the open handle rather than by name, so they describe exactly the
// item that was opened.
bool attributesOf (HANDLE handle, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION info{};

    if (! GetFileInformationByHandle (handle, &info))
        return false;

    attributes = info.dwFileAttributes;
    return true;
}

// The folder is held open without delete sharing while the file in it is changed, so that it
// cannot be renamed or replaced by a junction meanwhile. Its final path proves that no folder
// on the way is a link or junction.
OwnedHandle openFolderWithoutLinks (const juce::File& folder)
{
    // The sharing mode leaves out FILE_SHARE_DELETE, so while this handle lives, no one can rename
    // or delete the folder. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so its reparse bit
    // becomes visible.
    OwnedHandle opened (CreateFileW (folder.getFullPathName().toWideCharPointer(),
                                     FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    DWORD attributes = 0;

    // Rejects a failed open, a reparse point, a non-folder, and any folder whose final path
    // differs from the given path ignoring case; that last check also rejects a path written with
    // 8.3 short names.
    if (! opened.isValid() || ! attributesOf (opened.handle, attributes)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        || ! finalPathOf (opened.handle).equalsIgnoreCase (folder.getFullPathName()))
        return {};

    return opened;
}
} // namespace

//==============================================================================
namespace
{
// NewFile keeps its handle as an integer, and -1 is the bit pattern of INVALID_HANDLE_VALUE.
HANDLE handleOf (std::intptr_t handle)
{
    return reinterpret_cast<HANDLE> (handle);
}

// 116444736000000000 is the count of 100 ns steps between the two epochs, and one millisecond is
// 10000 steps, so 1 ms past the JUCE epoch gives 116444736000010000.
FILETIME fileTimeOf (juce::Time time)
{
    // FILETIME counts 100 ns steps from 1601; juce::Time milliseconds from 1970.
    const auto ticks = (ULONGLONG) time.toMilliseconds() * 10000ULL + 116444736000000000ULL;
    // The 64-bit count is split into its low and high 32-bit halves, in that order.
    return {(DWORD) ticks, (DWORD) (ticks >> 32)};
}
} // namespace

NewFile::~NewFile()
{
    close();
}

// Any open handle is closed first. CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken,
// so an existing file is never overwritten, and while the file is open other processes may only
// read it.
juce::uint32 NewFile::create (const juce::File& file)
{
    close();
    const auto opened = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
        return (juce::uint32) GetLastError();

    handle = reinterpret_cast<std::intptr_t> (opened);
    return ErrorCode::success;
}

bool NewFile::write (const void* data, size_t size)
{
    auto* next = static_cast<const char*> (data);

    while (size > 0)
    {
        // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 GiB; 3 GiB takes
        // three calls, and a short write counts as failure.
        const auto count = (DWORD) juce::jmin<size_t> (size, 1u << 30);
        DWORD written = 0;

        if (handle == -1 || ! WriteFile (handleOf (handle), next, count, &written, nullptr) || written != count)
            return false;

        next += count;
        size -= count;
    }

    return true;
}

// Creation, last-access and last-write times all get the same value.
bool NewFile::setTimes (juce::Time time)
{
    if (time.toMilliseconds() <= 0) // before 1970: not a time of this file (as JUCE does it)
        return true;

    const auto filetime = fileTimeOf (time);
    return handle != -1 && SetFileTime (handleOf (handle), &filetime, &filetime, &filetime) != FALSE;
}

bool NewFile::close()
{
    if (handle == -1)
        return true;

    // The member is set to -1 before CloseHandle runs, so even a failed close leaves the object
    // closed, and a later call returns true.
    return CloseHandle (handleOf (std::exchange (handle, -1))) != FALSE;
}

// Creates only the last path component; a missing parent or an existing folder returns the Win32
// error, such as ERROR_PATH_NOT_FOUND or ERROR_ALREADY_EXISTS.
juce::uint32 createFolder (const juce::File& folder)
{
    return CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr) ? ErrorCode::success
                                                                                   : (juce::uint32) GetLastError();
}

bool setFileTimes (const juce::File& file, juce::Time time)
{
    if (time.toMilliseconds() <= 0) // before 1970: not a time of this file (as JUCE does it)
        return true;

    // FILE_WRITE_ATTRIBUTES is the only access SetFileTime needs; without
    // FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened here, so this applies to files.
    OwnedHandle opened (CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (! opened.isValid())
        return false;

    const auto filetime = fileTimeOf (time);
    return SetFileTime (opened.handle, &filetime, &filetime, &filetime) != FALSE;
}

// Owns the held file's handle; OwnedHandle closes it when HeldFile deletes this struct.
struct HeldFile::Native
{
    OwnedHandle file;
};

HeldFile::~HeldFile()
{
    delete native;
}

// The file is opened for reading with only read sharing, so while it is held no one else can
// write, delete or rename it. That keeps the program ChildProgram::start runs through programPath
// from being swapped.
bool HeldFile::open (const juce::File& file)
{
    OwnedHandle opened (CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

    // The file is opened before this check, so when the HeldFile already holds a file, OwnedHandle
    // closes the new handle and the first one stays.
    if (native != nullptr || ! opened.isValid())
        return false;

    native = new Native{std::move (opened)};
    return true;
}

// Reads sequentially from the current position. It returns 0 at end of file and -1 when nothing is
// open or the read fails; a negative maxBytes becomes a zero-byte read.
int HeldFile::read (void* buffer, int maxBytes)
{
    DWORD count = 0;

    if (native == nullptr || ! ReadFile (native->file.handle, buffer, (DWORD) juce::jmax (0, maxBytes), &count, nullptr))
        return -1;

    return (int) count;
}

// The final path of the held handle names the file actually opened, even if a link led to it.
juce::String HeldFile::programPath() const
{
    return native != nullptr ? finalPathOf (native->file.handle) : juce::String();
}

// FlushFileBuffers requires write access, so the file is opened for writing; this succeeds only if
// the file exists and can be opened.
bool flushFileToDisk (const juce::File& file)
{
    OwnedHandle opened (CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return opened.isValid() && FlushFileBuffers (opened.handle) != FALSE;
}

bool deleteFileWithoutFollowingLinks (const juce::File& file)
{
    // The parent folder stays open without delete sharing for the whole function, so its path
    // cannot be redirected between the checks and the deletion.
    const auto folder = openFolderWithoutLinks (file.getParentDirectory());

    if (! folder.isValid())
        return false;

    // DELETE access together with FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the
    // disposition set below removes the link and not its target.
    OwnedHandle target (CreateFileW (file.getFullPathName().toWideCharPointer(),
                                     DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr));

    // An already missing file counts as deleted; every other open failure returns false.
    if (! target.isValid())
        return GetLastError() == ERROR_FILE_NOT_FOUND;

    DWORD attributes = 0;

    // A link is removed itself; a real folder is not a settings file.
    if (! attributesOf (target.handle, attributes)
        || ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0))
        return false;

    // A link that the system follows even so (Wine's view of a Unix link) goes by its name.
    if (! finalPathOf (target.handle).equalsIgnoreCase (ownPlaceOf (file)))
    {
        // The handle is closed first so that no handle remains on the item while removeLinkItself
        // replaces its name; a folder of that kind returns false.
        CloseHandle (std::exchange (target.handle, INVALID_HANDLE_VALUE));
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && removeLinkItself (file) == ErrorCode::success;
    }

    // The delete disposition marks the file through this very handle, so the name that was checked
    // is the one removed; the file goes away once the last handle to it closes.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle (target.handle, FileDispositionInfo, &disposition, sizeof (disposition)) != FALSE;
}

// Writes the data to a new temporary file beside the target, flushes it, then renames it over the
// target in one step, so readers see either the old or the new content.
bool replaceFileWithoutFollowingLinks (const juce::File& file, const juce::MemoryBlock& data)
{
    const auto folder = openFolderWithoutLinks (file.getParentDirectory());

    if (! folder.isValid())
        return false;

    // The temporary keeps the target's extension, so settings.xml becomes a name like
    // .settings_temp1f3a.xml.
    const auto temporary = file.getSiblingFile ("." + file.getFileNameWithoutExtension() + "_temp"
                                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                + file.getFileExtension());
    const auto temporaryPath = temporary.getFullPathName();
    bool written = false;

    {
        // Share mode 0 with CREATE_NEW gives exclusive use of a name that did not exist before, so
        // the data cannot land in a file someone else prepared.
        OwnedHandle out (CreateFileW (temporaryPath.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));

        if (! out.isValid())
            return false;

        DWORD count = 0;
        // Every byte must be written and flushed before the rename, so only complete content
        // replaces the target; the block closes the handle before the rename.
        written = WriteFile (out.handle, data.getData(), (DWORD) data.getSize(), &count, nullptr) != FALSE
                  && count == data.getSize() && FlushFileBuffers (out.handle) != FALSE;
    }

    // Replacing a link replaces the link, not what it points to.
    if (written && MoveFileExW (temporaryPath.toWideCharPointer(), file.getFullPathName().toWideCharPointer(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;

    // On any failure the temporary file is deleted and the target is left as it was.
    DeleteFileW (temporaryPath.toWideCharPointer());
    return false;
}

bool restrictDllSearchToSystem32()
{
    // Limits DLL loads that use the default search order, for the whole process, to the System32
    // folder; the flag is set only after the call succeeds.
    if (SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32) == FALSE)
        return false;

    dllSearchRestricted = true;
    return true;
}

bool isDllSearchRestricted()
{
    return dllSearchRestricted;
}
} // namespace KivAudio::Platform

#endif
