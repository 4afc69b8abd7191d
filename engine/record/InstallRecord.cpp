/*
 * Reads, writes and checks install records: tab-separated text whose first line holds the format
 * name, the format version and the product's UUID, followed by "run" lines, each followed by
 * "object" lines, item lines (staged, folder, or file with size, CRC-32 and an optional time) and
 * an "end" line once that run finished. InstallRecord::read parses a file into runs and rejects it
 * whole when any line is damaged, and toText writes the same form back. InstallRecordWriter
 * appends those lines to the file as a run goes, flushing at checkpoints so that a killed run
 * leaves a readable prefix. allItems merges the runs, and ObjectItems decides whether a record
 * line may be removed.
 */
#include "engine/record/InstallRecord.h"

#include "engine/record/Staging.h"
#include "engine/system/SafeDelete.h"
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"

#include <cstring>
#include <unordered_map>

namespace KivAudio
{
namespace
{
const juce::String formatName = "KivInstallRecord";
const juce::String formatVersion = "1";
// A file larger than 64 MiB is refused before it is loaded.
constexpr juce::int64 largestRecord = 64 * 1024 * 1024;

juce::String kindName (InstallRecord::Kind kind)
{
    switch (kind)
    {
        case InstallRecord::Kind::staged:
            return "staged";
        case InstallRecord::Kind::file:
            return "file";
        case InstallRecord::Kind::folder:
            return "folder";
    }

    // Reached only for a value outside the three kinds; it gives an empty kind name.
    return {};
}

// Only absolute paths with a drive letter: a record never names anything relative to
// whatever folder the reader happens to run in.
bool readPath (const juce::String& text, juce::File& path)
{
    // The text must begin with a letter, a colon and a separator, as in "C:\".
    if (text.length() < 3 || ! juce::CharacterFunctions::isLetter (text[0]) || text[1] != ':' || (text[2] != '\\' && text[2] != '/'))
        return false;

    // Refuses parent-folder parts, so that a line cannot climb out of the folder it names.
    if (text.contains ("\\..\\") || text.endsWith ("\\..") || text.contains ("/../"))
        return false;

    // Windows drops a trailing dot or space from a name and reads "a:b" as a stream of a: the
    // installer writes neither, so such a line names something else than it seems to.
    for (const auto& part : juce::StringArray::fromTokens (text.substring (3), "\\/", {}))
        if (part.endsWithChar ('.') || part.endsWithChar (' ') || part.containsChar (':'))
            return false;

    // Fails as well when the conversion yields an empty File.
    path = Platform::fileFromWindowsPath (text);
    return path != juce::File();
}

// Up to 18 digits: never past what an int64 holds.
bool isNumber (const juce::String& field)
{
    // 18 nines (999,999,999,999,999,999) stay below the int64 limit of about 9.22e18, so
    // getLargeIntValue cannot overflow.
    return field.isNotEmpty() && field.length() <= 18 && field.containsOnly ("0123456789");
}

// A staged or folder line has two fields; a file line has four ("file", size, crc, path) or five,
// with a time before the path. The item always takes the current object, which is empty before any
// object line.
bool readItem (const juce::StringArray& fields, const juce::String& object, InstallRecord::Item& item)
{
    item.object = object;

    // The comma sets the kind first, then returns whether the path was read.
    if (fields[0] == "staged" && fields.size() == 2)
        return item.kind = InstallRecord::Kind::staged, readPath (fields[1], item.path);

    if (fields[0] == "folder" && fields.size() == 2)
        return item.kind = InstallRecord::Kind::folder, readPath (fields[1], item.path);

    const auto hasTime = fields.size() == 5;

    // The CRC must be exactly eight lowercase hex digits, the form that lineOf writes.
    if (fields[0] != "file" || (fields.size() != 4 && ! hasTime) || ! isNumber (fields[1]) || fields[2].length() != 8 || ! fields[2].containsOnly ("0123456789abcdef"))
        return false;

    if (hasTime && ! isNumber (fields[3]))
        return false;

    item.kind = InstallRecord::Kind::file;
    item.size = fields[1].getLargeIntValue();
    // Eight hex digits fit in 32 bits, so the cast loses nothing.
    item.crc = (juce::uint32) fields[2].getHexValue64();
    // A time of 0 means none, as lineOf writes a time only when it is positive.
    item.time = hasTime ? fields[3].getLargeIntValue() : 0;
    return readPath (fields[hasTime ? 4 : 3], item.path);
}

juce::Result damagedAt (const juce::File& file, int lineNumber)
{
    // The number counts lines after empty ones were dropped, starting at 1 for the header.
    return juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " is damaged (line " + juce::String (lineNumber) + ").");
}

juce::Result checkHeader (const juce::File& file, const juce::String& line, const juce::String& appUuid)
{
    const auto fields = juce::StringArray::fromTokens (line, "\t", {});

    if (fields.size() != 3 || fields[0] != formatName)
        return juce::Result::fail ("The file " + Platform::windowsPathOf (file) + " is not an install record.");

    if (fields[1] != formatVersion)
        return juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " has the format version " + fields[1] + ", which this installer does not read.");

