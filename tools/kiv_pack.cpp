// kiv-pack: makes a product's installer from the prebuilt installer program, the stub, without
// a compiler or a build: the stub's image, followed by a resource set of the product's
// manifest, payload and licence and the stub's own pictures and fonts (those in --pictures
// replace them); a payload larger than --data-file-size goes into numbered data files beside
// the installer instead. See docs/vendor/packing.md.
//
// Exit codes: 0 written, 1 the inputs were refused (nothing is written), 2 bad usage.

#include "engine/container/AppendedResources.h"
#include "engine/manifest/ManifestCheck.h"
#include "engine/manifest/ManifestSource.h"
#include "engine/payload/ArchiveEntryNames.h"
#include "tools/PackerChecks.h"
#include "tools/PackerCleanup.h"
#include "tools/PackerResources.h"
#include "tools/PackerSigning.h"
#include "tools/ResourcePacking.h"
#include "tools/WingetManifest.h"

namespace
{
const char* const usage =
    "Usage: kiv-pack --manifest <Manifest.xml> [--payload <folder>] [--output <installer.exe>]\n"
    "                [--pictures <folder>] [--licence <EULA.html>] [--stub <program>]\n"
    "                [--icon <picture.png|icon.ico>] [--copyright <text>] [--description <text>]\n"
    "                [--sign-certificate <cert.pem> --sign-key <key.pem> | --sign-pkcs12 <file.pfx>]\n"
    "                [--sign-password-file <file> | --sign-password-env <variable>]\n"
    "                [--timestamp <url> [--timestamp-timeout <seconds>]]\n"
    "                [--sign-command \"<tool and its arguments>\"] [--piece-size <bytes>]\n"
    "                [--data-file-size <bytes>] [--file-time <seconds since 1970>]\n"
    "                [--winget <folder> --winget-url <URL> [--winget-license <text>]\n"
    "                 [--winget-description <text>]] [--absent <objectPath>]... [--help]\n"
    "\n"
    "Checks the manifest against the payload folder, packs the folder (a folder \"X.vst3\" for\n"
    "an object whose objectPath is \"X.vst3.zip\" is zipped on the way) and writes the installer:\n"
    "the stub (default: kiv-stub beside kiv-pack) with the product's version resource and icon\n"
    "and its resources appended. An uninstaller object (isUninstaller) that is not in the payload\n"
    "folder is made from the same stub and manifest, without payload, and packed with the rest.\n"
    "Signing (osslsigncode, SHA-256; RFC 3161 time stamp with --timestamp, given up after\n"
    "--timestamp-timeout seconds, default 120) covers the uninstaller\n"
    "and the installer; --sign-command runs the vendor's tool with the file's path as its last\n"
    "argument, without a shell. Default output: \"<AppName> Installer.exe\" in the current folder.\n"
    "A payload larger than --data-file-size (default 2147483648, 2 GiB) goes into data files\n"
    "beside the installer, \"<installer name>-1.bin\", \"-2.bin\", ..., whole pieces, each file at\n"
    "most that size; ship them in the installer's folder. Data files of an earlier packing with\n"
    "higher numbers are removed.\n"
    "Installed files keep the modification time their file has here; --file-time (or the\n"
    "variable SOURCE_DATE_EPOCH) gives every entry that one time instead.\n"
    "--winget writes the winget manifests of the written installer into the folder; --winget-url\n"
    "is where winget downloads the installer from; --winget-license and --winget-description\n"
    "give the package's License and ShortDescription. --absent names an object whose file is left out\n"
    "of the payload on purpose (its installation then fails); a test product's option.\n";

struct Options
{
    juce::File manifest, payload, output, pictures, licence, stub, icon, winget;
    juce::String copyright, description, wingetUrl, wingetLicense, wingetDescription;
    juce::StringArray absent;
    PackerSigning::Options signing;
    uint64_t pieceSize = 8388608;
    uint64_t dataFileSize = KivAudio::Container::defaultDataFileSize;
    std::optional<int64_t> fileTime; // every entry's time instead of its file's
};

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

juce::File defaultStub()
{
    // The native build's packer has its own stub beside it; in the release folder it packs the
    // Windows one.
    const auto self = KivAudio::AppendedResources::runningExecutable();
    const auto native = self.getSiblingFile ("kiv-stub");
    return ! self.hasFileExtension ("exe") && native.existsAsFile() ? native : self.getSiblingFile ("kiv-stub.exe");
}

Options parseOptions (const juce::StringArray& args)
{
    Options options;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        const auto value = [&]
        {
            if (++i >= args.size())
                throw UsageError (option.toStdString() + " needs a value");
            return args[i];
        };

        if (option == "--manifest")
            options.manifest = cwd.getChildFile (value());
        else if (option == "--payload")
            options.payload = cwd.getChildFile (value());
        else if (option == "--output")
            options.output = cwd.getChildFile (value());
        else if (option == "--pictures")
            options.pictures = cwd.getChildFile (value());
        else if (option == "--licence")
            options.licence = cwd.getChildFile (value());
        else if (option == "--stub")
            options.stub = cwd.getChildFile (value());
        else if (option == "--winget")
            options.winget = cwd.getChildFile (value());
        else if (option == "--winget-url")
            options.wingetUrl = value();
        else if (option == "--winget-license")
            options.wingetLicense = value();
        else if (option == "--winget-description")
            options.wingetDescription = value();
        else if (option == "--piece-size")
            options.pieceSize = parseSize (value().toStdString());
        else if (option == "--data-file-size")
            options.dataFileSize = parseSize (value().toStdString());
        else if (option == "--icon")
            options.icon = cwd.getChildFile (value());
        else if (option == "--copyright")
            options.copyright = value();
        else if (option == "--description")
            options.description = value();
        else if (option == "--file-time")
            options.fileTime = (int64_t) parseSize (value().toStdString());
        else if (option == "--absent")
            options.absent.add (value());
        else if (! options.signing.parse (option, value))
            throw UsageError ("unknown option " + option.toStdString());
    }

