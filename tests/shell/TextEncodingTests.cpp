/*
 * Table-tests TextEncoding: isValidUtf8 must accept empty, ASCII and well-formed multi-byte text
 * and reject broken sequences, decodeUtf8OrLatin1 falls back to one character per byte, and
 * printable escapes non-ASCII bytes as backslash-x pairs.
 */
#include "shell/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST (TextEncoding, AcceptsOnlyStrictUtf8)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"plain ascii", true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x9c\x93 \xf0\x9f\x8e\xb5",
         true},
        {"\xff", false},
        {"abc\xc3", false},          // cut at the end
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong "/"
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x9c", false},         // cut sequence
        {"a\x80z", false},           // lone continuation byte
    };

    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (BA::TextEncoding::isValidUtf8 (bytes.data(), bytes.size()), valid) << BA::TextEncoding::printable (bytes.data(), bytes.size());

    const std::string latin1 ("caf\xe9");
    // The lone high byte is not valid UTF-8, so the whole buffer decodes as Latin-1 and that byte
    // becomes code point 0xe9.
    EXPECT_EQ (BA::TextEncoding::decodeUtf8OrLatin1 (latin1.data(), latin1.size()), juce::String ("caf") + juce::String::charToString (0xe9));
    EXPECT_EQ (BA::TextEncoding::printable (latin1.data(), latin1.size()), "caf\\xe9");
}
