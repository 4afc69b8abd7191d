/*
 * Tests the language layer: how system and command-line locale tags are normalised, how pick
 * chooses a table (the whole tag, then its bare language, then English), and that every built-in
 * table holds each text once with the same placeholders and line count as English. It also tests
 * how fill substitutes placeholders, which closing log lines the window translates, and how vendor
 * language files are named, read, checked and merged over the built-in tables. The selected
 * language is process-wide state, so each test that selects one holds a LanguageGuard that puts
 * English back at scope exit.
 */
#include "engine/app/CommandLine.h"
#include "platform/Platform.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Language.h"

#include <map>

using namespace UiTest;
using Language::Text;

namespace
{
// Leaves English behind, whatever a test picked.
struct LanguageGuard
{
    // Runs at scope exit even when an EXPECT fails partway or an ASSERT returns early, so a test's
    // selection never carries over into the next test.
    ~LanguageGuard() { Language::select ("en"); }
};

// Tags of the built-in tables in their stored order, English first. This is the list of available
// tags handed to pick.
juce::StringArray builtInTags()
{
    juce::StringArray tags;

    for (const auto& table : Language::builtInTables())
        tags.add (table.tag);

    return tags;
}

TEST (Language, TagsAreReadTheWaysSystemsWriteThem)
{
    // Each pair is raw input and the tag normaliseTag must return. Underscores become hyphens, an
    // encoding after a dot and a modifier after @ are dropped, and case becomes lower for the
    // language, title for the script and upper for the region. Blanks are trimmed, and the C and
    // POSIX locales and empty input give an empty tag.
    const std::pair<const char*, const char*> cases[] = {
        {"ja-JP", "ja-JP"},
        {"ja_JP.UTF-8", "ja-JP"},
        {"de_DE@euro", "de-DE"},
        {"ZH-cn", "zh-CN"},
        {"zh-hans-cn", "zh-Hans-CN"},
        {"es-419", "es-419"},
        {" fr ", "fr"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
    };

    // Streaming the input into the failure message names the failing row.
    for (const auto& [given, expected] : cases)
        EXPECT_EQ (Language::normaliseTag (given), expected) << given;
}

TEST (Language, PickTakesTheWholeTagThenItsLanguageThenEnglish)
{
    struct Case
    {
        juce::StringArray wishes;
        const char* expected;
    };

    // The built-in tables are en de fr es ja zh-CN, so de-AT has no table of its own and falls to
    // de, while pt-BR finds neither pt-BR nor pt and ends in English. With two wishes, the first
    // one that yields a table wins: xx yields nothing, so ja-JP decides, and pt-BR then ko-KR
    // gives English because neither has a table.
    const Case builtIn[] = {
        {{"ja-JP"}, "ja"},
        {{"ja_JP.UTF-8"}, "ja"},
        {{"de-AT"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"es-MX"}, "es"},
        {{"es-419"}, "es"},
        {{"zh-CN"}, "zh-CN"},
        {{"zh-SG"}, "zh-CN"},
        {{"zh-Hans-CN"}, "zh-CN"},
        // No traditional table: its readers get the simplified one rather than English.
        {{"zh-TW"}, "zh-CN"},
        {{"en-GB"}, "en"},
        {{"pt-BR"}, "en"},
        {{"C"}, "en"},
        {{""}, "en"},
        {{}, "en"},
        // --language first, then the display language.
        {{"fr", "ja-JP"}, "fr"},
        {{"de-CH", "ja-JP"}, "de"},
        {{"xx", "ja-JP"}, "ja"},
        {{"", "es-ES"}, "es"},
        {{"pt-BR", "ko-KR"}, "en"},
    };

    // builtInTags() is rebuilt for every case, and the joined wishes label a failure.
    for (const auto& c : builtIn)
        EXPECT_EQ (Language::pick (c.wishes, builtInTags()), c.expected) << c.wishes.joinIntoString (" then ");

    // A region's own table is preferred to another table of the same language.
    const juce::StringArray regional{"en", "pt-PT", "pt-BR"};
    // An exact regional match wins over the other table of that language. pt-AO and bare pt have
    // no exact table and land on pt-PT, the first pt table in this list.
    EXPECT_EQ (Language::pick ({"pt-BR"}, regional), "pt-BR");
    EXPECT_EQ (Language::pick ({"pt-PT"}, regional), "pt-PT");
    EXPECT_EQ (Language::pick ({"pt-AO"}, regional), "pt-PT");
    EXPECT_EQ (Language::pick ({"pt"}, regional), "pt-PT");
}

TEST (Language, EveryBuiltInTableIsComplete)
{
    // English must come first because every other table is checked against it. The fixed tag order
    // below is also what vendorFile relies on when it takes index 1 as German.
    const auto& tables = Language::builtInTables();
    ASSERT_FALSE (tables.empty());
    const auto& english = tables.front();
    EXPECT_EQ (english.tag, "en");
    EXPECT_EQ (builtInTags().joinIntoString (" "), "en de fr es ja zh-CN");

    for (const auto& table : tables)
    {
        SCOPED_TRACE (table.tag.toStdString());
        // operator[] inserts a zero for an id never seen, so a missing text counts 0 and a doubled
        // text counts 2, and both fail the check of exactly one.
        std::map<Text, int> seen;

        for (const auto& entry : table.texts)
            ++seen[entry.first];

        // Covers every id below the Text::count sentinel, which relies on the ids running from 0
        // to count - 1 without gaps.
        for (int i = 0; i < (int) Text::count; ++i)
        {
            const auto id = (Text) i;
            SCOPED_TRACE (Language::keyOf (id));
            EXPECT_EQ (seen[id], 1) << "each text once";

            const auto* text = table.find (id);
            const auto* original = english.find (id);

            // A missing text has already failed the count check above; skipping here keeps a null
            // pointer from being dereferenced.
            if (text == nullptr || original == nullptr)
                continue;

            EXPECT_TRUE (text->trim().isNotEmpty());
            EXPECT_EQ (*text, text->trim()) << "no stray blanks at the ends";
            // Filled in the same way as the English text, and laid out on as many lines.
            auto own = Language::placeholdersOf (*text);
            auto expected = Language::placeholdersOf (*original);
            own.sort (false);
            expected.sort (false);
            EXPECT_EQ (own, expected);
            // fromLines splits at line breaks, so an English text of three lines needs three lines
            // in every language.
            EXPECT_EQ (juce::StringArray::fromLines (*text).size(), juce::StringArray::fromLines (*original).size());
        }
    }

    // Keys are what a language file names: distinct.
    juce::StringArray keys;

    // addIfNotAlreadyThere skips repeats, so the size equals count only if no two ids share a key.
    for (int i = 0; i < (int) Text::count; ++i)
        keys.addIfNotAlreadyThere (Language::keyOf ((Text) i));

    EXPECT_EQ (keys.size(), (int) Text::count);
}

TEST (Language, PlaceholdersAreFilledInOnePass)
{
    // Each case is a pattern, the product value and the expected result. Substitution is one pass,
    // so text inserted for {product} is not scanned again and a value of {link} stays literal.
    // Since only product is supplied, {link}, {unknown}, an unclosed brace and {} remain as
    // written.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Install {product}.", "Plexor", "Install Plexor."},
        // A product named like a placeholder is shown as it is named.
        {"{product} and {link}", "{link}", "{link} and {link}"},
        {"{unknown} {product}", "P", "{unknown} P"},
        {"open {product", "P", "open {product"},
        {"{}", "P", "{}"},
        {"", "P", ""},
    };

    for (const auto& [pattern, product, expected] : cases)
        EXPECT_EQ (Language::fill (pattern, {{"product", product}}), expected) << pattern;

    // Only closed {name} spans are reported, in the order they appear; the trailing {x has no
    // closing brace and is not listed.
    EXPECT_EQ (Language::placeholdersOf ("a {x} b {y} {x"), juce::StringArray ({"{x}", "{y}"}));
}

TEST (Language, SelectedTableAnswersAndMissingTextsAreEnglish)
{
    LanguageGuard guard;

    Language::select ("ja");
    EXPECT_EQ (Language::current(), "ja");
    // The expected text is written as UTF-8 bytes and decoded through CharPointer_UTF8, so the
    // comparison does not depend on the encoding of the source file.
    EXPECT_EQ (Language::text (Text::installButton), juce::String (juce::CharPointer_UTF8 ("\xe3\x82\xa4\xe3\x83\xb3\xe3\x82\xb9\xe3\x83\x88\xe3\x83\xbc\xe3\x83\xab")));

    Language::select ("de");
    // Placeholder values come with each call; here {object} in the German pattern takes the given
    // name.
    EXPECT_EQ (Language::text (Text::chooseFolderFor, {{"object", "Plexor VST3"}}), juce::String (juce::CharPointer_UTF8 ("Ordner f\xc3\xbcr Plexor VST3 w\xc3\xa4hlen")));

    // An unknown tag, an empty one and pt-BR, which has no built-in table, all switch to English
    // rather than keeping the German selected just before.
    for (const auto* unknown : {"xx", "", "pt-BR"})
    {
        Language::select (unknown);
        EXPECT_EQ (Language::current(), "en") << unknown;
        EXPECT_EQ (Language::text (Text::installButton), "INSTALL");
    }
}

// The window shows the lines that end a run in its language; the run's other lines, the log
// file and the console stay as the run wrote them.
TEST (Language, OnlyTheRunsClosingLinesAreTranslatedInTheWindow)
{
    LanguageGuard guard;
    // A line stays as it is unless it is exactly one of the closing messages: a closing message
    // with extra text, an empty line and the other run lines are unchanged in English and French
    // alike.
    const juce::String unchanged[] = {"Installing Plexor v1.0.0", "Installation finished successfully. (extra)", "", "Exiting..."};

    for (const auto* tag : {"en", "fr"})
    {
        Language::select (tag);

        for (const auto& line : unchanged)
            EXPECT_EQ (Language::logLineForWindow (line), line);
    }

    Language::select ("fr");
    // The expected French strings are split into adjacent literals so that a hex escape does not
    // swallow the letter after it, which C++ would otherwise read as more hex digits.
    const std::pair<const char*, const char*> closing[] = {
        {"Installation finished successfully.", "Installation termin\xc3\xa9"
                                                "e avec succ\xc3\xa8s."},
        {"Installation finished with errors.", "Installation termin\xc3\xa9"
                                               "e avec des erreurs."},
        {"Deinstallation finished successfully.", "D\xc3\xa9sinstallation termin\xc3\xa9"
                                                  "e avec succ\xc3\xa8s."},
        {"Deinstallation finished with errors.", "D\xc3\xa9sinstallation termin\xc3\xa9"
                                                 "e avec des erreurs."},
    };

    for (const auto& [line, shown] : closing)
        EXPECT_EQ (Language::logLineForWindow (line), juce::String (juce::CharPointer_UTF8 (shown)));
}

TEST (Language, CommandLineOptionComesBeforeTheDisplayLanguage)
{
    LanguageGuard guard;
    AppInstallerRun::Machine machine (true);

    // The option name matches regardless of case and its value is normalised, so --LANGUAGE=zh-cn
    // selects zh-CN.
    Language::selectForThisRun ({"--language=es"});
    EXPECT_EQ (Language::current(), "es");

    Language::selectForThisRun ({"--LANGUAGE=zh-cn"});
    EXPECT_EQ (Language::current(), "zh-CN");

    // An unknown language is passed over for the display language.
    Language::selectForThisRun ({"--language=xx"});
    // An unknown value is not an error: the result equals what pick makes of the platform's
    // display language alone.
    EXPECT_EQ (Language::current(), Language::pick ({KivAudio::Platform::displayLanguage()}, builtInTags()));

    // An empty string means the command-line parser accepts --language as a known option.
    EXPECT_EQ (KivAudio::CommandLine::findCommandLineError ("--language=ja"), "");
}

#if ! JUCE_WINDOWS
TEST (Language, DisplayLanguageOfTheMachinePicksTheWindowsLanguage)
{
    LanguageGuard guard;
    AppInstallerRun::Machine machine (true);

    for (const auto& [display, expected] : {std::pair{"ja-JP", "ja"}, {"de-DE", "de"}, {"ko-KR", "en"}})
    {
        // Only the display language of the current simulated settings is changed before they are
        // installed. selectForThisRun with no arguments must then follow it, and ko-KR, having no
        // table, falls back to English.
        auto settings = KivAudio::Platform::Simulation::currentMachine();
        settings.displayLanguage = display;
        KivAudio::Platform::Simulation::useMachine (settings);

        Language::selectForThisRun ({});
        EXPECT_EQ (Language::current(), expected) << display;
    }
}
#endif
} // namespace

