#include "shell/WaitingOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using BA::WaitingOverlay;

constexpr float twoPi = WaitingOverlay::fullTurn;

void tick (WaitingOverlay& overlay, int times)
{
    for (int i = 0; i < times; ++i)
        overlay.timerCallback();
}

TEST (WaitingOverlay, TicksTurnTheArcsAtTheirOwnSpeedsAndWrapAtAFullTurn)
{
    struct Case
    {
        int ticks;
        float outer, middle, inner;
    };

    // The outer arc turns backwards by 0.075 and lands on a full turn whenever it would
    // pass zero (ticks 1, 85 and 169); the others turn forwards by 0.055 and 0.03 and
    // fall back to zero past a full turn (ticks 115 and 210).
    const Case cases[] = {
        {1, twoPi, 0.055f, 0.03f},
        {2, twoPi - 0.075f, 0.11f, 0.06f},
        {84, twoPi - 83 * 0.075f, 84 * 0.055f, 84 * 0.03f},
        {85, twoPi, 85 * 0.055f, 85 * 0.03f},
        {115, twoPi - 30 * 0.075f, 0.0f, 115 * 0.03f},
        {210, twoPi - 41 * 0.075f, 95 * 0.055f, 0.0f},
    };

    for (const auto& c : cases)
    {
        WaitingOverlay overlay;
        tick (overlay, c.ticks);
        const auto& angles = overlay.getAngles();
        const auto tolerance = c.ticks <= 2 ? 0.0f : 1.0e-3f;

        EXPECT_NEAR (angles[0], c.outer, tolerance) << c.ticks << " ticks";
        EXPECT_NEAR (angles[1], c.middle, tolerance) << c.ticks << " ticks";
        EXPECT_NEAR (angles[2], c.inner, tolerance) << c.ticks << " ticks";

        // Every step passes the maximum, so each arc keeps its minimum speed.
        EXPECT_EQ (overlay.getSpeeds(), (std::array<float, 3>{0.075f, 0.055f, 0.03f})) << c.ticks << " ticks";
    }
}

TEST (WaitingOverlay, PictureSquareIsCentredAndAtMost110Wide)
{
    struct Case
    {
        float w, h;
        juce::Rectangle<float> square;
    };

    const Case cases[] = {
        {91, 91, {10, 10, 71, 71}},
        {300, 200, {95, 45, 110, 110}},
        {130, 130, {10, 10, 110, 110}},
        {100, 300, {10, 110, 80, 80}},
        {90.5f, 91, {10, 10.25f, 70.5f, 70.5f}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (WaitingOverlay::pictureSquare (c.w, c.h), c.square) << c.w << " x " << c.h;

    EXPECT_TRUE (WaitingOverlay::pictureSquare (20, 100).isEmpty());
    EXPECT_TRUE (WaitingOverlay::pictureSquare (100, 12).isEmpty());
}

TEST (WaitingOverlay, StartsHiddenAndShowStartsTheAnimation)
{
    WaitingOverlay overlay;
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isTimerRunning());
    EXPECT_TRUE (overlay.hasBackdrop());
    EXPECT_NE (overlay.getCentrePicture(), nullptr);

    overlay.show ("Working", false);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.isTimerRunning());
    EXPECT_EQ (overlay.getTimerInterval(), WaitingOverlay::tickIntervalMs);
    EXPECT_EQ (overlay.getText(), "Working");
    EXPECT_FALSE (overlay.hasBackdrop());

    overlay.show ({}, true);
    EXPECT_EQ (overlay.getText(), "");
    EXPECT_TRUE (overlay.hasBackdrop());

    overlay.deleteCentrePicture();
    EXPECT_EQ (overlay.getCentrePicture(), nullptr);
}

// Runs the message loop until everything posted before this call has run.
void runPostedMessages()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });

    for (int i = 0; i < 200 && ! *done; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (*done);
}

TEST (WaitingOverlay, ShowFromAnotherThreadTakesEffectOnTheMessageThread)
{
    WaitingOverlay overlay;
    std::thread worker ([&overlay]
                        { overlay.show ("From a worker", true); });
    worker.join();

    // The message thread is this one, blocked until now: nothing has run yet.
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isTimerRunning());

    runPostedMessages();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.isTimerRunning());
    EXPECT_EQ (overlay.getText(), "From a worker");
}

TEST (WaitingOverlay, ShowPostedFromAnotherThreadIsDroppedOnceTheOverlayIsGone)
{
    auto overlay = std::make_unique<WaitingOverlay>();
    std::thread worker ([target = overlay.get()]
                        { target->show ("Too late", false); });
    worker.join();
    overlay.reset();

    // Would touch freed memory if the posted step held the overlay directly.
    runPostedMessages();
}

// Pixel facts below are taken in a 300 x 200 overlay: its pictures fill the square
// (95, 45, 110, 110) about the centre (150, 100), at 110 / 121.5 of their own size.
constexpr float scale = 110.0f / 121.5f;
const juce::Point<float> centre{150.0f, 100.0f};
const juce::Colour page{0xFF2A4A6A};

