/*
 * Checks a byte buffer against JUCE's value-tree stream layout before any of it reaches JUCE's own
 * parser. A Cursor walks the bytes once and bounds each read by the bytes left. checkTree,
 * checkVar and checkArray recurse through trees, properties and array items in the order they are
 * stored. The cursor also keeps one running element count for the whole walk, so the limit applies
 * to the tree as a whole rather than to one level. read passes on only data that passed
 * isWellFormed, and readFile adds a size cap before it loads the file.
 */
#include "shell/ValueTreeStream.h"
#include "shell/TextEncoding.h"

namespace
{
// Deeper nesting than this is no settings file of ours; it would only risk the stack.
constexpr int maximumDepth = 256;

// A settings file holds a manifest of a few dozen objects: kilobytes. The limits keep the
// tree that a hostile file can make JUCE build within a few megabytes.
constexpr juce::int64 maximumFileSize = 4 * 1024 * 1024;
constexpr int maximumElements = 65536; // trees, properties and array items together

enum VarMarker
{
    varInt = 1,
    varBoolTrue = 2,
    varBoolFalse = 3,
    varDouble = 4,
    varString = 5,
    varInt64 = 6,
    varArray = 7,
    varBinary = 8
};

// Forward-only reader over the buffer. Each read either consumes its bytes or returns false, and
// every caller abandons the walk on false, so a failed read that already consumed a byte does no
// harm.
class Cursor
{
public:
    Cursor (const void* data, size_t numBytes)
        : next (static_cast<const juce::uint8*> (data))
        , remaining (numBytes)
    {
    }

    size_t bytesLeft() const noexcept { return remaining; }

    bool skip (size_t numBytes)
    {
        if (numBytes > remaining)
            return false;

        next += numBytes;
        remaining -= numBytes;
        return true;
    }

    bool readByte (juce::uint8& result)
    {
        if (remaining == 0)
            return false;

        result = *next;
        return skip (1);
    }

    // The low seven bits of the first byte give how many little-endian bytes follow, and the top
    // bit negates the value. For example, bytes 0x82 0x10 0x00 give 2 bytes of value 0x0010 = 16,
    // read as -16.
    bool readCompressedInt (int& result)
    {
        juce::uint8 sizeByte = 0;

        if (! readByte (sizeByte))
            return false;

        const int numBytes = sizeByte & 0x7f;

        // More than four bytes would shift past the 32-bit value.
        if (numBytes > 4 || static_cast<size_t> (numBytes) > remaining)
            return false;

        juce::uint32 value = 0;

        for (int i = 0; i < numBytes; ++i)
            value |= static_cast<juce::uint32> (next[i]) << (8 * i);

        // This cannot fail, because numBytes was already checked against remaining.
        skip (static_cast<size_t> (numBytes));
        result = (sizeByte & 0x80) != 0 ? -static_cast<int> (value) : static_cast<int> (value);
        return true;
    }

    /** A zero-terminated UTF-8 string; reports whether it was empty. */
    bool readString (bool& isEmpty)
    {
        const auto* start = reinterpret_cast<const char*> (next);
        // The search is bounded by remaining, so a string with no terminator is rejected instead
        // of read past the buffer's end.
        const auto* end = static_cast<const char*> (std::memchr (start, 0, remaining));

        if (end == nullptr)
            return false;

        const auto length = static_cast<size_t> (end - start);

        if (! BA::TextEncoding::isValidUtf8 (next, length))
            return false;

        isEmpty = length == 0;
        return skip (length + 1);
    }

    bool readCount (int& count)
    {
        // Every counted item takes at least one byte, so a count larger than the bytes left can
        // never be satisfied and is refused before any loop runs.
        return readCompressedInt (count) && count >= 0 && static_cast<size_t> (count) <= remaining;
    }

    /** Counts elements that the tree will hold; false once there are too many. */
    bool addElements (int count)
    {
        // The total is 64-bit and only grows, so many calls cannot wrap it back under the limit.
        elements += count;
        return elements <= maximumElements;
    }

