#include "engine/container/AppendedResources.h"

#include <set>

namespace KivAudio
{
namespace
{
using namespace Container;

juce::uint32 readU16 (const unsigned char* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8);
}

// The checks a resource's table entry must pass; empty when it does.
juce::String checkEntry (const unsigned char* entry, juce::uint64 room, juce::uint64 dataEnd)
{
    const auto offset = readU64 (entry + 8);
    const auto size = readU64 (entry + 16);
    const auto nameLength = readU32 (entry + 24);
    const auto filenameLength = readU32 (entry + 28);

    if (readU32 (entry) > (juce::uint32) Kind::payload)
        return "unknown kind of resource";
    if ((juce::uint64) nameLength + filenameLength + 2 > room - entryHeaderSize || nameLength == 0)
        return "a name runs past the table";
    if (entry[entryHeaderSize + nameLength] != 0 || entry[entryHeaderSize + nameLength + 1 + filenameLength] != 0)
        return "a name is not terminated";
    if (size > maxResourceSize || offset > dataEnd || size + 1 > dataEnd - offset)
        return "a resource lies outside the set";
    return {};
}
} // namespace

juce::uint64 endOfAppendedData (const unsigned char* file, juce::uint64 fileSize)
{
    if (fileSize < 0x40 || file[0] != 'M' || file[1] != 'Z')
        return fileSize;

    const juce::uint64 pe = readU32 (file + 0x3c);
    const auto optional = pe + 24;
    if (optional + 2 > fileSize || std::memcmp (file + pe, "PE\0\0", 4) != 0)
        return fileSize;

    const auto optionalMagic = readU16 (file + optional);
    const juce::uint64 countAt = optional + (optionalMagic == 0x20b ? 108 : 92);
    const auto directories = countAt + 4;
    if ((optionalMagic != 0x20b && optionalMagic != 0x10b) || directories + 5 * 8 > fileSize
        || readU32 (file + countAt) < 5)
        return fileSize;

    const juce::uint64 certificates = readU32 (file + directories + 4 * 8);
    const juce::uint64 certificatesSize = readU32 (file + directories + 4 * 8 + 4);
    const bool closesFile = certificates > 0 && certificatesSize > 0 && certificates + certificatesSize == fileSize;
    return closesFile ? certificates : fileSize;
}

AppendedResources::AppendedResources (const juce::File& executable)
{
    mapping = std::make_unique<juce::MemoryMappedFile> (executable, juce::MemoryMappedFile::readOnly, false);
    if (mapping->getData() == nullptr)
        error = "cannot read " + executable.getFullPathName();
    else
        read (static_cast<const unsigned char*> (mapping->getData()), (juce::uint64) mapping->getSize());
}

AppendedResources::AppendedResources (const void* fileData, juce::uint64 fileSize)
{
    read (static_cast<const unsigned char*> (fileData), fileSize);
}

void AppendedResources::read (const unsigned char* file, juce::uint64 fileSize)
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
    const auto setSize = readU64 (trailer + 24);
    const auto tableOffset = readU64 (trailer + 8);
    const auto tableSize = readU64 (trailer + 16);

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

    if (error.isEmpty())
        setStart = end - setSize;

    if (error.isNotEmpty())
        resources.clear();

    for (size_t i = 0; i < resources.size(); ++i)
        index.emplace (resources[i].name, i);
}

juce::String AppendedResources::readTable (const unsigned char* set, juce::uint64 tableOffset, juce::uint64 tableSize, juce::uint32 count)
{
    if (count > maxEntries)
        return "its table lists too many resources";

    std::set<std::string> names;
    juce::uint64 at = 0;

    for (juce::uint32 i = 0; i < count; ++i)
    {
        if (tableSize - at < entryHeaderSize)
            return "its table is too short";

        const auto* entry = set + tableOffset + at;
        if (auto problem = checkEntry (entry, tableSize - at, tableOffset); problem.isNotEmpty())
            return problem;

        const auto nameLength = readU32 (entry + 24);
        const Resource resource { (Kind) readU32 (entry),
                                  reinterpret_cast<const char*> (entry + entryHeaderSize),
                                  reinterpret_cast<const char*> (entry + entryHeaderSize + nameLength + 1),
                                  reinterpret_cast<const char*> (set + readU64 (entry + 8)),
                                  (int) readU64 (entry + 16) };

        if (! names.insert (resource.name).second)
            return "the name " + juce::String (resource.name) + " appears twice";
        if (resource.data[resource.size] != 0
            || (resource.kind != Kind::payload && readU32 (entry + 4) != crcOf (resource.data, (size_t) resource.size)))
            return juce::String (resource.originalFilename) + " is damaged";

        resources.push_back (resource);
        at += entryHeaderSize + nameLength + readU32 (entry + 28) + 2;
    }

    return at == tableSize ? juce::String() : juce::String ("its table has bytes left over");
}

const AppendedResources::Resource* AppendedResources::find (const char* name) const
{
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
