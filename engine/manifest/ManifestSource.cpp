/*
 * Scans manifest text by hand before JUCE parses it, to find mistakes that JUCE's parser lets
 * through and to remember where each element and attribute stands. The constructor copies the text
 * into UTF-32 characters, records where each line starts, looks for a DOCTYPE and runs scan. scan
 * walks the tags in document order with a stack of open tags and keeps only the first problem.
 * After parsing, bind pairs each XmlElement of the tree with the scanned start tags in that same
 * order, and lineOf answers from the pairing.
 */
#include "engine/manifest/ManifestSource.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace KivAudio
{
namespace
{
bool isNameChar (juce::juce_wchar c)
{
    // Every non-ASCII character counts as part of a name, so names in any script pass.
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == '.' || c == ':' || c > 0x7f;
}

bool isBlank (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// JUCE reads the first character before it looks at the length, so an empty range at the end
// of the text would be read past it.
template <typename Chars>
juce::String textOf (const Chars& chars, size_t from, size_t to)
{
    // A range reaching past the end also yields empty text.
    return from < to && to <= chars.size() ? juce::String (juce::CharPointer_UTF32 (chars.data() + from), to - from) : juce::String();
}
} // namespace

ManifestSource::ManifestSource (const juce::String& text)
{
    // One 32-bit unit per character lets every index count characters rather than UTF-8 bytes.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        chars.push_back (*p);

    lineStarts.push_back (0);
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i] == '\n')
            lineStarts.push_back (i + 1);

    // Looked for everywhere, comments included: a declaration is refused wherever it stands.
    for (size_t i = 0; i < chars.size() && doctypeLine == 0; ++i)
        if (startsAt (i, "<!DOCTYPE", true))
            doctypeLine = lineAt (i);

    scan();
}

int ManifestSource::lineAt (size_t index) const
{
    // The number of line starts at or before index is the 1-based line: in "a\nb" the starts are 0
    // and 2, so index 0 gives 1 and index 2 gives 2.
    return (int) (std::upper_bound (lineStarts.begin(), lineStarts.end(), index) - lineStarts.begin());
}

bool ManifestSource::startsAt (size_t index, const char* token, bool ignoreCase) const
{
    for (; *token != 0; ++token, ++index)
    {
        if (index >= chars.size())
            return false;
        // Only the text is upper-cased, so a token compared without case must be written in upper
        // case, like "<!DOCTYPE".
        const auto c = ignoreCase ? juce::CharacterFunctions::toUpperCase (chars[index]) : chars[index];
        if (c != (juce::juce_wchar) (unsigned char) *token)
            return false;
    }
    return true;
}

void ManifestSource::fail (size_t index, const juce::String& what)
{
    // Only the first problem is kept, and scan stops once one is set.
    if (problem.isEmpty())
        problem = "line " + juce::String (lineAt (index)) + ": " + what;
}

// Skips a comment, processing instruction or CDATA section; false (with the problem) when it
// never ends.
bool ManifestSource::skipPast (size_t& at, const char* opening, const char* closing, const char* what)
{
    const auto start = at;
    // The search begins after the opening, so "<!-->" does not count as closed by the "-->" that
    // overlaps its own opening.
    for (at += strlen (opening); at < chars.size(); ++at)
        if (startsAt (at, closing))
        {
            at += strlen (closing);
            return true;
        }

    fail (start, juce::String (what) + " that opens here never ends");
    return false;
}

// Why a piece of text or attribute value cannot stand as written: a "<", or an "&" that starts
// none of XML's escapes (a company called "Smith & Co" is written "Smith &amp; Co").
juce::String ManifestSource::valueProblem (size_t from, size_t to, size_t& at) const
{
    for (auto i = from; i < to; ++i)
    {
        at = i;
        if (chars[i] == '<')
            return "a \"<\" inside a value: write &lt; for the character";
        if (chars[i] != '&')
            continue;

        // Reads at most 11 characters after the "&", stopping at ";", a blank or another "&". Only
        // a name ended by ";" is tested, so "&amp;" and "&#x41;" pass while "& Co", "&amp" and
        // "&;" fail.
        auto end = i + 1;
        while (end < to && end - i < 12 && chars[end] != ';' && ! isBlank (chars[end]) && chars[end] != '&')
            ++end;
        const auto entity = end < to && chars[end] == ';' ? textOf (chars, i + 1, end) : juce::String();
        const auto isNumber = entity.startsWith ("#x") ? entity.length() > 2 && entity.substring (2).containsOnly ("0123456789abcdefABCDEF")
                                                       : entity.startsWith ("#") && entity.length() > 1 && entity.substring (1).containsOnly ("0123456789");
        if (! isNumber && ! juce::StringArray{"amp", "lt", "gt", "quot", "apos"}.contains (entity))
            return "an \"&\" that starts no escape: write &amp; for the character";
    }
    return {};
}

