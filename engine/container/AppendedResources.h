#pragma once

#include "engine/container/ContainerFormat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace KivAudio
{
/** The resource set appended to an installer executable (ContainerFormat.h), read through a
    mapping of the file: the pages of a resource are read when it is used, not before.

    The trailer and the table are checked when the set opens, every offset and size against
    the file, and the bytes of each resource but the payload pieces against their CRC-32 (the
    payload's archive checks its entries as they unpack). A file that has no set, or a
    damaged or truncated one, has no resources and a reason in getError().
*/
class AppendedResources
{
public:
    struct Resource
    {
        Container::Kind kind;
        const char* name;
        const char* originalFilename;
        const char* data; // followed by a zero byte
        int size;
    };

    /** Maps the file read-only and reads the set at its end. */
    explicit AppendedResources (const juce::File& executable);

    /** Reads the set at the end of a whole file's bytes, which must outlive this object. */
    AppendedResources (const void* fileData, juce::uint64 fileSize);

    /** Why the file has no usable set; empty when it has one. */
    const juce::String& getError() const { return error; }

    const std::vector<Resource>& getResources() const { return resources; }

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
    std::unordered_map<std::string, size_t> index;
    juce::String error;
    const char* fileStart = nullptr;
    juce::uint64 setStart = 0;

    void read (const unsigned char* file, juce::uint64 fileSize);
    juce::String readTable (const unsigned char* set, juce::uint64 tableOffset, juce::uint64 tableSize, juce::uint32 count);
};

/** Where the data appended to a PE image ends: at the Authenticode certificate table when it
    closes the file (a signature is added after packing), else at the file's end. */
juce::uint64 endOfAppendedData (const unsigned char* file, juce::uint64 fileSize);
} // namespace KivAudio
