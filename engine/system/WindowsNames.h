#pragma once

#include <juce_core/juce_core.h>

/** The names that Windows can hold as they are written. Pure text rules, without a system call,
    so that the build-time tools share them with the installer. */
namespace KivAudio::WindowsNames
{
/** Empty when Windows can hold this one folder or file name as it is written; otherwise why
    not ("." and "..", reserved characters, ":" of an alternate data stream, a trailing dot or
    space, reserved device names). */
juce::String problemWithNamePart (const juce::String& part);
} // namespace KivAudio::WindowsNames
