/*
 * Tests for the checks a manifest goes through before use. ManifestCheck::read takes raw bytes and
 * returns a parsed element, or null with an error text. ManifestCheck::problems walks a parsed
 * element and lists unknown attributes, object paths missing from a payload folder, and archives
 * that write outside their own top folder. ManifestSource finds the line of each markup mistake,
 * and after bind() it finds the line of each element and attribute. uninstallOrderOf accepts only
 * a whole number.
 */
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
// Passes a std::string's bytes and length to ManifestCheck::read, so tests can write cases as
// literals, including ones with raw non-UTF-8 bytes.
std::unique_ptr<juce::XmlElement> read (const std::string& bytes, juce::String& error)
{
    return ManifestCheck::read (bytes.data(), bytes.size(), error);
}

// A minimal manifest that reads without error: one App object whose objectPath is a file name.
const std::string manifest = "<Manifest AppName=\"Plexor\"><Objects><Object objectName=\"App\" objectPath=\"Plexor.exe\"/></Objects></Manifest>";
} // namespace

// Each case pairs input bytes with the start of the expected error; an empty expected error means
// the bytes must read.
TEST (ManifestCheck, ReadsUtf8WithOrWithoutByteOrderMarkAndRefusesAnythingElse)
{
    struct Case
    {
        std::string bytes;
        juce::String expectedError; // empty: reads
    };

    // The accented literal is split before the "e" because a \x escape takes in every hex digit
    // that follows it, and "e" is a hex digit. Later cases cover a file cut off inside a tag, a
    // trailing comment after the root, a DOCTYPE in either letter case, and a bare "&" in a value.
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
        // An external entity would put text of the parser's choosing into the values.
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE Manifest [<!ENTITY n SYSTEM \"file:///etc/hostname\">]>\n<Manifest AppName=\"&n;\"/>",
         "The manifest was refused: line 2: it has a <!DOCTYPE> declaration"},
        {"<!doctype Manifest>\n<Manifest/>", "The manifest was refused: line 1: it has a <!DOCTYPE>"},
        {"<Manifest\n  CompanyName=\"Smith & Co\"/>", "The manifest is not well-formed XML: line 2: the value of CompanyName holds an \"&\" that starts no escape: write &amp;"},
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const auto xml = read (c.bytes, error);
        // A result must be null exactly when an error is expected, so a non-null result with an
        // error text also fails.
        EXPECT_EQ (xml != nullptr, c.expectedError.isEmpty()) << c.bytes;
        // Only the prefix of the error is compared, so details such as line numbers may follow.
        // For reading cases the expected text is empty and matches any error, so those cases are
        // checked only through the null test above.
        EXPECT_TRUE (error.startsWith (c.expectedError)) << error;
    }

    // Beyond reading at all, the byte order mark must not end up in front of the root element's
    // name or attributes.
    juce::String error;
    const auto withMark = read ("\xef\xbb\xbf" + manifest, error);
    ASSERT_NE (withMark, nullptr);
    // The attribute value comes through without the three leading mark bytes.
    EXPECT_EQ (withMark->getStringAttribute ("AppName"), "Plexor");

    // Text that already went through a decoder that kept the mark parses too.
    EXPECT_TRUE (ManifestProperties::parseManifest (juce::String::charToString (0xfeff) + manifest.c_str()).isValid());
}

