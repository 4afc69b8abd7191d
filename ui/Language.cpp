/*
 * Holds the interface's text tables and chooses one per run. The tables are the built-in ones
 * merged with vendor language files from the embedded resources; each file is a list of "key =
 * text" lines checked against the first built-in table (english()) for placeholders and line
 * count. selectForThisRun picks a tag from the --language option, then the display language,
 * matching the whole tag before the language alone, and stores the table in an atomic pointer.
 * text looks each id up in that table, falls back to the first built-in one, then fills {name}
 * placeholders.
 */
#include "ui/Language.h"
#include "engine/app/CommandLine.h"
#include "platform/Platform.h"
#include "resources/ResourceSet.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace Language
{
namespace
{
// In the order of Text.
const char* const keys[] = {
    "version.installer",
    "version.modify",
    "version.uninstaller",
    "welcome.heading",
    "welcome.agree",
    "licence.sentence",
    "licence.link",
    "licence.link.description",
    "button.install",
    "welcome.components",
    "welcome.choose-folder-for",
    "welcome.choose-folder.title",
    "opengl.option",
    "opengl.explanation",
    "modify.prompt",
    "button.repair",
    "button.uninstall",
    "uninstall.paths-heading",
    "uninstall.options-heading",
    "cancel.heading",
    "cancel.detail",
    "cancel.yes",
    "cancel.no",
    "progress.log",
    "result.errors",
    "result.done",
    "button.close",
    "window.close",
    "window.minimise",
    "window.maximise",
    "run.installation-succeeded",
    "run.installation-failed",
    "run.deinstallation-succeeded",
    "run.deinstallation-failed",
};

// keys[i] is the file key of the Text whose value is i: a missing or extra entry fails here, an
// entry in the wrong place does not.
static_assert (std::size (keys) == (size_t) Text::count, "one key for each text");

// Null until select runs; text and current then use the first built-in table.
std::atomic<const Table*> currentTable{nullptr};

const Table& english()
{
    return builtInTables().front();
}

const Table* tableFor (const juce::String& tag)
{
    for (const auto& table : installedTables())
        if (table.tag.equalsIgnoreCase (tag))
            return &table;

    return nullptr;
}

juce::String primaryOf (const juce::String& tag)
{
    // The language part of a tag: "pt-BR" gives "pt", and a tag without a hyphen is returned
    // whole.
    return tag.upToFirstOccurrenceOf ("-", false, false);
}

// The tag of the first available table whose whole tag, or else whose language, is wish's.
juce::String fitFor (const juce::String& wish, const juce::StringArray& available)
{
    if (wish.isEmpty())
        return {};

    // Whole tags are tried over all tables before languages: a wish of pt-PT with pt-BR available
    // finds no exact match, then pt-BR through the shared language pt.
    for (const auto& tag : available)
        if (tag.equalsIgnoreCase (wish))
            return tag;

    for (const auto& tag : available)
        if (primaryOf (tag).equalsIgnoreCase (primaryOf (wish)))
            return tag;

    return {};
}

juce::StringArray availableTags()
{
    juce::StringArray tags;

    for (const auto& table : installedTables())
        tags.add (table.tag);

    return tags;
}

std::optional<Text> textOfKey (const juce::String& key)
{
    for (int i = 0; i < (int) Text::count; ++i)
        if (key == keys[i])
            return (Text) i;

    return std::nullopt;
}

// The problems of one "key = text" line, the text added to table when it has none.
void readLine (const juce::String& line, int number, Table& table, juce::StringArray& problems)
{
    // number is the one-based line in the file, counting blank and comment lines.
    const auto where = "line " + juce::String (number) + ": ";
    const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto id = textOfKey (key);

    // A line without '=' is reported for that alone, not also as an unknown key.
    if (! line.contains ("="))
        return problems.add (where + "no \"key = text\"");

    if (! id.has_value())
        return problems.add (where + "unknown key \"" + key + "\"");

    // Only the first definition of a key counts; a second one is reported and not stored.
    if (table.find (*id) != nullptr)
        return problems.add (where + "\"" + key + "\" a second time");

    // The escape \n becomes a real line break before the checks, so a two-line text is written on
    // one line as first\nsecond.
    const auto text = line.fromFirstOccurrenceOf ("=", false, false).trim().replace ("\\n", "\n");
    const auto& original = *english().find (*id);
    // Placeholders are compared as sorted lists, so their order may change but each must appear as
    // often as in the first built-in table's text: "{a} {b}" may become "{b} {a}", not "{a}".
    auto own = placeholdersOf (text), expected = placeholdersOf (original);
    own.sort (false);
    expected.sort (false);

    if (text.isEmpty())
        problems.add (where + "\"" + key + "\" is empty");
    else if (own != expected)
        problems.add (where + "\"" + key + "\" must hold " + (expected.isEmpty() ? juce::String ("no placeholder") : expected.joinIntoString (" ")));
    else if (juce::StringArray::fromLines (text).size() != juce::StringArray::fromLines (original).size())
        problems.add (where + "\"" + key + "\" must have " + juce::String (juce::StringArray::fromLines (original).size()) + " line(s)");

    // The text is stored even after a content problem, so the missing-key check does not report
    // the same key again; vendorTablesFromResources drops any file with a problem as a whole.
    table.texts.emplace_back (*id, text);
}

std::vector<Table> vendorTablesFromResources()
{
    std::vector<Table> found;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* name = BinaryData::namedResourceList[i];
        const auto* original = BinaryData::getNamedResourceOriginalFilename (name);
        const auto fileName = original != nullptr ? juce::String (juce::CharPointer_UTF8 (original)) : juce::String();
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);

        // Only resources named like a language file are read, as UTF-8.
        if (tagOfLanguageFile (fileName).isEmpty() || data == nullptr || size <= 0)
            continue;

        // A file that fails its checks is left out whole: its language falls back as if absent.
        if (auto file = readLanguageFile (fileName, juce::String::fromUTF8 (data, size)); file.problems.isEmpty())
            found.push_back (std::move (file.table));
    }

    return found;
}
} // namespace

