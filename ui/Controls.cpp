#include "ui/Controls.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <cmath>

std::unique_ptr<juce::Drawable> drawableFrom (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    return juce::Drawable::createFromImageData (data, (size_t) size);
}

//==============================================================================
InstallButton::InstallButton()
    : juce::Button ("InstallButton")
{
}

void InstallButton::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void InstallButton::removeIcon()
{
    iconRemoved = true;
    icon.reset();
}

juce::Drawable* InstallButton::getIcon()
{
    if (icon == nullptr && ! iconRemoved)
        icon = drawableFrom (BinaryData::WindowsSecurityIcon_svg, BinaryData::WindowsSecurityIcon_svgSize);

    return icon.get();
}

void InstallButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (Palette::accentColour.withAlpha (alpha));
    g.drawRect (bounds, 2.0f);

    g.setColour (Palette::textColour.withAlpha (alpha));
    g.setFont (getBoldFont().withHeight (18.0f));
    g.drawText (text, bounds, juce::Justification::centred, true);

    if (auto* shield = getIcon())
    {
        const auto iw = (float) shield->getWidth();
        const auto ih = (float) shield->getHeight();
        const juce::Rectangle<float> area (bounds.getWidth() * 0.16f - iw * 0.5f, bounds.getHeight() * 0.5f - ih * 0.5f, iw, ih);
        shield->drawWithin (g, area, juce::RectanglePlacement::centred, alpha);
    }
}

//==============================================================================
SelectPathButton::SelectPathButton()
    : juce::Button ("SelectPathButton")
{
}

void SelectPathButton::paintButton (juce::Graphics& g, bool, bool)
{
    auto* image = images[isMouseOver (false) ? 1 : 0].get();

    if (image == nullptr)
        return;

    const auto bounds = getLocalBounds().toFloat();
    const auto inset = 0.34f * bounds.getHeight();
    const juce::Rectangle<float> area (inset, inset, juce::jmax (0.0f, bounds.getWidth() - 2.0f * inset),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f * inset));
    image->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
CheckmarkWithText::CheckmarkWithText (const juce::String& labelText)
    : text (labelText)
{
}

void CheckmarkWithText::paintButton (juce::Graphics& g, bool, bool)
{
    const auto h = (float) getHeight();

    if (isEnabled())
    {
        const juce::Rectangle<float> ring (5.0f, 5.0f, juce::jmax (0.0f, h - 10.0f), juce::jmax (0.0f, h - 10.0f));
        g.setColour (Palette::accentColour);
        g.drawEllipse (ring, 1.0f);

        if (getToggleState())
            g.fillEllipse (ring);
    }
    else
    {
        g.setColour (Palette::disabledMarkColour);
        g.drawLine (0.27f * h, 0.5f * h, 0.73f * h, 0.5f * h, 2.0f);
    }

    const auto labelX = 55 - getX();
    g.setColour (Palette::textColour);
    g.setFont (getMediumFont().withHeight (0.95f * h));
    g.drawText (text, juce::Rectangle<int> (labelX, 0, getWidth() - labelX, getHeight()), juce::Justification::centredLeft, true);
}

//==============================================================================
void LogText::addLine (const juce::String& line)
{
    lines.add (line);
    repaint();
}

void LogText::paint (juce::Graphics& g)
{
    constexpr int rowHeight = 20;
    const auto textWidth = getWidth() - 14;
    const auto budget = getHeight() - 24;

    g.setColour (Palette::frameColour);
    g.drawRect (getLocalBounds().toFloat(), 1.0f);

    const auto font = getRegularFont().withHeight (14.0f);
    g.setColour (Palette::logTextColour);
    g.setFont (font);

    // Walks back from the newest line only as far as the view reaches, so a long log costs
    // no more per paint than a short one.
    juce::Array<int> keptRows;
    auto used = 0;

    for (int i = lines.size(); --i >= 0;)
    {
        const auto rows = textWidth < 1 ? 1 : (int) std::ceil (font.getStringWidthFloat (lines[i]) / (float) textWidth);

        if (used + rows * rowHeight > budget)
            break;

        keptRows.insert (0, rows);
        used += rows * rowHeight;
    }

    lines.removeRange (0, lines.size() - keptRows.size());

    auto y = getHeight() - used - 6;

    for (int i = 0; i < lines.size(); ++i)
    {
        g.drawMultiLineText (lines[i], 7, y, textWidth, juce::Justification::left, 0.0f);
        y += keptRows[i] * rowHeight;
    }
}

//==============================================================================
namespace
{
const juce::String disclaimerLead = "You must agree to the ";
const juce::String disclaimerLink = "License terms and conditions";
} // namespace

ClickableLicenseDisclaimer::ClickableLicenseDisclaimer (const juce::String& productName, std::function<void()> onClickHandler)
    : onClick (std::move (onClickHandler))
    , text (disclaimerLead + disclaimerLink + " before you can install " + productName + ".")
{
}

void ClickableLicenseDisclaimer::paint (juce::Graphics& g)
{
    const auto font = getLightFont().withHeight (15.0f);
    g.setFont (font);
    g.setColour (Palette::textColour);
    g.drawMultiLineText (text, 0, 13, getWidth(), juce::Justification::topLeft, 0.0f);

    const auto x0 = font.getStringWidthFloat (disclaimerLead);
    const auto length = font.getStringWidthFloat (disclaimerLink);
    const auto y = juce::jmin (juce::jmax (font.getDescent() * 0.5f, 1.0f) + 13.0f, (float) getHeight() - 1.0f);
    g.drawLine (x0, y, x0 + length, y, 1.0f);
}

void ClickableLicenseDisclaimer::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ClickableLicenseDisclaimer::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void ClickableLicenseDisclaimer::mouseUp (const juce::MouseEvent&)
{
    if (onClick != nullptr)
        onClick();
}
