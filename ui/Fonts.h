#pragma once

#include <juce_graphics/juce_graphics.h>

#include <thread>

// The four Roboto faces compiled into the program, each built once on first use, at the
// default height and with one percent extra letter spacing. Take a copy with withHeight.
juce::Font getBoldFont();
juce::Font getLightFont();
juce::Font getMediumFont();
juce::Font getRegularFont();

// font itself, or, for a text that the Roboto faces cannot draw whole (Japanese, Chinese),
// a system face that can, at the same height and weight: Yu Gothic, Microsoft YaHei or
// Segoe UI on Windows, a CJK face the system has elsewhere.
juce::Font fontFor (const juce::Font& font, const juce::String& text);

// font made smaller, down to minimumScale of its height, until text fits width on one line:
// a translation that is longer than the English text keeps to the control's place.
juce::Font shrunkToFit (const juce::Font& font, const juce::String& text, float width, float minimumScale = 0.6f);

// The logo at the top of every page, decoded once on first use.
const juce::Image& getHeaderLogo();

/** Builds the faces and decodes the logo on a thread of its own while the window is being
    made, so that the first paint finds them ready. What a page asks for before it is ready
    is waited for, never made twice. The destructor waits for the thread. */
class PageResourceLoader
{
public:
    PageResourceLoader();
    ~PageResourceLoader();

private:
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (PageResourceLoader)
};
