/*
 * Decodes and parses manifest bytes with refusals that JUCE's XML parser lacks, then checks a
 * parsed tree against the manifest's attribute vocabulary and, when a payload folder is given,
 * against the files in it. read runs decode and then parse. problems walks the root's attributes,
 * every HasOpenGLOption element at any depth, and each element under the first Objects child,
 * gathering all messages into one Found. When a ManifestSource bound to the same tree is passed,
 * each message gains the line of the attribute or element it names.
 */
#include "engine/manifest/ManifestCheck.h"
#include "shell/TextEncoding.h"

namespace KivAudio::ManifestCheck
{
namespace
{
const juce::StringArray manifestAttributes{"AppName", "AppVersion", "AppUuid", "CompanyName", "WebLink"};

// The names an entry under Objects may carry; isObjectAttribute answers from this same list.
const juce::StringArray objectAttributes{
    "objectName", "objectPath", "isMainApplication", "isUninstaller", "visible", "allowUserPath",
    "installationOptional", "defaultSelection", "defaultInstallPath", "createDirectoryOnly",
    "runPostInstall", "postInstallArgs", "preventUninstall", "createUninstallBatScript",
    "uninstallOptionId", "uninstallOptionLabel", "uninstallOptionDefaultSelection",
    "uninstallOptionRequires", "uninstallOrder", "runPreUninstall", "preUninstallArgs"};

const juce::StringArray openGLOptionAttributes{"value", "defaultValue"};

// Objects are named by their objectName so a message points at the entry a user wrote; any other
// element falls back to its tag, as in element <Objects>.
juce::String describe (const juce::XmlElement& element)
{
    if (element.hasAttribute ("objectName"))
        return "object \"" + element.getStringAttribute ("objectName") + "\"";

    return "element <" + element.getTagName() + ">";
}

// The problems found so far, each with the line it is on when the source is known.
struct Found
{
    const ManifestSource* source;
    juce::StringArray list;

    void add (const juce::XmlElement& element, const juce::String& attribute, const juce::String& problem)
    {
        list.add (source != nullptr ? juce::String (source->lineOf (element, attribute)) + ": " + problem : problem);
    }
};

void checkAttributes (const juce::XmlElement& element, const juce::StringArray& known, Found& found)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);

        if (! known.contains (name)) // case-sensitive, like the installer's look-ups
            found.add (element, name, describe (element) + ": unknown attribute \"" + name + "\"");
    }
}

void checkOpenGLOptions (const juce::XmlElement& element, Found& found)
{
    // Recurses into every child, so a HasOpenGLOption nested at any depth, including inside
    // Objects, has its attributes checked.
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName ("HasOpenGLOption"))
            checkAttributes (*child, openGLOptionAttributes, found);

        checkOpenGLOptions (*child, found);
    }
}

// The payload entry's name is the object path with "\" between folders; each part must name a
// file or folder with exactly that letter case, also on file systems that ignore it.
bool payloadHolds (const juce::File& payloadFolder, const juce::String& objectPath)
{
    // Walks down one part at a time and compares it with the exact names in the folder listing,
    // because asking the file system for the child directly could match another letter case;
    // "Bin\Synth.dll" fails when the folder holds bin/Synth.dll.
    auto current = payloadFolder;

    for (const auto& part : juce::StringArray::fromTokens (objectPath, "/\\", ""))
    {
        const auto children = current.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
        const auto match = std::find_if (children.begin(), children.end(), [&part] (const juce::File& child)
                                         { return child.getFileName() == part; });

        if (match == children.end())
            return false;

        current = *match;
    }

    // The last part must be a file; a path naming a folder counts as absent.
    return current.existsAsFile();
}

void checkObjectPath (const juce::XmlElement& object, const juce::File& payloadFolder, const juce::StringArray& knownAbsent,
                      const ArchiveCheck& checkArchive, Found& found)
{
    const auto path = object.getStringAttribute ("objectPath");

    // Nothing is checked without a payload folder (an empty File), for folder-only objects, or for
    // paths the caller lists as left out.
    if (payloadFolder == juce::File() || isSet (object, "createDirectoryOnly") || (path.isNotEmpty() && knownAbsent.contains (path)))
        return;

    // At most one problem per object: an empty path is reported before any lookup, and an archive
    // is asked about only once it is known to exist.
    if (path.isEmpty())
        found.add (object, {}, describe (object) + ": no objectPath, and it is not a folder-only object (createDirectoryOnly)");
    else if (! payloadHolds (payloadFolder, path))
        found.add (object, "objectPath", describe (object) + ": objectPath \"" + path + "\" is not in the payload folder " + payloadFolder.getFullPathName() + " (letter case included)");
    else if (path.endsWith (".zip") && checkArchive)
        if (const auto problem = checkArchive (payloadFolder.getChildFile (path.replaceCharacter ('\\', '/'))); problem.isNotEmpty())
            found.add (object, "objectPath", describe (object) + ": " + problem);
}
} // namespace

