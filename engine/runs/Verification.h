#pragma once

#include "engine/record/InstallRecord.h"
#include "engine/system/LogCallback.h"

namespace KivAudio
{
/** What a check of the installed files found. */
struct VerificationReport
{
    int checked = 0;
    juce::Array<juce::File> missing, damaged; // in the record's order

    bool allIntact() const { return missing.isEmpty() && damaged.isEmpty(); }
};

/** Reads every file that the record names and compares its size and CRC-32 with the record's
    line, on every core. Writes nothing. */
VerificationReport verifyRecordedFiles (const InstallRecord& record);

/** The check of an installed product, as "--verify" runs it: finds the product's install record
    where a run keeps it, checks every recorded file, writes one line per missing or damaged file
    and a summary to out, and returns the exit code. Writes no file, record or registry entry. */
int verifyInstallation (const juce::String& appUuid, const juce::String& companyName, const juce::String& appName, const LogCallback& out);
} // namespace KivAudio