const std::vector<Table>& installedTables()
{
    // A function-local static: built on the first call, then the same vector for the rest of the
    // process, so the table pointers that tableFor hands out stay valid.
    static const auto tables = withVendorTables (builtInTables(), vendorTablesFromResources());
    return tables;
}

juce::String tagOfLanguageFile (const juce::String& fileName)
{
    if (! fileName.startsWithIgnoreCase ("language-") || ! fileName.endsWithIgnoreCase (".txt"))
        return {};

    // The tag lies between "language-" (9 characters) and ".txt" (4): "language-pt-br.txt" gives
    // "pt-br", normalised to "pt-BR", while "language-pt_BR.txt" is refused for its underscore.
    const auto tag = fileName.substring (9, fileName.length() - 4);
    const auto valid = tag.isNotEmpty() && tag.length() <= 35 && tag.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") && ! tag.startsWith ("-") && ! tag.endsWith ("-") && ! tag.contains ("--");
    return valid ? normaliseTag (tag) : juce::String();
}

LanguageFile readLanguageFile (const juce::String& fileName, const juce::String& content)
{
    LanguageFile file;
    file.table.tag = tagOfLanguageFile (fileName);

    if (file.table.tag.isEmpty())
        file.problems.add ("the file's name is not \"language-<tag>.txt\" with a tag such as de or pt-BR");

    // A leading byte-order mark is dropped so that the first key is not read with it; blank lines
    // and lines starting with # are skipped.
    const auto lines = juce::StringArray::fromLines (content.trimCharactersAtStart (juce::String::charToString (0xFEFF)));

    for (int i = 0; i < lines.size(); ++i)
        if (const auto line = lines[i].trim(); line.isNotEmpty() && ! line.startsWith ("#"))
            readLine (line, i + 1, file.table, file.problems);

    // Every key must be present; each missing one is reported on its own.
    for (int i = 0; i < (int) Text::count; ++i)
        if (file.table.find ((Text) i) == nullptr)
            file.problems.add ("\"" + juce::String (keys[i]) + "\" is missing");

    return file;
}

std::vector<Table> withVendorTables (std::vector<Table> tables, const std::vector<Table>& vendorTables)
{
    for (const auto& vendor : vendorTables)
    {
        // A vendor table replaces the table with the same tag, compared ignoring case, or is
        // appended; a later vendor table with that tag then replaces the earlier one.
        const auto same = std::find_if (tables.begin(), tables.end(), [&] (const Table& t)
                                        { return t.tag.equalsIgnoreCase (vendor.tag); });

        if (same != tables.end())
            *same = vendor;
        else
            tables.push_back (vendor);
    }

    return tables;
}

const char* keyOf (Text id)
{
    return keys[(size_t) id];
}

const juce::String* Table::find (Text id) const
{
    for (const auto& [key, value] : texts)
        if (key == id)
            return &value;

    return nullptr;
}

