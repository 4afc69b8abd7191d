/*
 * A Viewport over an owned Content component, with a vertical scroll bar only. Content paints by
 * calling the list's paintContent callback. Whenever the focus moves among its children, it calls
 * showFocusedRow, which scrolls just far enough to bring the focused row fully into view. The
 * viewport itself takes no focus and acts as a focus container with ReadingOrder traversal.
 */
#include "ui/ScrollingList.h"
#include "ui/Controls.h"
#include "ui/Palette.h"

ScrollingList::ScrollingList()
{
    // The false keeps the viewport from deleting content, which is a member of this object.
    setViewedComponent (&content, false);
    setScrollBarsShown (true, false);
    setScrollBarThickness (8);
    // The rows take the keyboard focus, not the frame around them.
    setWantsKeyboardFocus (false);
    setFocusContainerType (FocusContainerType::focusContainer);
    getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, Palette::frameColour.brighter (0.4f));
    getVerticalScrollBar().setColour (juce::ScrollBar::trackColourId, Palette::frameColour.withAlpha (0.4f));
}

ScrollingList::~ScrollingList() = default;

std::unique_ptr<juce::AccessibilityHandler> ScrollingList::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

std::unique_ptr<juce::ComponentTraverser> ScrollingList::createFocusTraverser()
{
    return std::make_unique<ReadingOrder>();
}

void ScrollingList::Content::paint (juce::Graphics& g)
{
    if (owner.paintContent != nullptr)
        owner.paintContent (g);
}

void ScrollingList::Content::focusOfChildComponentChanged (FocusChangeType)
{
    owner.showFocusedRow();
}

void ScrollingList::showFocusedRow()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Focus outside the rows leaves the scroll position unchanged.
    if (focused == nullptr || ! content.isParentOf (focused))
        return;

    // The row's bounds are converted into content coordinates, the same space as the view
    // position.
    const auto area = content.getLocalArea (focused, focused->getLocalBounds());
    const auto top = getViewPositionY();
    const auto visible = getMaximumVisibleHeight();

    // Example: a view at 100 that is 200 high and a row from 280 to 320. The row's bottom passes
    // 300, so the view moves to 120. A row above the view has its top aligned instead.
    if (area.getY() < top)
        setViewPosition (0, area.getY());
    else if (area.getBottom() > top + visible)
        setViewPosition (0, area.getBottom() - visible);
}
