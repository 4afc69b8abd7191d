/*
 * Reads a resource set appended to an executable. endOfAppendedData stops the search at a
 * certificate table that closes a PE file, read checks the trailer at the end of the set and its
 * CRCs, and readTable walks the entries. External payload pieces are placed into separate data
 * files opened from a folder. Any failed check sets error and leaves resources and dataFiles
 * empty. Payload CRCs and the data files' SHA-256 checks are put off to checkPayload and
 * checkDataFiles, each run once and spread over threads; find looks resources up by name through
 * index.
 */
#include "engine/container/AppendedResources.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>

namespace KivAudio
{
namespace
{
using namespace Container;

// Little-endian 16-bit read.
juce::uint32 readU16 (const unsigned char* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8);
}

// The checks a resource's table entry must pass; empty when it does.
juce::String checkEntry (const unsigned char* entry, juce::uint64 room, juce::uint64 dataEnd)
{
    // Entry layout as read here: kind at 0, CRC at 4, offset at 8, size at 16, name length at 24,
    // original-filename length at 28, then from entryHeaderSize the name, a NUL, the filename and
    // a NUL.
    const auto offset = readU64 (entry + 8);
    const auto size = readU64 (entry + 16);
    const auto nameLength = readU32 (entry + 24);
    const auto filenameLength = readU32 (entry + 28);

    const auto kind = (Kind) readU32 (entry);

    // The raw number is compared, not the cast kind, so any value above externalPayload is refused
    // before it is used as a Kind.
    if (readU32 (entry) > (juce::uint32) Kind::externalPayload)
        return "unknown kind of resource";
    // room is the table space left from this entry; the 64-bit sum keeps two 32-bit lengths from
    // wrapping. Example: with 40 bytes after the header, a name of 30 and a filename of 8 need 40
    // and pass, while a filename of 9 fails. An empty name is refused.
    if ((juce::uint64) nameLength + filenameLength + 2 > room - entryHeaderSize || nameLength == 0)
        return "a name runs past the table";
    // The two NULs let name and originalFilename be used as C strings straight from the mapped
    // set.
    if (entry[entryHeaderSize + nameLength] != 0 || entry[entryHeaderSize + nameLength + 1 + filenameLength] != 0)
        return "a name is not terminated";
    // An external piece points into a data file, so its range is checked by placeInDataFile
    // against that file's size.
    if (kind == Kind::externalPayload)
        return {};
    // dataEnd is the table's offset, so embedded data must end before the table, and size + 1
    // keeps one more byte in range for the NUL that readTable tests. The subtraction keeps offset
    // + size from overflowing: offset 100, size 50 passes with dataEnd 151 (51 > 51 is false) and
    // fails with dataEnd 150.
    if (size > maxResourceSize || offset > dataEnd || size + 1 > dataEnd - offset)
        return "a resource lies outside the set";
    return {};
}

// A data file's name comes from the file: it may only name a file in the installer's folder.
bool isPlainFileName (const std::string& name)
{
    // Refuses control characters, slashes, backslashes and colons, the names . and .., and text
    // that is not valid UTF-8.
    const auto unsafe = [] (char c)
    { return (unsigned char) c < 0x20 || c == '/' || c == '\\' || c == ':'; };

    return ! name.empty() && name != "." && name != ".." && std::none_of (name.begin(), name.end(), unsafe)
           && juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size());
}

juce::String quotedName (const std::string& name)
{
    return juce::String::fromUTF8 (name.c_str()).quoted();
}

juce::String problemWith (const AppendedResources::DataFile& dataFile)
{
    // The mapping is null when openDataFiles never reached this file, as when no data folder was
    // given.
    if (dataFile.mapping == nullptr)
        return "its data file " + quotedName (dataFile.name) + " was not opened";

    Sha256 sha;
    // Hashes the whole mapped file and compares the result with the digest addDataFile copied from
    // the record.
    sha.update (dataFile.mapping->getData(), dataFile.mapping->getSize());
    return sha.finish() == dataFile.sha256 ? juce::String() : "its data file " + quotedName (dataFile.name) + " was changed or damaged (its SHA-256 checksum does not match)";
}

juce::String problemWith (const AppendedResources::Resource& piece)
{
    return crcOf (piece.data, (size_t) piece.size) == piece.crc ? juce::String()
                                                                 : juce::String (piece.originalFilename) + " is damaged (its CRC-32 checksum does not match)";
}

