/*
 * Draws the installer's custom controls and decides how keyboard and screen-reader users move
 * through them. The three buttons and the licence sentence share the press-key test, the focus
 * ring and the palette colours, and they size their text with fontFor and shrunkToFit.
 * ReadingOrder lists the visible children of a focus container from top to bottom and left to
 * right, and steps through that list. LogText keeps only the newest lines that fit its height and
 * mirrors each kept line as a ReadableText list item. It trims nothing until it has a size, so
 * lines added before layout stay until resized runs.
 */
#include "ui/Controls.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

#include <cmath>

// Null data or a non-positive size gives null, so a missing resource looks the same to callers as
// having no image.
std::unique_ptr<juce::Drawable> drawableFrom (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;

    return juce::Drawable::createFromImageData (data, (size_t) size);
}

namespace
{
// Return and Space both count as a press here; CheckmarkWithText accepts Space only.
bool isPressKey (const juce::KeyPress& key)
{
    return key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey);
}

// A button pressed from the keyboard; the click may replace the page, so nothing follows it.
bool pressFromKeyboard (juce::Button& button)
{
    // A disabled button returns false, so the key is not consumed and goes on to the parent.
    if (! button.isEnabled())
        return false;

    button.triggerClick();
    return true;
}
} // namespace

void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Palette::focusRingColour);
    // Shrinking by 1 keeps the 1.5-pixel stroke inside the given area.
    g.drawRoundedRectangle (area.reduced (1.0f), 3.0f, 1.5f);
}

void announceToScreenReaders (const juce::String& text)
{
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

//==============================================================================
InstallButton::InstallButton()
    : juce::Button ("InstallButton")
    , text (Language::text (Language::Text::installButton))
{
    setTitle (text);
}

// paintButton reads text on every paint, so the repaint here is what makes the change visible.
void InstallButton::setText (const juce::String& newText)
{
    text = newText;
    setTitle (text);
    repaint();
}

bool InstallButton::keyPressed (const juce::KeyPress& key)
{
    return isPressKey (key) && pressFromKeyboard (*this);
}

void InstallButton::removeIcon()
{
    // The flag stops getIcon from loading the shield again after it has been removed.
    iconRemoved = true;
    icon.reset();
}

juce::Drawable* InstallButton::getIcon()
{
    // The icon is loaded on first use. If the resource is absent, this returns null and tries
    // again on the next call.
    if (icon == nullptr && ! iconRemoved)
        icon = drawableFrom (BinaryData::WindowsSecurityIcon_svg, BinaryData::WindowsSecurityIcon_svgSize);

    return icon.get();
}

void InstallButton::paintButton (juce::Graphics& g, bool, bool)
{
    // The half alpha for a disabled button applies to the frame, the text and the shield alike.
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (Palette::accentColour.withAlpha (alpha));
    g.drawRect (bounds, 2.0f);

    g.setColour (Palette::textColour.withAlpha (alpha));
    auto* shield = getIcon();
    // With the shield the text keeps clear of it on both sides, so that it stays centred.
    const auto textWidth = bounds.getWidth() - (shield != nullptr ? 0.32f * bounds.getWidth() + (float) shield->getWidth() + 8.0f : 16.0f);
    // The text width is only the budget for shrunkToFit, while the text is still centred in the
    // full bounds. Example: width 300 with a 24-pixel shield gives 300 - (96 + 24 + 8) = 172;
    // without a shield it gives 284.
    g.setFont (shrunkToFit (fontFor (getBoldFont().withHeight (18.0f), text), text, textWidth));
    g.drawText (text, bounds, juce::Justification::centred, true);

    if (shield != nullptr)
    {
        const auto iw = (float) shield->getWidth();
        const auto ih = (float) shield->getHeight();
        // The shield is centred at 16% of the width. For width 300 and a 24-pixel icon, x = 48 -
        // 12 = 36.
        const juce::Rectangle<float> area (bounds.getWidth() * 0.16f - iw * 0.5f, bounds.getHeight() * 0.5f - ih * 0.5f, iw, ih);
        shield->drawWithin (g, area, juce::RectanglePlacement::centred, alpha);
    }

    if (hasKeyboardFocus (false))
        drawFocusRing (g, bounds.reduced (4.0f));
}

//==============================================================================
SelectPathButton::SelectPathButton()
    : juce::Button ("SelectPathButton")
{
}

bool SelectPathButton::keyPressed (const juce::KeyPress& key)
{
    return isPressKey (key) && pressFromKeyboard (*this);
}

void SelectPathButton::paintButton (juce::Graphics& g, bool, bool)
{
    // images[1] is the hover image and images[0] the normal one. Without an image the early return
    // also skips the focus ring.
    auto* image = images[isMouseOver (false) ? 1 : 0].get();

    if (image == nullptr)
        return;

    const auto bounds = getLocalBounds().toFloat();
    // The inset is 34% of the height on every side; height 50 gives an inset of 17 and an image
    // area 16 pixels high. jmax keeps the area from going negative on small buttons.
    const auto inset = 0.34f * bounds.getHeight();
    const juce::Rectangle<float> area (inset, inset, juce::jmax (0.0f, bounds.getWidth() - 2.0f * inset),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f * inset));
    image->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);

    if (hasKeyboardFocus (false))
        drawFocusRing (g, bounds);
}

