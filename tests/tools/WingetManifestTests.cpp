// The winget manifests kiv-pack writes beside an installer: every field the 1.6 schemas
// require, the deployment fields an administrator relies on, and the installer's hash.

#include "tests/engine/app/AppInstallerRun.h"
#include "tools/WingetManifest.h"

using AppInstallerRun::describe;

namespace
{
// The top-level "Key: value" lines of a manifest, and the "- Key: value" and "  Key: value"
// lines below them under "Parent.Key" (list items keep the parent's name).
std::map<juce::String, juce::String> fieldsOf (const juce::File& file)
{
    // Reads a manifest into flat "Key" or "Parent.Key" entries. parent changes only on unindented
    // lines, so every indented line, however deep, is filed under the last top-level key. For
    // example, "InstallerSwitches:" followed by "  Silent: --headless" gives
    // "InstallerSwitches.Silent" = "--headless". A later line with the same flattened key
    // overwrites the earlier one.
    std::map<juce::String, juce::String> fields;
    juce::String parent;
    juce::StringArray lines;
    file.readLines (lines);

    for (auto line : lines)
    {
        if (line.trim().isEmpty() || line.trim().startsWithChar ('#'))
            continue;

        // Indentation alone marks a nested line, so list items must be written indented ("  - Key:
        // value") to be filed under their parent.
        const auto nested = line.startsWithChar (' ');
        // trimCharactersAtStart drops every leading '-' and space, so "  - Architecture: x64"
        // yields the key "Architecture". The key ends at the first colon.
        const auto key = line.trim().trimCharactersAtStart ("- ").upToFirstOccurrenceOf (":", false, false);
        // The value is everything after the first colon, so a colon inside a quoted value stays.
        // unquoted() strips one outer pair of quotes: "'\"--dir=<INSTALLPATH>\"'" keeps its inner
        // double quotes.
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().unquoted();

        // A top-level line is both stored under its own key (with an empty value for
        // "Installers:") and remembered as the parent of the indented lines that follow.
        if (! nested)
            parent = key;

        fields[nested ? parent + "." + key : key] = value;
    }

    return fields;
}
} // namespace

// sha256Of is expected to give the digest as 64 uppercase hex digits.
TEST (WingetManifest, Sha256OfKnownTexts)
{
    TestSupport::TempFolder temp;
    const auto file = temp.folder.getChildFile ("text");

    // In the 56-byte case, 56 bytes plus the 0x80 marker plus the 8-byte length make 65 bytes.
    // That is more than one 64-byte block, so the padding has to spill into a second block.
    const std::pair<const char*, const char*> cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        // 56 bytes: the length no longer fits into the last block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    };

    for (const auto& [text, expected] : cases)
    {
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (KivPack::Winget::sha256Of (file), expected) << text;
    }

    // A file that cannot be read gives an empty string, not an exception.
    EXPECT_EQ (KivPack::Winget::sha256Of (temp.folder.getChildFile ("missing")), "");
}

