#pragma once

// The resources compiled into an installer executable. The library only
// declares them: each executable links the resource set generated for it by
// kiv_add_installer (cmake/Resources.cmake), so the sizes are variables here
// rather than constants.
namespace BinaryData
{
extern const int namedResourceListSize;
extern const char* namedResourceList[];
extern const char* originalFilenames[];

/** The bytes of the resource with that name and their number, or nullptr and 0. */
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);

/** The source file name of the resource with that name, or nullptr. */
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);

/** Why the set cannot be used (a packed installer whose appended data is missing or
    damaged), or nullptr when it can. */
const char* getResourceSetError();

/** Compares the pieces of the payload with the checksums packed with them: the data files
    beside the installer with their SHA-256, the pieces in the program's own file with their
    CRC-32 (all of them at the first call, which takes a while for large payloads): nullptr when
    they all match or there are none, else why not. */
const char* checkDataFiles();

// Resources every installer carries. The payload pieces are found through the
// name lists only.
extern const char* EULA_html_zip;
extern const int EULA_html_zipSize;
extern const char* BackgroundGradient_png;
extern const int BackgroundGradient_pngSize;
extern const char* Close_Hover_svg;
extern const int Close_Hover_svgSize;
extern const char* Close_Normal_svg;
extern const int Close_Normal_svgSize;
extern const char* DestChoose_Hover_svg;
extern const int DestChoose_Hover_svgSize;
extern const char* DestChoose_Normal_svg;
extern const int DestChoose_Normal_svgSize;
extern const char* Icon_check_svg;
extern const int Icon_check_svgSize;
extern const char* Icon_erroroutline_svg;
extern const int Icon_erroroutline_svgSize;
extern const char* Installer_Icon_1024_png;
extern const int Installer_Icon_1024_pngSize;
extern const char* Manifest_xml;
extern const int Manifest_xmlSize;
extern const char* registry_ico;
extern const int registry_icoSize;
extern const char* WindowsSecurityIcon_svg;
extern const int WindowsSecurityIcon_svgSize;

// The user interface's font faces: plain data without an entry in the name lists.
extern const char* RobotoBold_ttf;
extern const int RobotoBold_ttfSize;
extern const char* RobotoLight_ttf;
extern const int RobotoLight_ttfSize;
extern const char* RobotoMedium_ttf;
extern const int RobotoMedium_ttfSize;
extern const char* RobotoRegular_ttf;
extern const int RobotoRegular_ttfSize;
} // namespace BinaryData
