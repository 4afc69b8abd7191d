/*
 * Builds the final page from the runtime tree's InstallationErrors text, where no entries at all
 * means success. On success the page paints the done text over the check icon. On failure it shows
 * the error icon and an ErrorList of the entries beneath it. Either outcome is announced to screen
 * readers as the page is built, each error separately. Close quits the application without asking
 * anything.
 */
#include "ui/ResultPage.h"
#include "engine/app/AppInstaller.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

namespace Installer
{
namespace
{
// The error list lies between the error ring (down to 297.5) and Close, so that neither
// covers any of it.
constexpr int errorViewTop = 305;
constexpr int errorViewBottom = 545;
} // namespace

ResultPage::ResultPage (KivAudio::AppInstaller& app)
    : Page (app, AppProperties::resultPage)
{
    // The errors are read once, when the page is built, so later changes to the tree do not alter
    // this page.
    const auto errors = splitErrors (application.getRuntimeStateTree()[IDs::InstallationErrors].toString());
    // Success means the split gave no entries.
    succeeded = errors.isEmpty();

    if (succeeded)
    {
        resultIcon = drawableFrom (BinaryData::Icon_check_svg, BinaryData::Icon_check_svgSize);
        announceToScreenReaders (doneText.getTitle());
    }
    else
    {
        resultIcon = drawableFrom (BinaryData::Icon_erroroutline_svg, BinaryData::Icon_erroroutline_svgSize);
        errorView = std::make_unique<ErrorList> (errors);
        addAndMakeVisible (*errorView);

        for (const auto& error : errors)
            announceToScreenReaders (error);
    }

    addAndMakeVisible (closeButton);
    closeButton.setText (Language::text (Language::Text::closeButton));
    closeButton.removeIcon();
    // Close ends the application directly.
    closeButton.onClick = []
    { juce::JUCEApplicationBase::quit(); };
}

ResultPage::~ResultPage() = default;

juce::StringArray ResultPage::splitErrors (const juce::String& errorText)
{
    juce::StringArray entries;
    entries.addTokens (errorText, ";", "");
    return entries;
}

void ResultPage::resized()
{
    Page::resized();
    const auto w = getWidth();
    const auto c = w / 2;

    closeButton.setBounds (c - 123, 555, 246, 51);
    // The area is centred on c: with w = 490, c = 245, the width is 380 and x = 55; with w = 491,
    // c = 245, the width is 381 and x = 54.5.
    doneArea = {(float) c - (float) (w - 110) * 0.5f, 164.5f, (float) (w - 110), 21.0f};
    // The 95-pixel icon sits centred with its bottom at 297.5, where the error list's top constant
    // begins to clear it.
    iconArea = {(float) c - 47.5f, 202.5f, 95.0f, 95.0f};

    // The readable done text exists only on success, the only case in which it is painted.
    if (succeeded)
        addReadableText (doneText, doneArea);

    // The list spans 305 to 545, 240 high, leaving 10 pixels above Close at 555.
    if (errorView != nullptr)
        errorView->setBounds (55, errorViewTop, w - 110, errorViewBottom - errorViewTop);
}

void ResultPage::paint (juce::Graphics& g)
{
    Page::paint (g);

    if (succeeded)
    {
        const auto done = doneText.getTitle();
        g.setFont (shrunkToFit (fontFor (getBoldFont().withHeight (doneArea.getHeight()), done), done, doneArea.getWidth()));
        g.setColour (Palette::textColour);
        g.drawText (done, doneArea, juce::Justification::centred, true);
    }

    if (resultIcon != nullptr)
        resultIcon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
}
} // namespace Installer
