#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Base of every typed view on a juce::ValueTree.

    A wrapper stands for one tree type. setTree () binds it to a tree of that type (or
    to the first child of that type, or to a freshly created one), the typed getters
    and setters read and write its properties, and after startListening () the
    wrapper receives the tree's change notifications.

    Setters notify every listener of the tree except the writing wrapper, so a
    component never hears its own writes back. A setter's notification is its very
    last action: a listener may destroy the object that owns the writing wrapper.
*/
class ValueTreeWrapper : public juce::ValueTree::Listener
{
public:
    explicit ValueTreeWrapper (const juce::Identifier& treeType);

    /** A copy has the same type and refers to the same tree; it does not listen until
        its own startListening (). */
    ValueTreeWrapper (const ValueTreeWrapper& other);
    ValueTreeWrapper& operator= (const ValueTreeWrapper& other);

    ~ValueTreeWrapper() override;

    /** Attaches to newTree when it has this wrapper's type, else to its first child of
        this type; otherwise, with createIfMissing, creates a tree of this type with its
        defaults and appends it to newTree (when valid). Else nothing changes.
        Re-attaching a listening wrapper sends valueTreeRedirected to it. */
    void setTree (const juce::ValueTree& newTree, bool createIfMissing = false);

    juce::ValueTree getTree() const { return tree; }
    const juce::Identifier& getType() const noexcept { return type; }
    bool isListening() const noexcept { return listening; }

    void startListening();

    juce::String getString (const juce::Identifier& id) const;
    int getInt (const juce::Identifier& id) const;
    bool getBool (const juce::Identifier& id) const;
    double getDouble (const juce::Identifier& id) const;
    bool hasProperty (const juce::Identifier& id) const;

    void setString (const juce::Identifier& id, const juce::String& value);
    void setInt (const juce::Identifier& id, int value);
    void setDouble (const juce::Identifier& id, double value);
    void setBool (const juce::Identifier& id, bool value, bool notifyIncludingSelf = false);

    /** The common setter behind the typed ones, for values of other var types. */
    void setValue (const juce::Identifier& id, const juce::var& value, bool notifyIncludingSelf = false);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

protected:
    /** Fills a freshly created tree of this type with its default properties. */
    virtual void initialiseDefaults() = 0;

    /** Called after the wrapper was attached to an existing tree. */
    virtual void treeAssigned() {}

    /** Called with true by startListening (). */
    virtual void listeningChanged (bool /*isNowListening*/) {}

private:
    juce::ValueTree tree;
    juce::Identifier type;
    bool listening = false;

    void attach (const juce::ValueTree& newTree);
};