    if (const auto problem = options.signing.problem(); problem.isNotEmpty())
        throw UsageError (problem.toStdString());
    if (options.icon == juce::File() && options.pictures != juce::File() && options.pictures.getChildFile ("Installer_Icon_512.png").existsAsFile())
        options.icon = options.pictures.getChildFile ("Installer_Icon_512.png");

    if (options.manifest == juce::File())
        throw UsageError ("--manifest is required");
    if ((options.winget == juce::File()) != options.wingetUrl.isEmpty())
        throw UsageError ("--winget and --winget-url go together");
    if (options.winget == juce::File() && (options.wingetLicense.isNotEmpty() || options.wingetDescription.isNotEmpty()))
        throw UsageError ("--winget-license and --winget-description go with --winget");
    if (options.stub == juce::File())
        options.stub = defaultStub();
    if (const auto* epoch = std::getenv ("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0 && ! options.fileTime)
        options.fileTime = (int64_t) parseSize (epoch);
    return options;
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Object paths ending in ".zip" whose archive is not in the payload folder but a folder of
// the same name without ".zip" is: the packer zips those folders itself.
juce::StringArray foldersToZip (const juce::XmlElement& manifest, const juce::File& payload)
{
    juce::StringArray paths;
    if (payload == juce::File())
        return paths;

    for (auto* objects : manifest.getChildWithTagNameIterator ("Objects"))
        for (auto* object : objects->getChildIterator())
        {
            const auto path = object->getStringAttribute ("objectPath").replaceCharacter ('\\', '/');
            const auto folder = payload.getChildFile (path.dropLastCharacters (4));
            if (path.endsWithIgnoreCase (".zip") && ! payload.getChildFile (path).existsAsFile() && folder.isDirectory() && folder.isAChildOf (payload))
                paths.addIfNotAlreadyThere (path);
        }

    return paths;
}

// The payload's entries as they will be packed: the payload folder's files, each folder to zip
// left out and listed as the entries of its own archive, below its own name as the one top folder.
struct PayloadListing
{
    CollectedItems files;
    std::vector<std::pair<juce::String, CollectedItems>> bundles; // by objectPath ("X.vst3.zip")
};

PayloadListing listPayload (const juce::File& payload, const juce::StringArray& zipped)
{
    PayloadListing listing;
    const auto root = fs::u8path (pathOf (payload));
    CollectOptions options{true, root, {}};
    for (const auto& path : zipped)
        options.skipped.push_back (path.dropLastCharacters (4).replaceCharacter ('/', '\\').toStdString());
    listing.files = collectFolder (root, options);

    for (const auto& path : zipped)
    {
        const auto folder = payload.getChildFile (path.dropLastCharacters (4));
        const auto top = folder.getFileName().toStdString() + "/";
        auto bundle = collectFolder (fs::u8path (pathOf (folder)), {false, root, {}}, top);
        bundle.items.insert (bundle.items.begin(), {top, {}});
        if (! liesInside (fs::canonical (fs::u8path (pathOf (folder))), fs::canonical (root)))
            bundle.problems.push_back (pathOf (folder) + " is a link to a folder outside the payload folder " + pathOf (payload) + ": put the folder itself there");
        listing.bundles.emplace_back (path, std::move (bundle));
    }
    return listing;
}

// The names in one archive that the installer would refuse, each with its rule, and names that
// Windows would take for one.
juce::StringArray nameProblems (const juce::String& archive, const std::vector<ZipItem>& items)
{
    juce::StringArray problems, names;
    for (const auto& item : items)
    {
        if (const auto problem = KivAudio::ArchiveEntryNames::problemWith (item.name.data(), item.name.size(), 0); problem.isNotEmpty())
            problems.add (archive + ": " + problem);
        names.add (juce::String::fromUTF8 (item.name.data(), (int) item.name.size()));
    }
    if (const auto clash = KivAudio::ArchiveEntryNames::letterCaseClash (names); problems.isEmpty() && clash.isNotEmpty())
        problems.add (archive + ": " + clash);
    return problems;
}

juce::StringArray payloadProblems (const juce::File& payload, const juce::StringArray& zipped)
{
    const auto listing = listPayload (payload, zipped);
    auto items = listing.files.items;
    juce::StringArray problems;
    const auto addAll = [&problems] (const std::vector<std::string>& found)
    {
        for (const auto& problem : found)
            problems.add (juce::String::fromUTF8 (problem.c_str()));
    };

    addAll (listing.files.problems);
    for (const auto& [path, bundle] : listing.bundles)
    {
        addAll (bundle.problems);
        problems.addArray (nameProblems (path + " (made from the folder " + path.dropLastCharacters (4) + ")", bundle.items));
        items.push_back ({path.replaceCharacter ('/', '\\').toStdString(), {}});
    }
    problems.addArray (nameProblems ("the payload folder " + payload.getFullPathName(), items));
    return problems;
}

fs::path writeArchive (const std::vector<ZipItem>& items, const fs::path& archive, std::optional<int64_t> fileTime)
{
    ZipWriter zip (archive, false, fileTime);
    for (const auto& item : items)
        zip.add (item);
    zip.finish();
    return archive;
}

void reportLinks (const CollectedItems& collected)
{
    for (const auto& link : collected.links)
        std::cout << link << "\n";
}

// Uninstaller objects that the payload folder does not hold: the packer makes them.
juce::StringArray uninstallersToMake (const juce::XmlElement& manifest, const juce::File& payload)
{
    juce::StringArray paths;
    if (payload == juce::File())
        return paths;

    for (auto* objects : manifest.getChildWithTagNameIterator ("Objects"))
        for (auto* object : objects->getChildIterator())
        {
            const auto path = object->getStringAttribute ("objectPath");
            if (KivAudio::ManifestCheck::isSet (*object, "isUninstaller") && path.isNotEmpty() && ! payload.getChildFile (path).exists())
                paths.addIfNotAlreadyThere (path);
        }

    return paths;
}

fs::path packPayload (const Options& options, const juce::StringArray& zipped, std::vector<ZipItem> items, const juce::File& work)
{
    auto listing = listPayload (options.payload, zipped);
    for (const auto& [path, bundle] : listing.bundles)
    {
        reportLinks (bundle);
        const auto archive = fs::u8path (pathOf (work)) / fs::u8path (path.replaceCharacter ('/', '_').toStdString());
        items.push_back ({path.replaceCharacter ('/', '\\').toStdString(), writeArchive (bundle.items, archive, options.fileTime), true});
    }

    reportLinks (listing.files);
    items.insert (items.end(), listing.files.items.begin(), listing.files.items.end());
    std::sort (items.begin(), items.end(), [] (const ZipItem& a, const ZipItem& b)
               { return a.name < b.name; });
    return writeArchive (items, fs::u8path (pathOf (work)) / "Payload.zip", options.fileTime);
}

fs::path zipLicence (const juce::File& html, const juce::File& work)
{
    const auto stage = work.getChildFile ("licence");
    stage.createDirectory();
    if (! html.copyFileTo (stage.getChildFile ("EULA.html")))
        fail ("cannot read " + pathOf (html));

    const auto archive = fs::u8path (pathOf (work)) / "EULA.html.zip";
    ZipWriter zip (archive, false, madeEntryTime);
    for (const auto& item : collectZipItems (fs::u8path (pathOf (stage)), false))
        zip.add (item);
    zip.finish();
    return archive;
}

// The window takes its size from the background picture: any other size cuts off its pages.
juce::String backgroundProblem (const juce::File& pictures)
{
    const auto picture = pictures.getChildFile ("BackgroundGradient.png");
    juce::MemoryBlock header;
    if (pictures == juce::File() || ! picture.existsAsFile())
        return {};
    if (! picture.loadFileAsData (header) || header.getSize() < 24 || std::memcmp (header.getData(), "\x89PNG", 4) != 0)
        return picture.getFullPathName() + ": not a PNG picture";

    const auto* bytes = static_cast<const unsigned char*> (header.getData());
    const auto width = KivAudio::Container::readU32 (bytes + 16), height = KivAudio::Container::readU32 (bytes + 20);
    const auto bigEndian = [] (juce::uint32 v)
    { return juce::ByteOrder::swap (v); };
    if (bigEndian (width) != 495 || bigEndian (height) != 660)
        return picture.getFullPathName() + ": " + juce::String (bigEndian (width)) + " x " + juce::String (bigEndian (height)) + " pixels; the window's background must be 495 x 660";
    return {};
}

// The manifest's problems, each with its file and, where it has one, its line; empty when it
// may be packed.
juce::StringArray checkInputs (const Options& options, std::unique_ptr<juce::XmlElement>& manifest, juce::StringArray& warnings)
{
    const auto prefix = options.manifest.getFullPathName() + ": ";
    juce::MemoryBlock bytes;
    if (! options.manifest.loadFileAsData (bytes))
        return {prefix + "cannot be read"};

    juce::String error, text;
    manifest = KivAudio::ManifestCheck::read (bytes.getData(), bytes.getSize(), error);
    if (manifest == nullptr)
        return {prefix + error};

    if (options.payload != juce::File() && ! options.payload.isDirectory())
        return {prefix + "the payload folder " + options.payload.getFullPathName() + " does not exist"};

    KivAudio::ManifestCheck::decode (bytes.getData(), bytes.getSize(), text);
    KivAudio::ManifestSource source (text);
    source.bind (*manifest);
    // JUCE's parser lets some mistakes pass (an end tag that names another element), and the
    // tree it makes is then not the one the vendor wrote.
    if (source.getProblem().isNotEmpty())
        return {prefix + "The manifest is not well-formed XML: " + source.getProblem()};

    juce::StringArray problems;
    auto absent = foldersToZip (*manifest, options.payload);
    absent.addArray (uninstallersToMake (*manifest, options.payload));
    absent.addArray (options.absent);
    if (options.payload != juce::File())
        problems.addArray (payloadProblems (options.payload, foldersToZip (*manifest, options.payload)));
    for (const auto& problem : KivAudio::ManifestCheck::problems (*manifest, options.payload, absent, KivAudio::ArchiveEntryNames::archiveProblemOf, &source))
        problems.add (options.manifest.getFullPathName() + ":" + problem);
    for (const auto& problem : PackerChecks::problems (*manifest, source))
        problems.add (options.manifest.getFullPathName() + ":" + problem);
    for (const auto& warning : PackerChecks::warnings (*manifest, source))
        warnings.add (options.manifest.getFullPathName() + ":" + warning);
    if (const auto picture = backgroundProblem (options.pictures); picture.isNotEmpty())
        problems.add (picture);
    return problems;
}

// The stub's resources in their order, each from the product where it gives one.
std::vector<KivAudio::Container::Source> productSources (const Options& options, const KivAudio::AppendedResources& stub,
                                                         const juce::StringArray& zipped, const std::vector<ZipItem>& made, const juce::File& work)
{
    using KivAudio::Container::Kind;
    std::vector<KivAudio::Container::Source> sources;

    if (options.payload != juce::File())
    {
        const auto archive = packPayload (options, zipped, made, work);
        uint64_t offset = 0;
        for (const auto& piece : payloadPieces (archive, options.pieceSize))
        {
            sources.push_back ({Kind::payload, piece.name, piece.originalFilename, piece.file.u8string(), offset, piece.size, {}});
            offset += piece.size;
        }

        if (offset > options.dataFileSize && (options.pieceSize == 0 || options.pieceSize >= options.dataFileSize))
            fail ("the payload needs data files, and --data-file-size must then be larger than --piece-size: a piece is never split between data files");
        if (offset > options.dataFileSize)
            sources = KivAudio::Container::writeDataFiles (sources, options.dataFileSize, fs::u8path (pathOf (options.output.getParentDirectory())),
                                                           options.output.getFileName().toStdString());
    }

    const auto licence = options.licence != juce::File() ? zipLicence (options.licence, work) : fs::path();

    for (const auto& resource : stub.getResources())
    {
        if (resource.kind == Kind::payload || resource.kind == Kind::dataFile || resource.kind == Kind::externalPayload)
            continue;

        const juce::String filename (resource.originalFilename);
        const auto picture = options.pictures != juce::File() ? options.pictures.getChildFile (filename) : juce::File();
        auto file = pathOf (options.stub);
        auto offset = stub.fileOffsetOf (resource);
        auto size = (uint64_t) resource.size;

        if (filename == "Manifest.xml" || (filename == "EULA.html.zip" && ! licence.empty()) || picture.existsAsFile())
        {
            file = filename == "Manifest.xml"    ? pathOf (options.manifest)
                   : filename == "EULA.html.zip" ? licence.u8string()
                                                 : pathOf (picture);
            offset = 0;
            size = (uint64_t) fs::file_size (fs::u8path (file));
        }

        sources.push_back ({resource.kind, resource.name, resource.originalFilename, file, offset, size, {}});
    }

    return sources;
}

PackerResources::Identity identityOf (const juce::XmlElement& manifest, const Options& options, const juce::String& fileName, const juce::String& description)
{
    return {manifest.getStringAttribute ("AppName"), manifest.getStringAttribute ("AppVersion"), manifest.getStringAttribute ("CompanyName"),
            fileName, options.copyright, description};
}

// The stub's program with the product's version resource and icon; a stub that is not a
// Windows program (the native build's) stays as it is.
std::vector<char> programImage (const Options& options, const KivAudio::AppendedResources& stub, const PackerResources::Identity& identity)
{
    std::ifstream in (fs::u8path (pathOf (options.stub)), std::ios::binary);
    std::vector<char> image (stub.getSetStart());
    if (! in.read (image.data(), (std::streamsize) image.size()))
        fail ("cannot read the stub " + pathOf (options.stub));
    if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z')
        return image;

    try
    {
        const auto written = PackerResources::withProductResources ({image.begin(), image.end()}, identity, options.icon);
        return {written.begin(), written.end()};
    }
    catch (const PeResources::Error& e)
    {
        fail ("cannot write the product's resources into the stub " + pathOf (options.stub) + ": " + e.what());
    }
}

void writeInstaller (const Options& options, const KivAudio::AppendedResources& stub,
                     const std::vector<KivAudio::Container::Source>& sources, const PackerResources::Identity& identity)
{
    const auto image = programImage (options, stub, identity);
    std::ofstream out (fs::u8path (pathOf (options.output)), std::ios::binary | std::ios::trunc);
    out.write (image.data(), (std::streamsize) image.size());
    KivAudio::Container::writeSet (out, sources);
    out.close();
    if (! out)
        fail ("cannot write " + pathOf (options.output));
    fs::permissions (fs::u8path (pathOf (options.output)), fs::status (fs::u8path (pathOf (options.stub))).permissions());
}

// A folder of the packer's own that is removed however the packing ends.
struct StageFolder
{
    explicit StageFolder (const juce::File& folder)
        : folder (folder)
    {
        if (! folder.createDirectory())
            fail ("cannot make the folder " + pathOf (folder));
    }

    ~StageFolder() { folder.deleteRecursively(); }

    juce::File folder;
    PackerCleanup::RemovedOnInterrupt removed{folder};
};

// Each uninstaller the payload folder lacks: the stub with the manifest and without payload.
std::vector<ZipItem> makeUninstallers (const Options& options, const juce::XmlElement& manifest, const KivAudio::AppendedResources& stub, const juce::File& work)
{
    std::vector<ZipItem> made;
    for (const auto& path : uninstallersToMake (manifest, options.payload))
    {
        auto uninstaller = options;
        uninstaller.payload = juce::File();
        const auto folder = work.getChildFile ("uninstaller" + juce::String ((int) made.size()));
        folder.createDirectory();
        const auto name = juce::File::createLegalFileName (path.fromLastOccurrenceOf ("/", false, false));
        uninstaller.output = folder.getChildFile (name.removeCharacters (".").isEmpty() ? "Uninstaller.exe" : name);

        const auto description = manifest.getStringAttribute ("AppName") + " " + manifest.getStringAttribute ("AppVersion") + " Uninstaller";
        writeInstaller (uninstaller, stub, productSources (uninstaller, stub, {}, {}, work), identityOf (manifest, uninstaller, uninstaller.output.getFileName(), description));
        if (options.signing.wanted())
            PackerSigning::sign (options.signing, uninstaller.output, manifest.getStringAttribute ("AppName"));
        std::cout << "Made the uninstaller " << path << "\n";
        made.push_back ({path.replaceCharacter ('/', '\\').toStdString(), fs::u8path (pathOf (uninstaller.output)), true});
    }
    return made;
}

// The data files that the installer now at output names, when it is this product's: only
// those are known to be an earlier packing's, by name, size and SHA-256.
std::map<std::string, KivAudio::AppendedResources::DataFile> earlierDataFiles (const juce::File& output, const juce::String& appUuid)
{
    std::map<std::string, KivAudio::AppendedResources::DataFile> files;
    if (! output.existsAsFile())
        return files;

    const KivAudio::AppendedResources earlier (output);
    const auto* manifest = earlier.find ("Manifest_xml");
    juce::String error;
    const auto xml = manifest != nullptr ? KivAudio::ManifestCheck::read (manifest->data, (size_t) manifest->size, error) : nullptr;
    if (xml == nullptr || ! xml->getStringAttribute ("AppUuid").equalsIgnoreCase (appUuid))
        return files;

    for (auto file : earlier.getDataFiles())
    {
        file.mapping.reset();
        files.emplace (file.name, std::move (file));
    }
    return files;
}

bool isEarlierDataFile (const juce::File& file, const std::map<std::string, KivAudio::AppendedResources::DataFile>& earlier)
{
    const auto found = earlier.find (file.getFileName().toStdString());
    KivAudio::Container::Sha256::Digest digest;
    return found != earlier.end() && (juce::uint64) file.getSize() == found->second.size
           && KivAudio::Container::Sha256::ofFile (pathOf (file), digest) && digest == found->second.sha256;
}

// The data files first, then the installer that names them; then the data files of this
// product's earlier packing with higher numbers, which no longer belong to the installer. A
// file of that name that the earlier installer did not name stays: it may be anyone's.
void moveIntoPlace (const std::vector<KivAudio::Container::Source>& sources, const juce::File& stage, const juce::File& output, const juce::String& appUuid)
{
    const auto earlier = earlierDataFiles (output, appUuid);
    size_t count = 0;
    for (const auto& source : sources)
    {
        if (source.kind != KivAudio::Container::Kind::dataFile)
            continue;
        const auto target = output.getSiblingFile (juce::String::fromUTF8 (source.originalFilename.c_str()));
        if (! stage.getChildFile (target.getFileName()).moveFileTo (target))
            fail ("cannot write " + pathOf (target));
        std::cout << "Wrote the data file " << pathOf (target) << "\n";
        ++count;
    }

    if (! stage.getChildFile (output.getFileName()).moveFileTo (output))
        fail ("cannot write " + pathOf (output));
    std::cout << "Wrote " << pathOf (output) << "\n";

    for (auto number = count + 1;; ++number)
    {
        const auto stale = output.getSiblingFile (KivAudio::Container::dataFileName (output.getFileName().toStdString(), number));
        if (! stale.existsAsFile())
            break;
        if (! isEarlierDataFile (stale, earlier))
        {
            std::cout << "Left " << pathOf (stale) << " as it is: the installer it replaced did not name it as a data file of this product\n";
            continue;
        }
        if (! stale.deleteFile())
            fail ("cannot remove " + pathOf (stale) + ", a data file of this product's earlier packing");
        std::cout << "Removed " << pathOf (stale) << ", a data file of this product's earlier packing\n";
    }
}

bool hasObjectMarked (const juce::XmlElement& manifest, const juce::String& attribute)
{
    for (auto* objects : manifest.getChildWithTagNameIterator ("Objects"))
        for (auto* object : objects->getChildIterator())
            if (KivAudio::ManifestCheck::isSet (*object, attribute))
                return true;
    return false;
}

void writeWingetManifests (const Options& options, const juce::XmlElement& manifest)
{
    KivPack::Winget::Package package;
    package.appName = manifest.getStringAttribute ("AppName");
    package.companyName = manifest.getStringAttribute ("CompanyName");
    package.appVersion = manifest.getStringAttribute ("AppVersion");
    package.appUuid = manifest.getStringAttribute ("AppUuid");
    package.webLink = manifest.getStringAttribute ("WebLink");
    package.installerUrl = options.wingetUrl;
    package.installerSha256 = KivPack::Winget::sha256Of (options.output);
    if (options.wingetLicense.isNotEmpty())
        package.license = options.wingetLicense;
    package.shortDescription = options.wingetDescription;
    package.hasMainApplication = hasObjectMarked (manifest, "isMainApplication");
    package.hasUninstallEntry = hasObjectMarked (manifest, "isUninstaller");

    if (const auto error = KivPack::Winget::writeManifests (options.winget, package); error.isNotEmpty())
        fail (error.toStdString());

    std::cout << "Wrote the winget manifests of " << KivPack::Winget::packageIdentifier (package) << " into " << pathOf (options.winget) << "\n";
}

// Why the output would overwrite one of the packing's own inputs, or land in the payload
// folder that a later packing packs; empty when it does neither.
juce::String outputProblem (const Options& options, const juce::File& output)
{
    const auto target = fs::u8path (pathOf (output));
    for (const auto& input : {options.manifest, options.licence, options.stub, options.icon})
    {
        std::error_code error;
        if (input != juce::File() && fs::equivalent (target, fs::u8path (pathOf (input)), error))
            return "the output " + pathOf (output) + " is the input " + pathOf (input) + ": choose another --output";
    }

    std::error_code error;
    const auto payload = options.payload != juce::File() ? fs::canonical (fs::u8path (pathOf (options.payload)), error) : fs::path();
    if (! payload.empty() && ! error && liesInside (fs::weakly_canonical (target), payload))
        return "the output " + pathOf (output) + " lies inside the payload folder " + pathOf (options.payload) + ": choose another --output";
    return {};
}

int pack (const Options& options)
{
    std::unique_ptr<juce::XmlElement> manifest;
    juce::StringArray warnings;
    if (const auto problems = checkInputs (options, manifest, warnings); ! problems.isEmpty())
    {
        for (const auto& problem : problems)
            std::cerr << problem << "\n";
        std::cerr << "kiv-pack: nothing written\n";
        return 1;
    }

    const KivAudio::AppendedResources stub (options.stub);
    if (stub.getError().isNotEmpty())
        fail ("the stub " + pathOf (options.stub) + " cannot be used: " + stub.getError().toStdString());

    auto output = options;
    if (output.output == juce::File())
        output.output = juce::File::getCurrentWorkingDirectory().getChildFile (manifest->getStringAttribute ("AppName") + " Installer.exe");
    if (const auto problem = outputProblem (options, output.output); problem.isNotEmpty())
    {
        std::cerr << "kiv-pack: " << problem << "\nkiv-pack: nothing written\n";
        return 1;
    }

    for (const auto& warning : warnings)
        std::cerr << "kiv-pack: warning: " << warning << "\n";
    // Written and signed beside the output under its own name (signing tools may look at the
    // name), and only then put in its place: a failure leaves no half-made installer.
    if (! hasObjectMarked (*manifest, "isUninstaller"))
        std::cerr << "kiv-pack: warning: no object is the uninstaller (isUninstaller=\"true\"): the installer writes no uninstall entry, "
                     "so Windows' list of programs, winget and Intune cannot remove the product\n";

    const StageFolder work (juce::File::createTempFile ("kiv-pack"));
    const StageFolder stage (output.output.getParentDirectory().getNonexistentChildFile (".kiv-pack", "", false));
    auto staged = output;
    staged.output = stage.folder.getChildFile (output.output.getFileName());

    const auto made = makeUninstallers (output, *manifest, stub, work.folder);
    const auto sources = productSources (staged, stub, foldersToZip (*manifest, options.payload), made, work.folder);
    writeInstaller (staged, stub, sources, identityOf (*manifest, output, output.output.getFileName(), output.description));
    if (options.signing.wanted())
        PackerSigning::sign (options.signing, staged.output, manifest->getStringAttribute ("AppName"));
    moveIntoPlace (sources, stage.folder, output.output, manifest->getStringAttribute ("AppUuid"));

    // Only a --data-file-size above 4 GiB leaves that much in the program file; Windows does
    // not start it.
    if (const auto size = output.output.getSize(); size > (juce::int64) 0xffffffffu)
        std::cerr << "kiv-pack: warning: the installer has " << size << " bytes; Windows does not start a program "
                  << "larger than 4 GiB (4,294,967,295 bytes), so it runs only under Wine: choose a smaller --data-file-size\n";

    const auto hasDataFiles = std::any_of (sources.begin(), sources.end(), [] (const KivAudio::Container::Source& source)
                                           { return source.kind == KivAudio::Container::Kind::dataFile; });
    if (options.winget != juce::File() && hasDataFiles)
        fail ("the winget manifests were not written: winget downloads the installer alone, without the data files it needs");
    if (options.winget != juce::File())
        writeWingetManifests (output, *manifest);

    return 0;
}
} // namespace

// Windows hands the arguments over in UTF-16 (wmain, linked with -municode), so that names in
// any language arrive whole; elsewhere they come as UTF-8.
#if JUCE_WINDOWS
int wmain (int argc, wchar_t** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String (argv[i]));
#else
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
#endif

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return 0;
    }

    PackerCleanup::install();
    try
    {
        return pack (parseOptions (args));
    }
    catch (const UsageError& e)
    {
        std::cerr << "kiv-pack: " << e.what() << "\n\n"
                  << usage;
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kiv-pack: " << e.what() << "\n";
        return 1;
    }
}
