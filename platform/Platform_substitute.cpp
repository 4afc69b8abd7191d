#include "platform/Platform.h"

#if ! JUCE_WINDOWS

#include "platform/Simulation.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

extern char** environ;

namespace KivAudio::Platform
{
namespace
{
const juce::String registryFileName ("registry.xml");
const juce::String attributesFileName ("file-attributes.xml");
const juce::String hiddenCommandsFileName ("hidden-commands.log");
const juce::String elevatedLaunchesFileName ("elevated-launches.log");
constexpr juce::uint32 shellProcessId = 4242;
constexpr juce::uint32 invalidHandleError = 6;

enum class HandleKind
{
    process,
    token,
    impersonationToken
};

struct OpenHandle
{
    HandleKind kind;
    juce::String userName;
};

struct SimulatedMachine
{
    juce::CriticalSection lock;
    bool chosen = false;
    Simulation::Machine machine;
    juce::File executable;
    juce::uint32 processId = 0;
    int registryOpenBudget = -1;
    bool shellWindowAvailable = true;
    std::map<KnownFolder, juce::int32> knownFolderFailures;
    std::map<juce::pointer_sized_uint, OpenHandle> openHandles;
    juce::pointer_sized_uint nextHandle = 0x100;
    juce::StringArray hiddenCommands, elevatedLaunches;
};

SimulatedMachine& simulation()
{
    static SimulatedMachine instance;
    return instance;
}

juce::String environment (const char* name, const juce::String& fallback = {})
{
    auto* value = std::getenv (name);
    return value != nullptr && *value != 0 ? juce::String::fromUTF8 (value) : fallback;
}

ElevatedLaunch parseElevationOutcome (const juce::String& text)
{
    if (text.equalsIgnoreCase ("declined"))
        return ElevatedLaunch::declined;

    if (text.equalsIgnoreCase ("failed"))
        return ElevatedLaunch::failed;

    return ElevatedLaunch::launched;
}

Simulation::Machine machineFromEnvironment()
{
    Simulation::Machine machine;
    machine.root = juce::File (environment ("KIV_SIM_ROOT",
                                            juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                .getChildFile ("kiv-simulated-windows")
                                                .getFullPathName()));
    machine.administrator = environment ("KIV_SIM_ADMIN") == "1";
    machine.userName = environment ("KIV_SIM_USER", "user");
    machine.interactiveUserName = environment ("KIV_SIM_INTERACTIVE_USER");
    machine.elevatedLaunchOutcome = parseElevationOutcome (environment ("KIV_SIM_ELEVATION"));
    machine.displayLanguage = environment ("KIV_SIM_LANGUAGE", "en-US");
    machine.systemDrive = environment ("KIV_SIM_SYSTEM_DRIVE", "C");
    return machine;
}

// The drive that holds Windows, the profiles, Program Files and ProgramData.
juce::File systemDriveFolder (const Simulation::Machine& machine)
{
    return machine.root.getChildFile ("drive_" + machine.systemDrive.substring (0, 1).toLowerCase());
}

// The SYSTEM account's profile lies inside the Windows folder, as on Windows.
juce::File userFolder (const Simulation::Machine& machine, const juce::String& userName)
{
    const auto driveC = systemDriveFolder (machine);

    if (userName.equalsIgnoreCase ("SYSTEM"))
        return driveC.getChildFile ("windows/system32/config/systemprofile");

    return driveC.getChildFile ("users").getChildFile (userName);
}

juce::File roamingFolder (const Simulation::Machine& machine, const juce::String& userName)
{
    return userFolder (machine, userName).getChildFile ("AppData/Roaming");
}

juce::File documentsFolder (const Simulation::Machine& machine, const juce::String& userName)
{
    return userFolder (machine, userName).getChildFile ("Documents");
}

juce::String interactiveUser (const Simulation::Machine& machine)
{
    return machine.interactiveUserName.isNotEmpty() ? machine.interactiveUserName : machine.userName;
}

void createStandardFolders (const Simulation::Machine& machine)
{
    auto driveC = systemDriveFolder (machine);

    for (auto& user : {machine.userName, interactiveUser (machine)})
    {
        roamingFolder (machine, user).createDirectory();
        documentsFolder (machine, user).createDirectory();
        userFolder (machine, user).getChildFile ("AppData/Local/Temp").createDirectory();
    }

    driveC.getChildFile ("ProgramData/Microsoft/Windows/Start Menu/Programs").createDirectory();
    driveC.getChildFile ("users/Public/Documents").createDirectory();
    driveC.getChildFile ("Program Files/Common Files").createDirectory();
    driveC.getChildFile ("Program Files (x86)/Common Files").createDirectory();
    driveC.getChildFile ("windows/system32").createDirectory();
    driveC.getChildFile ("users/Public").createDirectory();
}

// Every platform call goes through here: the machine comes from the environment unless a
// test has chosen one.
Simulation::Machine& machine()
{
    auto& sim = simulation();

    if (! sim.chosen)
    {
        sim.machine = machineFromEnvironment();
        sim.chosen = true;
        createStandardFolders (sim.machine);
    }

    return sim.machine;
}

juce::File rootFile (const juce::String& name)
{
    const juce::ScopedLock sl (simulation().lock);
    return machine().root.getChildFile (name);
}

void appendLine (const juce::String& fileName, const juce::String& line)
{
    rootFile (fileName).appendText (line + "\n", false, false, "\n");
}

//==========================================================================
// HKEY_LOCAL_MACHINE as an XML file: <Registry><Key name=".."><Value name=".." data=".."/>...

juce::StringArray keyPathParts (const juce::String& keyPath)
{
    juce::StringArray parts;
    parts.addTokens (keyPath, "\\", {});
    parts.removeEmptyStrings();
    return parts;
}

std::unique_ptr<juce::XmlElement> loadRegistry()
{
    if (auto xml = juce::parseXMLIfTagMatches (rootFile (registryFileName), "Registry"))
        return xml;

    return std::make_unique<juce::XmlElement> ("Registry");
}

void saveRegistry (const juce::XmlElement& registry)
{
    registry.writeTo (rootFile (registryFileName));
}

juce::XmlElement* findChildKey (juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildWithTagNameIterator ("Key"))
        if (child->getStringAttribute ("name").equalsIgnoreCase (name))
            return child;

