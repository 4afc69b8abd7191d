// The resource set of a packed installer: the lookup of resources/ResourceSet.h over the set
// appended to the program's own file (engine/container/AppendedResources.h), instead of
// bytes linked into it. The set is opened by the first use of any of these names.

#include "engine/container/AppendedResources.h"
#include "resources/ResourceSet.h"

namespace
{
using KivAudio::AppendedResources;
using KivAudio::Container::Kind;

const AppendedResources& appendedSet()
{
    static const AppendedResources set (AppendedResources::runningExecutable());
    return set;
}

const char* dataOf (const char* name)
{
    const auto* resource = appendedSet().find (name);
    return resource != nullptr ? resource->data : nullptr;
}

int sizeOf (const char* name)
{
    const auto* resource = appendedSet().find (name);
    return resource != nullptr ? resource->size : 0;
}

bool isListed (const AppendedResources::Resource& resource)
{
    return resource.kind != Kind::plain && resource.kind != Kind::dataFile;
}

// A piece in a data file is handed out only once its file's bytes were found to be the
// packed ones.
bool isUsable (const AppendedResources::Resource& resource)
{
    return isListed (resource) && (resource.kind != Kind::externalPayload || appendedSet().checkDataFiles().isEmpty());
}
} // namespace

namespace BinaryData
{
const char* namedResourceList[KivAudio::Container::maxEntries + 1] = {};
const char* originalFilenames[KivAudio::Container::maxEntries + 1] = {};

static int fillNameLists()
{
    int count = 0;
    for (const auto& resource : appendedSet().getResources())
    {
        if (isListed (resource))
        {
            namedResourceList[count] = resource.name;
            originalFilenames[count] = resource.originalFilename;
            ++count;
        }
    }
    return count;
}

const int namedResourceListSize = fillNameLists();

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    const auto* resource = appendedSet().find (resourceNameUTF8);
    const bool found = resource != nullptr && isUsable (*resource);
    dataSizeInBytes = found ? resource->size : 0;
    return found ? resource->data : nullptr;
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    const auto* resource = appendedSet().find (resourceNameUTF8);
    return resource != nullptr && isListed (*resource) ? resource->originalFilename : nullptr;
}

const char* getResourceSetError()
{
    const auto& error = appendedSet().getError();
    return error.isNotEmpty() ? error.toRawUTF8() : nullptr;
}

const char* checkDataFiles()
{
    const auto& error = appendedSet().checkPayload();
    return error.isNotEmpty() ? error.toRawUTF8() : nullptr;
}

#define KIV_APPENDED_RESOURCE(name) \
    const char* name = dataOf (#name); \
    const int name##Size = sizeOf (#name);

KIV_APPENDED_RESOURCE (EULA_html_zip)
KIV_APPENDED_RESOURCE (BackgroundGradient_png)
KIV_APPENDED_RESOURCE (Close_Hover_svg)
KIV_APPENDED_RESOURCE (Close_Normal_svg)
KIV_APPENDED_RESOURCE (DestChoose_Hover_svg)
KIV_APPENDED_RESOURCE (DestChoose_Normal_svg)
KIV_APPENDED_RESOURCE (Icon_check_svg)
KIV_APPENDED_RESOURCE (Icon_erroroutline_svg)
KIV_APPENDED_RESOURCE (Installer_Icon_1024_png)
KIV_APPENDED_RESOURCE (Manifest_xml)
KIV_APPENDED_RESOURCE (registry_ico)
KIV_APPENDED_RESOURCE (WindowsSecurityIcon_svg)
KIV_APPENDED_RESOURCE (RobotoBold_ttf)
KIV_APPENDED_RESOURCE (RobotoLight_ttf)
KIV_APPENDED_RESOURCE (RobotoMedium_ttf)
KIV_APPENDED_RESOURCE (RobotoRegular_ttf)
} // namespace BinaryData
