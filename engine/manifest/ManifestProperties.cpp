/*
 * Holds a manifest as a ValueTree and reads it back as typed values. The embedded Manifest_xml
 * resource is decoded and parsed with the same ManifestCheck functions the packaging step runs. It
 * is then stripped of text nodes and attached with setTree; any failure leaves the wrapper as it
 * was. getObjects turns each child of Objects into a ManifestObject, and the object-reading and
 * object-editing methods take the one process-wide lock from getLock.
 */
#include "engine/manifest/ManifestProperties.h"

#include "engine/system/ConsoleOutput.h"
#include "engine/manifest/ManifestCheck.h"
#include "resources/ResourceSet.h"

namespace
{
void removeTextElementsRecursively (juce::XmlElement& element)
{
    // Text children are deleted before recursing, so the loop visits only elements.
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeTextElementsRecursively (*child);
}

juce::Result readEmbeddedManifestText (juce::String& text)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource ("Manifest_xml", size);

    // A missing resource is not an error: the text stays empty, parsing it then fails, and no tree
    // is attached.
    if (data == nullptr || size <= 0)
        return juce::Result::ok();

    return KivAudio::ManifestCheck::decode (data, (size_t) size, text);
}

bool readBool (const juce::ValueTree& tree, const juce::Identifier& id)
{
    // An absent property gives an empty var, which converts to false, matching ManifestObject's
    // defaults.
    return static_cast<bool> (tree[id]);
}

juce::String readString (const juce::ValueTree& tree, const juce::Identifier& id)
{
    return tree[id].toString();
}

juce::StringArray splitVersion (const juce::String& version)
{
    // Commas and dots both separate pieces, and blank pieces are dropped, so "1, 2 ,3" and "1.2.3"
    // both give 1, 2 and 3.
    auto pieces = juce::StringArray::fromTokens (version, ",.", "");
    pieces.trim();
    pieces.removeEmptyStrings();
    return pieces;
}

int readUninstallOrder (const juce::ValueTree& objectTree)
{
    // An absent attribute gives 1000, the default ManifestObject also holds. A present one is read
    // by its leading digits: "5th" gives 5, and an empty or non-numeric value gives 0.
    if (! objectTree.hasProperty (IDs::uninstallOrder))
        return 1000;

    return objectTree[IDs::uninstallOrder].toString().getIntValue();
}
} // namespace

ManifestProperties::ManifestProperties (bool shouldLoadEmbeddedManifest)
    : ValueTreeWrapper (IDs::Manifest)
{
    if (shouldLoadEmbeddedManifest)
        loadEmbeddedManifest();
}

juce::CriticalSection& ManifestProperties::getLock()
{
    // A function-local static, so every instance shares one lock, built on first use.
    static juce::CriticalSection manifestLock;
    return manifestLock;
}

juce::ValueTree ManifestProperties::parseManifest (const juce::String& xmlText)
{
    juce::String error;
    // A byte-order mark that reached the text is not part of the document.
    auto xml = KivAudio::ManifestCheck::parse (xmlText.startsWithChar (0xfeff) ? xmlText.substring (1) : xmlText, error);

    if (xml == nullptr)
        return {};

    // The tree has no place for text content, and JUCE's conversion complains about it.
    removeTextElementsRecursively (*xml);
    return juce::ValueTree::fromXml (*xml);
}

juce::ValueTree ManifestProperties::findDescendant (const juce::ValueTree& tree, const juce::Identifier& type)
{
    for (const auto& child : tree)
    {
        if (child.hasType (type))
            return child;

        if (auto found = findDescendant (child, type); found.isValid())
            return found;
    }

    return {};
}

juce::StringArray ManifestProperties::splitIdList (const juce::String& text)
{
    auto pieces = juce::StringArray::fromTokens (text, ",;", "");
    pieces.trim();
    pieces.removeEmptyStrings();
    return pieces;
}

void ManifestProperties::loadEmbeddedManifest()
{
    // Held across decoding, parsing and setTree, so other holders of the lock never see the tree
    // half attached.
    const juce::ScopedLock lock (getLock());

    juce::String text;

    if (auto decoded = readEmbeddedManifestText (text); decoded.failed())
    {
        KivAudio::ConsoleOutput::writeErrorLine (decoded.getErrorMessage());
        return;
    }

    // The decoded text is written to console output in full, whether or not it then parses.
    KivAudio::ConsoleOutput::writeLine (text);

    // Text that does not parse leaves the current tree in place; the parser's message is
    // discarded.
    if (auto manifest = parseManifest (text); manifest.isValid())
        setTree (manifest);
}

juce::ValueTree ManifestProperties::getObjectsTree() const
{
    // Only the first Objects child is used; without one the tree is invalid and iterating it
    // yields nothing.
    return getTree().getChildWithName (IDs::Objects);
}

