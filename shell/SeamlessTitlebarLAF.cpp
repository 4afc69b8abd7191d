/*
 * Draws a document window's title bar from one stored picture and gives the bar a single working
 * close button. createDocumentWindowButton makes each requested button a TitleButton that shares
 * the look-and-feel's two close pictures, then disables and hides every one but the close button.
 * positionDocumentWindowButtons hides the other two again and sets the close button's square near
 * the right edge. drawDocumentWindowTitleBar stretches the picture across the bar.
 */
#include "shell/SeamlessTitlebarLAF.h"

namespace BA
{
SeamlessTitlebarLAF::TitleButton::TitleButton (const juce::String& name, int buttonType, const juce::Drawable* normalImage,
                                               const juce::Drawable* hoverImage)
    : juce::Button (name)
    , type (buttonType)
    , normal (normalImage)
    , hover (hoverImage)
{
    // As in any window, the title bar is for the mouse; Alt+F4 and Esc close from the keyboard.
    setWantsKeyboardFocus (false);
}

void SeamlessTitlebarLAF::TitleButton::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    // With no picture for the current state the button paints nothing, so a missing hover picture
    // leaves it blank under the mouse.
    if (const auto* image = isHighlighted ? hover : normal)
        image->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

juce::String SeamlessTitlebarLAF::buttonNameFor (int buttonType)
{
    switch (buttonType)
    {
        case juce::DocumentWindow::closeButton:
            return "Close";
        case juce::DocumentWindow::minimiseButton:
            return "Minimize";
        // Any type other than close or minimise, maximise included, is named Maximize.
        default:
            return "Maximize";
    }
}

void SeamlessTitlebarLAF::drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics& g, int w, int h, int, int,
                                                      const juce::Image*, bool)
{
    // Nothing is drawn for a missing picture, for one at most two pixels wide, or when no part of
    // the bar is being repainted.
    if (! titleBarImage.isValid() || titleBarImage.getWidth() <= 2 || g.getClipBounds().isEmpty())
        return;

    g.drawImage (titleBarImage, juce::Rectangle<int> (w, h).toFloat(),
                 juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::yTop);
}

juce::Button* SeamlessTitlebarLAF::createDocumentWindowButton (int buttonType)
{
    auto* button = new TitleButton (buttonNameFor (buttonType), buttonType, closeButtonImages[0].get(),
                                    closeButtonImages[1].get());

    if (buttonType != juce::DocumentWindow::closeButton)
    {
        button->setEnabled (false);
        button->setVisible (false);
    }

    return button;
}

void SeamlessTitlebarLAF::positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                                         int titleBarH, juce::Button* minimiseButton,
                                                         juce::Button* maximiseButton, juce::Button* closeButton, bool)
{
    // The window shows every button it adds, so the two unused ones are hidden again here.
    for (auto* unused : {minimiseButton, maximiseButton})
        if (unused != nullptr)
            unused->setVisible (false);

    if (closeButton == nullptr)
        return;

    // With a 300-pixel bar at 0,0 the margin is 5 and the side 18, so the button spans x 277 to
    // 295 from y 5; on a narrower bar both shrink so the button stays inside it.
    const auto margin = juce::jmin (titleBarW, 5);
    const auto side = juce::jmin (titleBarW - margin, 18);
    closeButton->setBounds (titleBarX + titleBarW - margin - side, titleBarY + juce::jmin (titleBarH, 5), side, side);
}
} // namespace BA
