// Benchmark of the installation's data path, without the run's pauses: joining the payload from
// its pieces, unpacking every entry and every nested archive of the demo payload. The same
// archive is also unpacked with unzip (Info-ZIP) and bsdtar, nested archives included, in the
// same run, alternating with ours.
//
//   kiv_bench_install [repetitions] [work folder]
//
// Prints one line per tool with the median time and the payload rate, then the ratio of ours to
// unzip. Built on demand (scripts/bench-install.sh), never part of the tests.

#include <juce_events/juce_events.h>

#include "engine/payload/Payload.h"
#include "platform/Simulation.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
double secondsSince (juce::int64 startTicks)
{
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
}

// Ours: what Installation::run does with the payload, in the same calls.
void unpackWithInstaller (const juce::File& target)
{
    KivAudio::PayloadArchive payload (KivAudio::loadPayload());
    const auto& zip = payload.getZip();

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        bool read = false;
        const auto result = zip.getEntry (i)->filename.endsWith (".zip") ? payload.unpackNestedEntry (i, target, {}, read)
                                                                          : payload.unpackEntry (i, target);
        if (result.failed())
            std::cerr << "unpack failed: " << result.getErrorMessage() << "\n";
    }
}

bool run (const juce::String& commandLine)
{
    return std::system (commandLine.toRawUTF8()) == 0;
}

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
}

// A command-line tool: the payload archive, then each nested archive next to itself, removed afterwards.
void unpackWithTool (const juce::String& extractCommand, const juce::File& archive, const juce::File& target)
{
    target.createDirectory();
    run (extractCommand.replace ("%A", quoted (archive)).replace ("%D", quoted (target)));

    for (const auto& nested : target.findChildFiles (juce::File::findFiles, false, "*.zip"))
    {
        run (extractCommand.replace ("%A", quoted (nested)).replace ("%D", quoted (target)));
        nested.deleteFile();
    }
}

juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();

    return total;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

struct Tool
{
    juce::String name;
    std::function<void (const juce::File&)> unpack;
    std::vector<double> seconds;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int repetitions = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 5;
    const auto work = argc > 2 ? juce::File (juce::String (argv[2])) : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-bench-install");

    work.deleteRecursively();
    work.createDirectory();
    KivAudio::Platform::Simulation::useMachine (work.getChildFile ("machine"), true);

    const auto payload = KivAudio::loadPayload();
    const auto archive = work.getChildFile ("Payload.zip");
    {
        juce::FileOutputStream out (archive);
        out.setPosition (0);
        out.truncate();
        out.writeFromInputStream (*payload.createStream(), -1);
    }
    const auto payloadMB = (double) payload.getSize() / (1024.0 * 1024.0);

    std::vector<Tool> tools{
        {"installer", unpackWithInstaller, {}},
        {"unzip", [&] (const juce::File& t)
         { unpackWithTool ("unzip -q -o %A -d %D", archive, t); },
         {}},
        {"bsdtar", [&] (const juce::File& t)
         { unpackWithTool ("bsdtar -x -f %A -C %D", archive, t); },
         {}},
    };

    juce::int64 unpackedBytes = 0;

    for (int rep = 0; rep < repetitions; ++rep)
    {
        for (auto& tool : tools)
        {
            const auto target = work.getChildFile (tool.name + juce::String (rep));
            target.createDirectory();
            run ("sync");

            const auto start = juce::Time::getHighResolutionTicks();
            tool.unpack (target);
            tool.seconds.push_back (secondsSince (start));

            if (rep == 0)
                std::cout << tool.name << ": " << bytesBelow (target) << " bytes unpacked\n";

            unpackedBytes = bytesBelow (target);
            KivAudio::Platform::setFileAttributes (target, false, false);
            target.deleteRecursively();
        }
    }

    std::cout << "payload " << juce::String (payloadMB, 1) << " MB, unpacked " << juce::String (unpackedBytes / (1024.0 * 1024.0), 1)
              << " MB, median of " << repetitions << " runs\n";

    for (const auto& tool : tools)
    {
        const auto seconds = median (tool.seconds);
        std::cout << tool.name << ": " << juce::String (juce::roundToInt (seconds * 1000.0)) << " ms, " << juce::String (juce::roundToInt (payloadMB / seconds))
                  << " MB/s of payload\n";
    }

    const auto ratio = median (tools[0].seconds) / median (tools[1].seconds);
    std::cout << "ratio installer / unzip: " << juce::String (ratio, 2) << (ratio <= 1.0 ? " (target <= 1.0 met)" : " (target <= 1.0 NOT met)") << "\n";
    std::cout << "ratio installer / bsdtar: " << juce::String (median (tools[0].seconds) / median (tools[2].seconds), 2) << "\n";

    work.deleteRecursively();
    return 0;
}
