#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** The SVG picture in data, or nullptr when there is none or it does not parse. */
std::unique_ptr<juce::Drawable> drawableFrom (const char* data, int size);

/** The ring drawn around the control that has the keyboard focus. */
void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area);

/** The parts of a page or list as a screen reader walks them: every visible part with a name
    or the keyboard focus, disabled ones included (a disabled INSTALL is still there, only
    unavailable), top to bottom. Unnamed frames are looked through; a part that takes the
    keyboard focus or holds its own list is read as one. */
class ReadingOrder : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    static void collect (juce::Component* parent, std::vector<juce::Component*>& found);
    juce::Component* step (juce::Component* current, int direction);
};

/** Posts text for screen readers to speak. */
void announceToScreenReaders (const juce::String& text);

/** The wide framed action button of the pages. Disabled, it draws at half opacity. The
    Windows security shield sits at 16 % of its width until removeIcon. Return and Space
    press it; screen readers know it by its text. */
class InstallButton : public juce::Button
{
public:
    InstallButton();

    /** The text drawn, which is also the button's accessible title. */
    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** For good: the icon does not come back. Takes effect at the next repaint. */
    void removeIcon();
    bool hasIcon() const noexcept { return ! iconRemoved; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    juce::String text;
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
    bool keyPressed (const juce::KeyPress& key) override;

    std::array<std::unique_ptr<juce::Drawable>, 2> images; // normal, under the mouse
};

/** A round check box with its label; disabled, a grey dash stands in for the box. The label
    starts at x 55 of the parent wherever the control is placed. Space toggles it; Return is
    left to the page's default button, as in a Windows dialog. The label is its accessible title. */
class CheckmarkWithText : public juce::ToggleButton
{
public:
    explicit CheckmarkWithText (const juce::String& labelText);

    const juce::String& getLabel() const noexcept { return text; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    juce::String text;
    int linkStart = 0, linkLength = 0;
};

/** A framed view of the newest text lines that fit, oldest at the top. Lines that did not
    fit at the last paint are forgotten. */
class LogText : public juce::Component
{
public:
    LogText();

    /** Appends the line; screen readers hear it announced. */
    void addLine (const juce::String& line);
    const juce::StringArray& getLines() const noexcept { return lines; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;

    /** How a new line reaches screen readers. */
    std::function<void (const juce::String&)> announce{announceToScreenReaders};

private:
    juce::StringArray lines;
    juce::OwnedArray<juce::Component> readableLines;

    // The rows each of the newest lines that fit takes, oldest first.
    juce::Array<int> rowsThatFit() const;
    static juce::Font fontForLine (const juce::String& line);

    // Drops the lines that do not fit whenever the lines or the size change (before the
    // first layout nothing is known to fit), and keeps the readable lines on the picture's.
    void fitLines();
    void updateReadableLines (const juce::Array<int>& rows);
};

/** The result page's errors: every one of them, one per line, scrolling where they do not
    fit, selectable and copyable. Return and Esc are left to the page. */
class ErrorList : public juce::TextEditor
{
public:
    explicit ErrorList (const juce::StringArray& errors);

    const juce::StringArray& getErrors() const noexcept { return errors; }

    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    juce::StringArray errors;
};

/** Text that a page paints itself, made readable to screen readers. It draws nothing and lets
    every click through to the page below. */
class ReadableText : public juce::Component
{
public:
    explicit ReadableText (const juce::String& text = {}, juce::AccessibilityRole role = juce::AccessibilityRole::staticText);

    void setText (const juce::String& text);
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::AccessibilityRole role;
};

/** The licence sentence with "License terms and conditions" underlined; a click anywhere on
    it, Return or Space call onClick. Screen readers know it as a link. */
class ClickableLicenseDisclaimer : public juce::Component
{
public:
    ClickableLicenseDisclaimer (const juce::String& productName, std::function<void()> onClickHandler);

    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onClick;

private:
    juce::String text;
    int linkStart = 0, linkLength = 0;
};
