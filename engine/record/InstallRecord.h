#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

namespace KivAudio
{
/** What the installation runs of one product wrote, in the order they wrote it, so that an
    upgrade, a repair, an interrupted run and an uninstall know exactly which files are the
    product's. Everything else in the product's folders (the user's own files) is left alone.

    The record is a UTF-8 text file of lines ending in "\n", fields separated by tabs, paths as
    Windows paths:

        KivInstallRecord <tab> 1 <tab> <AppUuid>      the format, its version and the product
        run <tab> <AppVersion>                         a run started; what follows is its
        object <tab> <objectName>                      the manifest object of the lines below
        staged <tab> <path>                            a name the run uses only while it replaces
                                                       something (".new", ".old", ".zip")
        file <tab> <size> <tab> <crc32, 8 hex digits> <tab> <time> <tab> <path>
                                                       <time>: the file's modification time after
                                                       the run (milliseconds since 1970); older
                                                       records leave it out
        folder <tab> <path>                            a folder the object is (a bundle, a data
                                                       folder, a folder-only object)
        end                                            the run finished

    A run appends and flushes at checkpoints (before it stages anything, after each object), so
    a killed run leaves a record whose last run has no "end" and whose last line may be cut. */
struct InstallRecord
{
    enum class Kind
    {
        staged,
        file,
        folder
    };

    struct Item
    {
        Kind kind;
        juce::String object;
        juce::File path;
        juce::int64 size = 0;
        juce::uint32 crc = 0;
        juce::int64 time = 0; // 0: not recorded, so the file can never be taken as unchanged
    };

    struct Run
    {
        juce::String version;
        bool finished = false;
        std::vector<Item> items;
    };

    std::vector<Run> runs;

    /** Every item of every run, each path once (the latest one wins). */
    std::vector<Item> allItems() const;

    /** Whether any run names this path (path equality, which ignores letter case on Windows). */
    bool names (const juce::File& path) const;

    /** The version of the last run that finished, or empty. */
    juce::String installedVersion() const;

    /** Reads the record of the product appUuid. Fails with a clear reason for a record that is
        damaged, of another format version or of another product; an incomplete last line (a
        killed run) is not damage and is left out. */
    static juce::Result read (const juce::File& file, const juce::String& appUuid, InstallRecord& record);

    /** The text of a record holding these runs. */
    juce::String toText (const juce::String& appUuid) const;

    static juce::String headerLine (const juce::String& appUuid);
    static juce::String lineOf (const Item& item);
};

/** Orders two versions such as "1.10.0" and "1.9": part by part at the dots, numbers by value and
    other parts by text ignoring case, a missing part counting as 0. Negative when a is older. */
int compareVersions (const juce::String& a, const juce::String& b);

/** The record of the product appUuid in folder. */
juce::File installRecordFile (const juce::File& folder, const juce::String& appUuid);

/** Where a refused record is set aside, beside it, for support to read. */
juce::File setAsideRecordFile (const juce::File& record);

/** The folder where the record of a product installed to installLocation lies: the install
    location, unless a standard user can write there (a user's folder); then the folder under
    Program Files that also holds the product's registered uninstaller, where only
    administrators write. */
juce::File installRecordFolder (const juce::File& installLocation, const juce::String& companyName, const juce::String& appName);

/** Whether a record at file may decide what a run removes: never one where a standard user can
    write, which a run with administrator rights would otherwise follow. */
bool isTrustedRecordPlace (const juce::File& file);

/** The items that the objects of a product install (a single file, a plug-in bundle, a data
    folder, a created folder), by object name. A record line is acted on only when it names its
    object's item, what lies inside it or, for a staged line, one of the names the item is
    replaced through; never something beside it in a shared folder. */
class ObjectItems
{
public:
    void add (const juce::String& objectName, const juce::File& item);

    bool knows (const juce::String& objectName) const;

    /** Whether a run may remove what line names: it lies inside one of places, is no folder
        that the removal guard protects, is not a folder at all for a file line (and a staged
        line names a folder only as a ".new" or ".old" staging folder), and, for an object
        known here, belongs to that object's item. The lines of an object that is not known
        (one that a later version dropped) are held only to the first rules. */
    bool allows (const InstallRecord::Item& line, const juce::Array<juce::File>& places) const;

    /** The log line for a line that allows () refuses. */
    static juce::String refusalMessage (const InstallRecord::Item& line);

private:
    std::map<juce::String, juce::Array<juce::File>> itemsByObject; // canonical
};

/** Appends one run to a record file as the run goes. */
class InstallRecordWriter
{
public:
    /** Starts a run in file, adding the header when the file is new or empty. A file that
        cannot be opened leaves the writer inert: isOpen () is false and nothing is recorded. */
    InstallRecordWriter (const juce::File& file, const juce::String& appUuid, const juce::String& version);

    bool isOpen() const { return out != nullptr; }

    void setObject (const juce::String& objectName);
    void add (InstallRecord::Kind kind, const juce::File& path, juce::int64 size = 0, juce::uint32 crc = 0, juce::int64 time = 0);

    /** Writes a file line again without its time, so that the record no longer vouches for the
        file should the run be killed; the run itself does not name it (its end rewrites the record). */
    void revoke (const InstallRecord::Item& item);

    /** Makes what was added so far survive a kill of the process. */
    void checkpoint();

    /** Marks the run finished and closes the file. */
    void finish();

    const InstallRecord::Run& getRun() const { return run; }

private:
    void append (const juce::String& line);

    std::unique_ptr<juce::FileOutputStream> out;
    InstallRecord::Run run;
    juce::String object;
};
} // namespace KivAudio
