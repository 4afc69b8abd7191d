// kiv-pack: makes a product's installer from the prebuilt installer program, the stub, without
// a compiler or a build: the stub's image, followed by a resource set of the product's
// manifest, payload and licence and the stub's own pictures and fonts (those in --pictures
// replace them). See README.md, "Packaging a product".
//
// Exit codes: 0 written, 1 the inputs were refused (nothing is written), 2 bad usage.

#include "engine/container/AppendedResources.h"
#include "engine/manifest/ManifestCheck.h"
#include "tools/PackerChecks.h"
#include "tools/ResourcePacking.h"

namespace
{
const char* const usage =
    "Usage: kiv-pack --manifest <Manifest.xml> [--payload <folder>] [--output <installer.exe>]\n"
    "                [--pictures <folder>] [--licence <EULA.html>] [--stub <program>]\n"
    "                [--piece-size <bytes>] [--help]\n"
    "\n"
    "Checks the manifest against the payload folder, packs the folder (a folder \"X.vst3\" for\n"
    "an object whose objectPath is \"X.vst3.zip\" is zipped on the way) and writes the installer:\n"
    "the stub (default: kiv-stub beside kiv-pack) with the product's resources appended.\n"
    "Default output: \"<AppName> Installer.exe\" in the current folder.\n";

struct Options
{
    juce::File manifest, payload, output, pictures, licence, stub;
    uint64_t pieceSize = 8388608;
};

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

juce::File defaultStub()
{
    const auto self = KivAudio::AppendedResources::runningExecutable();
    return self.getSiblingFile (self.hasFileExtension ("exe") ? "kiv-stub.exe" : "kiv-stub");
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
        else if (option == "--piece-size")
            options.pieceSize = parseSize (value().toStdString());
        else
            throw UsageError ("unknown option " + option.toStdString());
    }