// Each case lists the objects inside <Objects> and the exact problem lines expected, in order.
// Path lookups are case-sensitive, so a wrong letter case is reported even on file systems that
// ignore it.
TEST (ManifestCheck, NamesEachObjectWithAnUnknownAttributeOrAPathNotInThePayload)
{
    // The payload holds one top-level file and one file inside a subfolder, so nested paths and
    // bare folder paths can both be tried.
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

    // The first case must raise nothing: two paths that exist, plus a folder-only object with no
    // path. The others cover a misspelt attribute name, wrong case in a file or folder part, a
    // path that names a folder instead of a file, and an object with neither a path nor
    // createDirectoryOnly.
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
        // Each case is wrapped in the same root and <Objects> element, so only the object markup
        // differs between cases.
        const auto xml = juce::parseXML ("<Manifest AppName=\"Plexor\"><Objects>" + c.objects + "</Objects></Manifest>");
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (ManifestCheck::problems (*xml, payload.folder), c.expected) << c.objects;
    }

    // Unknown attributes are checked on the root and on elements outside <Objects> too, and each
    // message names the element by tag rather than by objectName.
    const auto rootAndOption = juce::parseXML ("<Manifest AppName=\"P\" appVersion=\"1\"><PreRun><HasOpenGLOption value=\"1\" default=\"0\"/></PreRun></Manifest>");
    EXPECT_EQ (ManifestCheck::problems (*rootAndOption, payload.folder),
               juce::StringArray ({"element <Manifest>: unknown attribute \"appVersion\"", "element <HasOpenGLOption>: unknown attribute \"default\""}));

    // An installer without payload: the paths are not looked for.
    const auto noPayload = juce::parseXML ("<Manifest><Objects>" + object ("App", "objectPath=\"Plexor.exe\"") + "</Objects></Manifest>");
    // An empty File for the payload folder turns off the existence check, so an object whose file
    // is absent raises nothing.
    EXPECT_TRUE (ManifestCheck::problems (*noPayload, {}).isEmpty());
}

// The build refuses a bundle archive that would write beside its own folder, naming the stray one.
TEST (ManifestCheck, RefusesABundleArchiveWithASecondTopFolder)
{
    TestSupport::TempFolder payload;

    // Writes a zip of one-byte entries with the given names into the payload folder, so each case
    // can choose its entry paths.
    const auto writeZip = [&payload] (const juce::String& name, const juce::StringArray& entries)
    {
        juce::ZipFile::Builder builder;

        for (const auto& entry : entries)
            builder.addEntry (new juce::MemoryInputStream ("x", 1, false), 0, entry, juce::Time (2024, 0, 1, 12, 0)); // DOS times begin in 1980

        juce::FileOutputStream out (payload.folder.getChildFile (name));
        // A FileOutputStream on an existing file starts at its end, so the position is set to zero
        // to write the archive from the start.
        out.setPosition (0);
        builder.writeToStream (out, nullptr);
    };

    // The second entry sits under a different top folder from the first, which makes Careless the
    // only archive that should be reported.
    writeZip ("Careless.vst3.zip", {"Careless.vst3/Contents/x.dll", "Other.vst3/Contents/y.dll"});
    writeZip ("Fine.vst3.zip", {"Fine.vst3/Contents/x.dll"});

    const auto xml = juce::parseXML ("<Manifest><Objects>"
                                     "<Object objectName=\"Careless\" objectPath=\"Careless.vst3.zip\"/>"
                                     "<Object objectName=\"Fine\" objectPath=\"Fine.vst3.zip\"/>"
                                     "</Objects></Manifest>");
    ASSERT_NE (xml, nullptr);

    // The archive check runs only when a stray-entry function is passed. Here
    // ArchiveEntryNames::strayEntryOf names the entry outside the archive's own top folder, and
    // the message gives both folder names.
    EXPECT_EQ (ManifestCheck::problems (*xml, payload.folder, {}, ArchiveEntryNames::strayEntryOf),
               juce::StringArray ("object \"Careless\": Careless.vst3.zip holds \"Other.vst3\" beside its own folder \"Careless.vst3\""));
}

