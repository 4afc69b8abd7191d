#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>
#include <vector>

/** The texts the window shows, in the user's language.

    Every text is looked up by its Text id in the table of the language picked at start; a text
    that table lacks is the English one. English is built in and is the program's own wording.
    The log file and the console are never translated: administrators and support read them.

    A text may hold placeholders ({product}, {object}, {link}); they are filled in one pass, so
    a product name that itself holds "{link}" stays as it is. */
namespace Language
{
enum class Text
{
    installerVersionPrefix,
    modifyVersionPrefix,
    uninstallerVersionPrefix,
    welcomeHeading,
    agree,
    licenceSentence,
    licenceLink,
    licenceLinkDescription,
    installButton,
    components,
    chooseFolderFor,
    chooseFolderTitle,
    openGlOption,
    openGlExplanation,
    modifyPrompt,
    repairButton,
    uninstallButton,
    uninstallPathsHeading,
    uninstallOptionsHeading,
    cancelHeading,
    cancelDetail,
    cancelYes,
    cancelNo,
    log,
    errors,
    done,
    closeButton,
    windowClose,
    windowMinimise,
    windowMaximise,
    installationSucceeded,
    installationFailed,
    deinstallationSucceeded,
    deinstallationFailed,
    count
};

/** The key of a text in a language file, e.g. "welcome.heading". */
const char* keyOf (Text id);

struct Table
{
    juce::String tag; // "de", "zh-CN": a language, optionally with its region
    std::vector<std::pair<Text, juce::String>> texts;

    const juce::String* find (Text id) const;
};

/** English first, then the built-in translations. */
const std::vector<Table>& builtInTables();

/** The tables this installer offers: the built-in ones and the vendor's usable language files
    among its resources, a vendor's table replacing a built-in one of the same tag. */
const std::vector<Table>& installedTables();

/** A vendor's language file, named "language-<tag>.txt": UTF-8 lines "key = text", where "\n"
    in a text is a line break and lines that start with "#" are comments. */
struct LanguageFile
{
    Table table;
    juce::StringArray problems; // why the file cannot be used; empty when it can
};

/** Reads a language file and checks it: a tag in its name, every text once, no unknown key,
    and in each text the English text's placeholders and number of lines. */
LanguageFile readLanguageFile (const juce::String& fileName, const juce::String& content);

/** The tag a language file's name gives ("language-pt-BR.txt" gives "pt-BR"); empty for any
    other name. */
juce::String tagOfLanguageFile (const juce::String& fileName);

/** tables with each of vendorTables added, or put in the place of the one with its tag. */
std::vector<Table> withVendorTables (std::vector<Table> tables, const std::vector<Table>& vendorTables);

/** "ja_JP.UTF-8", "ja-jp" or "ja-JP@euro" as "ja-JP"; the empty text for "C" and "POSIX". */
juce::String normaliseTag (const juce::String& tag);

/** The tag of the table for the first wish that one fits: the whole tag, then its language
    alone (so "de-AT" finds "de" and "zh-TW" finds "zh-CN"); "en" when none fits. */
juce::String pick (const juce::StringArray& wishes, const juce::StringArray& available);

/** Picks from --language=xx, then the display language, and makes it the current one. */
void selectForThisRun (const juce::StringArray& commandLineArguments);

/** Makes the table of tag the current one ("en" or an unknown tag: English). */
void select (const juce::String& tag);

/** The tag of the current table. */
juce::String current();

/** The text in the current language, its placeholders filled from values. */
juce::String text (Text id, std::initializer_list<std::pair<const char*, juce::String>> values = {});

/** Fills {name} placeholders in one pass; an unknown placeholder stays as written. */
juce::String fill (const juce::String& pattern, std::initializer_list<std::pair<const char*, juce::String>> values);

/** The placeholders a pattern holds, e.g. {"{product}", "{link}"}, in order of appearance. */
juce::StringArray placeholdersOf (const juce::String& pattern);

/** A log line of the run as the window shows it: the lines that end a run in the current
    language, every other line as the run wrote it. */
juce::String logLineForWindow (const juce::String& line);
} // namespace Language