    // The UUID is compared ignoring case.
    if (! fields[2].equalsIgnoreCase (appUuid))
        return juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " belongs to another product.");

    return juce::Result::ok();
}

juce::Result readLines (const juce::File& file, const juce::StringArray& lines, InstallRecord& record)
{
    juce::String object;

    // Starts after the header line.
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", {});

        if (fields[0] == "run" && fields.size() == 2)
        {
            record.runs.push_back ({fields[1], false, {}});
            // Resets the object, so that items of a new run never take the last object of the run
            // before.
            object = {};
            continue;
        }

        // Every other line needs an open run: a line before the first "run" or after an "end" is
        // damage.
        if (record.runs.empty() || record.runs.back().finished)
            return damagedAt (file, i + 1);

        if (fields[0] == "end" && fields.size() == 1)
            record.runs.back().finished = true;
        else if (fields[0] == "object" && fields.size() == 2)
            object = fields[1];
        else if (InstallRecord::Item item{}; readItem (fields, object, item))
            record.runs.back().items.push_back (item);
        else
            return damagedAt (file, i + 1);
    }

    return juce::Result::ok();
}
} // namespace

std::vector<InstallRecord::Item> InstallRecord::allItems() const
{
    // Keyed by path as the file system compares them; a library has tens of thousands of files.
    const auto keyOf = [] (const juce::File& file)
    {
        const auto& path = file.getFullPathName();
        return juce::File::areFileNamesCaseSensitive() ? path : path.toLowerCase();
    };

    std::vector<Item> items;
    std::unordered_map<juce::String, size_t> indexOfPath;

    for (const auto& run : runs)
    {
        for (const auto& item : run.items)
        {
            // emplace returns the existing index when the path is already known. An item of a
            // later run then overwrites the earlier one in place, so each path appears once, at
            // its first position, with its latest line.
            const auto [known, added] = indexOfPath.emplace (keyOf (item.path), items.size());

            if (added)
                items.push_back (item);
            else
                items[known->second] = item;
        }
    }

    return items;
}

bool InstallRecord::names (const juce::File& path) const
{
    // Unlike allItems, this compares File values directly, without folding case.
    for (const auto& run : runs)
        for (const auto& item : run.items)
            if (item.path == path)
                return true;

    return false;
}

juce::String InstallRecord::installedVersion() const
{
    // The newest finished run gives the version; an unfinished run after it is skipped, and none
    // finished gives an empty string.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        if (run->finished)
            return run->version;

    return {};
}

juce::Result InstallRecord::read (const juce::File& file, const juce::String& appUuid, InstallRecord& record)
{
    // Cleared first, so every failure leaves the caller an empty record.
    record = {};

    if (! file.existsAsFile())
        return juce::Result::fail ("There is no install record at " + Platform::windowsPathOf (file) + ".");

    if (file.getSize() > largestRecord)
        return juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " is too large to be one.");

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " cannot be read.");

    // A killed run may have left its last line incomplete, even inside a letter; what came
    // before it still holds.
    // Editors add a byte-order mark when they save the file.
    const auto hasMark = bytes.getSize() >= 3 && std::memcmp (bytes.getData(), "\xef\xbb\xbf", 3) == 0;
    const auto* data = static_cast<const char*> (bytes.getData()) + (hasMark ? 3 : 0);
    auto complete = (int) bytes.getSize() - (hasMark ? 3 : 0);

    // Drops everything after the last newline: "...end\nfi" keeps "...end\n". With no newline at
    // all nothing is left, and the header check fails.
    while (complete > 0 && data[complete - 1] != '\n')
        --complete;

    if (! juce::CharPointer_UTF8::isValidString (data, complete))
        return damagedAt (file, 1);

    const auto text = juce::String::fromUTF8 (data, complete);

    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    lines.trim(); // a record saved by an editor with Windows line ends
    lines.removeEmptyStrings();

    // lines[0] is empty when the file held no complete line, which the header check refuses.
    if (auto header = checkHeader (file, lines[0], appUuid); header.failed())
        return header;

    auto result = readLines (file, lines, record);

    // A partly read record is never handed back.
    if (result.failed())
        record = {};

    return result;
}

juce::String InstallRecord::headerLine (const juce::String& appUuid)
{
    return formatName + "\t" + formatVersion + "\t" + appUuid;
}

