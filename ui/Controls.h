#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** The SVG picture in data, or nullptr when there is none or it does not parse. */
std::unique_ptr<juce::Drawable> drawableFrom (const char* data, int size);

/** The wide framed action button of the pages. Disabled, it draws at half opacity. The
    Windows security shield sits at 16 % of its width until removeIcon. */
class InstallButton : public juce::Button
{
public:
    InstallButton();

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** For good: the icon does not come back. Takes effect at the next repaint. */
    void removeIcon();
    bool hasIcon() const noexcept { return ! iconRemoved; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::String text{"INSTALL"};
    std::unique_ptr<juce::Drawable> icon;
    bool iconRemoved = false;

    // The shield is parsed at the first paint, so that building a page costs no SVG parsing.
    juce::Drawable* getIcon();
};

/** The three dots that open the folder chooser; images[1] while the mouse is over it. */
class SelectPathButton : public juce::Button
{
public:
    SelectPathButton();

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    std::array<std::unique_ptr<juce::Drawable>, 2> images; // normal, under the mouse
};

/** A round check box with its label; disabled, a grey dash stands in for the box. The label
    starts at x 55 of the parent wherever the control is placed. */
class CheckmarkWithText : public juce::ToggleButton
{
public:
    explicit CheckmarkWithText (const juce::String& labelText);

    const juce::String& getLabel() const noexcept { return text; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::String text;
};

/** A framed view of the newest text lines that fit, oldest at the top. Lines that did not
    fit at the last paint are forgotten. */
class LogText : public juce::Component
{
public:
    LogText() = default;

    void addLine (const juce::String& line);
    const juce::StringArray& getLines() const noexcept { return lines; }

    void paint (juce::Graphics& g) override;

private:
    juce::StringArray lines;
};

/** The licence sentence with "License terms and conditions" underlined; a click anywhere on
    it calls onClick. */
class ClickableLicenseDisclaimer : public juce::Component
{
public:
    ClickableLicenseDisclaimer (const juce::String& productName, std::function<void()> onClickHandler);

    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    juce::String text;
};
