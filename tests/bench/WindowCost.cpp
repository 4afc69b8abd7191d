// Benchmarks of what the window costs while an install runs (scripts/bench-window-cost.sh).
//
//   kiv_bench_window_cost install [--headless]
//       Installs the demo payload once, the run's pauses removed: windowed, the install page with
//       its turning overlay and live log is on screen for the whole run; with --headless there is
//       no window. Prints "run_seconds=S cpu_seconds=S" for the run alone (the worker's run,
//       start to end), CPU time of the whole process meanwhile. Needs the simulated machine's
//       environment natively (KIV_SIM_ROOT, KIV_SIM_ADMIN=1).
//
//   kiv_bench_window_cost log [LINES]
//       Feeds LINES lines (default 10000) to the log view, one at a time, painting it after each
//       as the window would. Prints the milliseconds per 1000 lines for each block, so that any
//       cost growing with the lines already seen shows as a rising figure.
//
// Built on demand, never part of the tests.

#include "engine/app/AppInstaller.h"
#include "engine/runs/Installation.h"
#include "engine/runs/RunPacing.h"
#include "ui/Controls.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

const bool KivAudio::AppInstaller::modifyModeEnabled = false;

namespace
{
double wallSeconds()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

double processCpuSeconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes (GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [] (FILETIME t)
    { return ((unsigned long long) t.dwHighDateTime << 32) | t.dwLowDateTime; };
    return (double) (ticks (kernel) + ticks (user)) / 1.0e7;
#else
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (timeval t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
#endif
}

// The product's installation, timed around its run.
class TimedInstallation : public KivAudio::Installation
{
public:
    using Installation::Installation;

    void run() override
    {
        const auto wall = wallSeconds();
        const auto cpu = processCpuSeconds();
        Installation::run();
        std::printf ("run_seconds=%.3f cpu_seconds=%.3f\n", wallSeconds() - wall, processCpuSeconds() - cpu);
        std::fflush (stdout);
        juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
    }
};

class BenchInstaller : public KivAudio::AppInstaller
{
public:
    BenchInstaller()
        : AppInstaller ([] (AppInstaller& owner)
                        { return KivAudio::InstallerProcess::start<TimedInstallation> (owner); })
    {
    }

    void initialise (const juce::String& commandLine) override
    {
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);

        if (arguments[0] == "log")
        {
            benchmarkLogView (arguments[1].getIntValue() > 0 ? arguments[1].getIntValue() : 10000);
            setApplicationReturnValue (0);
            quit();
            return;
        }

        KivAudio::RunPacing::setFactorForTesting (0.0);
        // The headless end waits long enough for the figures to be printed.
        KivAudio::InstallerProcess::setEndPausesForTesting ({200, 200, 0});
        AppInstaller::initialise (arguments.contains ("--headless") ? "--headless" : "");

        // INSTALL is pressed once the welcome page is on screen.
        if (! arguments.contains ("--headless"))
            juce::Timer::callAfterDelay (300, [this] { pressInstall(); });
    }

private:
    // What INSTALL does for an administrator: the install page, then the page change.
    void pressInstall()
    {
        AppProperties app;
        app.setTree (getPersistentStateTree());
        app.setNextPageToShow (AppProperties::installPage);

        RuntimeProperties runtime;
        runtime.setTree (getRuntimeStateTree());
        runtime.requestPageChange();
    }

    static void benchmarkLogView (int lineCount)
    {
        LogText view;
        view.setBounds (0, 0, 385, 329);
        juce::Image image (juce::Image::ARGB, 385, 329, true);

        auto blockStart = wallSeconds();
        for (int i = 1; i <= lineCount; ++i)
        {
            view.addLine ("Line " + juce::String (i) + " of a post-install program's output, long enough to wrap once in the view");
            juce::Graphics g (image);
            view.paintEntireComponent (g, false);

            if (i % 1000 == 0)
            {
                std::printf ("lines %d-%d: %.2f ms per 1000 lines, %d kept\n", i - 999, i, (wallSeconds() - blockStart) * 1000.0, view.getLines().size());
                blockStart = wallSeconds();
            }
        }
        std::fflush (stdout);
    }
};
} // namespace

START_JUCE_APPLICATION (BenchInstaller)