juce::String normaliseTag (const juce::String& tag)
{
    // Locale forms become tags: "de_DE.UTF-8" and "sr_RS@latin" give "de-DE" and "sr-RS", while C
    // or POSIX give an empty tag, which fitFor matches to nothing.
    auto core = tag.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false).trim().replaceCharacter ('_', '-');

    if (core.equalsIgnoreCase ("C") || core.equalsIgnoreCase ("POSIX"))
        return {};

    juce::StringArray parts;
    parts.addTokens (core, "-", "");
    parts.removeEmptyStrings();

    // Parts of other lengths, such as a three-digit region, keep their case.
    for (int i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        // The language in small letters, a region in capitals, a script as "Hans".
        if (i == 0)
            parts.set (i, part.toLowerCase());
        else if (part.length() == 2)
            parts.set (i, part.toUpperCase());
        else if (part.length() == 4)
            parts.set (i, part.substring (0, 1).toUpperCase() + part.substring (1).toLowerCase());
    }

    return parts.joinIntoString ("-");
}

juce::String pick (const juce::StringArray& wishes, const juce::StringArray& available)
{
    for (const auto& wish : wishes)
        if (const auto tag = fitFor (normaliseTag (wish), available); tag.isNotEmpty())
            return tag;

    // When nothing fits any wish the answer is "en"; select falls back to the first built-in table
    // if no table has that tag.
    return "en";
}

void selectForThisRun (const juce::StringArray& commandLineArguments)
{
    juce::StringArray wishes;

    // The --language option, when given, is tried before the system's display language.
    if (const auto asked = KivAudio::CommandLine::findOptionValue (commandLineArguments, "--language"))
        wishes.add (*asked);

    wishes.add (KivAudio::Platform::displayLanguage());
    select (pick (wishes, availableTags()));
}

void select (const juce::String& tag)
{
    const auto* table = tableFor (tag);
    // An unknown tag selects the first built-in table rather than keeping the previous one.
    currentTable = table != nullptr ? table : &english();
}

juce::String current()
{
    const auto* table = currentTable.load();
    return table != nullptr ? table->tag : english().tag;
}

juce::String text (Text id, std::initializer_list<std::pair<const char*, juce::String>> values)
{
    const auto* table = currentTable.load();
    const auto* found = table != nullptr ? table->find (id) : nullptr;

    // The fallback is per text, not per table; jassert stops debug builds when even the first
    // built-in table lacks the id, and release builds return an empty string.
    if (found == nullptr)
        found = english().find (id);

    jassert (found != nullptr);
    return found != nullptr ? fill (*found, values) : juce::String();
}

juce::String fill (const juce::String& pattern, std::initializer_list<std::pair<const char*, juce::String>> values)
{
    juce::String result;
    auto rest = pattern;

    while (rest.isNotEmpty())
    {
        // Scans left to right: each {name} is replaced by its value, a name without a value keeps
        // its braces, and an unmatched '{' ends the scan with the rest copied as it is. Example:
        // "for {object}" with object = "Synth" gives "for Synth".
        const auto open = rest.indexOfChar ('{');
        const auto close = open < 0 ? -1 : rest.indexOfChar (open, '}');

        if (close < 0)
            break;

        const auto name = rest.substring (open + 1, close);
        auto replacement = rest.substring (open, close + 1);

        // When a name appears twice in values, the last pair wins.
        for (const auto& [placeholder, value] : values)
            if (name == placeholder)
                replacement = value;

        result << rest.substring (0, open) << replacement;
        rest = rest.substring (close + 1);
    }

    return result + rest;
}

juce::StringArray placeholdersOf (const juce::String& pattern)
{
    juce::StringArray found;
    auto rest = pattern;

    // Each result keeps its braces, e.g. "{object}"; a '{' with no '}' after it ends the scan.
    for (auto open = rest.indexOfChar ('{'); open >= 0; open = rest.indexOfChar ('{'))
    {
        const auto close = rest.indexOfChar (open, '}');

        if (close < 0)
            break;

        found.add (rest.substring (open, close + 1));
        rest = rest.substring (close + 1);
    }

    return found;
}

juce::String logLineForWindow (const juce::String& line)
{
    // Only a line equal to one of the first built-in table's run messages is translated; any other
    // line, including a run message with extra text, passes unchanged.
    for (const auto id : {Text::installationSucceeded, Text::installationFailed, Text::deinstallationSucceeded, Text::deinstallationFailed})
        if (line == *english().find (id))
            return text (id);

    return line;
}
} // namespace Language