juce::Image render (WaitingOverlay& overlay, int w = 300, int h = 200)
{
    overlay.setBounds (0, 0, w, h);
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (page);
    overlay.paintEntireComponent (g, false);
    return image;
}

// A point on the outer arc's circle; degrees run clockwise from the right, as on screen.
juce::Colour outerArcPixel (const juce::Image& image, float degrees)
{
    const auto radius = 49.5f * scale;
    const auto radians = juce::degreesToRadians (degrees);
    return image.getPixelAt (juce::roundToInt (centre.x + radius * std::cos (radians)),
                             juce::roundToInt (centre.y + radius * std::sin (radians)));
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

::testing::AssertionResult colourIs (juce::Colour actual, juce::Colour expected)
{
    if (near (actual, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " instead of " << expected.toDisplayString (true);
}

const juce::Colour centreFill{0xFFDDDDDD};
const juce::Colour outerFill{0xFF7F7F7F};
const juce::Point<int> bowl{150, 105};

TEST (WaitingOverlay, PaintsPicturesAboutTheCentreWithoutBackdropWhenAsked)
{
    WaitingOverlay overlay;
    overlay.show ({}, false);
    const auto image = render (overlay);

    EXPECT_TRUE (colourIs (image.getPixelAt (3, 3), page)) << "the page behind stays visible";
    EXPECT_TRUE (colourIs (image.getPixelAt (bowl.x, bowl.y), centreFill));

    // The outer arc leaves its upper left quarter open.
    EXPECT_TRUE (colourIs (outerArcPixel (image, 0), outerFill));
    EXPECT_TRUE (colourIs (outerArcPixel (image, 90), outerFill));
    EXPECT_TRUE (colourIs (outerArcPixel (image, 225), page));
}

TEST (WaitingOverlay, OuterArcTurnsBackwardsAboutTheCentre)
{
    WaitingOverlay overlay;
    overlay.show ({}, false);
    tick (overlay, 22); // the outer arc now stands at a full turn minus 21 * 0.075, about -90 degrees

    const auto image = render (overlay);
    EXPECT_TRUE (colourIs (outerArcPixel (image, 225), outerFill)) << "the gap has left the upper left";
    EXPECT_TRUE (colourIs (outerArcPixel (image, 135), page)) << "and moved to the lower left";
    EXPECT_TRUE (colourIs (outerArcPixel (image, 0), outerFill));
}

TEST (WaitingOverlay, BackdropDimsTheWholeAreaAndTextIsDrawnBelowThePictures)
{
    WaitingOverlay overlay;
    overlay.show ("Please wait", true);
    overlay.deleteCentrePicture();
    const auto image = render (overlay);

    const auto dimmed = page.overlaidWith (overlay.backdropLight).overlaidWith (overlay.backdropDark);
    EXPECT_TRUE (colourIs (image.getPixelAt (3, 3), dimmed));
    EXPECT_TRUE (colourIs (image.getPixelAt (296, 196), dimmed));
    EXPECT_TRUE (colourIs (image.getPixelAt (bowl.x, bowl.y), dimmed)) << "the centre picture is gone";
    EXPECT_TRUE (colourIs (outerArcPixel (image, 0), outerFill)) << "the arcs still turn";

    // Text height 16; it starts 16 below the square's bottom (155): rows 171 to 186.
    int brightBelow = 0, brightAbove = 0;
    for (int y = 150; y < 200; ++y)
        for (int x = 100; x < 200; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.8f)
                ++(y >= 171 ? brightBelow : brightAbove);

    EXPECT_GT (brightBelow, 20);
    EXPECT_EQ (brightAbove, 0);
}

TEST (WaitingOverlay, TooSmallOverlayDrawsOnlyItsBackdrop)
{
    WaitingOverlay overlay;
    overlay.show ({}, true);
    const auto image = render (overlay, 18, 40);
    const auto dimmed = page.overlaidWith (overlay.backdropLight).overlaidWith (overlay.backdropDark);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_TRUE (colourIs (image.getPixelAt (x, y), dimmed)) << x << ", " << y;
}

juce::File testResultsFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("test-results");
}

// Side by side: as on the progress page (91 x 91, no backdrop), after some ticks, and
// 300 x 200 with backdrop, text and no centre picture.
TEST (WaitingOverlay, WritesItsStatesAsPicture)
{
    WaitingOverlay small, turned, large;
    small.show ({}, false);
    turned.show ({}, false);
    tick (turned, 22);
    large.show ("Please wait", true);
    large.deleteCentrePicture();

    juce::Image sheet (juce::Image::RGB, 91 + 91 + 300 + 40, 210, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (page);
        g.drawImageAt (render (small, 91, 91), 10, 10);
        g.drawImageAt (render (turned, 91, 91), 111, 10);
        g.drawImageAt (render (large), 212, 5);
    }

    const auto file = testResultsFolder().getChildFile ("WaitingOverlay.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
}
} // namespace
