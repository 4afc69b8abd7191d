#pragma once

#include "engine/container/ContainerFormat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace KivAudio
{
/** The resource set appended to an installer executable (ContainerFormat.h), read through a
    mapping of the file: the pages of a resource are read when it is used, not before.

    The trailer and the table are checked when the set opens, every offset and size against
    the file, and the bytes of each resource but the payload pieces against their CRC-32. The
    payload pieces, which may be large, are checked by checkPayload() before a run uses them. A file that has no set, or a
    damaged or truncated one, has no resources and a reason in getError().

    Payload pieces held in data files beside the installer are found by the data file's name
    in the executable's folder, whatever the executable is called now. Opening the set maps
    each data file and checks that it is there with its size (no hashing, so a start is not
    delayed); checkDataFiles() compares their bytes with their SHA-256 before a piece of them
    is used. JUCE's mapping keeps the file open, on Windows with sharing that denies writing,
    so the bytes checked are the bytes used.
*/
class AppendedResources
{
public:
    struct Resource
    {
        Container::Kind kind;
        const char* name;
        const char* originalFilename;
        const char* data; // followed by a zero byte; for a piece in a data file, its mapping
        int size;
        juce::uint32 crc = 0; // of the bytes, as the table holds it (none for a piece in a data file)
    };

    struct DataFile
    {
        std::string name; // a plain file name, beside the executable
        Container::Sha256::Digest sha256;
        juce::uint64 size;
        std::shared_ptr<juce::MemoryMappedFile> mapping;
    };

    /** Maps the file read-only and reads the set at its end. */
    explicit AppendedResources (const juce::File& executable);

    /** Reads the set at the end of a whole file's bytes, which must outlive this object. Data
        files are looked for in dataFolder; without one the set is only read. */
    AppendedResources (const void* fileData, juce::uint64 fileSize, const juce::File& dataFolder = {});

    /** Why the file has no usable set; empty when it has one. */
    const juce::String& getError() const { return error; }

    const std::vector<Resource>& getResources() const { return resources; }

    const std::vector<DataFile>& getDataFiles() const { return dataFiles; }

    /** Compares each data file's bytes with its SHA-256, all of them at the first call (on
        more than one thread); later calls give the same answer. Empty when they all match. */
    const juce::String& checkDataFiles() const;

    /** checkDataFiles, then each payload piece held in the program's own file against its
        CRC-32, all of them at the first call (on more than one thread); later calls give the
        same answer. Empty when every piece of the payload is as it was packed. */
    const juce::String& checkPayload() const;

    /** The resource with exactly that name, or nullptr. */
    const Resource* find (const char* name) const;

    /** Where a resource's bytes lie in the file. */
    juce::uint64 fileOffsetOf (const Resource& resource) const { return (juce::uint64) (resource.data - fileStart); }

    /** Where the set starts in the file, which is the size of the program in front of it. */
    juce::uint64 getSetStart() const { return setStart; }

    /** The running program's own file. */
    static juce::File runningExecutable();

private:
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    std::vector<Resource> resources;
    std::vector<DataFile> dataFiles;
    mutable std::once_flag dataFilesChecked, payloadChecked;
    mutable juce::String dataFilesError, payloadError;
    std::unordered_map<std::string, size_t> index;
    juce::String error;
    const char* fileStart = nullptr;
    juce::uint64 setStart = 0;

    struct Placement
    {
        size_t resource, dataFile;
        juce::uint64 offset;
    };
    std::vector<Placement> placements;

    void read (const unsigned char* file, juce::uint64 fileSize, const juce::File& dataFolder);
    juce::String readTable (const unsigned char* set, juce::uint64 tableOffset, juce::uint64 tableSize, juce::uint32 count);
    juce::String addDataFile (const Resource& record);
    juce::String placeInDataFile (juce::uint64 offset, juce::uint64 size);
    juce::String openDataFiles (const juce::File& folder);
};

/** Where the data appended to a PE image ends: at the Authenticode certificate table when it
    closes the file (a signature is added after packing), else at the file's end. */
juce::uint64 endOfAppendedData (const unsigned char* file, juce::uint64 fileSize);
} // namespace KivAudio