//==============================================================================
CheckmarkWithText::CheckmarkWithText (const juce::String& labelText)
    : text (labelText)
{
    setTitle (text);
}

bool CheckmarkWithText::keyPressed (const juce::KeyPress& key)
{
    // Return is left unhandled, so it reaches the parent.
    return key.isKeyCode (juce::KeyPress::spaceKey) && pressFromKeyboard (*this);
}

void CheckmarkWithText::paintButton (juce::Graphics& g, bool, bool)
{
    const auto h = (float) getHeight();

    if (isEnabled())
    {
        // The ring sits 5 pixels in from the top-left corner; height 30 gives a 20 by 20 circle.
        const juce::Rectangle<float> ring (5.0f, 5.0f, juce::jmax (0.0f, h - 10.0f), juce::jmax (0.0f, h - 10.0f));
        g.setColour (Palette::accentColour);
        g.drawEllipse (ring, 1.0f);

        if (getToggleState())
            g.fillEllipse (ring);
    }
    else
    {
        g.setColour (Palette::disabledMarkColour);
        // A disabled checkbox shows a short dash instead of the ring.
        g.drawLine (0.27f * h, 0.5f * h, 0.73f * h, 0.5f * h, 2.0f);
    }

    // The label starts at x 55 in the parent's coordinates, wherever the component itself is
    // placed. Example: a component at x 20 draws its label at local x 35.
    const auto labelX = 55 - getX();
    const auto font = shrunkToFit (fontFor (getMediumFont().withHeight (0.95f * h), text), text, (float) (getWidth() - labelX));
    g.setColour (Palette::textColour);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<int> (labelX, 0, getWidth() - labelX, getHeight()), juce::Justification::centredLeft, true);

    if (hasKeyboardFocus (false))
    {
        // The ring covers the mark and the text, plus 6 pixels, but never goes past the
        // component's width.
        const auto right = juce::jmin ((float) getWidth(), (float) labelX + font.getStringWidthFloat (text) + 6.0f);
        drawFocusRing (g, {0.0f, 0.0f, right, h});
    }
}

//==============================================================================
juce::Component* ReadingOrder::getDefaultComponent (juce::Component* parent)
{
    const auto all = getAllComponents (parent);
    // The default is the first component in reading order, or null when nothing qualifies.
    return all.empty() ? nullptr : all.front();
}

juce::Component* ReadingOrder::getNextComponent (juce::Component* current)
{
    return step (current, 1);
}

juce::Component* ReadingOrder::getPreviousComponent (juce::Component* current)
{
    return step (current, -1);
}

std::vector<juce::Component*> ReadingOrder::getAllComponents (juce::Component* parent)
{
    std::vector<juce::Component*> found;
    collect (parent, found);
    return found;
}