    return nullptr;
}

juce::XmlElement* findKey (juce::XmlElement& registry, const juce::String& keyPath, bool create)
{
    auto* key = &registry;

    for (auto& part : keyPathParts (keyPath))
    {
        auto* child = findChildKey (*key, part);

        if (child == nullptr)
        {
            if (! create)
                return nullptr;

            child = key->createNewChildElement ("Key");
            child->setAttribute ("name", part);
        }

        key = child;
    }

    return key;
}

juce::XmlElement* findValue (juce::XmlElement& key, const juce::String& valueName)
{
    for (auto* value : key.getChildWithTagNameIterator ("Value"))
        if (value->getStringAttribute ("name").equalsIgnoreCase (valueName))
            return value;

    return nullptr;
}

bool takeRegistryOpen()
{
    auto& budget = simulation().registryOpenBudget;

    if (budget == 0)
        return false;

    if (budget > 0)
        --budget;

    return true;
}

//==========================================================================
// File attributes: <Attributes><File path=".." hidden="1" readOnly="0"/>...

std::unique_ptr<juce::XmlElement> loadAttributes()
{
    if (auto xml = juce::parseXMLIfTagMatches (rootFile (attributesFileName), "Attributes"))
        return xml;

    return std::make_unique<juce::XmlElement> ("Attributes");
}

juce::XmlElement* findAttributes (juce::XmlElement& attributes, const juce::File& file)
{
    for (auto* entry : attributes.getChildWithTagNameIterator ("File"))
        if (juce::File (entry->getStringAttribute ("path")) == file)
            return entry;

    return nullptr;
}

//==========================================================================
Handle addHandle (HandleKind kind, const juce::String& userName)
{
    auto& sim = simulation();
    auto id = sim.nextHandle++;
    sim.openHandles[id] = {kind, userName};
    return reinterpret_cast<Handle> (id);
}

const OpenHandle* findHandle (Handle handle, HandleKind kind)
{
    auto& handles = simulation().openHandles;
    auto found = handles.find (reinterpret_cast<juce::pointer_sized_uint> (handle));
    return found != handles.end() && found->second.kind == kind ? &found->second : nullptr;
}

juce::File knownFolderOf (KnownFolder folder, const juce::String& userName)
{
    const auto driveC = systemDriveFolder (machine());
    const auto user = userFolder (machine(), userName);

    switch (folder)
    {
        case KnownFolder::roamingAppData:        return roamingFolder (machine(), userName);
        case KnownFolder::documents:             return documentsFolder (machine(), userName);
        case KnownFolder::localAppData:          return user.getChildFile ("AppData/Local");
        case KnownFolder::profile:               return user;
        case KnownFolder::userProfiles:          return driveC.getChildFile ("users");
        case KnownFolder::publicFolder:          return driveC.getChildFile ("users/Public");
        case KnownFolder::desktop:               return user.getChildFile ("Desktop");
        case KnownFolder::programFiles:          return driveC.getChildFile ("Program Files");
        case KnownFolder::programFilesX86:       return driveC.getChildFile ("Program Files (x86)");
        case KnownFolder::programFilesCommon:    return driveC.getChildFile ("Program Files/Common Files");
        case KnownFolder::programFilesCommonX86: return driveC.getChildFile ("Program Files (x86)/Common Files");
        case KnownFolder::windows:               return driveC.getChildFile ("windows");
        case KnownFolder::system:                return driveC.getChildFile ("windows/system32");
        case KnownFolder::programData:           return driveC.getChildFile ("ProgramData");
        case KnownFolder::commonStartMenu:       return driveC.getChildFile ("ProgramData/Microsoft/Windows/Start Menu");
        case KnownFolder::commonPrograms:        return driveC.getChildFile ("ProgramData/Microsoft/Windows/Start Menu/Programs");
        case KnownFolder::publicDocuments:       return driveC.getChildFile ("users/Public/Documents");
    }

    return {};
}

//==========================================================================
// Files held open by a program: removing them fails as on Windows. Kept in the machine's
// folder, so installer processes started by a test see them too.
const juce::String filesInUseFileName ("files-in-use.txt");

juce::StringArray filesInUse()
{
    juce::StringArray paths;
    rootFile (filesInUseFileName).readLines (paths);
    paths.removeEmptyStrings();
    return paths;
}

// A Windows file system ignores letter case: each missing name is looked up among the folder's
// children in any case.
juce::File childIgnoringCase (const juce::File& folder, const juce::String& name)
{
    const auto exact = folder.getChildFile (name);

    if (exact.exists() || exact.isSymbolicLink() || ! folder.isDirectory())
        return exact;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (child.getFileName().equalsIgnoreCase (name))
            return child;

    return exact;
}

juce::uint32 errorCodeOf (int error)
{
    switch (error)
    {
        case ENOENT:    return ErrorCode::fileNotFound;
        case ENOTDIR:   return ErrorCode::pathNotFound;
        case ENOTEMPTY:
        case EEXIST:    return ErrorCode::directoryNotEmpty;
        case EBUSY:
        case ETXTBSY:   return ErrorCode::sharingViolation;
        default:        return ErrorCode::accessDenied;
    }
}
} // namespace