    /** A string value as JUCE writes it: its UTF-8 bytes and a terminating zero. */
    bool readStringValue (size_t numBytes)
    {
        // numBytes covers the text and its terminator, so the last byte must be zero and no
        // earlier byte may be.
        if (numBytes == 0 || numBytes > remaining || next[numBytes - 1] != 0)
            return false;

        if (std::memchr (next, 0, numBytes - 1) != nullptr || ! BA::TextEncoding::isValidUtf8 (next, numBytes - 1))
            return false;

        return skip (numBytes);
    }

private:
    const juce::uint8* next;
    size_t remaining;
    juce::int64 elements = 0;
};

bool checkVar (Cursor& cursor, int depth);

bool checkArray (Cursor& cursor, int depth)
{
    int count = 0;

    if (depth >= maximumDepth || ! cursor.readCount (count) || ! cursor.addElements (count))
        return false;

    for (int i = 0; i < count; ++i)
        if (! checkVar (cursor, depth + 1))
            return false;

    return true;
}

bool checkVar (Cursor& cursor, int depth)
{
    int numBytes = 0;

    // numBytes is the var's whole stored size, including the marker byte.
    if (! cursor.readCompressedInt (numBytes) || numBytes < 0 || static_cast<size_t> (numBytes) > cursor.bytesLeft())
        return false;

    // A size of zero is a var with no marker and no payload.
    if (numBytes == 0)
        return true;

    juce::uint8 marker = 0;
    cursor.readByte (marker);
    const auto payloadSize = static_cast<size_t> (numBytes - 1);

    switch (marker)
    {
        case varInt:
            // Fixed-width values skip their own width rather than payloadSize.
            return cursor.skip (4);
        case varInt64:
        case varDouble:
            return cursor.skip (8);
        case varBoolTrue:
        case varBoolFalse:
            return true;
        case varArray:
            // depth is passed unchanged; checkArray refuses at the limit and adds one for its
            // items.
            return checkArray (cursor, depth);
        case varString:
            return cursor.readStringValue (payloadSize);
        case varBinary:
        default:
            // Binary data and any unknown marker are skipped whole by their declared size.
            return cursor.skip (payloadSize);
    }
}

// The layout read in order is: type string, property count, name and value pairs, child count,
// then the children.
bool checkTree (Cursor& cursor, int depth)
{
    bool typeIsEmpty = true;

    if (! cursor.readString (typeIsEmpty))
        return false;

    // Only the root may be the invalid tree; JUCE never writes an invalid child.
    if (typeIsEmpty)
        return depth == 0;

    int numProperties = 0;

    // The +1 counts the tree itself, so children are counted as each one's own call adds it.
    if (! cursor.readCount (numProperties) || ! cursor.addElements (numProperties + 1))
        return false;

    for (int i = 0; i < numProperties; ++i)
    {
        bool nameIsEmpty = true;

        if (! cursor.readString (nameIsEmpty) || nameIsEmpty || ! checkVar (cursor, depth))
            return false;
    }

    int numChildren = 0;

    // The depth check comes before the children are read, which bounds the recursion through
    // checkTree.
    if (depth >= maximumDepth || ! cursor.readCount (numChildren))
        return false;

    for (int i = 0; i < numChildren; ++i)
        if (! checkTree (cursor, depth + 1))
            return false;

    return true;
}
} // namespace

namespace ValueTreeStream
{
bool isWellFormed (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;

    Cursor cursor (data, numBytes);
    // Bytes after the root tree are not examined.
    return checkTree (cursor, 0);
}

juce::ValueTree read (const juce::MemoryBlock& data)
{
    if (! isWellFormed (data.getData(), data.getSize()))
        return {};

    // JUCE parses the same bytes again, now known to be complete and within the limits.
    return juce::ValueTree::readFromData (data.getData(), data.getSize());
}

juce::ValueTree readFile (const juce::File& file)
{
    // The size is checked before loading, so an oversized file is never read into memory.
    if (! file.existsAsFile() || file.getSize() > maximumFileSize)
        return {};

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return {};

    return read (data);
}
} // namespace ValueTreeStream
