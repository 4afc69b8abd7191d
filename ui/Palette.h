#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours every page and control draws with.
namespace Palette
{
inline const juce::Colour textColour{0xFFFDFEFE};
inline const juce::Colour accentColour{0xFF0B53F6};
inline const juce::Colour disabledMarkColour{0xFFD3D3D3};
inline const juce::Colour pathTextColour{0xDDB4B5B5};
inline const juce::Colour frameColour{0xFF4C586E};
inline const juce::Colour logTextColour{0x80FFFFFF};
inline const juce::Colour focusRingColour{textColour};
} // namespace Palette