// Where each mistake in a manifest's markup lies, and where each element and attribute stands,
// so that a message can name the line to mend.
TEST (ManifestSource, NamesTheLineOfEachMarkupMistake)
{
    // Each case pairs a text with the start of the expected problem; an empty expected value means
    // the text must have no problem. The well-formed case mixes named and numeric escapes, CDATA
    // and a comment, which must all pass.
    const std::pair<const char*, const char*> cases[] = {
        {"<Manifest>\n<Objects>\n<Object objectName=\"A\">\n</Objects>\n</Manifest>", "line 4: </Objects> where <Object> from line 3 must be closed first"},
        {"<Manifest>\n<Objects>\n</Manifest>", "line 3: </Manifest> where <Objects> from line 2 must be closed first"},
        {"<Manifest>\n<Objects>", "line 2: <Objects> is never closed"},
        {"<Manifest\n AppName=\"Orbis\n/>", "line 2: the value of AppName never ends: its closing quote is missing"},
        {"<Manifest\n\n AppName \"Orbis\"/>", "line 3: the attribute AppName of <Manifest> has no value"},
        {"<Manifest AppName=Orbis/>", "line 1: the value of AppName is not in quotes"},
        {"<Manifest A=\"1\"\n A=\"2\"/>", "line 2: the attribute A is written twice in <Manifest>"},
        {"<Manifest>\nA & B</Manifest>", "line 2: an \"&\" that starts no escape: write &amp; for the character"},
        {"<Manifest>\n<!-- open\n</Manifest>", "line 2: a comment that opens here never ends"},
        {"<Manifest a=\"&amp;&lt;&#38;&#x26;\"><![CDATA[ & < ]]><!-- & --></Manifest>", ""},
        // Texts that end inside a name or an escape: nothing may be read past their end.
        {"<", "line 1: a \"<\" that starts no element"},
        {"<Manifest>\n&", "line 1: <Manifest> is never closed"},
    };

    for (const auto& [text, expected] : cases)
    {
        const auto problem = ManifestSource (text).getProblem();
        // An empty expected value would match any problem through startsWith, so the second
        // condition also requires the problem to be empty exactly when none is expected.
        EXPECT_TRUE (problem.startsWith (expected) && problem.isEmpty() == juce::String (expected).isEmpty()) << text << "\n" << problem;
    }
}

TEST (ManifestSource, GivesTheLineOfEachElementAndAttribute)
{
    const juce::String text = "<?xml version=\"1.0\"?>\n<!-- <Object> in a comment -->\n<Manifest AppName=\"P\">\n  <Objects>\n"
                              "    <Object objectName=\"A\"\n            objectPath=\"a\"/>\n    <Object objectName=\"B\"/>\n  </Objects>\n</Manifest>\n";
    juce::String error;
    // The text starts with an XML declaration and a comment that contains "<Object>". The lines
    // asked for later show that neither is counted as an element.
    const auto xml = ManifestCheck::parse (text, error);
    ASSERT_NE (xml, nullptr) << error;
    ManifestSource source (text);
    // bind must be called with the parsed tree before lineOf can map that tree's elements back to
    // source lines.
    source.bind (*xml);

    auto* objects = xml->getChildByName ("Objects");
    EXPECT_EQ (source.lineOf (*xml, "AppName"), 3);
    EXPECT_EQ (source.lineOf (*objects), 4);
    EXPECT_EQ (source.lineOf (*objects->getChildElement (0), "objectPath"), 6);
    EXPECT_EQ (source.lineOf (*objects->getChildElement (0), "visible"), 5) << "an attribute not written: its element's line";
    EXPECT_EQ (source.lineOf (*objects->getChildElement (1), "objectName"), 7);

    const juce::XmlElement stranger ("Object");
    EXPECT_EQ (source.lineOf (stranger), 1);
}

TEST (ManifestCheck, UninstallOrderMustBeAWholeNumber)
{
    // Unlike ManifestObject's reading of uninstallOrder, this check is strict. An empty text
    // counts as 0, but leading spaces, trailing letters, a lone sign, or a value outside int range
    // all give nullopt.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"", 0}, {"20", 20}, {"-3", -3}, {"last", std::nullopt}, {" 5", std::nullopt}, {"5th", std::nullopt}, {"-", std::nullopt}, {"99999999999", std::nullopt},
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (ManifestCheck::uninstallOrderOf (text), expected) << text;
}
