#include "ui/Language.h"
#include "engine/app/CommandLine.h"
#include "platform/Platform.h"

#include <atomic>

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

static_assert (std::size (keys) == (size_t) Text::count, "one key for each text");

std::atomic<const Table*> currentTable{nullptr};

const Table& english()
{
    return builtInTables().front();
}

const Table* tableFor (const juce::String& tag)
{
    for (const auto& table : builtInTables())
        if (table.tag.equalsIgnoreCase (tag))
            return &table;

    return nullptr;
}

juce::String primaryOf (const juce::String& tag)
{
    return tag.upToFirstOccurrenceOf ("-", false, false);
}

// The tag of the first available table whose whole tag, or else whose language, is wish's.
juce::String fitFor (const juce::String& wish, const juce::StringArray& available)
{
    if (wish.isEmpty())
        return {};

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

    for (const auto& table : builtInTables())
        tags.add (table.tag);

    return tags;
}
} // namespace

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
    auto core = tag.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false).trim().replaceCharacter ('_', '-');

    if (core.equalsIgnoreCase ("C") || core.equalsIgnoreCase ("POSIX"))
        return {};

    juce::StringArray parts;
    parts.addTokens (core, "-", "");
    parts.removeEmptyStrings();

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

    return "en";
}

void selectForThisRun (const juce::StringArray& commandLineArguments)
{
    juce::StringArray wishes;

    if (const auto asked = KivAudio::CommandLine::findOptionValue (commandLineArguments, "--language"))
        wishes.add (*asked);

    wishes.add (KivAudio::Platform::displayLanguage());
    select (pick (wishes, availableTags()));
}

void select (const juce::String& tag)
{
    const auto* table = tableFor (tag);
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
        const auto open = rest.indexOfChar ('{');
        const auto close = open < 0 ? -1 : rest.indexOfChar (open, '}');

        if (close < 0)
            break;

        const auto name = rest.substring (open + 1, close);
        auto replacement = rest.substring (open, close + 1);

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
    for (const auto id : {Text::installationSucceeded, Text::installationFailed, Text::deinstallationSucceeded, Text::deinstallationFailed})
        if (line == *english().find (id))
            return text (id);

    return line;
}
} // namespace Language
