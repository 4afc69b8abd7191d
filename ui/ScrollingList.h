#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Rows that scroll vertically where they are taller than their place. The control with the
    keyboard focus is brought into view, so Tab can reach rows that are scrolled away. Screen
    readers see a group, named by its title, with the rows inside. */
class ScrollingList : public juce::Viewport
{
public:
    ScrollingList();
    ~ScrollingList() override;

    /** The component that holds the rows; its height is the rows' full height. */
    juce::Component& getContent() noexcept { return content; }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;

    /** Paints the content's own drawing (texts beside the rows), in content coordinates. */
    std::function<void (juce::Graphics&)> paintContent;

private:
    struct Content : juce::Component
    {
        explicit Content (ScrollingList& ownerList) : owner (ownerList) {}
        void paint (juce::Graphics& g) override;
        void focusOfChildComponentChanged (FocusChangeType) override;
        ScrollingList& owner;
    };

    Content content{*this};

    void showFocusedRow();
};