void ReadingOrder::collect (juce::Component* parent, std::vector<juce::Component*>& found)
{
    std::vector<juce::Component*> children;

    // Hidden children and children with empty bounds are left out, together with everything inside
    // them.
    for (auto* child : parent->getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            children.push_back (child);

    // The stable sort keeps the parent's child order for components at the same position.
    std::stable_sort (children.begin(), children.end(), [] (const juce::Component* a, const juce::Component* b)
                      { return std::make_tuple (a->getY(), a->getX()) < std::make_tuple (b->getY(), b->getX()); });

    for (auto* child : children)
    {
        // Only components that have a title or take keyboard focus join the order; others are
        // searched only for their children.
        const auto isPart = child->getTitle().isNotEmpty() || child->getWantsKeyboardFocus();

        if (isPart)
            found.push_back (child);

        // The search does not descend into focus containers or focusable components. So a LogText
        // counts as one entry, and its lines are reached only from inside it.
        if (! child->isFocusContainer() && ! child->getWantsKeyboardFocus())
            collect (child, found);
    }
}

juce::Component* ReadingOrder::step (juce::Component* current, int direction)
{
    auto* container = current->findFocusContainer();

    // Null from here or from the search below ends navigation, for example when current is hidden
    // and so not in the list.
    if (container == nullptr)
        return nullptr;

    const auto all = getAllComponents (container);
    const auto it = std::find (all.begin(), all.end(), current);

    if (it == all.end())
        return nullptr;

    const auto index = (int) std::distance (all.begin(), it) + direction;
    // Navigation does not wrap: stepping before the first or past the last entry gives null.
    return juce::isPositiveAndBelow (index, (int) all.size()) ? all[(size_t) index] : nullptr;
}

//==============================================================================
namespace
{
constexpr int logRowHeight = 20;
} // namespace

LogText::LogText()
{
    setTitle (Language::text (Language::Text::log));
    // A list of its own for screen readers, its lines inside it.
    setFocusContainerType (FocusContainerType::focusContainer);
}

std::unique_ptr<juce::ComponentTraverser> LogText::createFocusTraverser()
{
    return std::make_unique<ReadingOrder>();
}

void LogText::addLine (const juce::String& line)
{
    lines.add (line);
    fitLines();
    repaint();

    // The announce callback is optional; each new line is passed to it when it is set.
    if (announce != nullptr)
        announce (line);
}

void LogText::resized()
{
    fitLines();
}

juce::Font LogText::fontForLine (const juce::String& line)
{
    return fontFor (getRegularFont().withHeight (14.0f), line);
}

juce::Array<int> LogText::rowsThatFit() const
{
    // 7 pixels of padding on each side leave the text width; 24 pixels of the height are kept out
    // of the budget.
    const auto textWidth = getWidth() - 14;
    const auto budget = getHeight() - 24;

    // Walks back from the newest line only as far as the view reaches, so a long log costs
    // no more than a short one.
    juce::Array<int> keptRows;
    auto used = 0;

    for (int i = lines.size(); --i >= 0;)
    {
        const auto rows = textWidth < 1 ? 1 : (int) std::ceil (fontForLine (lines[i]).getStringWidthFloat (lines[i]) / (float) textWidth);

        // The first line that does not fit ends the walk, so older lines are dropped even when
        // they are shorter.
        if (used + rows * logRowHeight > budget)
            break;

        keptRows.insert (0, rows);
        used += rows * logRowHeight;
    }

    return keptRows;
}

void LogText::fitLines()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto rows = rowsThatFit();
    // Lines that no longer fit are deleted for good, not just hidden, so a later resize cannot
    // bring them back.
    lines.removeRange (0, lines.size() - rows.size());
    updateReadableLines (rows);
}

void LogText::updateReadableLines (const juce::Array<int>& rows)
{
    readableLines.clear();
    auto used = 0;

    for (const auto r : rows)
        used += r * logRowHeight;

    // Kept lines are aligned to the bottom. Example: height 200 with 160 pixels used puts the
    // first baseline at 34.
    auto baseline = getHeight() - used - 6;

    for (int i = 0; i < lines.size(); ++i)
    {
        auto* item = readableLines.add (new ReadableText (lines[i], juce::AccessibilityRole::listItem));
        addAndMakeVisible (item);
        // Each item starts 15 pixels above its baseline so that it covers the painted text of the
        // same line.
        item->setBounds (7, baseline - 15, getWidth() - 14, rows[i] * logRowHeight);
        baseline += rows[i] * logRowHeight;
    }

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

std::unique_ptr<juce::AccessibilityHandler> LogText::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list);
}

void LogText::paint (juce::Graphics& g)
{
    g.setColour (Palette::frameColour);
    g.drawRect (getLocalBounds().toFloat(), 1.0f);

    g.setColour (Palette::logTextColour);

    // Paint measures again instead of keeping the rows; after fitLines has trimmed, first is
    // normally 0.
    const auto rows = rowsThatFit();
    const auto first = lines.size() - rows.size();
    auto used = 0;

    for (const auto r : rows)
        used += r * logRowHeight;

    auto y = getHeight() - used - 6;

    for (int i = 0; i < rows.size(); ++i)
    {
        g.setFont (fontForLine (lines[first + i]));
        // The y passed in is the baseline of the first line, and the text wraps within the same
        // width that rowsThatFit measured.
        g.drawMultiLineText (lines[first + i], 7, y, getWidth() - 14, juce::Justification::left, 0.0f);
        y += rows[i] * logRowHeight;
    }
}

//==============================================================================
ErrorList::ErrorList (const juce::StringArray& errorLines)
    : juce::TextEditor ("Errors")
    , errors (errorLines)
{
    setTitle (Language::text (Language::Text::errors));
    setMultiLine (true, true);
    setReadOnly (true);
    setCaretVisible (false);
    setScrollbarsShown (true);
    setPopupMenuEnabled (true);
    setWantsKeyboardFocus (true);
    setIndents (7, 6);
    setColour (backgroundColourId, juce::Colours::transparentBlack);
    setColour (outlineColourId, Palette::frameColour);
    setColour (focusedOutlineColourId, Palette::frameColour);
    setColour (textColourId, Palette::logTextColour);
    setColour (highlightColourId, Palette::accentColour.withAlpha (0.6f));
    setColour (highlightedTextColourId, Palette::textColour);
    const auto text = errors.joinIntoString ("\n");
    // The font is picked for all errors joined together, so one font covers every line.
    setFont (fontFor (getRegularFont().withHeight (14.0f), text));
    setText (text, false);
}

