#include "ui/Page.h"
#include "engine/app/AppInstaller.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

Page::Page (KivAudio::AppInstaller& app, AppProperties::PageType type)
    : pageType (type)
    , application (app)
{
    appProperties.setTree (application.getPersistentStateTree());
    runtimeProperties.setTree (application.getRuntimeStateTree());
    appProperties.startListening();
    runtimeProperties.startListening();
    manifest.setTree (application.getEmbeddedManifest().getTree());

    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    titleText.setText (manifest.getAppName());
    versionText.setText (versionPrefixFor (appProperties.getOperationMode()) + manifest.getAppVersion());
    addAndMakeVisible (titleText);
    addAndMakeVisible (versionText);
}

Page::~Page() = default;

juce::String Page::versionPrefixFor (int operationMode)
{
    switch (operationMode)
    {
        case KivAudio::OperationMode::modify:
            return "Modify v";
        case KivAudio::OperationMode::uninstall:
            return "Uninstaller v";
        default:
            return "Installer v";
    }
}

const juce::Image& Page::getLogo()
{
    if (! logoLoaded)
    {
        logoLoaded = true;
        logo = juce::ImageCache::getFromMemory (BinaryData::Installer_Icon_1024_png, BinaryData::Installer_Icon_1024_pngSize);
    }

    return logo;
}

void Page::paint (juce::Graphics& g)
{
    if (const auto& image = getLogo(); image.isValid())
        g.drawImage (image, logoArea, juce::RectanglePlacement::centred);

    g.setColour (Palette::textColour);
    g.setFont (getBoldFont().withHeight (titleArea.getHeight()));
    g.drawText (manifest.getAppName(), titleArea, juce::Justification::centredLeft, true);

    g.setFont (getLightFont().withHeight (versionArea.getHeight()));
    g.drawText (versionPrefixFor (appProperties.getOperationMode()) + manifest.getAppVersion(), versionArea,
                juce::Justification::centredLeft, true);
}

void Page::resized()
{
    const auto width = (float) getWidth();
    logoArea = {424.0f, 0.0f, 46.0f, 46.0f};
    titleArea = {55.0f, 50.0f, width - 110.0f, 37.0f};
    versionArea = {55.0f, 100.0f, width - 110.0f, 20.0f};
    titleText.setBounds (titleArea.toNearestInt());
    versionText.setBounds (versionArea.toNearestInt());
}

void Page::addReadableText (ReadableText& text, juce::Rectangle<float> area)
{
    if (text.getParentComponent() != this)
        addAndMakeVisible (text);

    text.setBounds (area.toNearestInt());
}

void Page::focusMainControl()
{
    if (auto* control = getMainControl(); control != nullptr && control->isShowing())
        control->grabKeyboardFocus();
}

bool Page::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        auto* button = getDefaultButton();

        if (button == nullptr || ! button->isEnabled() || ! button->isVisible())
            return false;

        button->triggerClick();
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        // Esc is the window's close button, whatever that asks or does on this page.
        if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            window->closeButtonPressed();

        return true;
    }

    return false;
}

namespace
{
// The page's parts as a screen reader walks them: every visible control, disabled ones
// included (a disabled INSTALL is still there, only unavailable), top to bottom.
class ReadingOrder : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        const auto all = getAllComponents (parent);
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        std::vector<juce::Component*> found;
        collect (parent, found);
        return found;
    }

private:
    static void collect (juce::Component* parent, std::vector<juce::Component*>& found)
    {
        std::vector<juce::Component*> children;

        for (auto* child : parent->getChildren())
            if (child->isVisible() && ! child->getBounds().isEmpty())
                children.push_back (child);

        std::stable_sort (children.begin(), children.end(), [] (const juce::Component* a, const juce::Component* b)
                          { return std::make_tuple (a->getY(), a->getX()) < std::make_tuple (b->getY(), b->getX()); });

        for (auto* child : children)
        {
            found.push_back (child);

            if (! child->isFocusContainer())
                collect (child, found);
        }
    }

    juce::Component* step (juce::Component* current, int direction)
    {
        auto* container = current->findFocusContainer();

        if (container == nullptr)
            return nullptr;

        const auto all = getAllComponents (container);
        const auto it = std::find (all.begin(), all.end(), current);

        if (it == all.end())
            return nullptr;

        const auto index = (int) std::distance (all.begin(), it) + direction;
        return juce::isPositiveAndBelow (index, (int) all.size()) ? all[(size_t) index] : nullptr;
    }
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> Page::createFocusTraverser()
{
    return std::make_unique<ReadingOrder>();
}

std::unique_ptr<juce::AccessibilityHandler> Page::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
