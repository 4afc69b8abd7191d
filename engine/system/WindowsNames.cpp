/*
 * Checks one file or folder name against the Windows naming rules, as text only, and returns the
 * first problem it finds as a phrase, or the empty text when the name is usable.
 * problemWithNamePart runs the checks in a fixed order, using problemWithCharacters for the
 * per-character rules and isReservedDeviceName for device names.
 */
#include "engine/system/WindowsNames.h"

namespace KivAudio::WindowsNames
{
namespace
{
bool isReservedDeviceName (const juce::String& part)
{
    // Windows reserves these names with any extension, and ignores spaces before the dot.
    const auto base = part.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;

    // Only four-letter bases can match here. "COM10" has five letters and is not reserved, while
    // "com3 .txt" trims to "COM3" and is reserved.
    if (base.length() != 4 || ! (base.startsWith ("COM") || base.startsWith ("LPT")))
        return false;

    const auto digit = base[3];
    return (digit >= '1' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

juce::String problemWithCharacters (const juce::String& part)
{
    // Stops at the first offending character, so a name with several problems reports only the
    // earliest one.
    for (auto c : part)
    {
        if (c < 0x20)
            return "its name holds a control character";

        if (c == ':')
            return "its name holds \":\", which Windows reads as a drive or an alternate data stream";

        if (juce::String ("<>\"|?*").containsChar (c))
            return "its name holds \"" + juce::String::charToString (c) + "\", which Windows does not allow in file names";
    }

    return {};
}
} // namespace

juce::String problemWithNamePart (const juce::String& part)
{
    if (part.isEmpty())
        return "its name has an empty folder name";

    if (part == "." || part == "..")
        return "its name refers to \"" + part + "\", outside the place it is unpacked to";

    if (auto problem = problemWithCharacters (part); problem.isNotEmpty())
        return problem;

    // This runs after the character checks, so "a:." reports the colon, not the trailing dot.
    if (part.endsWithChar ('.') || part.endsWithChar (' '))
        return "its name ends with a dot or a space, which Windows drops";

    if (isReservedDeviceName (part))
        return "\"" + part + "\" is a device name reserved by Windows";

    return {};
}
} // namespace KivAudio::WindowsNames