namespace
{
// A complete German file with one text changed, as a vendor writes it.
juce::String vendorFile (const juce::String& changedKey, const juce::String& changedText)
{
    // Index 1 is German because the built-in order begins en de, as the completeness test pins.
    const auto& german = Language::builtInTables()[1];
    juce::String content = "# Our own German\n\n";

    for (int i = 0; i < (int) Text::count; ++i)
    {
        const auto key = juce::String (Language::keyOf ((Text) i));
        // find is dereferenced directly, which relies on German holding every id, as the
        // completeness test checks.
        const auto text = key == changedKey ? changedText : *german.find ((Text) i);

        // Empty German texts are left out, but the changed key is always written, even with an
        // empty value, so a test can produce a "key = " line. Line breaks are written as a
        // backslash followed by n, which the reader turns back into breaks.
        if (text.isNotEmpty() || key == changedKey)
            content << key << " = " << text.replace ("\n", "\\n") << "\n";
    }

    return content;
}

TEST (LanguageFiles, TagComesFromTheFileName)
{
    // The name must be language-<tag>.txt. The prefix matches regardless of case and the tag is
    // normalised, so pt-br becomes pt-BR. Language-zh_cn.TXT, an empty tag, a missing extension or
    // prefix, a path in the tag, a trailing hyphen and a blank all give an empty tag.
    const std::pair<const char*, const char*> cases[] = {
        {"language-de.txt", "de"},
        {"language-pt-BR.txt", "pt-BR"},
        {"Language-zh_cn.TXT", ""},
        {"LANGUAGE-pt-br.txt", "pt-BR"},
        {"language-.txt", ""},
        {"language-de", ""},
        {"de.txt", ""},
        {"language-../x.txt", ""},
        {"language-de-.txt", ""},
        {"language-d e.txt", ""},
    };

    for (const auto& [name, tag] : cases)
        EXPECT_EQ (Language::tagOfLanguageFile (name), tag) << name;
}

TEST (LanguageFiles, ACompleteFileIsReadAndEveryFaultIsNamed)
{
    // A full German file with one text changed reads without problems and takes its tag from the
    // file name.
    const auto good = Language::readLanguageFile ("language-de.txt", vendorFile ("button.install", "JETZT INSTALLIEREN"));
    EXPECT_TRUE (good.problems.isEmpty()) << good.problems.joinIntoString ("\n");
    EXPECT_EQ (good.table.tag, "de");
    EXPECT_EQ (*good.table.find (Text::installButton), "JETZT INSTALLIEREN");
    // The escaped line breaks must come back as real breaks, giving the three lines that the
    // line-count check demands of this text.
    EXPECT_EQ (juce::StringArray::fromLines (*good.table.find (Text::openGlExplanation)).size(), 3) << "\\n is a line break";

    struct Case
    {
        const char* name;
        juce::String fileName, content;
        const char* problem;
    };

    // Each case checks only that the joined problems contain the quoted fragment, so messages may
    // carry more text around it. The missing-text case deletes the "result.done = " line that
    // vendorFile writes for an empty value. The unknown-key, duplicate and no-equals-sign cases
    // append one bad line to an otherwise good file.
    const Case faults[] = {
        {"placeholder lost", "language-de.txt", vendorFile ("licence.sentence", "Bitte zustimmen."), "\"licence.sentence\" must hold {link} {product}"},
        {"placeholder misspelt", "language-de.txt", vendorFile ("welcome.choose-folder-for", "Ordner von {objekt}"), "must hold {object}"},
        {"placeholder where none belongs", "language-de.txt", vendorFile ("button.install", "{product} INSTALLIEREN"), "must hold no placeholder"},
        {"lines", "language-de.txt", vendorFile ("opengl.explanation", "Eine Zeile"), "must have 3 line(s)"},
        {"empty text", "language-de.txt", vendorFile ("result.done", ""), "\"result.done\" is empty"},
        {"missing text", "language-de.txt", vendorFile ("result.done", "").replace ("result.done = \n", ""), "\"result.done\" is missing"},
        {"unknown key", "language-de.txt", vendorFile ({}, {}) + "button.later = SPÄTER\n", "unknown key \"button.later\""},
        {"twice", "language-de.txt", vendorFile ({}, {}) + "button.close = Zu\n", "\"button.close\" a second time"},
        {"no equals sign", "language-de.txt", vendorFile ({}, {}) + "Fertig\n", "no \"key = text\""},
        {"bad name", "deutsch.txt", vendorFile ({}, {}), "language-<tag>.txt"},
    };

    for (const auto& c : faults)
    {
        const auto read = Language::readLanguageFile (c.fileName, c.content);
        EXPECT_TRUE (read.problems.joinIntoString ("\n").contains (c.problem)) << c.name << ": " << read.problems.joinIntoString ("\n");
    }
}

TEST (LanguageFiles, VendorTablesAddALanguageOrReplaceABuiltInOne)
{
    // vendorFile ({}, {}) is the German file unchanged; read under the pt-BR name, it becomes a
    // new table.
    auto portuguese = Language::readLanguageFile ("language-pt-BR.txt", vendorFile ({}, {})).table;
    auto german = Language::readLanguageFile ("language-de.txt", vendorFile ("button.install", "JETZT INSTALLIEREN")).table;
    // A vendor table with a built-in tag replaces that table in place, so German stays at index 1
    // with the changed text. A table with a new tag is appended after the built-ins, where pick
    // then finds pt-BR exactly.
    const auto tables = Language::withVendorTables (Language::builtInTables(), {portuguese, german});

    juce::StringArray tags;

    for (const auto& table : tables)
        tags.add (table.tag);

    EXPECT_EQ (tags.joinIntoString (" "), "en de fr es ja zh-CN pt-BR");
    EXPECT_EQ (*tables[1].find (Text::installButton), "JETZT INSTALLIEREN");
    EXPECT_EQ (Language::pick ({"pt-BR"}, tags), "pt-BR");
}
} // namespace