void ManifestSource::scan()
{
    size_t at = 0, textStart = 0;
    // Checks the text between the end of the last construct and the next "<".
    const auto checkText = [&] (size_t end)
    {
        size_t where = textStart;
        if (const auto found = valueProblem (textStart, end, where); found.isNotEmpty())
            fail (where, found);
    };

    while (at < chars.size() && problem.isEmpty())
    {
        if (chars[at] != '<')
        {
            ++at;
            continue;
        }

        checkText (at);
        if (startsAt (at, "<!--"))
            skipPast (at, "<!--", "-->", "a comment");
        else if (startsAt (at, "<![CDATA["))
            skipPast (at, "<![CDATA[", "]]>", "a CDATA section");
        else if (startsAt (at, "<!DOCTYPE", true))
            fail (at, "a <!DOCTYPE> declaration: a manifest has none, and its entities could bring in text from elsewhere");
        else if (startsAt (at, "<?"))
            skipPast (at, "<?", "?>", "a processing instruction");
        else if (startsAt (at, "</"))
            scanEndTag (at);
        else
            scanTag (at);
        // The next text starts where this construct ended, so the content of a comment or CDATA
        // section is never checked as text.
        textStart = at;
    }

    // A text that ends with tags still open names the innermost one: a file ending inside
    // <Objects> under <Manifest> reports <Objects>.
    if (problem.isEmpty() && ! open.empty())
        problem = "line " + juce::String (tags[open.back()].line) + ": <" + tags[open.back()].name + "> is never closed";
}

void ManifestSource::scanTag (size_t& at)
{
    const auto start = at++;
    const auto readName = [&]
    {
        const auto from = at;
        while (at < chars.size() && isNameChar (chars[at]))
            ++at;
        return textOf (chars, from, at);
    };
    const auto skipBlanks = [&]
    {
        while (at < chars.size() && isBlank (chars[at]))
            ++at;
    };

    // The tag's line is where its "<" stands, even when its attributes run onto later lines.
    Tag tag{readName(), lineAt (start), {}};
    if (tag.name.isEmpty())
        return fail (start, "a \"<\" that starts no element: write &lt; for the character");

    for (;;)
    {
        skipBlanks();
        if (at >= chars.size())
            return fail (start, "the tag <" + tag.name + "> never ends (the file is cut short?)");
        if (startsAt (at, "/>") || chars[at] == '>')
        {
            // A self-closing tag is recorded but never pushed as open, so no end tag is expected
            // for it.
            const bool closed = chars[at] == '/';
            at += closed ? 2 : 1;
            tags.push_back (std::move (tag));
            if (! closed)
                open.push_back (tags.size() - 1);
            return;
        }

        const auto nameStart = at;
        const auto name = readName();
        if (name.isEmpty())
            return fail (at, "the tag <" + tag.name + "> holds \"" + juce::String::charToString (chars[at]) + "\" where an attribute's name belongs");
        skipBlanks();
        if (at >= chars.size() || chars[at] != '=')
            return fail (nameStart, "the attribute " + name + " of <" + tag.name + "> has no value: write " + name + "=\"...\" (a value ends at its second quote)");
        ++at;
        skipBlanks();
        if (at >= chars.size() || (chars[at] != '"' && chars[at] != '\''))
            return fail (nameStart, "the value of " + name + " is not in quotes");

        const auto quote = chars[at++];
        const auto valueStart = at;
        // Any character except the matching quote may stand in a value, the other quote and
        // newlines included; only "<" and a stray "&" are refused.
        while (at < chars.size() && chars[at] != quote)
            ++at;
        if (at >= chars.size())
            return fail (valueStart, "the value of " + name + " never ends: its closing quote is missing");
        size_t where = valueStart;
        if (const auto found = valueProblem (valueStart, at, where); found.isNotEmpty())
            return fail (where, "the value of " + name + " holds " + found);
        // emplace fails on a name already in the map, which is how a repeated attribute is caught.
        if (! tag.attributeLines.emplace (name, lineAt (nameStart)).second)
            return fail (nameStart, "the attribute " + name + " is written twice in <" + tag.name + ">");
        ++at;
    }
}

void ManifestSource::scanEndTag (size_t& at)
{
    const auto start = at;
    at += 2;
    const auto from = at;
    while (at < chars.size() && isNameChar (chars[at]))
        ++at;
    const auto name = textOf (chars, from, at);
    while (at < chars.size() && isBlank (chars[at]))
        ++at;
    if (at >= chars.size() || chars[at] != '>')
        return fail (start, "the end tag </" + name + " is not closed with \">\"");
    ++at;

    if (open.empty())
        return fail (start, "</" + name + "> closes no element");
    // An end tag must match the innermost open tag exactly, letter case included.
    if (tags[open.back()].name != name)
        return fail (start, "</" + name + "> where <" + tags[open.back()].name + "> from line " + juce::String (tags[open.back()].line) + " must be closed first");
    open.pop_back();
}

void ManifestSource::bind (const juce::XmlElement& root)
{
    size_t next = 0;
    std::function<bool (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& element)
    {
        // Elements are matched to tags by position and name. The first mismatch stops the whole
        // walk, so that element and every later one stay unbound.
        if (next >= tags.size() || tags[next].name != element.getTagName())
            return false;
        bound[&element] = next++;
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement() && ! visit (*child))
                return false;
        return true;
    };
    // Cleared first, so binding a second tree drops the first tree's element addresses.
    bound.clear();
    visit (root);
}

int ManifestSource::lineOf (const juce::XmlElement& element, const juce::String& attribute) const
{
    const auto found = bound.find (&element);
    if (found == bound.end())
        return 1;

    const auto& tag = tags[found->second];
    const auto line = tag.attributeLines.find (attribute);
    // An attribute not written on the element, or an empty name, gives the line of the element's
    // start tag.
    return line != tag.attributeLines.end() ? line->second : tag.line;
}
} // namespace KivAudio