    if (options.manifest == juce::File())
        throw UsageError ("--manifest is required");
    if (options.stub == juce::File())
        options.stub = defaultStub();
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

// Zips one folder of the payload into work, below its own name as the archive's one top folder.
fs::path zipFolder (const juce::File& payload, const juce::String& objectPath, const juce::File& work)
{
    const auto folder = payload.getChildFile (objectPath.dropLastCharacters (4));
    const auto top = folder.getFileName().toStdString() + "/";
    const auto archive = fs::path (pathOf (work)) / fs::path (objectPath.replaceCharacter ('/', '_').toStdString());

    ZipWriter zip (archive);
    for (const auto& item : collectZipItems (pathOf (folder.getParentDirectory()), false))
        if (item.name.rfind (top, 0) == 0)
            zip.add (item);
    zip.finish();
    return archive;
}

fs::path packPayload (const Options& options, const juce::StringArray& zipped, const juce::File& work)
{
    std::vector<ZipItem> items;
    std::vector<std::string> replaced;
    for (const auto& path : zipped)
    {
        const auto entry = path.replaceCharacter ('/', '\\').toStdString();
        items.push_back ({entry, zipFolder (options.payload, path, work)});
        replaced.push_back (entry.substr (0, entry.size() - 4) + "\\");
    }

    for (auto& item : collectZipItems (pathOf (options.payload), true))
        if (std::none_of (replaced.begin(), replaced.end(), [&] (const std::string& prefix)
                          { return item.name.rfind (prefix, 0) == 0; }))
            items.push_back (std::move (item));

    std::sort (items.begin(), items.end(), [] (const ZipItem& a, const ZipItem& b)
               { return a.name < b.name; });

    const auto archive = fs::path (pathOf (work)) / "Payload.zip";
    ZipWriter zip (archive);
    for (const auto& item : items)
        zip.add (item);
    zip.finish();
    return archive;
}

fs::path zipLicence (const juce::File& html, const juce::File& work)
{
    const auto stage = work.getChildFile ("licence");
    stage.createDirectory();
    if (! html.copyFileTo (stage.getChildFile ("EULA.html")))
        fail ("cannot read " + pathOf (html));

    const auto archive = fs::path (pathOf (work)) / "EULA.html.zip";
    ZipWriter zip (archive);
    for (const auto& item : collectZipItems (pathOf (stage), false))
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

// The manifest's problems, each with its file; empty when it may be packed.
juce::StringArray checkInputs (const Options& options, std::unique_ptr<juce::XmlElement>& manifest)
{
    const auto prefix = options.manifest.getFullPathName() + ": ";
    juce::MemoryBlock bytes;
    if (! options.manifest.loadFileAsData (bytes))
        return {prefix + "cannot be read"};

    juce::String error;
    manifest = KivAudio::ManifestCheck::read (bytes.getData(), bytes.getSize(), error);
    if (manifest == nullptr)
        return {prefix + error};

    if (options.payload != juce::File() && ! options.payload.isDirectory())
        return {prefix + "the payload folder " + options.payload.getFullPathName() + " does not exist"};

    juce::StringArray problems;
    for (const auto& problem : KivAudio::ManifestCheck::problems (*manifest, options.payload, foldersToZip (*manifest, options.payload)))
        problems.add (prefix + problem);
    juce::String text;
    KivAudio::ManifestCheck::decode (bytes.getData(), bytes.getSize(), text);
    for (const auto& problem : PackerChecks::problems (*manifest, text))
        problems.add (options.manifest.getFullPathName() + ":" + problem);
    if (const auto picture = backgroundProblem (options.pictures); picture.isNotEmpty())
        problems.add (picture);
    return problems;
}

// The stub's resources in their order, each from the product where it gives one.
std::vector<KivAudio::Container::Source> productSources (const Options& options, const KivAudio::AppendedResources& stub,
                                                         const juce::StringArray& zipped, const juce::File& work)
{
    using KivAudio::Container::Kind;
    std::vector<KivAudio::Container::Source> sources;

    if (options.payload != juce::File())
    {
        const auto archive = packPayload (options, zipped, work);
        uint64_t offset = 0;
        for (const auto& piece : payloadPieces (archive, options.pieceSize))
        {
            sources.push_back ({Kind::payload, piece.name, piece.originalFilename, piece.file.string(), offset, piece.size});
            offset += piece.size;
        }
    }

    const auto licence = options.licence != juce::File() ? zipLicence (options.licence, work) : fs::path();

    for (const auto& resource : stub.getResources())
    {
        if (resource.kind == Kind::payload)
            continue;

        const juce::String filename (resource.originalFilename);
        const auto picture = options.pictures != juce::File() ? options.pictures.getChildFile (filename) : juce::File();
        auto file = pathOf (options.stub);
        auto offset = stub.fileOffsetOf (resource);
        auto size = (uint64_t) resource.size;

        if (filename == "Manifest.xml" || (filename == "EULA.html.zip" && ! licence.empty()) || picture.existsAsFile())
        {
            file = filename == "Manifest.xml"    ? pathOf (options.manifest)
                   : filename == "EULA.html.zip" ? licence.string()
                                                 : pathOf (picture);
            offset = 0;
            size = (uint64_t) fs::file_size (file);
        }

        sources.push_back ({resource.kind, resource.name, resource.originalFilename, file, offset, size});
    }

    return sources;
}

void writeInstaller (const Options& options, const KivAudio::AppendedResources& stub,
                     const std::vector<KivAudio::Container::Source>& sources)
{
    const auto temporary = pathOf (options.output) + ".part";
    {
        std::ifstream in (pathOf (options.stub), std::ios::binary);
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer (stub.getSetStart());
        in.read (buffer.data(), (std::streamsize) buffer.size());
        out.write (buffer.data(), (std::streamsize) buffer.size());
        if (! in || ! out)
            fail ("cannot copy the stub " + pathOf (options.stub));
        KivAudio::Container::writeSet (out, sources);
        out.close();
        if (! out)
            fail ("cannot write " + temporary);
    }
    fs::permissions (temporary, fs::status (pathOf (options.stub)).permissions());
    fs::rename (temporary, pathOf (options.output));
}

int pack (const Options& options)
{
    std::unique_ptr<juce::XmlElement> manifest;
    if (const auto problems = checkInputs (options, manifest); ! problems.isEmpty())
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

    juce::TemporaryFile workFile;
    const auto work = workFile.getFile();
    work.createDirectory();
    const auto sources = productSources (output, stub, foldersToZip (*manifest, options.payload), work);
    writeInstaller (output, stub, sources);
    work.deleteRecursively();

    std::cout << "Wrote " << pathOf (output.output) << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return 0;
    }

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
