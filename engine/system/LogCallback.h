#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace KivAudio
{
/** Receives the progress or failure lines of an engine operation; may be empty, and an
    operation given an empty callback reports nothing. */
using LogCallback = std::function<void (const juce::String&)>;
} // namespace KivAudio