bool ErrorList::keyPressed (const juce::KeyPress& key)
{
    // Return and Escape are not consumed, so they reach the page, for example for its default
    // actions.
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::escapeKey))
        return false;

    return juce::TextEditor::keyPressed (key);
}

// A read-only editor draws no focus of its own.
void ErrorList::paintOverChildren (juce::Graphics& g)
{
    juce::TextEditor::paintOverChildren (g);

    // true also counts focus held by a child of the editor.
    if (hasKeyboardFocus (true))
        drawFocusRing (g, getLocalBounds().toFloat());
}

//==============================================================================
ReadableText::ReadableText (const juce::String& text, juce::AccessibilityRole roleToUse)
    : role (roleToUse)
{
    // The item ignores the mouse, so clicks reach the component underneath.
    setInterceptsMouseClicks (false, false);
    setTitle (text);
}

void ReadableText::setText (const juce::String& text)
{
    setTitle (text);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> ReadableText::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, role);
}

//==============================================================================
ClickableLicenseDisclaimer::ClickableLicenseDisclaimer (const juce::String& productName, std::function<void()> onClickHandler)
    : onClick (std::move (onClickHandler))
{
    using Language::Text;
    const auto link = Language::text (Text::licenceLink);
    // The link is found in the sentence before the product name is filled in, so that a
    // product named like the link cannot move the underline.
    const auto pattern = Language::text (Text::licenceSentence);
    // The link's character index is the length of the text before it once the product name is
    // filled in. Example: "By installing {product} you accept the {link}." with "Foo" gives 33.
    const auto before = Language::fill (pattern.upToFirstOccurrenceOf ("{link}", false, false), {{"product", productName}});
    text = Language::fill (pattern, {{"product", productName}, {"link", link}});
    linkStart = before.length();
    // Without a {link} placeholder the length is 0, so nothing gets underlined.
    linkLength = pattern.contains ("{link}") ? link.length() : 0;

    setWantsKeyboardFocus (true);
    setTitle (text);
    setDescription (Language::text (Text::licenceLinkDescription, {{"link", link}}));
}

void ClickableLicenseDisclaimer::paint (juce::Graphics& g)
{
    const auto font = fontFor (getLightFont().withHeight (15.0f), text);
    juce::GlyphArrangement glyphs;
    // linkStart and linkLength are later used as glyph indices into this arrangement.
    glyphs.addJustifiedText (font, text, 0.0f, 13.0f, (float) getWidth(), juce::Justification::topLeft);
    g.setColour (Palette::textColour);
    glyphs.draw (g);

    // The link is underlined on every line it runs over.
    const auto below = juce::jmax (font.getDescent() * 0.5f, 1.0f);
    // The end is clamped to the number of glyphs so that a short arrangement is never read past
    // its end.
    const auto end = juce::jmin (linkStart + linkLength, glyphs.getNumGlyphs());

    for (int i = linkStart; i < end;)
    {
        const auto baseline = glyphs.getGlyph (i).getBaselineY();
        const auto left = glyphs.getGlyph (i).getLeft();
        auto right = glyphs.getGlyph (i).getRight();

        // Glyphs that share a baseline form one line of the link. The right edge follows the last
        // glyph that is not whitespace, so a trailing space is not underlined.
        for (; i < end && glyphs.getGlyph (i).getBaselineY() == baseline; ++i)
            if (! glyphs.getGlyph (i).isWhitespace())
                right = glyphs.getGlyph (i).getRight();

        // The underline sits half the descent below the baseline, at least 1 pixel, and never
        // lower than the bottom row.
        const auto y = juce::jmin (baseline + below, (float) getHeight() - 1.0f);
        g.drawLine (left, y, right, y, 1.0f);
    }

    if (hasKeyboardFocus (false))
        drawFocusRing (g, getLocalBounds().toFloat());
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

bool ClickableLicenseDisclaimer::keyPressed (const juce::KeyPress& key)
{
    // Without a handler the key is not consumed, so it passes on.
    if (! isPressKey (key) || onClick == nullptr)
        return false;

    onClick();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> ClickableLicenseDisclaimer::createAccessibilityHandler()
{
    // The press action for assistive tools calls the same handler as a click or a key press.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::hyperlink,
                                                         juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this]
                                                                                                 { if (onClick != nullptr) onClick(); }));
}
