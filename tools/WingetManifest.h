#pragma once

// The winget manifests of a packed installer (schema 1.6): the installer, version and
// default-locale manifests that a winget source (the community repository or a private one)
// takes, written beside the installer by kiv-pack --winget.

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
};

//==============================================================================
/** SHA-256 of a file's bytes as 64 capital hexadecimal digits, or the empty text when the file
    cannot be read. */
inline juce::String sha256Of (const juce::File& file)
{
    static constexpr std::array<juce::uint32, 64> k{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
        0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
        0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
        0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
        0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
        0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<juce::uint32, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

    const auto rotate = [] (juce::uint32 x, int n)
    { return (x >> n) | (x << (32 - n)); };

    const auto compress = [&] (const juce::uint8* block)
    {
        std::array<juce::uint32, 64> w{};
        for (int i = 0; i < 16; ++i)
            w[(size_t) i] = (juce::uint32) block[i * 4] << 24 | (juce::uint32) block[i * 4 + 1] << 16 | (juce::uint32) block[i * 4 + 2] << 8 | block[i * 4 + 3];
        for (size_t i = 16; i < 64; ++i)
            w[i] = w[i - 16] + (rotate (w[i - 15], 7) ^ rotate (w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 7]
                   + (rotate (w[i - 2], 17) ^ rotate (w[i - 2], 19) ^ (w[i - 2] >> 10));

        auto v = h;
        for (size_t i = 0; i < 64; ++i)
        {
            const auto t1 = v[7] + (rotate (v[4], 6) ^ rotate (v[4], 11) ^ rotate (v[4], 25)) + ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
            const auto t2 = (rotate (v[0], 2) ^ rotate (v[0], 13) ^ rotate (v[0], 22)) + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }

        for (size_t i = 0; i < 8; ++i)
            h[i] += v[i];
    };

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::uint64 length = 0;
    juce::uint8 block[64];
    int filled = 0;

    for (;;)
    {
        const auto read = in.read (block + filled, 64 - filled);
        if (read <= 0)
            break;
        filled += read;
        length += (juce::uint64) read;
        if (filled == 64)
        {
            compress (block);
            filled = 0;
        }
    }

    block[filled++] = 0x80;
    if (filled > 56)
    {
        std::fill (block + filled, block + 64, 0);
        compress (block);
        filled = 0;
    }
    std::fill (block + filled, block + 56, 0);
    for (int i = 0; i < 8; ++i)
        block[63 - i] = (juce::uint8) ((length * 8) >> (8 * i));
    compress (block);

    juce::String hex;
    for (const auto word : h)
        hex << juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8);
    return hex.toUpperCase();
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
         << "  InstallLocation: '\"--dir=<INSTALLPATH>\"'\n"
         << "  Log: '\"--log=<LOGPATH>\"'\n"
         << "  Upgrade: --install\n"
         << "ExpectedReturnCodes:\n"
         << "  - InstallerReturnCode: 1602\n    ReturnResponse: cancelledByUser\n"
         << "  - InstallerReturnCode: 1618\n    ReturnResponse: installInProgress\n"
         << "  - InstallerReturnCode: 1638\n    ReturnResponse: downgrade\n"
         << "  - InstallerReturnCode: 1639\n    ReturnResponse: invalidParameter\n"
         << "UpgradeBehavior: install\n"
         << "ElevationRequirement: elevationRequired\n"
         << "ProductCode: " << quoted (productCode (package)) << "\n"
         << "AppsAndFeaturesEntries:\n"
         << "  - DisplayName: " << quoted (package.appName) << "\n"
         << "    Publisher: " << quoted (package.companyName) << "\n"
         << "    DisplayVersion: " << quoted (package.appVersion) << "\n"
         << "    ProductCode: " << quoted (productCode (package)) << "\n"
         << "    InstallerType: exe\n"
         << "Installers:\n"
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

    text << "License: Proprietary\n"
         << "ShortDescription: " << quoted (package.appName + " audio plug-ins by " + package.companyName) << "\n"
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
