/*
 * Checks that SeamlessTitlebarLAF gives a custom-drawn document window a single visible, enabled
 * close button of 18 by 18 pixels, inset 5 pixels from the title bar's top right corner, and
 * paints the title bar from the background picture. The first test fills the look-and-feel through
 * fill and creates all three button kinds directly. It then lays out a window that is not on the
 * desktop, renders it and compares pixels, and also paints the close button itself in its normal
 * and hover states. The second test shows that a look-and-feel without pictures leaves the title
 * bar transparent.
 */
#include "resources/ResourceSet.h"
#include "shell/SeamlessTitlebarLAF.h"
#include "tests/ui/UiTestSupport.h"

using BA::SeamlessTitlebarLAF;

namespace
{
std::unique_ptr<juce::Drawable> svg (const char* data, int size)
{
    // Drawable::createFromImageData parses the bytes as an image or SVG; the cast only widens the
    // int size this helper takes.
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

// The installer's look-and-feel, filled as the application fills it.
void fill (SeamlessTitlebarLAF& laf)
{
    laf.setCloseButtonImages (svg (BinaryData::Close_Normal_svg, BinaryData::Close_Normal_svgSize),
                              svg (BinaryData::Close_Hover_svg, BinaryData::Close_Hover_svgSize));
    // ImageCache hands back the cached image for the same bytes, so the first test can fetch the
    // background again and compare pixels with the render.
    laf.setTitleBarImage (juce::ImageCache::getFromMemory (BinaryData::BackgroundGradient_png, BinaryData::BackgroundGradient_pngSize));
}

TEST (SeamlessTitlebarLAF, OnlyTheCloseButtonCanBeSeenAndItIsAnEighteenPixelSquare)
{
    SeamlessTitlebarLAF laf;
    fill (laf);
    // Each button kind is paired with the name its created button must carry; the name also labels
    // a failing expectation.
    const std::pair<int, const char*> kinds[] = {
        {juce::DocumentWindow::closeButton, "Close"}, {juce::DocumentWindow::minimiseButton, "Minimize"}, {juce::DocumentWindow::maximiseButton, "Maximize"}};

    for (const auto& [kind, name] : kinds)
    {
        // createDocumentWindowButton returns a new button that the caller owns; the unique_ptr
        // deletes it at the end of each pass.
        std::unique_ptr<juce::Button> button (laf.createDocumentWindowButton (kind));
        EXPECT_EQ (button->getName(), name);
        // Of the three kinds, only the close kind may come back enabled.
        EXPECT_EQ (button->isEnabled(), kind == juce::DocumentWindow::closeButton) << name;
    }

    // A document window off the desktop: no display needed to lay out and paint it.
    juce::DocumentWindow window ("Plexor Installer", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setLookAndFeel (&laf);
    // The buttons and title bar checked below belong to the non-native title bar, so it is chosen
    // before the window gets its size and layout.
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (30);
    // The pixel checks below expect the title bar to end at x 495, which puts the close square at
    // 495 - 5 - 18 = 472, y 5.
    window.setBounds (0, 0, 495, 660);

    juce::Button* close = nullptr;
    int visibleButtons = 0;
    // Only direct children are scanned, and each button counts only if visible, so buttons that
    // exist but are hidden add nothing.
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            visibleButtons += button->isVisible() ? 1 : 0;
            if (button->getName() == "Close")
                close = button;
        }

    ASSERT_NE (close, nullptr);
    EXPECT_EQ (visibleButtons, 1);
    const auto titleBar = window.getTitleBarArea();
    // The close button is an 18 px square, 5 px in from the title bar's right edge and 5 px down
    // from its top.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (titleBar.getRight() - 5 - 18, titleBar.getY() + 5, 18, 18));

    // The title bar is the top of the background picture, 1:1; the cross is drawn in its square.
    const auto image = UiTest::render (window);
    UiTest::writePng (image.getClippedImage ({0, 0, 495, 60}), "TitleBar");
    const auto background = juce::ImageCache::getFromMemory (BinaryData::BackgroundGradient_png, BinaryData::BackgroundGradient_pngSize);
    // Row 15 lies midway down the 30 px title bar and x 200 is clear of the close button, so the
    // rendered pixel must equal the background pixel at the same place.
    EXPECT_EQ (image.getPixelAt (200, 15), background.getPixelAt (200, 15));
    // The close square at 472, 5 must hold more than 8 counted pixels of this colour and
    // tolerance, while the same-size square at 440, 32 px further left, must hold none.
    EXPECT_GT (UiTest::countPixels (image, {472, 5, 18, 18}, juce::Colour (0xFFB4B4B4), 40), 8);
    EXPECT_EQ (UiTest::countPixels (image, {440, 5, 18, 18}, juce::Colour (0xFFB4B4B4), 40), 0);

    // Under the mouse the hover picture is drawn instead.
    auto* titleButton = dynamic_cast<SeamlessTitlebarLAF::TitleButton*> (close);
    // The test stops here if the close button is not the look-and-feel's own TitleButton, because
    // the paints below go through that class.
    ASSERT_NE (titleButton, nullptr);
    // Both images start fully transparent, so any pixel that differs comes from the two paints.
    juce::Image normal (juce::Image::ARGB, 18, 18, true), hover (juce::Image::ARGB, 18, 18, true);
    {
        juce::Graphics g (normal);
        // The second argument is the mouse-over state: false for the normal paint, true for the
        // hover paint, with the down state false in both.
        titleButton->paintButton (g, false, false);
    }
    {
        juce::Graphics g (hover);
        titleButton->paintButton (g, true, false);
    }
    int differing = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            differing += normal.getPixelAt (x, y) != hover.getPixelAt (x, y) ? 1 : 0;
    // More than 5 of the 324 pixels must differ between the normal and hover drawings.
    EXPECT_GT (differing, 5);

    window.setLookAndFeel (nullptr);
}

TEST (SeamlessTitlebarLAF, WithoutPicturesTheTitleBarStaysEmpty)
{
    SeamlessTitlebarLAF laf;
    juce::DocumentWindow window ("x", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setLookAndFeel (&laf);
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (30);
    window.setBounds (0, 0, 200, 100);

    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (image);
        // Calls the title bar painter directly with no icon; with neither picture set, it must
        // leave the transparent image untouched.
        laf.drawDocumentWindowTitleBar (window, g, 200, 30, 0, 200, nullptr, true);
    }
    // Samples row 15 at x 0, 13, …, 195, which gives sixteen points across the bar.
    for (int x = 0; x < 200; x += 13)
        EXPECT_EQ (image.getPixelAt (x, 15).getAlpha(), 0);

    window.setLookAndFeel (nullptr);
}
} // namespace
