#pragma once

#include <juce_core/juce_core.h>

/** The plug-in formats an object can be, known by the extension of what it installs, and the
    folders that hosts search for each. */
namespace KivAudio::PluginFormats
{
enum class Format
{
    none,
    vst3, // a bundle folder "X.vst3"
    clap, // one file "X.clap"
    aax   // a bundle folder "X.aaxplugin"
};

/** The format of an installed item, or of an object path ("X.vst3.zip" is the archive of a
    "X.vst3" bundle); Format::none for anything else. Letter case is ignored, as Windows does. */
Format formatOf (const juce::String& path);

/** Whether an installed item is a plug-in: the product's own thing, replaced and removed whole,
    whatever lies in it, and kept out of the clean-up of its shared format folder. */
bool isPlugin (const juce::File& item);

/** The format's name as hosts and vendors write it ("VST3", "CLAP", "AAX"). */
juce::String nameOf (Format format);

/** The folders hosts search for a format, as a manifest writes them: the machine's folders and,
    where the format has one, the user's. */
juce::StringArray standardFoldersOf (Format format);

/** Why an object that installs objectPath into installPath (a manifest path) would not be found
    by hosts: a plug-in of one format in another format's folder (a CLAP in the VST3 folder).
    Empty when there is nothing to say. */
juce::String folderMismatch (const juce::String& objectPath, const juce::String& installPath);
} // namespace KivAudio::PluginFormats