//==============================================================================
juce::File fileFromWindowsPath (const juce::String& windowsPath)
{
    if (windowsPath.isEmpty())
        return {};

    // Native absolute paths (files outside the simulated drives) pass unchanged.
    if (windowsPath.startsWithChar ('/'))
        return juce::File (windowsPath);

    if (windowsPath.startsWithChar ('\\'))
        return fileFromWindowsPath ("C:" + windowsPath);

    auto path = windowsPath.replaceCharacter ('\\', '/');

    const bool hasDrive = juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':' && (path.length() == 2 || path[2] == '/');

    if (! hasDrive)
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);

    auto drive = rootFile ("drive_" + path.substring (0, 1).toLowerCase());
    auto rest = path.substring (2).trimCharactersAtStart ("/");
    return rest.isEmpty() ? drive : drive.getChildFile (rest);
}

juce::String windowsPathOf (const juce::File& file)
{
    auto root = rootFile ({});

    if (file == juce::File() || ! file.isAChildOf (root))
        return file.getFullPathName();

    auto relative = file.getRelativePathFrom (root);
    auto driveFolder = relative.upToFirstOccurrenceOf ("/", false, false);

    if (! driveFolder.startsWith ("drive_") || driveFolder.length() != 7)
        return file.getFullPathName();

    auto rest = relative.fromFirstOccurrenceOf ("/", false, false);
    return driveFolder.getLastCharacters (1).toUpperCase() + ":\\" + rest.replaceCharacter ('/', '\\');
}

//==============================================================================
juce::File lexicallyNormalFile (const juce::File& file)
{
    if (file == juce::File())
        return {};

    const auto windowsPath = windowsPathOf (file);
    const auto onDrive = windowsPath.length() >= 2 && windowsPath[1] == ':';
    auto path = onDrive ? windowsPath.replaceCharacter ('\\', '/') : file.getFullPathName();

    if (path.startsWith ("//?/") || path.startsWith ("/??/"))
        path = path.substring (4);

    juce::StringArray parts;
    parts.addTokens (path, "/", {});

    juce::StringArray kept;

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;

        if (part == "..")
        {
            if (kept.size() > (onDrive ? 1 : 0))
                kept.remove (kept.size() - 1);

            continue;
        }

        kept.add (part);
    }

    if (onDrive)
        return fileFromWindowsPath (kept.joinIntoString ("/") + (kept.size() == 1 ? "/" : ""));

    return juce::File ("/" + kept.joinIntoString ("/"));
}

juce::File canonicalFile (const juce::File& file)
{
    const auto normal = lexicallyNormalFile (file);

    if (normal == juce::File())
        return {};

    juce::StringArray parts;
    parts.addTokens (normal.getFullPathName(), "/", {});
    parts.removeEmptyStrings();

    auto resolved = juce::File ("/");
    int i = 0;

    for (; i < parts.size(); ++i)
    {
        const auto child = childIgnoringCase (resolved, parts[i]);

        if (! child.exists())
            break;

        char buffer[PATH_MAX];
        resolved = ::realpath (child.getFullPathName().toRawUTF8(), buffer) != nullptr ? juce::File (juce::String::fromUTF8 (buffer)) : child;
    }

    for (; i < parts.size(); ++i)
        resolved = resolved.getChildFile (parts[i]);

    return resolved;
}

juce::String shortWindowsPathOf (const juce::File& file)
{
    return windowsPathOf (file); // the simulated volume keeps no short names
}

bool isLink (const juce::File& file)
{
    return file.isSymbolicLink();
}

namespace
{
juce::uint32 creationErrorCode (int error)
{
    switch (error)
    {
        case EEXIST:  return ErrorCode::fileExists;
        case ENOENT:
        case ENOTDIR: return ErrorCode::pathNotFound;
        default:      return errorCodeOf (error);
    }
}
} // namespace

NewFile::~NewFile()
{
    close();
}

juce::uint32 NewFile::create (const juce::File& file)
{
    close();
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return creationErrorCode (errno);

    handle = fd;
    return ErrorCode::success;
}

