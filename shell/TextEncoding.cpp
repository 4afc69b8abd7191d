/*
 * Checks and decodes byte buffers as strict UTF-8. sequenceLength checks one sequence at a time
 * against the allowed lead bytes and a narrowed range for the second byte. isValidUtf8 walks the
 * buffer sequence by sequence. decodeUtf8OrLatin1 falls back to one character per byte when that
 * walk fails, and printable escapes each byte that starts no valid sequence.
 */
#include "shell/TextEncoding.h"

namespace BA::TextEncoding
{
namespace
{
// The length of the valid UTF-8 sequence at bytes[0], or 0 when there is none.
size_t sequenceLength (const juce::uint8* bytes, size_t available)
{
    const auto lead = bytes[0];

    if (lead < 0x80)
        return 1;

    size_t length = 0;
    juce::uint32 lowestSecond = 0x80, highestSecond = 0xbf;

    // Leads 0x80 to 0xc1, which are continuation bytes and overlong two-byte leads, and leads from
    // 0xf5 up fall to the else branch and give 0.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            lowestSecond = 0xa0; // overlong
        if (lead == 0xed)
            highestSecond = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            lowestSecond = 0x90; // overlong
        if (lead == 0xf4)
            highestSecond = 0x8f; // above U+10FFFF
    }
    else
        return 0;

    // The length is checked against available before any continuation byte is read, so a sequence
    // cut off by the end of the buffer gives 0 instead of reading past it.
    if (available < length || bytes[1] < lowestSecond || bytes[1] > highestSecond)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;

    return length;
}
} // namespace

bool isValidUtf8 (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t pos = 0; pos < numBytes;)
    {
        const auto length = sequenceLength (bytes + pos, numBytes - pos);

        if (length == 0)
            return false;

        pos += length;
    }

    return true;
}

size_t utf8ByteOrderMarkLength (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const juce::uint8*> (data);
    return numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
}

juce::String decodeUtf8OrLatin1 (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return {};

    if (isValidUtf8 (data, numBytes))
        return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);

    juce::String text;
    text.preallocateBytes (numBytes * 2);

    // Each byte becomes the code point of the same value, so 0xe9 becomes U+00E9.
    for (size_t i = 0; i < numBytes; ++i)
        text += juce::String::charToString ((juce::juce_wchar) static_cast<const juce::uint8*> (data)[i]);

    return text;
}

juce::String printable (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const juce::uint8*> (data);
    juce::String text;

    for (size_t pos = 0; pos < numBytes;)
    {
        if (const auto length = sequenceLength (bytes + pos, numBytes - pos); length > 0)
        {
            text += juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + pos), (int) length);
            pos += length;
        }
        else
        {
            // A lone 0xff becomes the four characters \xff.
            text += "\\x" + juce::String::toHexString ((int) bytes[pos]).paddedLeft ('0', 2);
            ++pos;
        }
    }

    return text;
}
} // namespace BA::TextEncoding
