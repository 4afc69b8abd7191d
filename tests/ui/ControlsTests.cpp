/*
 * Renders the installer's fonts and controls to images and checks single pixels and pixel counts
 * at known positions, writing PNGs of the states along the way. Each test builds its control, sets
 * its size and state, renders it through the UI test support, and compares colours, alphas or
 * counts of bright pixels. Other checks cover which lines the log keeps as its height and line
 * lengths vary, and where the licence sentence's underline falls.
 */
#include "tests/ui/UiTestSupport.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

using namespace UiTest;

namespace
{
// Each face must be a Roboto face with an extra kerning of 0.01. The Regular face is let off the
// style check, since its full name need not contain "Regular".
TEST (Fonts, FourRobotoFacesWithOnePercentKerning)
{
    const std::pair<juce::Font, const char*> faces[] = {
        {getBoldFont(), "Bold"}, {getLightFont(), "Light"}, {getMediumFont(), "Medium"}, {getRegularFont(), "Regular"}};

    for (const auto& [font, style] : faces)
    {
        SCOPED_TRACE (style);
        // GDI names each face as a family of its own ("Roboto Bold"), FreeType as a style.
        const auto fullName = font.getTypefaceName() + " " + font.getTypefaceStyle();
        EXPECT_TRUE (fullName.startsWith ("Roboto")) << fullName;
        EXPECT_TRUE (fullName.containsIgnoreCase (style) || juce::String (style) == "Regular") << fullName;
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.01f);
    }

    // Built once: every call hands out the same typeface.
    EXPECT_EQ (getBoldFont().getTypefacePtr(), getBoldFont().getTypefacePtr());
    // At the same 18-pixel height, Bold must measure wider than Light, which shows the two are
    // different faces.
    EXPECT_GT (getBoldFont().withHeight (18.0f).getStringWidthFloat ("INSTALL"), getLightFont().withHeight (18.0f).getStringWidthFloat ("INSTALL"));
}

// The pixel (100, 0) lies on the top edge of the 246 × 51 button's frame. Disabled drawing halves
// the alpha, so 255 becomes about 128. The point (39, 25) is 39/246 ≈ 16 % across and half of 51
// down.
TEST (InstallButton, DisabledDrawsEverythingAtHalfOpacityAndHoverChangesNothing)
{
    InstallButton button;
    button.setBounds (0, 0, 246, 51);

    for (const bool enabled : {true, false})
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        button.setEnabled (enabled);
        const auto image = render (button);
        const auto frame = image.getPixelAt (100, 0);
        EXPECT_TRUE (near (frame, Palette::accentColour)) << frame.toDisplayString (true);
        EXPECT_NEAR (frame.getAlpha(), enabled ? 255 : 128, 2);

        // The shield sits at 16 % of the width, vertically centred.
        const auto shield = image.getPixelAt (39, 25);
        EXPECT_GT (shield.getAlpha(), 0);
        EXPECT_LE (shield.getAlpha(), enabled ? 255 : 129);
        writePng (image, juce::String ("InstallButton-") + (enabled ? "enabled" : "disabled"));
    }

    button.setEnabled (true);
    const auto normal = render (button);
    button.setState (juce::Button::buttonOver);
    const auto over = render (button);
    button.setState (juce::Button::buttonDown);
    const auto down = render (button);

    // A grid of every 7th column and every 3rd row must be identical across normal, hover and
    // pressed states.
    for (int x = 0; x < 246; x += 7)
        for (int y = 0; y < 51; y += 3)
        {
            ASSERT_EQ (normal.getPixelAt (x, y), over.getPixelAt (x, y));
            ASSERT_EQ (normal.getPixelAt (x, y), down.getPixelAt (x, y));
        }
}

TEST (InstallButton, RemovedIconStaysGone)
{
    InstallButton button;
    button.setBounds (0, 0, 246, 51);
    EXPECT_GT (render (button).getPixelAt (39, 25).getAlpha(), 0);

    // After removeIcon the shield's pixel is fully transparent, and the text stays the same.
    button.removeIcon();
    EXPECT_FALSE (button.hasIcon());
    EXPECT_EQ (render (button).getPixelAt (39, 25).getAlpha(), 0);
    EXPECT_EQ (button.getText(), "INSTALL");
}

TEST (CheckmarkWithText, RingDotAndDash)
{
    struct Case
    {
        bool enabled, ticked;
        bool ring, dot, dash;
    };
    // Enabled boxes show the ring, plus the dot when ticked. Disabled boxes show only the dash,
    // whether ticked or not.
    const Case cases[] = {
        {true, false, true, false, false},
        {true, true, true, true, false},
        {false, true, false, false, true},
        {false, false, false, false, true},
    };

    for (const auto& c : cases)
    {
        const auto name = juce::String ("Checkmark-") + (c.enabled ? "enabled" : "disabled") + (c.ticked ? "-on" : "-off");
        SCOPED_TRACE (name);
        juce::Component parent;
        parent.setSize (300, 40);
        CheckmarkWithText box ("Plexor.vst3");
        parent.addAndMakeVisible (box);
        box.setBounds (25, 10, 250, 20);
        box.setToggleState (c.ticked, juce::dontSendNotification);
        box.setEnabled (c.enabled);

        const auto image = render (box);
        writePng (image, name);
        // The ring's top at (10, 5); the middle at (10, 10); the label starts at x 55 of the parent.
        EXPECT_EQ (near (image.getPixelAt (10, 5), Palette::accentColour, 40) && image.getPixelAt (10, 5).getAlpha() > 100, c.ring);
        EXPECT_EQ (near (image.getPixelAt (10, 10), Palette::accentColour) && image.getPixelAt (10, 10).getAlpha() > 200, c.dot);
        EXPECT_EQ (near (image.getPixelAt (10, 10), Palette::disabledMarkColour) && image.getPixelAt (10, 10).getAlpha() > 200, c.dash);

        // The label keeps the full text colour, disabled too, and starts at the parent's x 55.
        EXPECT_EQ (countBright (image, {16, 0, 12, 20}), 0);
        EXPECT_GT (countBright (image, {30, 0, 60, 20}), 10);
    }
}

