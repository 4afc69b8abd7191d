#pragma once

#include <juce_graphics/juce_graphics.h>

// The four Roboto faces compiled into the program, each built once on first use, at the
// default height and with one percent extra letter spacing. Take a copy with withHeight.
juce::Font getBoldFont();
juce::Font getLightFont();
juce::Font getMediumFont();
juce::Font getRegularFont();