juce::Result decode (const void* data, size_t numBytes, juce::String& text)
{
    // A byte-order mark is skipped before validation, so it is neither checked nor part of the
    // returned text.
    const auto bom = BA::TextEncoding::utf8ByteOrderMarkLength (data, numBytes);
    auto* bytes = static_cast<const char*> (data) + bom;
    const auto length = numBytes - bom;

    if (! BA::TextEncoding::isValidUtf8 (bytes, length))
        return juce::Result::fail ("The manifest is not valid UTF-8 text.");

    text = juce::String::fromUTF8 (bytes, (int) length);
    return juce::Result::ok();
}

// JUCE's parser loops for ever on a processing instruction followed by text inside an element.
// A manifest has no use for one beyond the XML declaration at its top.
static bool hasProcessingInstructionAfterDeclaration (const juce::String& text)
{
    // This is a plain text search: a "<?" anywhere after the declaration counts, even inside a
    // comment.
    auto body = text.trimStart();

    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    return body.contains ("<?");
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error)
{
    if (hasProcessingInstructionAfterDeclaration (text))
    {
        error = "The manifest is not well-formed XML: a processing instruction follows the XML declaration.";
        return nullptr;
    }

    // JUCE's parser reads a DOCTYPE's entities into the values, and an external one turns
    // into text of its own making.
    const ManifestSource source (text);
    // ManifestSource scans the whole text when constructed, so its DOCTYPE line and first problem
    // are known before JUCE parses anything.
    if (source.getDoctypeLine() > 0)
    {
        error = "The manifest was refused: line " + juce::String (source.getDoctypeLine()) + ": it has a <!DOCTYPE> declaration; a manifest has none.";
        return nullptr;
    }

    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();

    // The scanner's message, which carries a line number, is preferred; JUCE's own error is used
    // only when the scan found nothing.
    if (xml == nullptr)
        error = "The manifest is not well-formed XML: " + (source.getProblem().isNotEmpty() ? source.getProblem() : document.getLastParseError());

    // JUCE's parser accepts a text that ends inside the root's start tag (a file cut short).
    if (xml != nullptr && ! text.trimEnd().endsWithChar ('>'))
    {
        const auto lines = text.trimEnd().retainCharacters ("\n").length() + 1;
        error = "The manifest is not well-formed XML: it ends on line " + juce::String (lines) + " inside the tag <"
                + xml->getTagName() + "> (the file is cut short)";
        // The partial tree is dropped, so callers get the same nullptr as for any other parse
        // failure.
        xml.reset();
    }

    return xml;
}

std::unique_ptr<juce::XmlElement> read (const void* data, size_t numBytes, juce::String& error)
{
    juce::String text;

    if (auto decoded = decode (data, numBytes, text); decoded.failed())
    {
        error = decoded.getErrorMessage();
        return nullptr;
    }

    return parse (text, error);
}

juce::StringArray problems (const juce::XmlElement& manifest, const juce::File& payloadFolder, const juce::StringArray& knownAbsent,
                            const ArchiveCheck& checkArchive, const ManifestSource* source)
{
    Found found{source, {}};

    // A wrong root stops the check at once, with this as the only problem.
    if (! manifest.hasTagName ("Manifest"))
    {
        found.add (manifest, {}, "the root element is <" + manifest.getTagName() + ">, not <Manifest>");
        return found.list;
    }

    checkAttributes (manifest, manifestAttributes, found);
    checkOpenGLOptions (manifest, found);

    if (auto* objects = manifest.getChildByName ("Objects"))
    {
        for (auto* object : objects->getChildIterator())
        {
            // Whitespace between entries arrives as text elements, which have no attributes to
            // check.
            if (object->isTextElement())
                continue;

            checkAttributes (*object, objectAttributes, found);
            checkObjectPath (*object, payloadFolder, knownAbsent, checkArchive, found);
        }
    }

    return found.list;
}

bool isSet (const juce::XmlElement& element, const juce::String& attribute)
{
    // The installer's tree keeps the text, and reads it through var's conversion.
    return static_cast<bool> (juce::var (element.getStringAttribute (attribute)));
}

bool isObjectAttribute (const juce::String& name)
{
    return objectAttributes.contains (name);
}

std::optional<int> uninstallOrderOf (const juce::String& value)
{
    // One leading minus is allowed, and the rest must be 1 to 9 digits, which keeps the value
    // inside int's range. "-12" gives -12 and "" gives 0, while "-", "5th" and a ten-digit number
    // give nothing.
    const auto digits = value.startsWithChar ('-') ? value.substring (1) : value;
    if (value.isEmpty())
        return 0;
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;
    return value.getIntValue();
}
} // namespace KivAudio::ManifestCheck
