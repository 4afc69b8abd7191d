#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace BA
{
/** Draws the document window's title bar as one picture with a single close button,
    so that the title bar and the content below it read as one surface. */
class SeamlessTitlebarLAF : public juce::LookAndFeel_V4
{
public:
    /** The close button, drawn from the look-and-feel's two pictures. */
    class TitleButton : public juce::Button
    {
    public:
        TitleButton (const juce::String& name, int buttonType, const juce::Drawable* normalImage, const juce::Drawable* hoverImage);
        ~TitleButton() override = default;

        int getButtonType() const noexcept { return type; }

        void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    private:
        int type;
        const juce::Drawable* normal;
        const juce::Drawable* hover;
    };

    SeamlessTitlebarLAF() = default;
    ~SeamlessTitlebarLAF() override = default;

    static juce::String buttonNameFor (int buttonType);

    void setTitleBarImage (const juce::Image& image) { titleBarImage = image; }
    void setTitleBarHeight (int height) { titleBarHeight = height; }

    /** Buttons created earlier keep pointing at the previous pictures: set these before
        the window is created. */
    void setCloseButtonImages (std::unique_ptr<juce::Drawable> normal, std::unique_ptr<juce::Drawable> hover)
    {
        closeButtonImages[0] = std::move (normal);
        closeButtonImages[1] = std::move (hover);
    }

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;

    juce::Button* createDocumentWindowButton (int buttonType) override;

    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    juce::Image titleBarImage;
    int titleBarHeight = 30;
    std::array<std::unique_ptr<juce::Drawable>, 2> closeButtonImages; // normal, under the mouse
};
} // namespace BA
