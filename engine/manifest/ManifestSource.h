#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace KivAudio
{
/** Where things stand in a manifest's text: the line of each element's start tag and of each
    of its attributes, and the first mistake in the text's markup with its line. JUCE's parser
    keeps no positions, so the text is scanned once beside it; a vendor's message can then
    name the line to mend. */
class ManifestSource
{
public:
    explicit ManifestSource (const juce::String& text);

    /** The first markup mistake as "line <n>: <what>", empty when the scan found none. */
    const juce::String& getProblem() const { return problem; }

    /** The line of a <!DOCTYPE> declaration, 0 when there is none. */
    int getDoctypeLine() const { return doctypeLine; }

    /** Pairs the parsed tree's elements with the scanned start tags, in document order. */
    void bind (const juce::XmlElement& root);

    /** The line of the element's start tag (of the attribute, when given and written there);
        1 for an element that bind() did not pair. */
    int lineOf (const juce::XmlElement& element, const juce::String& attribute = {}) const;

private:
    struct Tag
    {
        juce::String name;
        int line = 0;
        std::map<juce::String, int> attributeLines;
    };

    void scan();
    void scanTag (size_t& at);
    void scanEndTag (size_t& at);
    bool skipPast (size_t& at, const char* opening, const char* closing, const char* what);
    juce::String valueProblem (size_t from, size_t to, size_t& at) const;
    int lineAt (size_t index) const;
    bool startsAt (size_t index, const char* token, bool ignoreCase = false) const;
    void fail (size_t index, const juce::String& what);

    std::vector<juce::juce_wchar> chars;
    std::vector<size_t> lineStarts;
    std::vector<Tag> tags;
    std::vector<size_t> open;
    std::map<const juce::XmlElement*, size_t> bound;
    juce::String problem;
    int doctypeLine = 0;
};
} // namespace KivAudio