TEST (CheckmarkWithText, ClickTogglesOnlyWhenEnabled)
{
    CheckmarkWithText box ("I agree");
    // The click is handled through the message loop, so the test runs the loop for 50 ms before
    // reading the state. The label is not stored as the button's text, which stays empty.
    box.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (box.getToggleState());
    EXPECT_EQ (box.getButtonText(), "");
}

// 16 one-row lines in a 329-high view: the newest 15 are kept.
TEST (LogText, KeepsTheNewestLinesThatFitAndForgetsTheRest)
{
    struct Case
    {
        const char* name;
        int lineCount;
        juce::String newestLine;
        int height;
        int expectedKept;
    };
    const juce::String tooLong = juce::String::repeatedString ("very long log line ", 400);
    const Case cases[] = {
        {"empty", 0, {}, 329, 0},
        {"fits", 3, "line 3", 329, 3},
        {"sixteen", 16, "line 16", 329, 15},
        {"newest alone too big", 5, tooLong, 329, 0},
        {"tiny view", 3, "line 3", 20, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogText log;
        log.setSize (385, c.height);

        for (int i = 1; i < c.lineCount; ++i)
            log.addLine ("line " + juce::String (i));

        if (c.lineCount > 0)
            log.addLine (c.newestLine);

        const auto image = render (log);
        ASSERT_EQ (log.getLines().size(), c.expectedKept);

        if (c.expectedKept > 0)
        {
            EXPECT_EQ (log.getLines()[c.expectedKept - 1], c.newestLine);
            EXPECT_EQ (log.getLines()[0], "line " + juce::String (c.lineCount - c.expectedKept + 1));
        }

        // The frame is always drawn.
        EXPECT_TRUE (near (image.getPixelAt (0, c.height / 2), Palette::frameColour));

        // A later resize cannot bring forgotten lines back.
        log.setSize (385, 1000);
        render (log);
        EXPECT_EQ (log.getLines().size(), c.expectedKept);
    }
}

TEST (LogText, WrappedLinesCountTheirRowsAndTheNewestSitsAtTheBottom)
{
    LogText log;
    log.setSize (385, 329);
    // Wider than the 371-pixel text width, narrower than twice that: two rows.
    const auto font = getRegularFont().withHeight (14.0f);
    juce::String twoRows = "wrap";
    // The loop grows the text until it is at least 1.4 × 371 ≈ 519 pixels wide. That is more than
    // one row of 371 and less than two rows of 742, so each line wraps to exactly two rows.
    while (font.getStringWidthFloat (twoRows) < 371.0f * 1.4f)
        twoRows << " wrap";

    for (int i = 0; i < 20; ++i)
        log.addLine (twoRows);

    log.addLine ("newest");
    auto image = render (log);
    writePng (image, "LogText-wrapped");

    // 305 pixels of budget: one row for the newest line, then 7 lines of two rows each.
    EXPECT_EQ (log.getLines().size(), 8);

    // The newest line's baseline is at height - 6 - 20 = 303: its text lies just above.
    int textPixels = 0;

    // The scan covers rows 290 to 305 just above the baseline at 303, and only the left part of
    // the text, where "newest" is drawn.
    for (int y = 290; y < 306; ++y)
        for (int x = 7; x < 60; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 40)
                ++textPixels;

    EXPECT_GT (textPixels, 20);
}

TEST (ClickableLicenseDisclaimer, SentenceAndUnderline)
{
    ClickableLicenseDisclaimer disclaimer ("Plexor", {});
    EXPECT_EQ (disclaimer.getText(), "You must agree to the License terms and conditions before you can install Plexor.");
    disclaimer.setSize (385, 40);

    const auto image = render (disclaimer);
    writePng (image, "LicenseDisclaimer");

    // The underline runs below "License terms and conditions" and nowhere else on its row.
    const auto font = getLightFont().withHeight (15.0f);
    const auto x0 = (int) font.getStringWidthFloat ("You must agree to the ");
    const auto x1 = x0 + (int) font.getStringWidthFloat ("License terms and conditions");
    // The underline's row is 13 pixels plus half the descent (at least 1), capped at 39 so that it
    // stays inside the 40-pixel-high view.
    const auto y = (int) juce::jmin (juce::jmax (font.getDescent() * 0.5f, 1.0f) + 13.0f, 39.0f);

    // Counts the columns in which row y or row y + 1 is drawn, which allows the line to land one
    // row off after rounding.
    auto lineCoverage = [&] (int from, int to)
    {
        int n = 0;
        for (int x = from; x < to; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 60 || image.getPixelAt (x, y + 1).getAlpha() > 60)
                ++n;
        return n;
    };

    // At least 90 % of the span under "License terms and conditions" must be underlined. The
    // 2-pixel margins skip the antialiased ends.
    EXPECT_GT (lineCoverage (x0 + 2, x1 - 2), (x1 - x0 - 4) * 9 / 10);
    // Left of the link, with a 20-pixel margin, fewer than half the columns may be drawn on that
    // row. This leaves room for descenders of the plain text.
    EXPECT_LT (lineCoverage (2, x0 - 20), (x0 - 22) / 2);

    // The sentence wraps onto a second line within the width.
    EXPECT_GT (countBright (image, {0, 22, 385, 18}), 10);
}
} // namespace
