// The packer's own writer of a Windows program's resources, on the demo product's program (a
// small mingw executable with base relocations after its sections and no resources of its own).

#include "tools/PeResources.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
PeResources::Bytes demoProgram()
{
    juce::MemoryBlock bytes;
    juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("demo-product/Plexor.exe").loadFileAsData (bytes);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    return PeResources::Bytes (data, data + bytes.getSize());
}

PeResources::Tree sampleTree()
{
    const uint16_t version[4] = {2, 1, 0, 7};
    PeResources::Tree tree;
    tree[{PeResources::typeVersion, {}}][{1, {}}][PeResources::languageEnglishUs] = PeResources::versionResource (version, {{u"ProductName", u"Gr\u00fc\u00dfe"}, {u"FileVersion", u"2.1.0.7"}});
    tree[{0, u"KIVDATA"}][{0, u"SECOND"}][0] = PeResources::Bytes (13, 0x5a);
    tree[{0, u"KIVDATA"}][{7, {}}][0x407] = PeResources::Bytes{1, 2, 3};
    return tree;
}
} // namespace

TEST (PeResources, WrittenResourcesReadBackAndTheRelocationsMoveBehindThem)
{
    const auto program = demoProgram();
    ASSERT_FALSE (program.empty());
    const auto tree = sampleTree();
    const auto written = PeResources::write (program, tree);

    EXPECT_EQ (PeResources::read (written), tree);
    EXPECT_EQ (PeResources::write (written, tree), written) << "writing again gives the same bytes";

    const auto strings = PeResources::versionStrings (tree.at ({PeResources::typeVersion, {}}).at ({1, {}}).at (PeResources::languageEnglishUs));
    ASSERT_EQ (strings.size(), 2u);
    EXPECT_EQ (strings[0].second, u"Gr\u00fc\u00dfe");
    EXPECT_EQ (strings[1].second, u"2.1.0.7");

    // The base relocations' directory follows its section to the new place.
    const auto relocations = [] (const PeResources::Bytes& image)
    {
        const auto h = PeResources::detail::readHeaders (image);
        const auto at = PeResources::detail::sectionAt (h, PeResources::detail::directoryField (image, h, 5, 0));
        return at < 0 ? std::string() : h.sections[(size_t) at].name;
    };
    EXPECT_EQ (relocations (written), ".reloc");
}

TEST (PeResources, DamagedProgramsAreRefusedWithAReasonNeverReadPastTheirEnd)
{
    const auto written = PeResources::write (demoProgram(), sampleTree());
    const auto h = PeResources::detail::readHeaders (written);
    const auto rsrc = h.sections[(size_t) PeResources::detail::sectionAt (h, PeResources::detail::directoryField (written, h, 2, 0))];

    int refused = 0;
    for (size_t cut = 0; cut < written.size(); cut += 61)
        try
        {
            PeResources::read (PeResources::Bytes (written.begin(), written.begin() + (std::ptrdiff_t) cut));
        }
        catch (const PeResources::Error&)
        {
            ++refused;
        }
    EXPECT_GT (refused, 0);

    // Every byte of the resource directory, set to 0xff in turn: a reason or a tree, nothing else.
    for (uint32_t i = 0; i < 200 && i < rsrc.rawSize; ++i)
    {
        auto damaged = written;
        damaged[rsrc.rawPointer + i] = 0xff;
        try
        {
            PeResources::read (damaged);
        }
        catch (const PeResources::Error&)
        {
        }
    }

    auto signedProgram = written;
    PeResources::detail::put (signedProgram, h.directories + 4 * 8, 0x1000, 4);
    EXPECT_THROW (PeResources::write (signedProgram, sampleTree()), PeResources::Error);
    EXPECT_THROW (PeResources::read (PeResources::Bytes{'M', 'Z'}), PeResources::Error);
}

// The writer changes only the section table, the section count, the symbol table's two fields,
// SizeOfImage, the checksum and the resource and relocation directories; every other header byte,
// the 8-byte fields of a PE32+ header among them, comes out as it went in.
TEST (PeResources, HeaderBytesOutsideTheWrittenFieldsAreKeptAndEightByteFieldsReadBack)
{
    using namespace PeResources::detail;
    const auto program = demoProgram();
    ASSERT_FALSE (program.empty());
    const auto h = readHeaders (program);
    ASSERT_EQ (get (program, h.optional, 2), 0x20bu) << "a PE32+ program";

    const auto get64 = [] (const PeResources::Bytes& b, size_t at)
    { return (uint64_t) get (b, at + 4, 4) << 32 | get (b, at, 4); };

    const auto withResources = PeResources::write (program, sampleTree());
    const auto without = PeResources::write (withResources, {});

    for (const auto& written : {withResources, without})
    {
        std::vector<bool> mayChange (h.sizeOfHeaders, false);
        const auto mark = [&] (size_t at, size_t length)
        { std::fill_n (mayChange.begin() + (std::ptrdiff_t) at, std::min (length, mayChange.size() - at), true); };
        mark (h.sectionTable, 40 * 16);
        mark (h.coff + 2, 2);
        mark (h.coff + 8, 8);
        mark (h.optional + 56, 4);
        mark (h.optional + 64, 4);
        mark (h.directories + 2 * 8, 8);
        mark (h.directories + 5 * 8, 8);

        for (size_t i = 0; i < h.sizeOfHeaders; ++i)
            if (! mayChange[i])
                ASSERT_EQ (written[i], program[i]) << "header byte " << i;

        for (const size_t field : {24, 72, 80, 88, 96}) // image base, stack and heap sizes
            EXPECT_EQ (get64 (written, h.optional + field), get64 (program, h.optional + field)) << field;
        EXPECT_EQ (get64 (written, h.coff + 8), 0u) << "no symbol table";
    }

    EXPECT_NE (get64 (withResources, h.directories + 2 * 8), 0u);
    EXPECT_EQ (get64 (without, h.directories + 2 * 8), 0u) << "no resources: address and size both zero";
}