juce::Array<ManifestObject> ManifestProperties::getObjects() const
{
    const juce::ScopedLock lock (getLock());

    juce::Array<ManifestObject> objects;

    // Every child of Objects becomes an object, whatever its type.
    for (const auto& objectTree : getObjectsTree())
        objects.add (readObject (objectTree));

    return objects;
}

ManifestObject ManifestProperties::readObject (const juce::ValueTree& objectTree)
{
    ManifestObject object;
    object.objectName = readString (objectTree, IDs::objectName);
    object.objectPath = readString (objectTree, IDs::objectPath);
    object.isMainApplication = readBool (objectTree, IDs::isMainApplication);
    object.isUninstaller = readBool (objectTree, IDs::isUninstaller);
    object.visible = readBool (objectTree, IDs::visible);
    object.allowUserPath = readBool (objectTree, IDs::allowUserPath);
    object.installationOptional = readBool (objectTree, IDs::installationOptional);
    object.defaultSelection = readBool (objectTree, IDs::defaultSelection);
    object.defaultInstallPath = readString (objectTree, IDs::defaultInstallPath);
    object.createDirectoryOnly = readBool (objectTree, IDs::createDirectoryOnly);
    object.runPostInstall = readBool (objectTree, IDs::runPostInstall);
    object.postInstallArgs = readString (objectTree, IDs::postInstallArgs);
    object.preventUninstall = readBool (objectTree, IDs::preventUninstall);
    object.createUninstallBatScript = readBool (objectTree, IDs::createUninstallBatScript);
    object.uninstallOptionId = readString (objectTree, IDs::uninstallOptionId);
    object.uninstallOptionLabel = readString (objectTree, IDs::uninstallOptionLabel);
    object.uninstallOptionDefaultSelection = readBool (objectTree, IDs::uninstallOptionDefaultSelection);
    // Required option ids are stored as one string and split at commas or semicolons.
    object.uninstallOptionRequires = splitIdList (readString (objectTree, IDs::uninstallOptionRequires));
    object.uninstallOrder = readUninstallOrder (objectTree);
    object.runPreUninstall = readBool (objectTree, IDs::runPreUninstall);
    object.preUninstallArgs = readString (objectTree, IDs::preUninstallArgs);
    return object;
}

void ManifestProperties::setObjectInstallPath (const juce::String& objectPath, const juce::String& newInstallPath)
{
    const juce::ScopedLock lock (getLock());

    for (auto objectTree : getObjectsTree())
    {
        // Only the first object with exactly this path is changed, by overwriting its
        // defaultInstallPath.
        if (readString (objectTree, IDs::objectPath) == objectPath)
        {
            objectTree.setProperty (IDs::defaultInstallPath, newInstallPath, nullptr);
            return;
        }
    }
}

void ManifestProperties::removeObject (const juce::String& objectPath)
{
    const juce::ScopedLock lock (getLock());

    auto objectsTree = getObjectsTree();

    // Counts down so that removing a child does not shift the indices still to be visited; every
    // object with the path is removed.
    for (int i = objectsTree.getNumChildren(); --i >= 0;)
        if (readString (objectsTree.getChild (i), IDs::objectPath) == objectPath)
            objectsTree.removeChild (i, nullptr);
}

juce::String ManifestProperties::getAppName() const
{
    return getString (IDs::AppName);
}

juce::String ManifestProperties::getAppVersion() const
{
    return getString (IDs::AppVersion);
}

juce::String ManifestProperties::getAppUuid() const
{
    return getString (IDs::AppUuid);
}

juce::String ManifestProperties::getCompanyName() const
{
    return getString (IDs::CompanyName);
}

juce::String ManifestProperties::getWebLink() const
{
    return getString (IDs::WebLink);
}

int ManifestProperties::getVersionNumber() const
{
    const auto pieces = splitVersion (getAppVersion());
    // Unsigned arithmetic wraps like the 32-bit result is meant to, without overflow.
    auto pieceValue = [&pieces] (int index)
    { return static_cast<juce::uint32> (pieces[index].getIntValue()); };

    auto number = ((pieceValue (0) * 256u) + pieceValue (1)) * 256u + pieceValue (2);

    if (pieces.size() > 3)
        number = number * 256u + pieceValue (3);

    return static_cast<int> (number);
}

bool ManifestProperties::hasSelectedUninstallOptions() const
{
    return hasProperty (IDs::SelectedUninstallOptions);
}

juce::StringArray ManifestProperties::getSelectedUninstallOptions() const
{
    return splitIdList (getString (IDs::SelectedUninstallOptions));
}

void ManifestProperties::setSelectedUninstallOptions (const juce::StringArray& optionIds)
{
    // Joined with ",", which splitIdList splits back into the same ids as long as none of them
    // contains a comma or semicolon.
    setString (IDs::SelectedUninstallOptions, optionIds.joinIntoString (","));
}
