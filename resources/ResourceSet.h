#pragma once

// The resources compiled into an installer executable. The library only
// declares them: each executable links the resource set generated for it.
namespace BinaryData
{
extern const int namedResourceListSize;
extern const char* namedResourceList[];
extern const char* originalFilenames[];

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
} // namespace BinaryData