TEST (WingetManifest, PackerWritesTheThreeManifestsBesideTheInstaller)
{
    TestSupport::TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("Manifest.xml");
    const auto payload = temp.folder.getChildFile ("payload");
    const auto output = temp.folder.getChildFile ("Orbis Installer.exe");
    const auto winget = temp.folder.getChildFile ("winget");
    ASSERT_TRUE (manifest.replaceWithText (R"(<Manifest AppName="Orbis Synth" CompanyName="Valdrune Tests, Inc." AppVersion="2.1.0"
          AppUuid="0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91" WebLink="https://example.org/orbis">
  <Objects>
    <Object objectName="Orbis App" objectPath="Orbis.exe" isMainApplication="1" defaultSelection="1" defaultInstallPath="C:/Program Files/Valdrune/Orbis"/>
    <Object objectName="Orbis Uninstaller" objectPath="Uninstall Orbis.exe" isUninstaller="1" defaultSelection="1" defaultInstallPath="C:/Program Files/Valdrune/Orbis"/>
  </Objects>
</Manifest>)"));
    ASSERT_TRUE (payload.createDirectory());
    ASSERT_TRUE (payload.getChildFile ("Orbis.exe").replaceWithText ("program"));

    // Both runs use the same pack arguments. The first adds only --winget, and the packer is
    // expected to refuse it with exit code 2 because no --winget-url is given.
    const juce::StringArray packing{"--manifest", manifest.getFullPathName(), "--payload", payload.getFullPathName(), "--output", output.getFullPathName()};
    auto withoutUrl = packing;
    withoutUrl.addArray ({"--winget", winget.getFullPathName()});
    EXPECT_EQ (AppInstallerRun::run (AppInstallerRun::sibling ("kiv-pack"), withoutUrl).exitCode, 2);

    auto args = withoutUrl;
    args.addArray ({"--winget-url", "https://example.org/downloads/Orbis Installer.exe"});
    const auto result = AppInstallerRun::run (AppInstallerRun::sibling ("kiv-pack"), args);
    ASSERT_EQ (result.exitCode, 0) << describe (result);

    // The identifier is the company name and the app name, each with its spaces removed, joined by
    // a dot. "Valdrune Tests, Inc." becomes "ValdruneTests,Inc." (the comma is kept), and with
    // "OrbisSynth" gives this id. Each of the three file names is built from it.
    const juce::String id = "ValdruneTests,Inc.OrbisSynth";
    const auto version = fieldsOf (winget.getChildFile (id + ".yaml"));
    const auto installer = fieldsOf (winget.getChildFile (id + ".installer.yaml"));
    const auto locale = fieldsOf (winget.getChildFile (id + ".locale.en-US.yaml"));

    // ASSERT_NE inside the lambda returns only from the lambda. A missing key stops the checks of
    // that list, but the test goes on to the next list.
    const auto expectFields = [] (const std::map<juce::String, juce::String>& fields, std::initializer_list<std::pair<const char*, juce::String>> expected)
    {
        for (const auto& [key, value] : expected)
        {
            const auto found = fields.find (key);
            ASSERT_NE (found, fields.end()) << key;
            EXPECT_EQ (found->second, value) << key;
        }
    };

    // Required by the version schema.
    expectFields (version, {{"PackageIdentifier", id}, {"PackageVersion", "2.1.0"}, {"DefaultLocale", "en-US"}, {"ManifestType", "version"}, {"ManifestVersion", "1.6.0"}});

    // Required by the default-locale schema, and the product's page.
    expectFields (locale, {{"PackageIdentifier", id}, {"PackageVersion", "2.1.0"}, {"PackageLocale", "en-US"}, {"Publisher", "Valdrune Tests, Inc."},
                           {"PackageName", "Orbis Synth"}, {"License", "Proprietary"}, {"ShortDescription", "Orbis Synth audio plug-ins by Valdrune Tests, Inc."},
                           {"PackageUrl", "https://example.org/orbis"}, {"ManifestType", "defaultLocale"}, {"ManifestVersion", "1.6.0"}});

    // Required by the installer schema, then what deployment relies on.
    expectFields (installer, {{"PackageIdentifier", id}, {"PackageVersion", "2.1.0"}, {"Installers.Architecture", "x64"},
                              {"Installers.InstallerUrl", "https://example.org/downloads/Orbis Installer.exe"},
                              {"Installers.InstallerSha256", KivPack::Winget::sha256Of (output)}, {"ManifestType", "installer"}, {"ManifestVersion", "1.6.0"}});
    // ProductCode is the manifest's AppUuid wrapped in braces. Both switches that carry
    // placeholders keep their surrounding double quotes inside the YAML value.
    expectFields (installer, {{"InstallerType", "exe"}, {"Scope", "machine"}, {"InstallerSwitches.Silent", "--headless"},
                              {"InstallerSwitches.SilentWithProgress", "--headless"}, {"InstallerSwitches.InstallLocation", "\"--dir=<INSTALLPATH>\""},
                              {"InstallerSwitches.Log", "\"--log=<LOGPATH>\""}, {"InstallerSwitches.Upgrade", "--install"}, {"UpgradeBehavior", "install"},
                              {"ElevationRequirement", "elevationRequired"}, {"ProductCode", "{0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91}"},
                              {"AppsAndFeaturesEntries.DisplayName", "Orbis Synth"}, {"AppsAndFeaturesEntries.Publisher", "Valdrune Tests, Inc."},
                              {"AppsAndFeaturesEntries.DisplayVersion", "2.1.0"}, {"AppsAndFeaturesEntries.ProductCode", "{0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91}"}});
    // 64 hex digits are the 32 bytes of a SHA-256 digest. The value is compared above against a
    // hash of the written installer itself, so a manifest written before the installer's last byte
    // would fail.
    EXPECT_EQ (installer.at ("Installers.InstallerSha256").length(), 64);

    // Every return-code item flattens onto the same "Parent.Key" names in fieldsOf, and only the
    // last item would survive. The raw text is therefore searched instead.
    juce::StringArray installerLines;
    winget.getChildFile (id + ".installer.yaml").readLines (installerLines);
    const auto text = installerLines.joinIntoString ("\n");

    // Each code must appear as a list item line directly followed by its indented ReturnResponse
    // line, so a response next to the wrong code fails.
    for (const auto& [code, response] : {std::pair{1602, "cancelledByUser"}, {1618, "installInProgress"}, {1638, "downgrade"}, {1639, "invalidParameter"}})
        EXPECT_TRUE (text.contains ("  - InstallerReturnCode: " + juce::String (code) + "\n    ReturnResponse: " + response)) << code;
}

// What a product lacks leaves out the fields that would promise it, and the vendor's own texts
// replace the made-up ones.
TEST (WingetManifest, FieldsFollowWhatTheProductHasAndWhatTheVendorSays)
{
    // Left at its other defaults, this package produces every optional field, as the "everything"
    // case expects.
    KivPack::Winget::Package plain;
    plain.appName = "Orbis";
    plain.companyName = "Valdrune";
    plain.appVersion = "1.0";
    plain.appUuid = "0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91";

    // Each case copies plain and changes only what it names, so a case never affects another.
    const auto with = [&plain] (const std::function<void (KivPack::Winget::Package&)>& change)
    {
        auto package = plain;
        change (package);
        return package;
    };

    // Each case lists substrings that must appear and words that must not appear in the joined
    // text of the installer and default-locale manifests.
    const struct
    {
        const char* what;
        KivPack::Winget::Package package;
        juce::StringArray present, absent;
    } cases[] = {
        {"everything", plain, {"  InstallLocation: '\"--dir=<INSTALLPATH>\"'", "ProductCode: '{0A11C0DEBA7F4C1E9D2B3A4C5D6E7F91}'", "License: 'Proprietary'", "ShortDescription: 'Orbis audio plug-ins by Valdrune'"}, {}},
        {"no main application", with ([] (auto& p) { p.hasMainApplication = false; }), {"  Log: "}, {"InstallLocation"}},
        {"no uninstaller", with ([] (auto& p) { p.hasUninstallEntry = false; }), {"Installers:"}, {"ProductCode", "AppsAndFeaturesEntries"}},
        {"the vendor's texts", with ([] (auto& p) { p.license = "MIT"; p.shortDescription = "A synth: it's small"; }), {"License: 'MIT'", "ShortDescription: 'A synth: it''s small'"}, {"Proprietary", "audio plug-ins by"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = KivPack::Winget::installerManifest (c.package) + KivPack::Winget::defaultLocaleManifest (c.package);
        for (const auto& line : c.present)
            EXPECT_TRUE (text.contains (line)) << line << "\n" << text;
        for (const auto& word : c.absent)
            EXPECT_FALSE (text.contains (word)) << word << "\n" << text;
    }
}
