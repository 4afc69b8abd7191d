#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace BA
{
/** The busy sign: a fixed centre picture inside three concentric arcs that turn at
    different speeds, an optional line of text below them and an optional dimmed backdrop.

    It starts hidden; show() makes it visible and starts its animation. The owner adds it
    as a child and sets its bounds. */
class WaitingOverlay : public juce::Component, public juce::Timer
{
public:
    static constexpr int tickIntervalMs = 33;
    static constexpr float fullTurn = 6.2831855f;

    WaitingOverlay();
    ~WaitingOverlay() override;

    /** Stores the text and the backdrop flag, starts the animation and makes the overlay
        visible. Safe from any thread: off the message thread the steps are posted there,
        and dropped if the overlay is gone by the time they would run. */
    void show (const juce::String& text, bool backdrop);

    /** The owner may remove the centre picture; the arcs then turn around an empty middle. */
    juce::Drawable* getCentrePicture() const noexcept { return centrePicture.get(); }
    void deleteCentrePicture() { centrePicture.reset(); }

    const juce::String& getText() const noexcept { return text; }
    bool hasBackdrop() const noexcept { return backdrop; }
    const std::array<float, 3>& getAngles() const noexcept { return angles; }
    const std::array<float, 3>& getSpeeds() const noexcept { return speeds; }

    /** Where the pictures are drawn in an overlay of the given size: centred, at most 110
        pixels wide, and empty when the overlay is smaller than 20 pixels. */
    static juce::Rectangle<float> pictureSquare (float width, float height);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    const juce::Colour backdropLight{0x1AFFFFFFu};
    const juce::Colour backdropDark{0xA6000000u};

private:
    void showOnMessageThread (const juce::String& newText, bool newBackdrop);
    void paintText (juce::Graphics& g, juce::Rectangle<float> square);

    juce::String text;
    std::unique_ptr<juce::Drawable> centrePicture;
    std::array<std::unique_ptr<juce::Drawable>, 3> arcPictures;
    bool backdrop = true;

    std::array<float, 3> angles{0.0f, 0.0f, 0.0f};
    const std::array<float, 3> minimumSpeeds{0.075f, 0.055f, 0.03f};
    const std::array<float, 3> maximumSpeeds{0.09f, 0.065f, 0.045f};
    std::array<float, 3> speeds = minimumSpeeds;
    const float speedStep = 0.075f;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaitingOverlay)

    // Made on the message thread in the constructor, so that show() on another thread
    // only copies an existing reference and never creates the shared anchor itself.
    const juce::WeakReference<WaitingOverlay> self{this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaitingOverlay)
};
} // namespace BA
