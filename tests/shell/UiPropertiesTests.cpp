/*
 * Tests the UI property helpers: parsing and formatting window rectangles as text, centring a
 * default size in an area, and the persistent and runtime property views over a shared ValueTree.
 * A callback view is given a tree and then told to start listening. From then on it reports
 * changes written by other views on the same tree. For the runtime active-window flag, it also
 * reports its own writes, but only when asked to notify all.
 */
#include "shell/UiProperties.h"

#include <gtest/gtest.h>

namespace
{
using namespace BA::Properties;

TEST (UiProperties, WindowPositionTextParsesWithAnySeparator)
{
    // Commas, semicolons and any whitespace all separate numbers; missing numbers become 0, and
    // text with no numbers gives an empty rectangle.
    const std::pair<const char*, juce::Rectangle<int>> cases[] = {
        {"10,20;300 400", {10, 20, 300, 400}},
        {"10 20 300 400", {10, 20, 300, 400}},
        {"10, 20,\t300;\r\n400", {10, 20, 300, 400}},
        {"-5 -7 300 400", {-5, -7, 300, 400}},
        {"10 20", {10, 20, 0, 0}},
        {"", {}},
        {"garbage", {}},
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseRectangle (text), expected) << text;

    // Formatting writes single spaces, so a parse-then-format round trip normalises the
    // separators.
    EXPECT_EQ (rectangleToText (parseRectangle ("10,20;300 400")), "10 20 300 400");
}

TEST (UiProperties, DefaultSizeIsCentredWithTruncatedHalves)
{
    // The halves are truncated before subtracting: 1920/2 - 495/2 = 960 - 247 = 713, and 1080/2 -
    // 660/2 = 540 - 330 = 210.
    EXPECT_EQ (centredIn ({0, 0, 1920, 1080}, 495, 660), juce::Rectangle<int> (713, 210, 495, 660));
    // The area's origin is added: -1280 + 640 - 150 = -790, and 0 + 512 - 100 = 412.
    EXPECT_EQ (centredIn ({-1280, 0, 1280, 1024}, 301, 201), juce::Rectangle<int> (-790, 412, 301, 201));
    // An empty area centres on 0,0, so the position becomes negative.
    EXPECT_EQ (centredIn ({}, 600, 400), juce::Rectangle<int> (-300, -200, 600, 400));
}

// Two views on one tree, as the window and another component would hold them.
struct PersistentViews
{
    PersistentViews()
    {
        // The starting values are set before any view attaches, so only later writes can trigger
        // callbacks.
        tree.setProperty (IDs::windowPosition, "1 2 3 4", nullptr).setProperty (IDs::zoom, 1.0, nullptr);
        window.setTree (tree);
        other.setTree (tree);
        // Only window listens; other is a plain view that writes to the same tree.
        window.startListening();
        window.onWindowPositionChanged = [this] (juce::Rectangle<int> r)
        { positions.add (r); };
        window.onZoomChanged = [this] (float z)
        { zooms.add (z); };
        window.onTreeRedirected = [this]
        { ++redirections; };
    }

    juce::ValueTree tree{IDs::uiPersistentProperties};
    UiPersistentCallbacks window;
    UiPersistentProperties other;
    juce::Array<juce::Rectangle<int>> positions;
    juce::Array<float> zooms;
    int redirections = 0;
};

TEST (UiProperties, PersistentCallbacksFireForOtherWritersOnly)
{
    PersistentViews views;

    // Trace: other's write fires the position callback, window's own write stays silent, and
    // other's zoom write fires onZoomChanged with 1.5f. Other's last write equals the value window
    // already stored, so nothing changes and no callback fires.
    views.other.setWindowPosition ({5, 6, 700, 800});
    views.window.setWindowPosition ({9, 9, 9, 9});
    views.other.setDouble (IDs::zoom, 1.5);
    views.other.setWindowPosition ({9, 9, 9, 9});

    ASSERT_EQ (views.positions.size(), 1);
    EXPECT_EQ (views.positions[0], juce::Rectangle<int> (5, 6, 700, 800));
    EXPECT_EQ (views.zooms, juce::Array<float>{1.5f});
    EXPECT_EQ (views.tree[IDs::windowPosition].toString(), "9 9 9 9");
}

TEST (UiProperties, PersistentCallbacksIgnoreDescendantsAndReportRedirection)
{
    PersistentViews views;
    // The child has the same type as the tree, so a callback here would mean the view also listens
    // to descendants.
    juce::ValueTree child (IDs::uiPersistentProperties);
    views.tree.appendChild (child, nullptr);
    child.setProperty (IDs::windowPosition, "1 1 1 1", nullptr);
    EXPECT_TRUE (views.positions.isEmpty());

    // Re-attaching a listening view reports exactly one redirection.
    views.window.setTree (child);
    EXPECT_EQ (views.redirections, 1);
}

TEST (UiProperties, ZoomReadsAsFloatAndZeroWhenAbsent)
{
    juce::ValueTree tree (IDs::uiPersistentProperties);
    UiPersistentProperties view;
    view.setTree (tree);
    // An absent zoom property reads as 0, not as 1.
    EXPECT_EQ (view.getZoom(), 0.0f);
    tree.setProperty (IDs::zoom, 1.25, nullptr);
    EXPECT_EQ (view.getZoom(), 1.25f);
}

TEST (UiProperties, ActiveWindowNotifiesItsOwnCallbacksOnlyWithNotifyAll)
{
    juce::ValueTree tree (IDs::uiRuntimeProperties);
    UiRuntimeCallbacks window;
    window.setTree (tree);
    window.startListening();
    juce::Array<bool> heard;
    window.onIsActiveWindowChanged = [&heard] (bool active)
    { heard.add (active); };

    // The second argument also notifies the writer's own callbacks. The first write is silent, the
    // second reports false, and the third repeats false, so nothing changes and it stays silent.
    // Other's write then reaches window as true.
    window.setIsActiveWindow (true, false);
    window.setIsActiveWindow (false, true);
    window.setIsActiveWindow (false, true);

    UiRuntimeProperties other;
    other.setTree (tree);
    other.setIsActiveWindow (true, false);

    EXPECT_EQ (heard, (juce::Array<bool>{false, true}));
    EXPECT_TRUE (window.getIsActiveWindow());
}
} // namespace

namespace
{
// Also runs without any display: the defaults then centre on an empty area at 0,0.
TEST (UiProperties, NewPersistentTreeGetsCentredDefaultSizeAndZoomOne)
{
    juce::ValueTree parent ("AppProperties");
    BA::Properties::UiPersistentProperties view;
    view.setDefaultWindowSize (495, 660);
    // Passing true makes the view create its own child in the parent, filled with the defaults set
    // just before.
    view.setTree (parent, true);

    ASSERT_EQ (parent.getNumChildren(), 1);
    EXPECT_EQ (view.getWindowPosition(), BA::Properties::centredIn (BA::Properties::primaryDisplayTotalArea(), 495, 660));
    EXPECT_EQ (view.getZoom(), 1.0f);
    // Zoom is stored as a double property, even though getZoom returns a float.
    EXPECT_TRUE (parent.getChild (0)[BA::Properties::IDs::zoom].isDouble());
}
} // namespace
