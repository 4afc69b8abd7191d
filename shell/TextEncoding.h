#pragma once

#include <juce_core/juce_core.h>

/** Text that arrives as bytes from outside the program (archive entry names, manifest files,
    the output of other programs) is checked before JUCE reads it as UTF-8: JUCE's decoder
    assumes valid input and reads past the end, or produces paths it cannot compare, otherwise. */
namespace BA::TextEncoding
{
/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence. */
bool isValidUtf8 (const void* data, size_t numBytes);

/** The byte-order mark's length (3) when data starts with the UTF-8 one, else 0. */
size_t utf8ByteOrderMarkLength (const void* data, size_t numBytes);

/** The bytes as UTF-8 when they are valid, else each byte as one Latin-1 character. */
juce::String decodeUtf8OrLatin1 (const void* data, size_t numBytes);

/** For messages: valid UTF-8 as it is, each invalid byte shown as "\xNN". */
juce::String printable (const void* data, size_t numBytes);
} // namespace BA::TextEncoding
