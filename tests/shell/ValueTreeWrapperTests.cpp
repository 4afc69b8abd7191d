/*
 * Tests ValueTreeWrapper through WidgetProperties, a subclass bound to the type Widget that
 * records property changes and redirections, sets a colour default and counts treeAssigned calls.
 * setTree attaches the given tree, its first child of the type, or a newly created tree with
 * defaults. When nothing is attached, the typed setters are ignored and the getters return empty
 * values or zero. Listening starts only after startListening. The tests show who hears a setter's
 * write, that a listener may delete the writing wrapper, and that copies share the tree without
 * listening.
 */
#include "shell/ValueTreeWrapper.h"

#include <gtest/gtest.h>

namespace
{
const juce::Identifier widgetType ("Widget");
const juce::Identifier otherType ("Other");
const juce::Identifier colour ("Colour");
const juce::Identifier size ("Size");
const juce::Identifier flag ("Flag");

class WidgetProperties : public ValueTreeWrapper
{
public:
    WidgetProperties()
        : ValueTreeWrapper (widgetType)
    {
    }

    // Records every property change heard and then runs onChange, which one test uses to delete
    // another wrapper during notification.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        changes.add (property.toString());

        if (onChange)
            onChange();
    }

    void valueTreeRedirected (juce::ValueTree&) override { ++redirections; }

    juce::StringArray changes;
    int redirections = 0;
    int assigned = 0;
    std::function<void()> onChange;

protected:
    // Runs only when setTree creates the tree, so an existing tree that gets attached keeps
    // whatever colour it had.
    void initialiseDefaults() override { setString (colour, "red"); }
    // Called when an existing tree is attached, not when one is created.
    void treeAssigned() override { ++assigned; }
};

// A plain JUCE listener, which shows that setters also notify listeners that are not wrappers.
struct CountingListener : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    int changes = 0;
};