// Checks the items on as many threads as there are cores (and items); the first problem in the
// items' order, or empty.
template <typename Item>
juce::String firstProblemOf (const std::vector<Item>& items)
{
    // Each worker writes only the slots of the indices it takes, so no lock is needed; scanning
    // problems in order afterwards gives the first problem by item position, not by which thread
    // finished first.
    std::vector<juce::String> problems (items.size());
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        // The atomic post-increment hands each index to exactly one worker.
        for (size_t i; (i = next++) < items.size();)
            problems[i] = problemWith (items[i]);
    };

    std::vector<std::thread> helpers;
    // Example: 8 items on 4 cores start 3 helpers, and this thread makes a fourth worker; with a
    // single item no helper starts.
    for (size_t i = 1; i < std::min<size_t> (items.size(), (size_t) juce::SystemStats::getNumCpus()); ++i)
        helpers.emplace_back (work);
    work();
    for (auto& helper : helpers)
        helper.join();

    for (const auto& problem : problems)
        if (problem.isNotEmpty())
            return problem;

    return {};
}
} // namespace

juce::uint64 endOfAppendedData (const unsigned char* file, juce::uint64 fileSize)
{
    // Anything that is not a PE image whose certificate table ends exactly at the end of the file
    // keeps the whole file as the range to search.
    if (fileSize < 0x40 || file[0] != 'M' || file[1] != 'Z')
        return fileSize;

    // The PE header offset is at 0x3c; the optional header starts 24 bytes after it, past the
    // 4-byte signature and the 20-byte COFF header.
    const juce::uint64 pe = readU32 (file + 0x3c);
    const auto optional = pe + 24;
    if (optional + 2 > fileSize || std::memcmp (file + pe, "PE\0\0", 4) != 0)
        return fileSize;

    const auto optionalMagic = readU16 (file + optional);
    // 0x20b is PE32+ and 0x10b is PE32; the data-directory count lies at 108 or 92 within the
    // optional header, and the 8-byte directories follow it.
    const juce::uint64 countAt = optional + (optionalMagic == 0x20b ? 108 : 92);
    const auto directories = countAt + 4;
    // At least five directories are needed, because the certificate table is directory 4.
    if ((optionalMagic != 0x20b && optionalMagic != 0x10b) || directories + 5 * 8 > fileSize
        || readU32 (file + countAt) < 5)
        return fileSize;

    // For the certificate table this field is a file offset, not a relative virtual address.
    const juce::uint64 certificates = readU32 (file + directories + 4 * 8);
    const juce::uint64 certificatesSize = readU32 (file + directories + 4 * 8 + 4);
    // Example: a 1000-byte file with a table at 900 of size 100 gives 900; a table that does not
    // close the file leaves 1000.
    const bool closesFile = certificates > 0 && certificatesSize > 0 && certificates + certificatesSize == fileSize;
    return closesFile ? certificates : fileSize;
}

AppendedResources::AppendedResources (const juce::File& executable)
{
    mapping = std::make_unique<juce::MemoryMappedFile> (executable, juce::MemoryMappedFile::readOnly, false);
    if (mapping->getData() == nullptr)
        error = "cannot read " + executable.getFullPathName();
    else
        read (static_cast<const unsigned char*> (mapping->getData()), (juce::uint64) mapping->getSize(), executable.getParentDirectory());
}

AppendedResources::AppendedResources (const void* fileData, juce::uint64 fileSize, const juce::File& dataFolder)
{
    read (static_cast<const unsigned char*> (fileData), fileSize, dataFolder);
}

