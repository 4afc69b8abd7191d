/*
 * Implements the base of typed views on a juce::ValueTree. setTree finds or creates the tree of
 * the wrapper's type and stores it through attach. The getters convert properties with juce::var's
 * conversions, and every setter funnels into setValue. The listening flag records whether this
 * wrapper is registered on its tree, so assignment and the destructor know whether to unregister
 * it.
 */
#include "shell/ValueTreeWrapper.h"

ValueTreeWrapper::ValueTreeWrapper (const juce::Identifier& treeType)
    : type (treeType)
{
}

// listening keeps its default false, so the copy is not registered on the shared tree.
ValueTreeWrapper::ValueTreeWrapper (const ValueTreeWrapper& other)
    : juce::ValueTree::Listener()
    , tree (other.tree)
    , type (other.type)
{
}

ValueTreeWrapper& ValueTreeWrapper::operator= (const ValueTreeWrapper& other)
{
    if (this != &other)
    {
        // The registration belongs to the old tree, so it is removed before that tree is replaced.
        // Afterwards the wrapper is not listening to the new one.
        if (listening)
            tree.removeListener (this);

        listening = false;
        type = other.type;
        tree = other.tree;
    }

    return *this;
}

ValueTreeWrapper::~ValueTreeWrapper()
{
    if (listening)
        tree.removeListener (this);
}

void ValueTreeWrapper::setTree (const juce::ValueTree& newTree, bool createIfMissing)
{
    // Order of preference: newTree itself, then its first child of this type, then a newly created
    // tree.
    if (newTree.isValid() && newTree.hasType (type))
    {
        attach (newTree);
        treeAssigned();
        return;
    }

    if (auto child = newTree.getChildWithName (type); child.isValid())
    {
        attach (child);
        treeAssigned();
        return;
    }

    if (! createIfMissing)
        return;

    // treeAssigned is not called on this path; the new tree gets initialiseDefaults instead,
    // before it is appended.
    attach (juce::ValueTree (type));
    initialiseDefaults();

    if (newTree.isValid())
    {
        auto parent = newTree;
        // ValueTree copies share the same underlying data, so appending through this copy of the
        // const newTree adds the child to the caller's tree.
        parent.appendChild (tree, nullptr);
    }
}

void ValueTreeWrapper::attach (const juce::ValueTree& newTree)
{
    // Assigning keeps this wrapper registered on the member tree, so a listening
    // wrapper follows the new tree and receives valueTreeRedirected.
    tree = newTree;
}

void ValueTreeWrapper::startListening()
{
    // listeningChanged runs on every call, even when the wrapper was already registered.
    listeningChanged (true);

    if (! listening)
    {
        listening = true;
        tree.addListener (this);
    }
}

juce::String ValueTreeWrapper::getString (const juce::Identifier& id) const
{
    return tree.getProperty (id).toString();
}

int ValueTreeWrapper::getInt (const juce::Identifier& id) const
{
    return static_cast<int> (tree.getProperty (id));
}

bool ValueTreeWrapper::getBool (const juce::Identifier& id) const
{
    return static_cast<bool> (tree.getProperty (id));
}

double ValueTreeWrapper::getDouble (const juce::Identifier& id) const
{
    return static_cast<double> (tree.getProperty (id));
}

bool ValueTreeWrapper::hasProperty (const juce::Identifier& id) const
{
    return tree.hasProperty (id);
}

void ValueTreeWrapper::setString (const juce::Identifier& id, const juce::String& value)
{
    setValue (id, value);
}

void ValueTreeWrapper::setInt (const juce::Identifier& id, int value)
{
    setValue (id, value);
}

void ValueTreeWrapper::setDouble (const juce::Identifier& id, double value)
{
    setValue (id, value);
}

void ValueTreeWrapper::setBool (const juce::Identifier& id, bool value, bool notifyIncludingSelf)
{
    setValue (id, value, notifyIncludingSelf);
}

void ValueTreeWrapper::setValue (const juce::Identifier& id, const juce::var& value, bool notifyIncludingSelf)
{
    // On an unbound wrapper the write is dropped without notice.
    if (! tree.isValid())
        return;

    // Everything the write needs is copied into locals first: a listener may destroy
    // this wrapper while the notification runs, so nothing here may touch it after.
    auto target = tree;
    const auto property = id;
    auto* excluded = notifyIncludingSelf ? nullptr : static_cast<juce::ValueTree::Listener*> (this);
    target.setPropertyExcludingListener (excluded, property, value, nullptr);
}
