#include "engine/manifest/ManifestCheck.h"
#include "engine/payload/ArchiveEntryNames.h"
#include "engine/manifest/ManifestProperties.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KivAudio;

namespace
{
std::unique_ptr<juce::XmlElement> read (const std::string& bytes, juce::String& error)
{
    return ManifestCheck::read (bytes.data(), bytes.size(), error);
}

const std::string manifest = "<Manifest AppName=\"Plexor\"><Objects><Object objectName=\"App\" objectPath=\"Plexor.exe\"/></Objects></Manifest>";
} // namespace

TEST (ManifestCheck, ReadsUtf8WithOrWithoutByteOrderMarkAndRefusesAnythingElse)
{
    struct Case
    {
        std::string bytes;
        juce::String expectedError; // empty: reads
    };

    const std::vector<Case> cases{
        {manifest, {}},
        {"\xef\xbb\xbf" + manifest, {}},
        {"<Manifest AppName=\"Gr\xc3\xbc\xc3\x9f"
         "e\"/>",
         {}},
        {"<Manifest><!-- \xff --></Manifest>", "The manifest is not valid UTF-8 text."},
        {"<Manifest AppName=\"caf\xe9\"/>", "The manifest is not valid UTF-8 text."},
        {"<Manifest><Objects></Manifest>", "The manifest is not well-formed XML"},
        {"<Manifest><?x?>m", "The manifest is not well-formed XML"}, // JUCE's parser would never return
        {"<Manifest><Objects/><?x?></Manifest>", "The manifest is not well-formed XML"},
        {"", "The manifest is not well-formed XML"},
        {"<Manifest AppName=\"Orbis\"", "The manifest is not well-formed XML: it ends on line 1 inside the tag <Manifest>"},
        {"<Manifest AppName=\"Orbis\"/>\n<!-- cut -->\n", {}},
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto xml = read (c.bytes, error);
        EXPECT_EQ (xml != nullptr, c.expectedError.isEmpty()) << c.bytes;
        EXPECT_TRUE (error.startsWith (c.expectedError)) << error;
    }

    juce::String error;
    const auto withMark = read ("\xef\xbb\xbf" + manifest, error);
    ASSERT_NE (withMark, nullptr);
    EXPECT_EQ (withMark->getStringAttribute ("AppName"), "Plexor");

    // Text that already went through a decoder that kept the mark parses too.
    EXPECT_TRUE (ManifestProperties::parseManifest (juce::String::charToString (0xfeff) + manifest.c_str()).isValid());
}

TEST (ManifestCheck, NamesEachObjectWithAnUnknownAttributeOrAPathNotInThePayload)
{
    TestSupport::TempFolder payload;
    payload.folder.getChildFile ("Plexor.exe").replaceWithText ("MZ");
    payload.folder.getChildFile ("Docs/Guide.txt").create();

    const auto object = [] (const juce::String& name, const juce::String& attributes)
    { return "<Object objectName=\"" + name + "\" " + attributes + "/>"; };

    struct Case
    {
        juce::String objects;
        juce::StringArray expected;
    };

    const std::vector<Case> cases{
        {object ("App", "objectPath=\"Plexor.exe\" runPostInstall=\"1\"") + object ("Guide", "objectPath=\"Docs/Guide.txt\"") + object ("Data", "createDirectoryOnly=\"1\""), {}},
        {object ("App", "objectPath=\"Plexor.exe\" runPostinstall=\"1\""), {"object \"App\": unknown attribute \"runPostinstall\""}},
        {object ("App", "objectPath=\"plexor.exe\""), {"object \"App\": objectPath \"plexor.exe\" is not in the payload folder " + payload.folder.getFullPathName() + " (letter case included)"}},
        {object ("Guide", "objectPath=\"docs/Guide.txt\""), {"object \"Guide\": objectPath \"docs/Guide.txt\" is not in the payload folder " + payload.folder.getFullPathName() + " (letter case included)"}},
        {object ("Folder", "objectPath=\"Docs\""), {"object \"Folder\": objectPath \"Docs\" is not in the payload folder " + payload.folder.getFullPathName() + " (letter case included)"}},
        {object ("Nothing", ""), {"object \"Nothing\": no objectPath, and it is not a folder-only object (createDirectoryOnly)"}},
    };

    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML ("<Manifest AppName=\"Plexor\"><Objects>" + c.objects + "</Objects></Manifest>");
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (ManifestCheck::problems (*xml, payload.folder), c.expected) << c.objects;
    }

    const auto rootAndOption = juce::parseXML ("<Manifest AppName=\"P\" appVersion=\"1\"><PreRun><HasOpenGLOption value=\"1\" default=\"0\"/></PreRun></Manifest>");
    EXPECT_EQ (ManifestCheck::problems (*rootAndOption, payload.folder),
               juce::StringArray ({"element <Manifest>: unknown attribute \"appVersion\"", "element <HasOpenGLOption>: unknown attribute \"default\""}));

    // An installer without payload: the paths are not looked for.
    const auto noPayload = juce::parseXML ("<Manifest><Objects>" + object ("App", "objectPath=\"Plexor.exe\"") + "</Objects></Manifest>");
    EXPECT_TRUE (ManifestCheck::problems (*noPayload, {}).isEmpty());
}

// The build refuses a bundle archive that would write beside its own folder, naming the stray one.
TEST (ManifestCheck, RefusesABundleArchiveWithASecondTopFolder)
{
    TestSupport::TempFolder payload;

    const auto writeZip = [&payload] (const juce::String& name, const juce::StringArray& entries)
    {
        juce::ZipFile::Builder builder;

        for (const auto& entry : entries)
            builder.addEntry (new juce::MemoryInputStream ("x", 1, false), 0, entry, juce::Time());

        juce::FileOutputStream out (payload.folder.getChildFile (name));
        out.setPosition (0);
        builder.writeToStream (out, nullptr);
    };

    writeZip ("Careless.vst3.zip", {"Careless.vst3/Contents/x.dll", "Other.vst3/Contents/y.dll"});
    writeZip ("Fine.vst3.zip", {"Fine.vst3/Contents/x.dll"});

    const auto xml = juce::parseXML ("<Manifest><Objects>"
                                     "<Object objectName=\"Careless\" objectPath=\"Careless.vst3.zip\"/>"
                                     "<Object objectName=\"Fine\" objectPath=\"Fine.vst3.zip\"/>"
                                     "</Objects></Manifest>");
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (ManifestCheck::problems (*xml, payload.folder, {}, ArchiveEntryNames::strayEntryOf),
               juce::StringArray ("object \"Careless\": Careless.vst3.zip holds \"Other.vst3\" beside its own folder \"Careless.vst3\""));
}
