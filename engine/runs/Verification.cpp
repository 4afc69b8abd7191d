/*
 * Checks the installed files against an install record without changing anything. Each file line
 * is classed as intact, missing or damaged by its size and CRC-32, and the checks are spread over
 * up to 16 threads. The results are gathered in the record's order. verifyInstallation finds the
 * record through the product's uninstall entry and reads it only from a place that standard users
 * cannot write. It prints one line for each missing or damaged file and a summary, and turns the
 * result into an exit code.
 */
#include "engine/runs/Verification.h"

#include "engine/payload/Payload.h"
#include "engine/system/ExitCodes.h"
#include "engine/system/WindowsIntegration.h"
#include "platform/Platform.h"

#include <atomic>
#include <thread>

namespace KivAudio
{
namespace
{
enum class FileState
{
    intact,
    missing,
    damaged
};

FileState stateOf (const InstallRecord::Item& line)
{
    // A link counts as missing even when its target exists, so a recorded file that has been
    // replaced by a link is never read through it.
    if (Platform::isLink (line.path) || ! line.path.existsAsFile())
        return FileState::missing;

    // The size is compared before any read, so a size mismatch costs no I/O; a file that cannot be
    // opened counts as damaged.
    if (line.path.getSize() != line.size)
        return FileState::damaged;

    Platform::HeldFile held;
    return held.open (line.path) && crc32Of (held) == line.crc ? FileState::intact : FileState::damaged;
}

// Files are handed out one at a time, so that a core that drew a large sample does not hold
// the others back.
std::vector<FileState> statesOf (const std::vector<InstallRecord::Item>& lines)
{
    // Prefilled so that each index is written by exactly one thread, the one that took that index
    // from next, and no lock is needed.
    std::vector<FileState> states (lines.size(), FileState::intact);
    std::atomic<size_t> next{0};
    const auto check = [&]
    {
        for (auto i = next++; i < lines.size(); i = next++)
            states[i] = stateOf (lines[i]);
    };

    std::vector<std::thread> workers;
    const auto cores = (size_t) juce::jlimit (1, 16, juce::SystemStats::getNumCpus());

    // The calling thread is one of the workers: with 8 cores and 3 lines, 2 threads start; with
    // one line or none, the caller does all the work.
    for (size_t i = 1; i < juce::jmin (cores, lines.size()); ++i)
        workers.emplace_back (check);

    check();

    for (auto& worker : workers)
        worker.join();

    return states;
}

juce::String summaryOf (const VerificationReport& report)
{
    const auto files = juce::String (report.checked) + (report.checked == 1 ? " file" : " files");

    if (report.allIntact())
        return "Checked " + files + ": all intact.";

    return "Checked " + files + ": " + juce::String (report.missing.size()) + " missing, " + juce::String (report.damaged.size()) + " damaged.";
}
} // namespace

VerificationReport verifyRecordedFiles (const InstallRecord& record)
{
    std::vector<InstallRecord::Item> lines;

    for (const auto& item : record.allItems())
        if (item.kind == InstallRecord::Kind::file)
            lines.push_back (item);

    const auto states = statesOf (lines);
    VerificationReport report;
    report.checked = (int) lines.size();

    for (size_t i = 0; i < lines.size(); ++i)
        if (states[i] != FileState::intact)
            (states[i] == FileState::missing ? report.missing : report.damaged).add (lines[i].path);

    return report;
}

int verifyInstallation (const juce::String& appUuid, const juce::String& companyName, const juce::String& appName, const LogCallback& out)
{
    const auto entry = findUninstallEntry (appUuid);

    // An entry without an install location is treated the same as no entry.
    if (! entry.has_value() || entry->installLocation == juce::File())
    {
        out (appName + " has no uninstall entry (it is not installed, or installs no uninstaller): there is nothing to verify.");
        return ExitCode::notInstalled;
    }

    const auto file = installRecordFile (installRecordFolder (entry->installLocation, companyName, appName), appUuid);

    // Only a record where standard users cannot write says what the product's files are.
    InstallRecord record;
    // A record in an untrusted place is never opened and takes the same path as a record that
    // could not be read, with a message of its own.
    const auto read = isTrustedRecordPlace (file) ? InstallRecord::read (file, appUuid, record)
                                                  : juce::Result::fail ("The install record " + Platform::windowsPathOf (file) + " lies where a standard user can write.");

    if (read.failed())
    {
        out (read.getErrorMessage() + " The files cannot be verified; install the product again to repair it.");
        return ExitCode::runFailed;
    }

    const auto report = verifyRecordedFiles (record);

    for (const auto& missing : report.missing)
        out ("Missing: " + Platform::windowsPathOf (missing));

    for (const auto& damaged : report.damaged)
        out ("Damaged: " + Platform::windowsPathOf (damaged));

    out (summaryOf (report));
    return report.allIntact() ? ExitCode::success : ExitCode::filesDamaged;
}
} // namespace KivAudio
