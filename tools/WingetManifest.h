#pragma once

// The winget manifests of a packed installer (schema 1.6): the installer, version and
// default-locale manifests that a winget source (the community repository or a private one)
// takes, written beside the installer by kiv-pack --winget.

#include "engine/container/Sha256.h"

#include <juce_core/juce_core.h>

#include <array>

namespace KivPack::Winget
{
constexpr const char* manifestVersion = "1.6.0";
constexpr const char* locale = "en-US";

struct Package
{
    juce::String appName, companyName, appVersion, appUuid, webLink;
    juce::String installerUrl, installerSha256;
    juce::String license = "Proprietary", shortDescription; // empty: "<AppName> audio plug-ins by <CompanyName>"
    bool hasMainApplication = true; // --dir= works only for a product with one
    bool hasUninstallEntry = true;  // written only for a product with an uninstaller object
};

//==============================================================================
/** SHA-256 of a file's bytes as 64 capital hexadecimal digits, or the empty text when the file
    cannot be read. */
inline juce::String sha256Of (const juce::File& file)
{
    KivAudio::Container::Sha256::Digest digest;
    if (! KivAudio::Container::Sha256::ofFile (file.getFullPathName().toStdString(), digest))
        return {};
    return KivAudio::Container::Sha256::hex (digest);
}

//==============================================================================
/** "Publisher.Package": each part without the characters winget does not take in an
    identifier (blanks, dots, path and wildcard characters), at most 32 characters. */
inline juce::String identifierPart (const juce::String& name)
{
    juce::String part;

    for (const auto c : name)
        if (c > 0x20 && ! juce::String (".\\/:*?\"<>|").containsChar (c))
            part << juce::String::charToString (c);

    return part.substring (0, 32);
}

inline juce::String packageIdentifier (const Package& package)
{
    return identifierPart (package.companyName) + "." + identifierPart (package.appName);
}

/** A YAML scalar in single quotes, so that no text can change the document's structure. */
inline juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "''").removeCharacters ("\r\n") + "'";
}

/** The uninstall entry's subkey name, as Windows' list of programs knows the product. */
inline juce::String productCode (const Package& package)
{
    return "{" + package.appUuid + "}";
}

inline juce::String header (const Package& package, const juce::String& schema)
{
    auto text = "# Written by kiv-pack.\n# yaml-language-server: $schema=https://aka.ms/winget-manifest." + schema + "." + manifestVersion
                + ".schema.json\n\nPackageIdentifier: " + quoted (packageIdentifier (package)) + "\nPackageVersion: " + quoted (package.appVersion) + "\n";

    if (schema == "defaultLocale")
        text << "PackageLocale: " << locale << "\n";

    return text;
}

inline juce::String footer (const char* type)
{
    return "ManifestType: " + juce::String (type) + "\nManifestVersion: " + manifestVersion + "\n";
}

// The headless run refuses to start without administrator rights (exit code 1) instead of
// asking for them: winget must start it elevated.
inline juce::String installerManifest (const Package& package)
{
    juce::String text = header (package, "installer");
    text << "InstallerType: exe\n"
         << "Scope: machine\n"
         << "InstallModes:\n  - silent\n  - silentWithProgress\n"
         << "InstallerSwitches:\n"
         << "  Silent: --headless\n"
         << "  SilentWithProgress: --headless\n"
         << (package.hasMainApplication ? "  InstallLocation: '\"--dir=<INSTALLPATH>\"'\n" : "")
         << "  Log: '\"--log=<LOGPATH>\"'\n"
         << "  Upgrade: --install\n"
         << "ExpectedReturnCodes:\n"
         << "  - InstallerReturnCode: 1602\n    ReturnResponse: cancelledByUser\n"
         << "  - InstallerReturnCode: 1618\n    ReturnResponse: installInProgress\n"
         << "  - InstallerReturnCode: 1638\n    ReturnResponse: downgrade\n"
         << "  - InstallerReturnCode: 1639\n    ReturnResponse: invalidParameter\n"
         << "UpgradeBehavior: install\n"
         << "ElevationRequirement: elevationRequired\n";

    // Without an uninstaller object no uninstall entry is written, and winget would look for
    // one that never appears.
    if (package.hasUninstallEntry)
        text << "ProductCode: " << quoted (productCode (package)) << "\n"
             << "AppsAndFeaturesEntries:\n"
             << "  - DisplayName: " << quoted (package.appName) << "\n"
             << "    Publisher: " << quoted (package.companyName) << "\n"
             << "    DisplayVersion: " << quoted (package.appVersion) << "\n"
             << "    ProductCode: " << quoted (productCode (package)) << "\n"
             << "    InstallerType: exe\n";

    text << "Installers:\n"
         << "  - Architecture: x64\n"
         << "    InstallerUrl: " << quoted (package.installerUrl) << "\n"
         << "    InstallerSha256: " << package.installerSha256 << "\n"
         << footer ("installer");
    return text;
}

inline juce::String versionManifest (const Package& package)
{
    return header (package, "version") + "DefaultLocale: " + locale + "\n" + footer ("version");
}

inline juce::String defaultLocaleManifest (const Package& package)
{
    juce::String text = header (package, "defaultLocale");
    text << "Publisher: " << quoted (package.companyName) << "\n"
         << "PackageName: " << quoted (package.appName) << "\n";

    if (package.webLink.startsWithIgnoreCase ("https://") || package.webLink.startsWithIgnoreCase ("http://"))
        text << "PackageUrl: " << quoted (package.webLink) << "\n";

    const auto description = package.shortDescription.isNotEmpty() ? package.shortDescription : package.appName + " audio plug-ins by " + package.companyName;
    text << "License: " << quoted (package.license) << "\n"
         << "ShortDescription: " << quoted (description) << "\n"
         << footer ("defaultLocale");
    return text;
}

/** Writes the three manifests into folder, named as winget's repository names them. Returns
    the error text, empty on success. */
inline juce::String writeManifests (const juce::File& folder, const Package& package)
{
    if (! folder.createDirectory())
        return "cannot create the folder " + folder.getFullPathName();

    const auto id = packageIdentifier (package);
    const std::pair<juce::String, juce::String> files[] = {
        {id + ".yaml", versionManifest (package)},
        {id + ".installer.yaml", installerManifest (package)},
        {id + ".locale." + locale + ".yaml", defaultLocaleManifest (package)},
    };

    for (const auto& [name, text] : files)
        if (! folder.getChildFile (name).replaceWithText (text, false, false, "\n"))
            return "cannot write " + folder.getChildFile (name).getFullPathName();

    return {};
}
} // namespace KivPack::Winget