TEST (ValueTreeWrapper, SetTreeAttachesToOwnTypeOrFirstChildOrCreates)
{
    struct Case
    {
        const char* name;
        juce::ValueTree given;
        bool create;
        bool attached;
        bool createdWithDefaults;
    };

    juce::ValueTree own (widgetType);
    juce::ValueTree parentWithChild (otherType);
    parentWithChild.appendChild (juce::ValueTree (otherType), nullptr);
    parentWithChild.appendChild (juce::ValueTree (widgetType).setProperty (size, 1, nullptr), nullptr);
    parentWithChild.appendChild (juce::ValueTree (widgetType).setProperty (size, 2, nullptr), nullptr);

    // An own-type tree is used itself, and a parent yields its first Widget child. Otherwise
    // nothing attaches unless create is set; then a new Widget is made, given defaults, and
    // appended to the given tree if that tree is valid.
    const Case cases[] = {
        {"own type", own, false, true, false},
        {"first child of the type", parentWithChild, false, true, false},
        {"other type, no create", juce::ValueTree (otherType), false, false, false},
        {"other type, create", juce::ValueTree (otherType), true, true, true},
        {"invalid tree, no create", juce::ValueTree(), false, false, false},
        {"invalid tree, create", juce::ValueTree(), true, true, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WidgetProperties wrapper;
        const auto childrenBefore = c.given.getNumChildren();
        wrapper.setTree (c.given, c.create);

        EXPECT_EQ (wrapper.getTree().isValid(), c.attached);

        if (! c.attached)
            continue;

        EXPECT_TRUE (wrapper.getTree().hasType (widgetType));
        EXPECT_EQ (wrapper.getString (colour), c.createdWithDefaults ? "red" : "");
        // assigned is 1 for an attached existing tree and 0 for a created one.
        EXPECT_EQ (wrapper.assigned, c.createdWithDefaults ? 0 : 1);

        if (c.createdWithDefaults && c.given.isValid())
        {
            EXPECT_EQ (c.given.getNumChildren(), childrenBefore + 1);
            EXPECT_EQ (c.given.getChild (c.given.getNumChildren() - 1), wrapper.getTree());
        }
    }

    WidgetProperties onChild;
    onChild.setTree (parentWithChild);
    // Of the two Widget children, the first, with size 1, is chosen; the Other child before it is
    // skipped.
    EXPECT_EQ (onChild.getInt (size), 1);
}

TEST (ValueTreeWrapper, UnattachedWrapperStaysUnattachedAndIgnoresSetters)
{
    WidgetProperties wrapper;
    wrapper.setTree (juce::ValueTree (otherType));
    wrapper.setString (colour, "blue");
    // With no tree attached, the setters are ignored and the getters give empty text, 0 or false.
    wrapper.setBool (flag, true, true);

    EXPECT_FALSE (wrapper.getTree().isValid());
    EXPECT_EQ (wrapper.getString (colour), "");
    EXPECT_EQ (wrapper.getInt (size), 0);
    EXPECT_FALSE (wrapper.getBool (flag));
    EXPECT_EQ (wrapper.getDouble (size), 0.0);
}

TEST (ValueTreeWrapper, TypedGettersConvertStoredValues)
{
    juce::ValueTree tree (widgetType);
    WidgetProperties wrapper;
    wrapper.setTree (tree);

    // Text is true for true or yes in any case, even with spaces around it, and for non-zero
    // numbers; no, 0 and empty text are false; numbers count by their value.
    const std::pair<juce::var, bool> truth[] = {
        {"true", true},
        {"TRUE", true},
        {" Yes ", true},
        {"2", true},
        {"-1", true},
        {"no", false},
        {"0", false},
        {"", false},
        {1, true},
        {0.0, false},
    };

    for (const auto& [value, expected] : truth)
    {
        tree.setProperty (flag, value, nullptr);
        EXPECT_EQ (wrapper.getBool (flag), expected) << value.toString();
    }

    tree.setProperty (size, "42", nullptr);
    EXPECT_EQ (wrapper.getInt (size), 42);
    tree.setProperty (size, 2.5, nullptr);
    // getString formats the stored double, and getDouble reads it unchanged.
    EXPECT_EQ (wrapper.getString (size), "2.5");
    EXPECT_DOUBLE_EQ (wrapper.getDouble (size), 2.5);
}

TEST (ValueTreeWrapper, SetterNotifiesOthersButNotTheWriterAndOnlyOnChange)
{
    juce::ValueTree tree (widgetType);
    WidgetProperties writer, reader;
    CountingListener plain;
    writer.setTree (tree);
    reader.setTree (tree);
    writer.startListening();
    reader.startListening();
    tree.addListener (&plain);

    // The writer does not hear its own write, while the other wrapper and the plain listener each
    // hear it once.
    writer.setString (colour, "blue");
    EXPECT_TRUE (writer.changes.isEmpty());
    EXPECT_EQ (reader.changes, juce::StringArray ("Colour"));
    EXPECT_EQ (plain.changes, 1);

    writer.setString (colour, "blue");
    EXPECT_EQ (reader.changes.size(), 1) << "an unchanged value notifies nobody";

    writer.setInt (size, 3);
    // 3 followed by 3.0 counts as two changes, because the stored var changes from int to double.
    writer.setDouble (size, 3.0);
    EXPECT_EQ (reader.changes.size(), 3) << "a change of type is a change";

    // The third argument, true, also notifies the writer itself.
    writer.setBool (flag, true, true);
    EXPECT_EQ (writer.changes, juce::StringArray ("Flag")) << "the include-self flag reaches the writer";
    EXPECT_EQ (reader.changes.size(), 4);

    // Writing the same value again notifies nobody, the writer included.
    writer.setBool (flag, true, true);
    EXPECT_EQ (writer.changes.size(), 1);

    tree.removeListener (&plain);
}

TEST (ValueTreeWrapper, ListenerMayDestroyTheWritingWrapper)
{
    juce::ValueTree tree (widgetType);
    WidgetProperties destroyer, later;
    destroyer.setTree (tree);
    destroyer.startListening();

    auto writer = std::make_unique<WidgetProperties>();
    writer->setTree (tree);
    writer->startListening();
    later.setTree (tree);
    later.startListening();
    // destroyer deletes writer while writer's own setter is still notifying; the value must still
    // be stored and later must still hear it.
    destroyer.onChange = [&writer]
    { writer.reset(); };

    writer->setBool (flag, true, true);

    EXPECT_EQ (writer, nullptr);
    EXPECT_EQ (later.changes, juce::StringArray ("Flag"));
    EXPECT_TRUE (tree[flag]);
}

TEST (ValueTreeWrapper, ListeningWrapperFollowsReattachmentAndCopiesDoNotListen)
{
    juce::ValueTree first (widgetType), second (widgetType);
    WidgetProperties wrapper;
    wrapper.setTree (first);
    wrapper.startListening();

    // setTree on a listening wrapper moves the listener to the new tree and calls
    // valueTreeRedirected once.
    wrapper.setTree (second);
    EXPECT_EQ (wrapper.redirections, 1);

    second.setProperty (size, 5, nullptr);
    first.setProperty (size, 6, nullptr);
    // Only the change to second is heard, because first is no longer listened to.
    EXPECT_EQ (wrapper.changes.size(), 1);

    // The copy attaches to the same tree but does not listen, so it hears nothing while the
    // original still does.
    WidgetProperties copy (wrapper);
    const auto changesBefore = copy.changes.size();
    EXPECT_EQ (copy.getTree(), second);
    EXPECT_FALSE (copy.isListening());
    second.setProperty (size, 7, nullptr);
    EXPECT_EQ (copy.changes.size(), changesBefore);
    EXPECT_EQ (wrapper.changes.size(), 2);
}
} // namespace
