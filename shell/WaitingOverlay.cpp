/*
 * Draws and animates the busy sign. The constructor parses four SVG pictures once, and each paint
 * fits them into one centred square, rotating each of the three arcs by its own angle about the
 * component's centre. A timer started by show advances those angles each tick. show may be called
 * from any thread: off the message thread it posts its state changes there through a weak
 * reference, so a posted call that reaches a destroyed overlay does nothing.
 */
#include "shell/WaitingOverlay.h"

namespace BA
{
namespace
{
// All four share the view box and its centre (60.75, 60.75), so that fitted into the
// same square they turn about one point. The bands have round ends.
const char* const centreSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="121.5" height="121.5" viewBox="0 0 121.5 121.5">
  <path fill="#ddd" d="M46.5 60.5 H75 A14.25 14.25 0 0 1 46.5 60.5 Z"/>
  <path fill="#ddd" d="M62 56.5 H65.5 L70 45 H66.5 Z"/>
  <path fill="#ddd" d="M68.5 56.5 H72 L76.5 45 H73 Z"/>
</svg>)svg";

const char* const outerArcSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="121.5" height="121.5" viewBox="0 0 121.5 121.5">
  <path fill="#7f7f7f" d="M60.75 8.75 A52 52 0 1 1 8.75 60.75 A2.5 2.5 0 0 1 13.75 60.75 A47 47 0 1 0 60.75 13.75 A2.5 2.5 0 0 1 60.75 8.75 Z"/>
</svg>)svg";

const char* const middleArcSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="121.5" height="121.5" viewBox="0 0 121.5 121.5">
  <path fill="#545454" d="M104.25 60.75 A43.5 43.5 0 0 1 17.25 60.75 A2.5 2.5 0 0 1 22.25 60.75 A38.5 38.5 0 0 0 99.25 60.75 A2.5 2.5 0 0 1 104.25 60.75 Z"/>
</svg>)svg";

const char* const innerArcSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="121.5" height="121.5" viewBox="0 0 121.5 121.5">
  <path fill="#353535" d="M96.25 60.75 A35.5 35.5 0 1 1 60.75 25.25 A2.5 2.5 0 0 1 60.75 30.25 A30.5 30.5 0 1 0 91.25 60.75 A2.5 2.5 0 0 1 96.25 60.75 Z"/>
</svg>)svg";

// This box must match the SVGs' viewBox, or the fitted pictures would no longer share a centre.
const juce::Rectangle<float> viewBox{0.0f, 0.0f, 121.5f, 121.5f};

std::unique_ptr<juce::Drawable> parsePicture (const char* svg)
{
    const auto xml = juce::parseXML (juce::String (svg));
    jassert (xml != nullptr);
    // A parse failure leaves a null picture, which paint skips.
    return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
}

// Fits the view box, not the outline's own bounds (which differ from picture to picture),
// so that the pictures keep their common centre.
void drawFitted (const juce::Drawable& picture, juce::Graphics& g, juce::Rectangle<float> square)
{
    picture.draw (g, 1.0f, juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (viewBox, square));
}
} // namespace

WaitingOverlay::WaitingOverlay()
    : centrePicture (parsePicture (centreSvg))
    , arcPictures{parsePicture (outerArcSvg), parsePicture (middleArcSvg), parsePicture (innerArcSvg)}
{
    // The overlay stays hidden until show.
    setVisible (false);
}

WaitingOverlay::~WaitingOverlay()
{
    stopTimer();
    // Clearing the master reference turns every weak reference null, so asynchronous show calls
    // still queued find no target.
    masterReference.clear();
}

void WaitingOverlay::show (const juce::String& newText, bool newBackdrop)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        showOnMessageThread (newText, newBackdrop);
        return;
    }

    // The weak reference and the text are captured by value, so the posted call needs nothing from
    // the calling thread.
    juce::MessageManager::callAsync ([target = self, newText, newBackdrop]
                                     {
                                         if (auto* overlay = target.get())
                                             overlay->showOnMessageThread (newText, newBackdrop); });
}

void WaitingOverlay::showOnMessageThread (const juce::String& newText, bool newBackdrop)
{
    backdrop = newBackdrop;
    text = newText;
    startTimer (tickIntervalMs);
    setVisible (true);
}

void WaitingOverlay::timerCallback()
{
    // Each tick adds 0.075 to a speed, which is more than any gap between its minimum and maximum.
    // With these constants every speed therefore falls back to its minimum on each tick, for
    // example 0.075 + 0.075 = 0.15 > 0.09 gives 0.075 again.
    for (size_t i = 0; i < angles.size(); ++i)
    {
        speeds[i] += speedStep;

        if (speeds[i] > maximumSpeeds[i])
            speeds[i] = minimumSpeeds[i];

        // The outer arc turns against the other two.
        if (i == 0)
        {
            angles[i] -= speeds[i];

            // Wrapping jumps to the other end instead of adding a full turn. At 0.075 per 33 ms
            // tick, one outer turn takes about 84 ticks, or roughly 2.8 s.
            if (angles[i] < 0.0f)
                angles[i] = fullTurn;
        }
        else
        {
            angles[i] += speeds[i];

            if (angles[i] > fullTurn)
                angles[i] = 0.0f;
        }
    }

    repaint();
}

juce::Rectangle<float> WaitingOverlay::pictureSquare (float width, float height)
{
    // For example, a 300 by 100 overlay gives side min(100 - 20, 110) = 80 and a square at (110,
    // 10). Below 20 pixels the side goes negative and the square is empty.
    const auto side = juce::jmin (juce::jmin (width, height) - 20.0f, 110.0f);
    return {width / 2.0f - side / 2.0f, height / 2.0f - side / 2.0f, side, side};
}

void WaitingOverlay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (backdrop)
    {
        // The two translucent fills are layered, the dark one over the light one.
        g.fillAll (backdropLight);
        g.fillAll (backdropDark);
    }

    g.setColour (juce::Colours::white);
    const auto square = pictureSquare (w, h);

    if (! square.isEmpty())
    {
        if (centrePicture != nullptr)
            drawFitted (*centrePicture, g, square);

        for (size_t i = 0; i < arcPictures.size(); ++i)
        {
            if (arcPictures[i] == nullptr)
                continue;

            // The saved state is restored at the end of each pass, so one arc's rotation does not
            // add onto the next.
            juce::Graphics::ScopedSaveState state (g);
            // The rotation turns about the component's centre, which is also the square's centre
            // and the centre the view box is fitted to.
            g.addTransform (juce::AffineTransform::rotation (angles[i], w / 2.0f, h / 2.0f));
            drawFitted (*arcPictures[i], g, square);
        }
    }

    // The text is drawn even when the square is empty.
    paintText (g, square);
}

void WaitingOverlay::paintText (juce::Graphics& g, juce::Rectangle<float> square)
{
    if (text.isEmpty())
        return;

    const auto w = getWidth();
    const auto h = (float) getHeight();
    const juce::Font font (juce::jmin (0.08f * h, 16.0f));
    // The text sits one font height below the square but is clamped so one line still fits. For
    // example, h = 100 gives a font of 8 and a square bottom of 90, so top = min(92, 98) = 92.
    const auto top = (int) juce::jmin (h - font.getHeight(), square.getBottom() + font.getHeight());

    g.setFont (font);
    // The final true shortens text that is too wide with an ellipsis.
    g.drawText (text, juce::Rectangle<int> (0, top, w, getHeight() - top),
                juce::Justification::horizontallyCentred | juce::Justification::top, true);
}
} // namespace BA