void AppendedResources::read (const unsigned char* file, juce::uint64 fileSize, const juce::File& dataFolder)
{
    fileStart = reinterpret_cast<const char*> (file);
    auto end = endOfAppendedData (file, fileSize);

    // The signer pads the file to a multiple of 8 bytes before its certificate table.
    for (int padding = 0; end < fileSize && padding < 7 && end > 0 && file[end - 1] == 0; ++padding)
        --end;

    if (end < trailerSize || std::memcmp (file + end - sizeof (magic), magic, sizeof (magic)) != 0)
    {
        error = "its data is missing (the file is truncated or not a packed installer)";
        return;
    }

    const auto* trailer = file + end - trailerSize;
    // Trailer layout as read: format version at 0, entry count at 4, table offset at 8, table size
    // at 16, set size at 24, table CRC at 32 and, at 36, a CRC over the 36 bytes before it.
    const auto setSize = readU64 (trailer + 24);
    const auto tableOffset = readU64 (trailer + 8);
    const auto tableSize = readU64 (trailer + 16);

    // The trailer's own CRC is checked first, so its other fields are used only once it matches.
    // The table offset counts from the start of the set, and the table must end exactly where the
    // trailer begins: for a 1000-byte set, tableOffset + tableSize must equal 1000 - trailerSize.
    if (readU32 (trailer + 36) != crcOf (trailer, 36))
        error = "the trailer of its data is damaged";
    else if (readU32 (trailer) != formatVersion)
        error = "its data has format version " + juce::String (readU32 (trailer)) + ", which this program cannot read";
    else if (setSize > end || setSize < trailerSize || tableOffset > setSize - trailerSize || tableSize != setSize - trailerSize - tableOffset)
        error = "its data is truncated";
    else if (readU32 (trailer + 32) != crcOf (file + end - setSize + tableOffset, (size_t) tableSize))
        error = "the table of its data is damaged";
    else
        error = readTable (file + end - setSize, tableOffset, tableSize, readU32 (trailer + 4));

    // A default File as dataFolder skips the data files; external pieces then keep null data.
    if (error.isEmpty() && dataFolder != juce::File())
        error = openDataFiles (dataFolder);

    if (error.isEmpty())
        setStart = end - setSize;

    // Any error empties both lists, so a failed read exposes no resources and the index below
    // stays empty.
    if (error.isNotEmpty())
    {
        resources.clear();
        dataFiles.clear();
    }

    for (size_t i = 0; i < resources.size(); ++i)
        index.emplace (resources[i].name, i);
}

juce::String AppendedResources::readTable (const unsigned char* set, juce::uint64 tableOffset, juce::uint64 tableSize, juce::uint32 count)
{
    if (count > maxEntries)
        return "its table lists too many resources";

    // Duplicate names are refused here, so each name in index maps to exactly one resource.
    std::set<std::string> names;
    juce::uint64 at = 0;

    for (juce::uint32 i = 0; i < count; ++i)
    {
        // at is the offset of the current entry within the table; each entry needs room for at
        // least a header.
        if (tableSize - at < entryHeaderSize)
            return "its table is too short";

        const auto* entry = set + tableOffset + at;
        if (auto problem = checkEntry (entry, tableSize - at, tableOffset); problem.isNotEmpty())
            return problem;

        const auto nameLength = readU32 (entry + 24);
        const auto kind = (Kind) readU32 (entry);
        const auto external = kind == Kind::externalPayload;
        // name and originalFilename point straight into the mapped set; external pieces get null
        // data until openDataFiles places them.
        const Resource resource { kind,
                                  reinterpret_cast<const char*> (entry + entryHeaderSize),
                                  reinterpret_cast<const char*> (entry + entryHeaderSize + nameLength + 1),
                                  external ? nullptr : reinterpret_cast<const char*> (set + readU64 (entry + 8)),
                                  (int) readU64 (entry + 16),
                                  readU32 (entry + 4) };

        if (! names.insert (resource.name).second)
            return "the name " + juce::String (resource.name) + " appears twice";
        // An external piece is placed in the most recently listed data file, so a dataFile entry
        // must come before its pieces. Embedded data must end with the NUL that checkEntry
        // reserved, and every kind but payload is CRC-checked now; payload waits for checkPayload.
        if (external)
        {
            if (auto problem = placeInDataFile (readU64 (entry + 8), readU64 (entry + 16)); problem.isNotEmpty())
                return problem;
        }
        else if (resource.data[resource.size] != 0
                 || (resource.kind != Kind::payload && resource.crc != crcOf (resource.data, (size_t) resource.size)))
            return juce::String (resource.originalFilename) + " is damaged";

        if (kind == Kind::dataFile)
            if (auto problem = addDataFile (resource); problem.isNotEmpty())
                return problem;

        resources.push_back (resource);
        // Advances past the header, both names and their two NULs, the same total that checkEntry
        // bounded by room.
        at += entryHeaderSize + nameLength + readU32 (entry + 28) + 2;
    }

    // A count that leaves table bytes unread is refused, so count and tableSize must agree
    // exactly.
    return at == tableSize ? juce::String() : juce::String ("its table has bytes left over");
}

