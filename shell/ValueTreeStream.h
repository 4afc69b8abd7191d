#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reading of JUCE's value-tree stream encoding that cannot be crashed by a damaged file.

    juce::ValueTree::readFromStream trusts the counts it reads: a damaged file can make it
    reserve gigabytes, loop for minutes or recurse until the stack runs out. The data is
    therefore walked once with every count and length checked against the bytes that are
    left, and only well-formed data is handed to JUCE.
*/
namespace ValueTreeStream
{
/** True when the data holds one complete tree as juce::ValueTree::writeToStream writes it
    (an invalid tree included). Bytes after the tree are ignored, as JUCE does. */
bool isWellFormed (const void* data, size_t numBytes);

/** The tree stored in the data, or an invalid tree when the data is not well-formed. */
juce::ValueTree read (const juce::MemoryBlock& data);

/** The tree stored in the file, or an invalid tree when the file cannot be read, is
    larger than any settings file could be, or is not well-formed. */
juce::ValueTree readFile (const juce::File& file);
} // namespace ValueTreeStream