juce::String InstallRecord::lineOf (const Item& item)
{
    auto line = kindName (item.kind);

    if (item.kind == Kind::file)
    {
        // toHexString gives lowercase digits, padded to the eight that readItem requires.
        line << "\t" << juce::String (item.size) << "\t" << juce::String::toHexString ((juce::int64) item.crc).paddedLeft ('0', 8);

        // A time of 0 is left out and reads back as 0.
        if (item.time > 0)
            line << "\t" << juce::String (item.time);
    }

    return line + "\t" + Platform::windowsPathOf (item.path);
}

// Joined once at the end: appending line by line copies the whole text each time, which took
// minutes for a library of 20,000 files under Windows' allocator.
juce::String InstallRecord::toText (const juce::String& appUuid) const
{
    juce::StringArray lines { headerLine (appUuid) };

    for (const auto& run : runs)
    {
        lines.add ("run\t" + run.version);
        juce::String object;

        for (const auto& item : run.items)
        {
            // Writes an object line only when the object changes; object starts empty for each
            // run, just as readLines resets it on "run".
            if (item.object != object)
                lines.add ("object\t" + (object = item.object));

            lines.add (lineOf (item));
        }

        // An unfinished run gets no "end" and so reads back as unfinished.
        if (run.finished)
            lines.add ("end");
    }

    // The empty last element puts a newline after the final line, so read keeps that line.
    lines.add ({});
    return lines.joinIntoString ("\n");
}

namespace
{
// Digits of any length: without leading zeros, the longer number is the larger.
int compareNumberTexts (const juce::String& a, const juce::String& b)
{
    // Example: "007" against "10" gives "7" against "10", and the shorter is smaller (-1); "0" and
    // "000" both become empty and compare equal.
    const auto trimmedA = a.trimCharactersAtStart ("0");
    const auto trimmedB = b.trimCharactersAtStart ("0");

    if (trimmedA.length() != trimmedB.length())
        return trimmedA.length() < trimmedB.length() ? -1 : 1;

    return trimmedA.compare (trimmedB);
}
} // namespace

// Example: "1.2" and "1.2.0" are equal, since a missing part counts as "0"; "1.10" is above "1.9"
// because 10 > 9; "1.2a" against "1.2B" compares as text, ignoring case.
int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", {});
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", {});

    for (int i = 0; i < juce::jmax (partsA.size(), partsB.size()); ++i)
    {
        const auto partA = partsA[i].isEmpty() ? juce::String ("0") : partsA[i];
        const auto partB = partsB[i].isEmpty() ? juce::String ("0") : partsB[i];
        const auto numeric = partA.containsOnly ("0123456789") && partB.containsOnly ("0123456789");

        if (const auto order = numeric ? compareNumberTexts (partA, partB) : partA.compareIgnoreCase (partB); order != 0)
            return order < 0 ? -1 : 1;
    }

    return 0;
}

juce::File setAsideRecordFile (const juce::File& record)
{
    return record.getSiblingFile (record.getFileName() + ".damaged");
}

juce::File installRecordFile (const juce::File& installLocation, const juce::String& appUuid)
{
    if (installLocation == juce::File() || appUuid.isEmpty())
        return {};

    // Strips braces and the characters Windows forbids in file names from the UUID.
    return installLocation.getChildFile ("Install Record " + appUuid.removeCharacters ("{}\\/:*?\"<>|") + ".txt");
}

juce::File installRecordFolder (const juce::File& installLocation, const juce::String& companyName, const juce::String& appName)
{
    // A location outside the users' folders (or an empty one) is returned as it is; otherwise the
    // record goes to the uninstallers folder.
    if (installLocation == juce::File() || ! isInUsersFolders (installLocation))
        return installLocation;

    return uninstallersFolder (companyName, appName);
}

bool isTrustedRecordPlace (const juce::File& file)
{
    // True only for a non-empty file outside the users' folders.
    return file != juce::File() && ! isInUsersFolders (file);
}

//==============================================================================
void ObjectItems::add (const juce::String& objectName, const juce::File& item)
{
    // Empty files are ignored; items are kept in canonical form, without duplicates, because
    // allows compares canonical paths.
    if (item != juce::File())
        itemsByObject[objectName].addIfNotAlreadyThere (Platform::canonicalFile (item));
}

bool ObjectItems::knows (const juce::String& objectName) const
{
    return itemsByObject.count (objectName) > 0;
}