// A dataFile entry's embedded data is its record: the SHA-256 digest at the start and the file's
// size as a 64-bit value at byte 32.
juce::String AppendedResources::addDataFile (const Resource& record)
{
    const std::string name (record.originalFilename);
    if (record.size != (int) dataFileRecordSize)
        return "the record of a data file is damaged";
    if (! isPlainFileName (name))
        return "the data file name " + quotedName (name) + " is not a plain file name";
    for (const auto& other : dataFiles)
        if (other.name == name)
            return "the data file " + quotedName (name) + " is listed twice";

    // mapping starts null and is set only by openDataFiles.
    DataFile dataFile{name, {}, readU64 (reinterpret_cast<const unsigned char*> (record.data) + 32), nullptr};
    std::memcpy (dataFile.sha256.data(), record.data, dataFile.sha256.size());
    dataFiles.push_back (std::move (dataFile));
    return {};
}

juce::String AppendedResources::placeInDataFile (juce::uint64 offset, juce::uint64 size)
{
    if (dataFiles.empty())
        return "a payload piece names no data file";

    // Checked as in checkEntry: the piece must stay within the data file, and size + 1 must fit in
    // what remains after offset.
    const auto fileSize = dataFiles.back().size;
    if (size > maxResourceSize || offset > fileSize || size + 1 > fileSize - offset)
        return "a payload piece lies outside its data file " + quotedName (dataFiles.back().name);

    // resources.size() is the index this piece receives, because readTable pushes it just after
    // this returns.
    placements.push_back ({resources.size(), dataFiles.size() - 1, offset});
    return {};
}

// Existence and size are checked before mapping, so a short file is reported with both byte
// counts; the pieces get their data pointers only once every file has mapped.
juce::String AppendedResources::openDataFiles (const juce::File& folder)
{
    for (auto& dataFile : dataFiles)
    {
        const auto file = folder.getChildFile (juce::String::fromUTF8 (dataFile.name.c_str()));
        if (! file.existsAsFile())
            return "its data file " + quotedName (dataFile.name) + " is missing (it belongs in the installer's folder)";

        const auto size = (juce::uint64) file.getSize();
        if (size != dataFile.size)
            return "its data file " + quotedName (dataFile.name) + " has " + juce::String (size) + " bytes instead of " + juce::String (dataFile.size)
                   + (size < dataFile.size ? " (it is incomplete)" : "");

        dataFile.mapping = std::make_shared<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, false);
        if (dataFile.mapping->getData() == nullptr || (juce::uint64) dataFile.mapping->getSize() != size)
            return "its data file " + quotedName (dataFile.name) + " cannot be read";
    }

    for (const auto& placement : placements)
        resources[placement.resource].data = static_cast<const char*> (dataFiles[placement.dataFile].mapping->getData()) + placement.offset;
    return {};
}

const juce::String& AppendedResources::checkDataFiles() const
{
    // call_once runs the hashing once per object; later calls, from any thread, return the stored
    // result.
    std::call_once (dataFilesChecked, [this]
                    { dataFilesError = firstProblemOf (dataFiles); });

    return dataFilesError;
}

const juce::String& AppendedResources::checkPayload() const
{
    std::call_once (payloadChecked, [this]
                    {
        // A data-file problem is reported instead of payload problems, and piece CRCs are computed
        // only once the data files hashed correctly.
        payloadError = checkDataFiles();

        if (payloadError.isEmpty())
        {
            // Only payload resources are copied; the other kinds were CRC-checked in readTable.
            std::vector<Resource> pieces;
            std::copy_if (resources.begin(), resources.end(), std::back_inserter (pieces), [] (const Resource& resource)
                          { return resource.kind == Kind::payload; });
            payloadError = firstProblemOf (pieces);
        } });

    return payloadError;
}

const AppendedResources::Resource* AppendedResources::find (const char* name) const
{
    // A null name finds nothing rather than being turned into a key.
    if (name == nullptr)
        return nullptr;

    const auto found = index.find (name);
    return found != index.end() ? &resources[found->second] : nullptr;
}

juce::File AppendedResources::runningExecutable()
{
#if JUCE_LINUX
    // JUCE's answer comes from argv[0], which is not a path when the program was found on PATH.
    return juce::File ("/proc/self/exe").getLinkedTarget();
#else
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
#endif
}
} // namespace KivAudio
