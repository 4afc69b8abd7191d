#include "shell/KivMainWindow.h"

#include <gtest/gtest.h>

namespace
{
using BA::KivMainWindow;

// The installer's window (495 x 660 with its title bar) on a 1280 x 800 screen at 96, 120 and
// 144 dpi, where the work area in logical pixels is the screen less a 40-pixel task bar, divided
// by the display's scale; and stored positions partly or wholly off the screen.
TEST (KivMainWindow, PlacementScalesDownToTheWorkAreaAndKeepsTheTitleBarOnScreen)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> stored, workArea;
        float scale;
        juce::Rectangle<int> expected;
    };

    const juce::Point<int> size (495, 660);
    const Case cases[] = {
        {"96 dpi, centred default: unchanged", {392, 50, 495, 660}, {0, 0, 1280, 760}, 1.0f, {392, 50, 495, 660}},
        {"120 dpi: scaled to the work area's height", {268, -26, 495, 660}, {0, 0, 1024, 608}, 608.0f / 660.0f, {287, 0, 456, 608}},
        {"144 dpi: scaled further", {179, -64, 495, 660}, {0, 0, 853, 506}, 506.0f / 660.0f, {236, 0, 380, 506}},
        {"title bar above the screen: moved down", {300, -20, 495, 660}, {0, 0, 1280, 760}, 1.0f, {300, 0, 495, 660}},
        {"far off to the left and below: moved in", {-2000, 3000, 495, 660}, {0, 0, 1280, 760}, 1.0f, {0, 100, 495, 660}},
        {"a second monitor's work area", {1500, 100, 495, 660}, {1280, 0, 1920, 1040}, 1.0f, {1500, 100, 495, 660}},
        {"a narrow work area scales by its width", {0, 0, 495, 660}, {0, 0, 400, 1000}, 400.0f / 495.0f, {0, 64, 400, 533}},
    };

    for (const auto& c : cases)
    {
        float scale = 0.0f;
        const auto placed = KivMainWindow::placementFor (c.stored, size, c.workArea, scale);
        EXPECT_NEAR (scale, c.scale, 0.001f) << c.what;
        EXPECT_EQ (placed, c.expected) << c.what;
        EXPECT_TRUE (c.workArea.contains (placed)) << c.what;
    }

    // Without a known work area the stored position stands.
    float scale = 0.0f;
    EXPECT_EQ (KivMainWindow::placementFor ({-50, -50, 10, 10}, size, {}, scale), juce::Rectangle<int> (-50, -50, 495, 660));
    EXPECT_EQ (scale, 1.0f);
}

// Two monitors at 144 dpi in logical pixels: a large one (1920 x 1200) and a small one
// (1280 x 800) to its right, where the window is scaled to 533 / 660; and two of one size.
TEST (KivMainWindow, RefitOnAnotherDisplayScalesToItsWorkAreaAndKeepsTheWindowOnIt)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> oldArea, newArea, bounds;
        float scale;
        juce::Rectangle<int> expectedBounds;
        float expectedScale;
    };

    const juce::Point<int> size (495, 660);
    const juce::Rectangle<int> large (0, 0, 1280, 800), small (1280, 0, 853, 533);
    const juce::Rectangle<int> left (0, 0, 1920, 1040), right (1920, 0, 1920, 1040);
    const auto smallScale = 533.0f / 660.0f;
    const Case cases[] = {
        {"small to large: back to its own size, moved in", small, large, {900, 100, 400, 533}, smallScale, {785, 36, 495, 660}, 1.0f},
        {"large to small: scaled down, title bar at the top", large, small, {1200, 50, 495, 660}, 1.0f, {1280, 0, 400, 533}, smallScale},
        {"same size: the scale stays, the title bar comes back on", left, right, {1700, -20, 495, 660}, 1.0f, {1920, 0, 495, 660}, 1.0f},
        {"partly below the small one: moved up onto it", large, small, {1500, 400, 495, 660}, 1.0f, {1547, 0, 400, 533}, smallScale},
        {"the same display: left where the user put it", small, small, {1300, 300, 400, 533}, smallScale, {1300, 300, 400, 533}, smallScale},
    };

    for (const auto& c : cases)
    {
        float scale = c.scale;
        const auto refitted = KivMainWindow::refitFor (c.oldArea, c.newArea, c.bounds, size, scale);
        EXPECT_EQ (refitted, c.expectedBounds) << c.what;
        EXPECT_NEAR (scale, c.expectedScale, 0.001f) << c.what;

        if (c.oldArea == c.newArea)
            continue;

        // All of it lands on the new display, where fitting it again changes nothing: the move
        // a refit makes starts no other.
        EXPECT_TRUE (c.newArea.contains (refitted)) << c.what;
        float again = 0.0f;
        EXPECT_EQ (KivMainWindow::placementFor (refitted, size, c.newArea, again), refitted) << c.what;
        EXPECT_EQ (again, scale) << c.what;
    }
}
} // namespace
