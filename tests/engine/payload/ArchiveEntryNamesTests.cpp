#include "engine/payload/ArchiveEntryNames.h"
#include "shell/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KivAudio;

namespace
{
juce::String problemWith (const std::string& name, juce::uint32 attributes = 0)
{
    return ArchiveEntryNames::problemWith (name.data(), name.size(), attributes);
}
} // namespace

TEST (ArchiveEntryNames, RefusesWhatWindowsCannotHoldAndLinks)
{
    const std::vector<std::pair<std::string, juce::String>> refused{
        {"bad\xff.txt", "not valid UTF-8"},
        {"Plexor.vst3/Contents/\xc0\xaf", "not valid UTF-8"},
        {"a.txt:evil", "alternate data stream"},
        {"C:/Windows/system.ini", "alternate data stream"},
        {"trail.", "ends with a dot or a space"},
        {"trail ", "ends with a dot or a space"},
        {"folder./file.txt", "ends with a dot or a space"},
        {"CON", "reserved by Windows"},
        {"nul", "reserved by Windows"},
        {"aux.txt", "reserved by Windows"},
        {"Presets/COM1.preset", "reserved by Windows"},
        {"LPT9", "reserved by Windows"},
        {"../escaped.txt", "outside the place"},
        {"a/../../b", "outside the place"},
        {"./a", "outside the place"},
        {"/etc/passwd", "absolute path"},
        {"\\Windows\\win.ini", "absolute path"},
        {"a//b", "empty folder name"},
        {"what?.txt", "\"?\""},
        {"a<b", "\"<\""},
        {"tab\there", "control character"},
        {std::string ("nul\0byte", 8), "control character"},
    };

    for (const auto& [name, reason] : refused)
    {
        const auto problem = problemWith (name);
        EXPECT_TRUE (problem.contains ("was refused") && problem.contains (reason)) << problem << " for " << BA::TextEncoding::printable (name.data(), name.size());
    }

    EXPECT_TRUE (problemWith ("Plexor.vst3/link", 0xA1FF0000u).contains ("symbolic link"));
}

TEST (ArchiveEntryNames, AcceptsOrdinaryNames)
{
    for (const std::string name : {"Plexor.exe", "Plexor.vst3/", "Plexor.vst3/Contents/x86_64-win/Plexor.vst3", "Presets\\Factory\\Init.preset",
                                   "CONSOLE.txt", "COM10", "a.b.c", "desktop.ini", ".hidden", "Gr\xc3\xbc\xc3\x9f"
                                                                                              "e \xe2\x9c\x93.txt",
                                   ""})
        EXPECT_EQ (problemWith (name), "") << name;

    // A regular file made on Unix keeps its permission bits, which are no link.
    EXPECT_EQ (problemWith ("Plexor.exe", 0x81A40000u), "");
}

TEST (ArchiveEntryNames, BundleEntriesStayBelowTheirOwnFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Plexor.vst3/Contents/x64/Plexor.vst3", ""},
        {"Plexor.vst3/", ""},
        {"Plexor.vst3\\Contents\\desktop.ini", ""},
        {"plexor.VST3/Contents/x.dll", ""},
        {"Other.vst3/Contents/y.dll", "Other.vst3"},
        {"Plexor.vst3.bak/x", "Plexor.vst3.bak"},
        {"Plexor.vst3", "Plexor.vst3"},
        {"readme.txt", "readme.txt"},
    };

    for (const auto& [name, stray] : cases)
        EXPECT_EQ (ArchiveEntryNames::strayTopFolder (name, "Plexor.vst3"), stray) << name;
}