bool NewFile::write (const void* data, size_t size)
{
    auto* next = static_cast<const char*> (data);

    while (size > 0 && handle >= 0)
    {
        const auto written = ::write ((int) handle, next, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        next += written;
        size -= (size_t) written;
    }

    return size == 0;
}

bool NewFile::setTimes (juce::Time time)
{
    if (time.toMilliseconds() <= 0) // before 1970: not a time of this file (as JUCE does it)
        return true;

    const auto ms = time.toMilliseconds();
    const struct timespec times[2]{{(time_t) (ms / 1000), (long) (ms % 1000) * 1000000L},
                                   {(time_t) (ms / 1000), (long) (ms % 1000) * 1000000L}};
    return handle >= 0 && ::futimens ((int) handle, times) == 0;
}

bool NewFile::close()
{
    if (handle < 0)
        return true;

    return ::close ((int) std::exchange (handle, -1)) == 0;
}

juce::uint32 createFolder (const juce::File& folder)
{
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return ErrorCode::success;

    return errno == EEXIST ? ErrorCode::alreadyExists : creationErrorCode (errno);
}

juce::uint32 removeItem (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (filesInUse().contains (path))
        return ErrorCode::sharingViolation;

    const auto isFolder = file.isDirectory() && ! file.isSymbolicLink();
    const auto result = isFolder ? ::rmdir (path.toRawUTF8()) : ::unlink (path.toRawUTF8());
    return result == 0 ? ErrorCode::success : errorCodeOf (errno);
}

juce::uint32 removalBlocker (const juce::File& file)
{
    if (filesInUse().contains (file.getFullPathName()))
        return ErrorCode::sharingViolation;

    return file.exists() ? ErrorCode::success : ErrorCode::fileNotFound;
}

juce::String systemErrorText (juce::uint32 code)
{
    switch (code)
    {
        case ErrorCode::fileNotFound:      return "The system cannot find the file specified.";
        case ErrorCode::pathNotFound:      return "The system cannot find the path specified.";
        case ErrorCode::accessDenied:      return "Access is denied.";
        case ErrorCode::sharingViolation:  return "The process cannot access the file because it is being used by another process.";
        case ErrorCode::directoryNotEmpty: return "The directory is not empty.";
        default:                           return "Windows error " + juce::String (code);
    }
}

juce::File knownFolder (KnownFolder folder)
{
    const juce::ScopedLock sl (simulation().lock);

    if (simulation().knownFolderFailures.count (folder) > 0)
        return {};

    return knownFolderOf (folder, machine().userName);
}

//==============================================================================
// A failure set for the known folder also fails the shell's look-up, as for an account without a
// profile.
juce::File userAppDataFolder()
{
    const juce::ScopedLock sl (simulation().lock);
    return simulation().knownFolderFailures.count (KnownFolder::roamingAppData) > 0 ? juce::File() : roamingFolder (machine(), machine().userName);
}

juce::File userDocumentsFolder()
{
    const juce::ScopedLock sl (simulation().lock);
    return simulation().knownFolderFailures.count (KnownFolder::documents) > 0 ? juce::File() : documentsFolder (machine(), machine().userName);
}

juce::File commonAppDataFolder()
{
    const juce::ScopedLock sl (simulation().lock);
    return systemDriveFolder (machine()).getChildFile ("ProgramData");
}

juce::String displayLanguage()
{
    const juce::ScopedLock sl (simulation().lock);
    return machine().displayLanguage;
}

juce::File tempFolder()
{
    const juce::ScopedLock sl (simulation().lock);
    return userFolder (machine(), machine().userName).getChildFile ("AppData/Local/Temp");
}

//==============================================================================
juce::File executableFile()
{
    const juce::ScopedLock sl (simulation().lock);
    auto& sim = simulation();
    return sim.executable != juce::File() ? sim.executable
                                          : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::uint32 processId()
{
    const juce::ScopedLock sl (simulation().lock);
    auto& sim = simulation();
    return sim.processId != 0 ? sim.processId : (juce::uint32)::getpid();
}

bool isRunningAsAdministrator()
{
    const juce::ScopedLock sl (simulation().lock);
    return machine().administrator;
}

ElevatedLaunch launchElevated (const juce::File& executable, const juce::String& arguments)
{
    const juce::ScopedLock sl (simulation().lock);
    const auto launch = arguments.isEmpty() ? windowsPathOf (executable) : windowsPathOf (executable) + " " + arguments;
    simulation().elevatedLaunches.add (launch);
    appendLine (elevatedLaunchesFileName, launch);
    return machine().elevatedLaunchOutcome;
}

bool startHiddenProcess (const juce::String& commandLine)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().hiddenCommands.add (commandLine);
    appendLine (hiddenCommandsFileName, commandLine);
    return true;
}

//==============================================================================
// Child programs run for real, as native processes in a process group of their own.
struct ChildProgram::Native
{
    pid_t pid = 0;
    int output = -1;
    bool ended = false;
};

namespace
{
juce::StringArray commandArguments (const juce::String& commandLine)
{
    auto arguments = juce::StringArray::fromTokens (commandLine, true);
    arguments.removeEmptyStrings();

    for (auto& argument : arguments)
        argument = argument.unquoted();

    return arguments;
}

pid_t spawnWithOutputTo (const juce::StringArray& arguments, int outputFd, const juce::String& programPath)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.toRawUTF8()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2 (&actions, outputFd, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = 0;
    const auto* program = programPath.isNotEmpty() ? programPath.toRawUTF8() : argv[0];
    const auto failed = posix_spawnp (&pid, program, &actions, &attributes, argv.data(), environ) != 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return failed ? 0 : pid;
}
} // namespace

// Linux has no sharing modes: the descriptor keeps the bytes that were opened, and the program
// starts from it however the name is swapped meanwhile.
struct HeldFile::Native
{
    int fd;
};

HeldFile::~HeldFile()
{
    if (native != nullptr)
        ::close (native->fd);

    delete native;
}

bool HeldFile::open (const juce::File& file)
{
    if (native != nullptr)
        return false;

    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    native = new Native{fd};
    return true;
}

int HeldFile::read (void* buffer, int maxBytes)
{
    return native != nullptr ? (int) ::read (native->fd, buffer, (size_t) juce::jmax (0, maxBytes)) : -1;
}

juce::String HeldFile::programPath() const
{
    return native != nullptr ? "/proc/" + juce::String ((int) ::getpid()) + "/fd/" + juce::String (native->fd) : juce::String();
}

ChildProgram::~ChildProgram()
{
    if (native != nullptr)
    {
        ::close (native->output);
        delete native;
    }
}

bool ChildProgram::start (const juce::String& commandLine, const HeldFile* program)
{
    const auto arguments = commandArguments (commandLine);
    const auto programPath = program != nullptr ? program->programPath() : juce::String();
    int fds[2];

    if (native != nullptr || arguments.isEmpty() || (program != nullptr && programPath.isEmpty()) || ::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    const auto pid = spawnWithOutputTo (arguments, fds[1], programPath);
    ::close (fds[1]);

    if (pid == 0)
    {
        ::close (fds[0]);
        return false;
    }

    ::fcntl (fds[0], F_SETFL, ::fcntl (fds[0], F_GETFL) | O_NONBLOCK);
    native = new Native{pid, fds[0], false};
    return true;
}

int ChildProgram::readAvailable (void* buffer, int maxBytes)
{
    if (native == nullptr)
        return -1;

    const auto count = ::read (native->output, buffer, (size_t) juce::jmax (0, maxBytes));

    if (count < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;

    return count == 0 ? -1 : (int) count;
}

bool ChildProgram::isRunning()
{
    if (native == nullptr || native->ended)
        return false;

    int status = 0;
    native->ended = ::waitpid (native->pid, &status, WNOHANG) != 0;
    return ! native->ended;
}

void ChildProgram::kill()
{
    if (native == nullptr || native->ended)
        return;

    ::kill (-native->pid, SIGKILL);
    int status = 0;
    ::waitpid (native->pid, &status, 0);
    native->ended = true;
}

bool writeToConsole (int, const juce::String&)
{
    return false; // a terminal here takes the UTF-8 bytes as they are
}

void connectStandardStreamsToParentConsole()
{
    // A native process's standard streams always lead to whoever started it.
}

//==============================================================================
FileAttributes getFileAttributes (const juce::File& file)
{
    const juce::ScopedLock sl (simulation().lock);
    FileAttributes result;
    result.exists = file.exists();
    result.isFolder = file.isDirectory();
    result.isLink = file.isSymbolicLink();

    auto attributes = loadAttributes();

    if (auto* entry = findAttributes (*attributes, file); entry != nullptr && result.exists)
    {
        result.hidden = entry->getBoolAttribute ("hidden");
        result.readOnly = entry->getBoolAttribute ("readOnly");
    }

    return result;
}

bool setFileAttributes (const juce::File& file, bool hidden, bool readOnly)
{
    const juce::ScopedLock sl (simulation().lock);

    if (! file.exists())
        return false;

    auto attributes = loadAttributes();
    auto* entry = findAttributes (*attributes, file);

    if (entry == nullptr)
    {
        entry = attributes->createNewChildElement ("File");
        entry->setAttribute ("path", file.getFullPathName());
    }

    entry->setAttribute ("hidden", hidden);
    entry->setAttribute ("readOnly", readOnly);
    return attributes->writeTo (rootFile (attributesFileName));
}

bool addReadOnlyAttribute (const juce::File& file)
{
    const juce::ScopedLock sl (simulation().lock);
    const auto attributes = getFileAttributes (file);
    return attributes.exists && setFileAttributes (file, attributes.hidden, true);
}

bool createShellLink (const juce::File& target, const juce::String& description, const juce::File& linkFile)
{
    linkFile.deleteFile();

    if (! linkFile.getParentDirectory().isDirectory())
        return false;

    juce::XmlElement link ("ShellLink");
    link.setAttribute ("target", windowsPathOf (target));
    link.setAttribute ("description", description);
    return link.writeTo (linkFile);
}

//==============================================================================
struct RegistryKey::Native
{
    juce::String path;
    Access access;
};

void RegistryKey::close()
{
    delete std::exchange (native, nullptr);
}

juce::uint32 RegistryKey::create (const juce::String& keyPath, RegistryKey& key)
{
    const juce::ScopedLock sl (simulation().lock);
    key.close();

    if (! takeRegistryOpen())
        return ErrorCode::accessDenied;

    auto registry = loadRegistry();
    findKey (*registry, keyPath, true);
    saveRegistry (*registry);
    key.native = new Native{keyPath, Access::write};
    return ErrorCode::success;
}

juce::uint32 RegistryKey::open (const juce::String& keyPath, Access access, RegistryKey& key)
{
    const juce::ScopedLock sl (simulation().lock);
    key.close();

    if (! takeRegistryOpen())
        return ErrorCode::accessDenied;

    auto registry = loadRegistry();

    if (findKey (*registry, keyPath, false) == nullptr)
        return ErrorCode::fileNotFound;

    key.native = new Native{keyPath, access};
    return ErrorCode::success;
}

static juce::uint32 setValue (RegistryKey::Native* native, const juce::String& valueName, const juce::String& type, const juce::String& data);

juce::uint32 RegistryKey::setString (const juce::String& valueName, const juce::String& text)
{
    return setValue (native, valueName, "REG_SZ", text);
}

juce::uint32 RegistryKey::setDword (const juce::String& valueName, juce::uint32 number)
{
    return setValue (native, valueName, "REG_DWORD", juce::String (number));
}

static juce::uint32 setValue (RegistryKey::Native* native, const juce::String& valueName, const juce::String& type, const juce::String& data)
{
    const juce::ScopedLock sl (simulation().lock);

    if (native == nullptr)
        return invalidHandleError;

    if (native->access == RegistryKey::Access::read)
        return ErrorCode::accessDenied;

    auto registry = loadRegistry();
    auto* key = findKey (*registry, native->path, false);

    if (key == nullptr)
        return ErrorCode::fileNotFound;

    auto* value = findValue (*key, valueName);

    if (value == nullptr)
    {
        value = key->createNewChildElement ("Value");
        value->setAttribute ("name", valueName);
    }

    value->setAttribute ("type", type);
    value->setAttribute ("data", data);
    saveRegistry (*registry);
    return ErrorCode::success;
}

juce::uint32 RegistryKey::deleteValue (const juce::String& valueName)
{
    const juce::ScopedLock sl (simulation().lock);

    if (native == nullptr)
        return invalidHandleError;

    if (native->access == RegistryKey::Access::read)
        return ErrorCode::accessDenied;

    auto registry = loadRegistry();
    auto* key = findKey (*registry, native->path, false);
    auto* value = key != nullptr ? findValue (*key, valueName) : nullptr;

    if (value == nullptr)
        return ErrorCode::fileNotFound;

    key->removeChildElement (value, true);
    saveRegistry (*registry);
    return ErrorCode::success;
}

juce::uint32 RegistryKey::enumerateSubKey (juce::uint32 index, juce::String& name)
{
    const juce::ScopedLock sl (simulation().lock);

    if (native == nullptr)
        return invalidHandleError;

    auto registry = loadRegistry();
    auto* key = findKey (*registry, native->path, false);

    if (key == nullptr)
        return ErrorCode::fileNotFound;

    auto* subKey = key->getChildByName ("Key");

    for (juce::uint32 i = 0; subKey != nullptr && i < index; ++i)
        subKey = subKey->getNextElementWithTagName ("Key");

    if (subKey == nullptr)
        return ErrorCode::noMoreItems;

    auto subKeyName = subKey->getStringAttribute ("name");

    if (subKeyName.length() >= 260)
        return ErrorCode::moreData;

    name = subKeyName;
    return ErrorCode::success;
}

juce::uint32 getRegistryString (const juce::String& keyPath,
                                const juce::String& valueName,
                                void* buffer,
                                juce::uint32& sizeInBytes)
{
    const juce::ScopedLock sl (simulation().lock);
    auto registry = loadRegistry();
    auto* key = findKey (*registry, keyPath, false);
    auto* value = key != nullptr ? findValue (*key, valueName) : nullptr;

    if (value == nullptr)
        return ErrorCode::fileNotFound;

    if (value->getStringAttribute ("type", "REG_SZ") != "REG_SZ")
        return ErrorCode::unsupportedType;

    auto text = value->getStringAttribute ("data");
    auto needed = (juce::uint32) (juce::CharPointer_UTF16::getBytesRequiredFor (text.getCharPointer()) + sizeof (juce::CharPointer_UTF16::CharType));

    if (buffer == nullptr || sizeInBytes < needed)
    {
        sizeInBytes = needed;
        return ErrorCode::moreData;
    }

    juce::CharPointer_UTF16 (static_cast<juce::CharPointer_UTF16::CharType*> (buffer))
        .writeWithDestByteLimit (text.getCharPointer(), (size_t) needed);
    sizeInBytes = needed;
    return ErrorCode::success;
}

juce::uint32 getRegistryValueType (const juce::String& keyPath, const juce::String& valueName)
{
    const juce::ScopedLock sl (simulation().lock);
    auto registry = loadRegistry();
    auto* key = findKey (*registry, keyPath, false);
    auto* value = key != nullptr ? findValue (*key, valueName) : nullptr;

    if (value == nullptr)
        return RegistryType::none;

    return value->getStringAttribute ("type", "REG_SZ") == "REG_DWORD" ? RegistryType::dword : RegistryType::string;
}

juce::uint32 deleteRegistryKey (const juce::String& keyPath)
{
    const juce::ScopedLock sl (simulation().lock);
    auto registry = loadRegistry();
    auto* key = findKey (*registry, keyPath, false);

    if (key == nullptr || key == registry.get())
        return ErrorCode::fileNotFound;

    if (key->getChildByName ("Key") != nullptr)
        return ErrorCode::accessDenied;

    auto parentPath = keyPathParts (keyPath);
    parentPath.remove (parentPath.size() - 1);
    findKey (*registry, parentPath.joinIntoString ("\\"), false)->removeChildElement (key, true);
    saveRegistry (*registry);
    return ErrorCode::success;
}

//==============================================================================
Handle shellWindow()
{
    const juce::ScopedLock sl (simulation().lock);
    return simulation().shellWindowAvailable ? reinterpret_cast<Handle> (juce::pointer_sized_uint (0x10))
                                             : nullptr;
}

juce::uint32 windowProcessId (Handle window)
{
    return window != nullptr ? shellProcessId : 0;
}

Handle openProcessForQuery (juce::uint32 pid, juce::uint32& error)
{
    const juce::ScopedLock sl (simulation().lock);

    if (pid == shellProcessId)
        return addHandle (HandleKind::process, interactiveUser (machine()));

    if (pid == processId())
        return addHandle (HandleKind::process, machine().userName);

    error = ErrorCode::invalidParameter;
    return nullptr;
}

Handle openProcessToken (Handle process, juce::uint32& error)
{
    const juce::ScopedLock sl (simulation().lock);

    if (auto* owner = findHandle (process, HandleKind::process))
        return addHandle (HandleKind::token, owner->userName);

    error = invalidHandleError;
    return nullptr;
}

Handle duplicateAsImpersonationToken (Handle token, juce::uint32& error)
{
    const juce::ScopedLock sl (simulation().lock);

    if (auto* source = findHandle (token, HandleKind::token))
        return addHandle (HandleKind::impersonationToken, source->userName);

    error = invalidHandleError;
    return nullptr;
}

void closeHandle (Handle handle)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().openHandles.erase (reinterpret_cast<juce::pointer_sized_uint> (handle));
}

juce::int32 getKnownFolderPath (KnownFolder folder, Handle token, juce::String& path)
{
    const juce::ScopedLock sl (simulation().lock);
    auto& sim = simulation();

    if (auto failure = sim.knownFolderFailures.find (folder); failure != sim.knownFolderFailures.end())
        return failure->second;

    juce::String userName = machine().userName;

    if (token != nullptr)
    {
        auto* owner = findHandle (token, HandleKind::impersonationToken);

        if (owner == nullptr)
            owner = findHandle (token, HandleKind::token);

        if (owner == nullptr)
            return (juce::int32) 0x80070006; // E_HANDLE

        userName = owner->userName;
    }

    path = windowsPathOf (knownFolderOf (folder, userName));
    return 0;
}

//==============================================================================
// Named mutexes are lock files of the machine: flock() locks belong to the open file, so
// they also exclude a second holder in the same process, and the system drops them with the
// process that ended.
void* acquireNamedMutex (const juce::String& name, int timeoutMs)
{
    const auto folder = rootFile ("named-mutexes");
    folder.createDirectory();
    const auto path = folder.getChildFile (juce::File::createLegalFileName (name)).getFullPathName();
    const auto fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return nullptr;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return new int (fd);

        if (juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (20);
    }

    ::close (fd);
    return nullptr;
}

void releaseNamedMutex (void* mutex)
{
    if (auto* fd = static_cast<int*> (mutex))
    {
        ::close (*fd);
        delete fd;
    }
}

//==============================================================================
//==============================================================================
namespace
{
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

std::atomic<bool> dllSearchRestricted{false};

// Walks down from the root one name at a time and refuses every symbolic link on the way.
int openFolderWithoutLinks (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (! path.startsWithChar ('/'))
        return -1;

    auto fd = ::open ("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
    {
        if (name.isEmpty())
            continue;

        const auto next = (name == "." || name == "..") ? -1
                                                        : ::openat (fd, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close (fd);
        fd = next;

        if (fd < 0)
            return -1;
    }

    return fd;
}

bool writeAll (int fd, const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    size_t done = 0;

    while (done < data.getSize())
    {
        const auto count = ::write (fd, bytes + done, data.getSize() - done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        done += (size_t) count;
    }

    return true;
}
} // namespace

bool setFileTimes (const juce::File& file, juce::Time time)
{
    const auto created = file.setCreationTime (time);
    const auto written = file.setLastModificationTime (time);
    return file.setLastAccessTime (time) && created && written;
}

bool flushFileToDisk (const juce::File& file)
{
    Descriptor opened{::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC)};
    return opened.fd >= 0 && ::fsync (opened.fd) == 0;
}

bool deleteFileWithoutFollowingLinks (const juce::File& file)
{
    Descriptor folder{openFolderWithoutLinks (file.getParentDirectory())};

    if (folder.fd < 0)
        return false;

    const auto name = file.getFileName();
    struct stat status{};

    if (::fstatat (folder.fd, name.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // A link is removed itself; a real folder is not a settings file.
    return ! S_ISDIR (status.st_mode) && ::unlinkat (folder.fd, name.toRawUTF8(), 0) == 0;
}

bool replaceFileWithoutFollowingLinks (const juce::File& file, const juce::MemoryBlock& data)
{
    Descriptor folder{openFolderWithoutLinks (file.getParentDirectory())};

    if (folder.fd < 0)
        return false;

    const auto temporaryName = "." + file.getFileNameWithoutExtension() + "_temp"
                               + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + file.getFileExtension();
    bool written = false;

    {
        Descriptor out{::openat (folder.fd, temporaryName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};

        if (out.fd < 0)
            return false;

        written = writeAll (out.fd, data) && ::fsync (out.fd) == 0;
    }

    // Renaming over a link replaces the link, not what it points to.
    if (written && ::renameat (folder.fd, temporaryName.toRawUTF8(), folder.fd, file.getFileName().toRawUTF8()) == 0)
        return true;

    ::unlinkat (folder.fd, temporaryName.toRawUTF8(), 0);
    return false;
}

// Linux has no DLL search path; the flag records that the process asked, as on Windows.
bool restrictDllSearchToSystem32()
{
    dllSearchRestricted = true;
    return true;
}

bool isDllSearchRestricted()
{
    return dllSearchRestricted;
}

//==============================================================================
namespace Simulation
{
void useMachine (const Machine& newMachine)
{
    const juce::ScopedLock sl (simulation().lock);
    auto& sim = simulation();
    sim.machine = newMachine;
    sim.chosen = true;
    sim.executable = juce::File();
    sim.processId = 0;
    sim.registryOpenBudget = -1;
    sim.shellWindowAvailable = true;
    sim.knownFolderFailures.clear();
    sim.hiddenCommands.clear();
    sim.elevatedLaunches.clear();
    createStandardFolders (newMachine);
}

void useMachine (const juce::File& root, bool administrator)
{
    Machine newMachine;
    newMachine.root = root;
    newMachine.administrator = administrator;
    useMachine (newMachine);
}

Machine currentMachine()
{
    const juce::ScopedLock sl (simulation().lock);
    return machine();
}

void setAdministrator (bool administrator)
{
    const juce::ScopedLock sl (simulation().lock);
    machine().administrator = administrator;
}

void setElevatedLaunchOutcome (ElevatedLaunch outcome)
{
    const juce::ScopedLock sl (simulation().lock);
    machine().elevatedLaunchOutcome = outcome;
}

void setExecutableFile (const juce::File& executable)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().executable = executable;
}

void setProcessId (juce::uint32 id)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().processId = id;
}

void failRegistryOpensAfter (int successfulOpens)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().registryOpenBudget = successfulOpens;
}

void setShellWindowAvailable (bool available)
{
    const juce::ScopedLock sl (simulation().lock);
    simulation().shellWindowAvailable = available;
}

void setKnownFolderFailure (KnownFolder folder, juce::int32 hresult)
{
    const juce::ScopedLock sl (simulation().lock);

    if (hresult == 0)
        simulation().knownFolderFailures.erase (folder);
    else
        simulation().knownFolderFailures[folder] = hresult;
}

void setFileInUse (const juce::File& file, bool inUse)
{
    const juce::ScopedLock sl (simulation().lock);
    auto paths = filesInUse();
    paths.removeString (file.getFullPathName());

    if (inUse)
        paths.add (file.getFullPathName());

    rootFile (filesInUseFileName).replaceWithText (paths.joinIntoString ("\n") + "\n");
}

int openHandleCount()
{
    const juce::ScopedLock sl (simulation().lock);
    return (int) simulation().openHandles.size();
}

juce::StringArray hiddenCommands()
{
    const juce::ScopedLock sl (simulation().lock);
    return simulation().hiddenCommands;
}

juce::StringArray elevatedLaunches()
{
    const juce::ScopedLock sl (simulation().lock);
    return simulation().elevatedLaunches;
}

juce::File registryFile()
{
    return rootFile (registryFileName);
}

juce::StringPairArray registryValues (const juce::String& keyPath)
{
    const juce::ScopedLock sl (simulation().lock);
    juce::StringPairArray values (false);
    auto registry = loadRegistry();

    if (auto* key = findKey (*registry, keyPath, false))
        for (auto* value : key->getChildWithTagNameIterator ("Value"))
            values.set (value->getStringAttribute ("name"), value->getStringAttribute ("data"));

    return values;
}

juce::StringArray registrySubKeys (const juce::String& keyPath)
{
    const juce::ScopedLock sl (simulation().lock);
    juce::StringArray names;
    auto registry = loadRegistry();

    if (auto* key = findKey (*registry, keyPath, false))
        for (auto* subKey : key->getChildWithTagNameIterator ("Key"))
            names.add (subKey->getStringAttribute ("name"));

    return names;
}
} // namespace Simulation
} // namespace KivAudio::Platform

#endif
