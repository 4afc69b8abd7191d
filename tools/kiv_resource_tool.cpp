// Build-time helper for installer executables. It runs on the build machine
// (also in cross builds) and needs only the C++ standard library and zlib.
//
//   kiv-resource-tool zip <out.zip> <folder> [--payload]
//       Packs the contents of a folder into a deterministic zip archive:
//       sorted entries, fixed time stamps, deflate. With --payload the entry
//       names use "\" between folders and folders get no entries of their own,
//       as the installer's payload expects; otherwise names use "/" and
//       folders are stored too.
//
//   kiv-resource-tool split <archive> <pieceSize> <outFolder>
//       Cuts a file into pieces "<name>.kivChunk0", "<name>.kivChunk1", ...
//       of pieceSize bytes (the last one shorter) and removes older pieces.
//
//   kiv-resource-tool noise <out> <size> <seed> [--wav]
//       Writes size bytes of deterministic pseudo-random data (with --wav: a
//       16-bit stereo 48 kHz wave file of that total size).
//
//   kiv-resource-tool embed <outPrefix> [--namespace ns] items...
//       Writes <outPrefix>_data.cpp, which pulls the files in with the
//       assembler's .incbin, and <outPrefix>_lookup.cpp, the name lookup.
//       Items, in the order of the resource list:
//         --named <file>                  a resource with an entry in the name lists
//         --payload <archive> <pieceSize> the payload: split into pieces, or the
//                                         single resource "Payload_zip" when
//                                         pieceSize is 0
//         --plain <file>                  data with a variable but no list entry
//
//   kiv-resource-tool append <stub> <out> items...
//       Writes <out>: the stub followed by the resource set of the same items
//       (engine/container/ContainerFormat.h). The payload's pieces are ranges
//       of the archive; no piece is written on its own.
//
//   kiv-resource-tool font <in.ttf> <out.ttf>
//       Writes the face without its OpenType layout tables (tools/FontTables.h).

#include "tools/FontTables.h"
#include "tools/ResourcePacking.h"

namespace
{
int runFont (const std::vector<std::string>& args)
{
    if (args.size() != 2)
        throw std::runtime_error ("usage: font <in.ttf> <out.ttf>");
    std::ifstream in (args[0], std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + args[0]);
    const FontTables::Bytes font ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto trimmed = FontTables::withoutLayoutTables (font);
    writeFile (args[1], trimmed.data(), trimmed.size());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> all (argv + 1, argv + argc);
    if (all.empty())
    {
        std::cerr << "usage: kiv-resource-tool zip|split|noise|embed|append|font ...\n";
        return 2;
    }

    const std::vector<std::string> args (all.begin() + 1, all.end());

    try
    {
        if (all[0] == "zip")
            return runZip (args);
        if (all[0] == "split")
            return runSplit (args);
        if (all[0] == "noise")
            return runNoise (args);
        if (all[0] == "embed")
            return runEmbed (args);
        if (all[0] == "append")
            return runAppend (args);
        if (all[0] == "font")
            return runFont (args);

        std::cerr << "unknown command " << all[0] << "\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kiv-resource-tool: " << e.what() << "\n";
        return 1;
    }
}
