/*
 * Tests for PluginFormats. formatOf classifies a path by its final extension, looking past one
 * trailing ".zip" or "/" and ignoring case. isPlugin counts only installed bundles and .clap
 * files, not their archives.
 */
#include "engine/manifest/PluginFormats.h"

#include <gtest/gtest.h>

using namespace KivAudio::PluginFormats;

// One rule for what a plug-in is, for the install, the record and the uninstall alike.
TEST (PluginFormats, FormatOfAnItemOrObjectPathByItsExtension)
{
    // A match needs a whole extension after a dot. "vst3" alone, ".vst3x", ".clap.txt", a .dll
    // inside a VST3 folder, and a plain ".zip" all give none.
    const std::pair<const char*, Format> cases[] = {
        {"Plexor.vst3", Format::vst3},
        {"Plexor.vst3.zip", Format::vst3},
        {"C:/Program Files/Common Files/VST3/Plexor.VST3", Format::vst3},
        {"Plexor.clap", Format::clap},
        {"Plexor.CLAP", Format::clap},
        {"Plugins/Plexor.clap.zip", Format::clap},
        {"Plexor.aaxplugin", Format::aax},
        {"Plexor.aaxplugin.zip", Format::aax},
        {"Plexor.vst3/", Format::vst3},
        {"Plexor.vst3x", Format::none},
        {"vst3", Format::none},
        {"Plexor.clap.txt", Format::none},
        {"VST3/Plexor.dll", Format::none},
        {"Plexor.zip", Format::none},
        {"", Format::none},
    };

    for (const auto& [path, format] : cases)
        EXPECT_EQ (formatOf (path), format) << path;
}

// The archives are what formatOf classifies as plug-ins for install, but isPlugin rejects them,
// since they are not what ends up installed.
TEST (PluginFormats, InstalledPlugInsAreTheBundlesAndTheClapFileButNotTheirArchives)
{
    const std::pair<const char*, bool> cases[] = {
        {"/x/VST3/Plexor.vst3", true},
        {"/x/Avid/Audio/Plug-Ins/Plexor.aaxplugin", true},
        {"/x/CLAP/Plexor.clap", true},
        {"/x/VST3/Plexor.vst3.zip", false},
        {"/x/VST3/Plexor.dll", false},
        {"/x/Plexor.vst3x", false},
    };

    for (const auto& [path, plugin] : cases)
        EXPECT_EQ (isPlugin (juce::File (path)), plugin) << path;
}
