#pragma once

// What a packing leaves behind while it runs (its work folders, a password file, a signing
// tool it started) is removed however it ends: on an error by the owners' destructors, and when
// it is interrupted (Ctrl+C, a closed terminal, kill) by the handler installed here, which
// stops the running tool and removes the folders before the packer ends.

#include <juce_core/juce_core.h>

#include <csignal>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#if JUCE_WINDOWS
    #include <windows.h>
#else
    #include <unistd.h>
#endif

namespace PackerCleanup
{
namespace detail
{
struct State
{
    std::mutex lock;
    std::set<juce::String> folders;
    juce::ChildProcess* child = nullptr;
};

inline State& state()
{
    static State s;
    return s;
}

// Ends the packer at once: the tool it runs first, so that nothing writes into the folders
// while they are removed.
[[noreturn]] inline void interrupted (int code)
{
    {
        std::lock_guard<std::mutex> guard (state().lock);
        if (state().child != nullptr)
            state().child->kill();
        for (const auto& folder : state().folders)
            juce::File (folder).deleteRecursively();
    }
    std::cerr << "kiv-pack: interrupted; nothing written\n";
    std::_Exit (code);
}

#if JUCE_WINDOWS
inline BOOL WINAPI onConsoleEvent (DWORD)
{
    interrupted (1);
}
#else
inline int signalPipe[2] = {-1, -1};

// Only a write is safe inside a signal handler; the watcher thread does the rest.
inline void onSignal (int number)
{
    const auto byte = (unsigned char) number;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
}
#endif
} // namespace detail

/** Installs the handlers; once, at the start. */
inline void install()
{
#if JUCE_WINDOWS
    SetConsoleCtrlHandler (detail::onConsoleEvent, TRUE);
#else
    if (::pipe (detail::signalPipe) != 0)
        return;
    std::thread ([]
                 {
                     unsigned char number = 0;
                     if (::read (detail::signalPipe[0], &number, 1) == 1)
                         detail::interrupted (128 + number);
                 })
        .detach();
    for (const auto number : {SIGINT, SIGTERM, SIGHUP})
        std::signal (number, detail::onSignal);
#endif
}

/** A folder removed if the packing is interrupted, for as long as this lives. */
struct RemovedOnInterrupt
{
    explicit RemovedOnInterrupt (const juce::File& folder)
        : path (folder.getFullPathName())
    {
        std::lock_guard<std::mutex> guard (detail::state().lock);
        detail::state().folders.insert (path);
    }

    ~RemovedOnInterrupt()
    {
        std::lock_guard<std::mutex> guard (detail::state().lock);
        detail::state().folders.erase (path);
    }

    juce::String path;
};

/** The tool being run, stopped if the packing is interrupted, for as long as this lives. */
struct StoppedOnInterrupt
{
    explicit StoppedOnInterrupt (juce::ChildProcess& child)
    {
        std::lock_guard<std::mutex> guard (detail::state().lock);
        detail::state().child = &child;
    }

    ~StoppedOnInterrupt()
    {
        std::lock_guard<std::mutex> guard (detail::state().lock);
        detail::state().child = nullptr;
    }
};
} // namespace PackerCleanup
