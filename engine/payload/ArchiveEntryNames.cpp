/*
 * Judges zip entries and whole archives by whether Windows can hold what they would write.
 * problemWith checks one entry's raw bytes and attributes, letterCaseClash compares names with
 * each other, and strayTopFolder and strayEntryOf keep a bundle archive below its own top folder.
 * archiveProblemOf runs these on one archive file in that order and stops at the first finding.
 * Each part of a name goes through WindowsNames' rule by way of problemWithNamePart. Findings come
 * back as text, and an empty string means none.
 */
#include "engine/payload/ArchiveEntryNames.h"
#include "engine/payload/ArchiveDirectory.h"
#include "engine/system/WindowsNames.h"
#include "shell/TextEncoding.h"

#include <cstring>
#include <map>

namespace KivAudio::ArchiveEntryNames
{
juce::String problemWithNamePart (const juce::String& part)
{
    return WindowsNames::problemWithNamePart (part);
}

namespace
{
juce::String problemWithName (const juce::String& name)
{
    // Either separator at the start makes the name absolute, and it is refused before any of its
    // parts are looked at.
    if (name.startsWithChar ('/') || name.startsWithChar ('\\'))
        return "its name is an absolute path";

    // A folder entry ends with one separator.
    const auto path = name.endsWithChar ('/') || name.endsWithChar ('\\') ? name.dropLastCharacters (1) : name;

    // Each folder or file part is judged on its own, and the first part with a problem decides the
    // reason.
    for (const auto& part : juce::StringArray::fromTokens (path, "/\\", ""))
        if (auto problem = problemWithNamePart (part); problem.isNotEmpty())
            return problem;

    return {};
}
} // namespace

bool isSymbolicLink (juce::uint32 externalAttributes)
{
    // The upper 16 bits hold a Unix mode, and a file type of 0xa in its top four bits marks a
    // symbolic link.
    return ((externalAttributes >> 28) & 0xf) == 0xa;
}

juce::String problemWith (const void* rawName, size_t nameLength, juce::uint32 externalAttributes)
{
    const auto shown = BA::TextEncoding::printable (rawName, nameLength);
    const auto refused = [&] (const juce::String& reason)
    { return "The archive entry \"" + shown + "\" was refused: " + reason + "."; };

    // The order of these checks decides which reason is reported when more than one applies.
    if (! BA::TextEncoding::isValidUtf8 (rawName, nameLength))
        return refused ("its name is not valid UTF-8");

    if (isSymbolicLink (externalAttributes))
        return refused ("it is a symbolic link");

    // A zero byte anywhere in the stored bytes refuses the entry before the name is turned into a
    // juce::String.
    if (std::memchr (rawName, 0, nameLength) != nullptr)
        return refused ("its name holds a control character");

    const auto problem = problemWithName (juce::String::fromUTF8 (static_cast<const char*> (rawName), (int) nameLength));
    return problem.isEmpty() ? juce::String() : refused (problem);
}

juce::String letterCaseClash (const juce::StringArray& names)
{
    std::map<juce::String, juce::String> seen; // each name and folder on the way, by its folded form

    for (const auto& name : names)
    {
        // Backslashes become slashes first. With "Docs/a.txt" then "docs/b.txt", the key "docs"
        // already holds "Docs", and the clash names both spellings.
        const auto parts = juce::StringArray::fromTokens (name.replaceCharacter ('\\', '/'), "/", "");
        juce::String path;
        for (const auto& part : parts)
        {
            path += (path.isEmpty() ? "" : "/") + part;
            const auto [at, added] = seen.emplace (path.toLowerCase(), path);
            // The same path spelled the same way twice is no clash; only a different spelling
            // under one folded key is.
            if (! added && at->second != path)
                return "\"" + at->second + "\" and \"" + path + "\" differ only in letter case, and Windows takes them for one name";
        }
    }

    return {};
}

juce::String strayTopFolder (const juce::String& entryName, const juce::String& topFolder)
{
    const auto first = entryName.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("\\", false, false);
    // The entry needs text after its first part. With top folder "Synth", "synth/a.dll" passes,
    // while "Readme.txt" and a bare "Synth" both return their first part.
    const auto isBelowTop = first.length() < entryName.length() && first.equalsIgnoreCase (topFolder);
    return isBelowTop ? juce::String() : first;
}

juce::String strayEntryOf (const juce::File& archiveFile)
{
    const auto names = ArchiveDirectory::entryNamesOf (archiveFile);
    // The top folder drops only the last extension: "X.vst3.zip" gives "X.vst3".
    const auto topFolder = archiveFile.getFileNameWithoutExtension();

    if (! names)
        return archiveFile.getFileName() + " is not a readable zip archive";

    for (const auto& name : *names)
        if (const auto stray = strayTopFolder (name, topFolder); stray.isNotEmpty())
            return archiveFile.getFileName() + " holds \"" + stray + "\" beside its own folder \"" + topFolder + "\"";

    return {};
}

juce::String archiveProblemOf (const juce::File& archiveFile)
{
    juce::FileInputStream in (archiveFile);
    const auto entries = in.openedOk() ? ArchiveDirectory::readStoredEntries (in) : std::nullopt;
    if (! entries)
        return archiveFile.getFileName() + " is not a readable zip archive";

    juce::StringArray names;
    // Entry problems are checked in archive order and the first one ends the check. Only after
    // that are names compared by letter case and then for a stray top part, which reads the
    // archive a second time.
    for (const auto& entry : *entries)
    {
        if (const auto problem = entry.problem(); problem.isNotEmpty())
            return archiveFile.getFileName() + ": " + problem;
        names.add (entry.name);
    }

    if (const auto clash = letterCaseClash (names); clash.isNotEmpty())
        return archiveFile.getFileName() + ": " + clash;

    return strayEntryOf (archiveFile);
}
} // namespace KivAudio::ArchiveEntryNames