namespace
{
bool isStagingName (const juce::File& path, const juce::File& item)
{
    return stagingNamesOf (item).all().contains (path);
}

// What the line may name for an item that its object installs: the item itself, what lies
// inside it, or, for a staged line, one of the names the item is replaced through.
bool belongsTo (const InstallRecord::Item& line, const juce::File& canonicalPath, const juce::File& item)
{
    // A folder line may name only the item itself; a file line the item or anything inside it; a
    // staged line the item or one of its staging names.
    switch (line.kind)
    {
        case InstallRecord::Kind::folder:
            return canonicalPath == item;
        case InstallRecord::Kind::file:
            return canonicalPath == item || canonicalPath.isAChildOf (item);
        case InstallRecord::Kind::staged:
            return canonicalPath == item || isStagingName (canonicalPath, item);
    }

    return false;
}
} // namespace

bool ObjectItems::allows (const InstallRecord::Item& line, const juce::Array<juce::File>& places) const
{
    const auto canonical = Platform::canonicalFile (line.path);
    auto inside = false;

    // The line's canonical path must lie inside at least one non-empty place.
    for (const auto& place : places)
        inside = inside || (place != juce::File() && canonical.isAChildOf (Platform::canonicalFile (place)));

    if (! inside || isProtectedFromRemoval (line.path))
        return false;

    // A file line never takes a folder with it; a staged line only the staging folders.
    if (line.path.isDirectory() && (line.kind == InstallRecord::Kind::file || (line.kind == InstallRecord::Kind::staged && ! line.path.getFileName().endsWithIgnoreCase (".new") && ! line.path.getFileName().endsWithIgnoreCase (".old"))))
        return false;

    const auto known = itemsByObject.find (line.object);

    // An object that add never saw sets no further limit beyond the place checks above.
    if (known == itemsByObject.end())
        return true;

    for (const auto& item : known->second)
        if (belongsTo (line, canonical, item))
            return true;

    return false;
}

juce::String ObjectItems::refusalMessage (const InstallRecord::Item& line)
{
    return "Not removing " + Platform::windowsPathOf (line.path) + ": the install record names it for " + line.object.quoted()
           + ", which does not install it there.";
}

//==============================================================================
InstallRecordWriter::InstallRecordWriter (const juce::File& file, const juce::String& appUuid, const juce::String& version)
{
    // Without a file, or when its folder cannot be made, out stays null: append and checkpoint do
    // nothing, while run still collects items in memory.
    run.version = version;

    if (file == juce::File() || ! file.getParentDirectory().createDirectory().wasOk())
        return;

    // Measured before the stream opens; an empty existing file also counts as new and gets a
    // header.
    const auto isNew = ! file.existsAsFile() || file.getSize() == 0;
    // JUCE's FileOutputStream writes at the end of an existing file, so earlier runs are kept.
    out = std::make_unique<juce::FileOutputStream> (file);

    if (out->failedToOpen())
    {
        out.reset();
        return;
    }

    // A cut line of a killed run must not join the first line of this one.
    if (! isNew)
    {
        juce::FileInputStream in (file);
        in.setPosition (file.getSize() - 1);

        // Writes only a newline, ending the cut line so that it stays damage on its own and stays
        // out of this run's "run" line.
        if (in.readByte() != '\n')
            append ({});
    }

    if (isNew)
        append (InstallRecord::headerLine (appUuid));

    append ("run\t" + version);
    // Flushes the header and run line to disk before any item is added.
    checkpoint();
}

void InstallRecordWriter::setObject (const juce::String& objectName)
{
    if (objectName == object)
        return;

    object = objectName;
    append ("object\t" + objectName);
}

void InstallRecordWriter::add (InstallRecord::Kind kind, const juce::File& path, juce::int64 size, juce::uint32 crc, juce::int64 time)
{
    // The item takes the object set last.
    InstallRecord::Item item{kind, object, path, size, crc, time};
    run.items.push_back (item);
    append (InstallRecord::lineOf (item));
}

void InstallRecordWriter::revoke (const InstallRecord::Item& item)
{
    // Writes the item again without its time, under its own object, then restores the current
    // object. Because allItems keeps the latest line per path, this line replaces the earlier one
    // when the record is read.
    auto timeless = item;
    timeless.time = 0;
    const auto current = object;
    setObject (item.object);
    append (InstallRecord::lineOf (timeless));
    setObject (current);
}

void InstallRecordWriter::checkpoint()
{
    if (out != nullptr)
        out->flush();
}

void InstallRecordWriter::finish()
{
    // Marks the run finished, writes "end", flushes and closes; later appends do nothing.
    run.finished = true;
    append ("end");
    checkpoint();
    out.reset();
}

void InstallRecordWriter::append (const juce::String& line)
{
    // Written as UTF-8 without a byte-order mark, with "\n" left as it is.
    if (out != nullptr)
        out->writeText (line + "\n", false, false, nullptr);
}
} // namespace KivAudio
