/*
 * Builds the installer's first page from the embedded manifest: one check box row per visible
 * object, with a folder button where the object allows a user path, plus an optional OpenGL check
 * box backed by a flag file in the user's roaming folder. The parallel arrays listedObjects,
 * objectToggles, selectPathButtons and chosenPaths share one index per row; addObjectRow sets them
 * up, and layout, painting, folder choice and writeSelection read them. Rows that would reach the
 * licence sentence are moved into a ScrollingList. Ticking the agree box enables INSTALL, which
 * copies the embedded manifest into the working one, applies the choices, then asks for the
 * progress page.
 */
#include "ui/InstallerWelcomePage.h"
#include "engine/app/AppInstaller.h"
#include "engine/app/Elevation.h"
#include "engine/system/PathPlaceholders.h"
#include "resources/ResourceSet.h"
#include "ui/Fonts.h"
#include "ui/Language.h"
#include "ui/Palette.h"

#include <cstdlib>

namespace Installer
{
namespace
{
using Language::Text;

// The explanation's lines, as the table breaks them.
juce::StringArray openGlExplanation()
{
    // One entry per line of the translated text; the same split gives the toggle's one-line
    // description and the painted lines below it.
    return juce::StringArray::fromLines (Language::text (Text::openGlExplanation));
}

// The flag file's text read as C's atol reads it.
bool readsAsOn (const juce::String& text)
{
    // atol reads leading digits after optional spaces and sign, so "1" or "12x" count as on, while
    // "0", "" or "on" count as off.
    return std::atol (text.toRawUTF8()) != 0;
}

// Creates the target's folders, then copies the whole source (-1 means to its end) through a 16 KB
// buffer; false only when the folder or the file cannot be opened.
bool writeStreamTo (const juce::File& target, juce::InputStream& source)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::FileOutputStream out (target, 16384);

    if (out.failedToOpen())
        return false;

    out.writeFromInputStream (source, -1);
    out.flush();
    return true;
}

juce::File writeAndReturn (const juce::File& target, juce::InputStream& source)
{
    // A file written only in part is still opened: it shows what could be written.
    writeStreamTo (target, source);
    return target.existsAsFile() ? target : juce::File();
}
} // namespace

// Pages built this way offer the OpenGL option; the protected constructor lets a derived page
// leave it out.
WelcomePage::WelcomePage (KivAudio::AppInstaller& app)
    : WelcomePage (app, OpenGlOption::offered)
{
}

WelcomePage::WelcomePage (KivAudio::AppInstaller& app, OpenGlOption openGl)
    : Page (app, AppProperties::welcomePage)
{
    addAndMakeVisible (welcomeText);
    addAndMakeVisible (installButton);
    installButton.onClick = [this]
    { installClicked(); };
    // INSTALL stays disabled until the agree box is ticked; the agree toggle's onClick, set at the
    // end of the constructor, copies its state onto the button.
    installButton.setEnabled (false);
    installButton.setText (Language::text (Text::installButton));
    onFolderRefused = [] (const juce::String& problem)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, Language::text (Text::chooseFolderTitle), problem); };

    // The button's icon goes once the run has administrator rights, whether that is known now or
    // reported later; nothing here puts it back.
    runtimeProperties.onAdminPermissionsChanged = [this] (bool isAdministrator)
    {
        if (isAdministrator)
            installButton.removeIcon();
    };

    if (runtimeProperties.getAdminPermissions())
        installButton.removeIcon();

    // The rows are built before the licence sentence and agree box are added, and initUiElements
    // decides whether they scroll.
    initUiElements (openGl);

    licenceDisclaimer = std::make_unique<ClickableLicenseDisclaimer> (manifest.getAppName(), [this]
                                                                      { openEula(); });
    addAndMakeVisible (*licenceDisclaimer);

    addAndMakeVisible (agreeToggle);
    agreeToggle.onClick = [this]
    { installButton.setEnabled (agreeToggle.getToggleState()); };
}

juce::Component* WelcomePage::getMainControl()
{
    // Keyboard and screen-reader focus start on the agree box while it is shown and unticked,
    // otherwise on INSTALL.
    if (agreeToggle.isVisible() && ! agreeToggle.getToggleState())
        return &agreeToggle;

    return &installButton;
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::initUiElements (OpenGlOption openGl)
{
    // Hidden objects get no row at all, so index i in every per-row array refers to
    // listedObjects[i], not to the manifest's i-th object.
    for (const auto& object : manifest.getObjects())
        if (object.visible)
            addObjectRow (object);

    if (openGl == OpenGlOption::offered)
        addOpenGlOption();

    // Example: four rows plus the OpenGL option reach y 481, past licenceTop 465, so they scroll;
    // without the option they end at 425 and stay on the page.
    if (rowsNeedScrolling (listedObjects.size(), openGlToggle != nullptr))
        moveRowsIntoList();
}

void WelcomePage::moveRowsIntoList()
{
    // The toggles and path buttons already added to the page are re-parented into the list's
    // content.
    rowList = std::make_unique<ScrollingList>();
    rowList->setTitle (Language::text (Text::components));
    addAndMakeVisible (*rowList);
    auto& content = rowList->getContent();

    for (int i = 0; i < objectToggles.size(); ++i)
    {
        content.addAndMakeVisible (objectToggles[i]);

        // Only rows whose object allows a user path move their button, matching the buttons that
        // addObjectRow made visible.
        if (listedObjects.getReference (i).allowUserPath)
            content.addAndMakeVisible (selectPathButtons[i]);
    }

    if (openGlToggle != nullptr)
        content.addAndMakeVisible (*openGlToggle);

    // The path and OpenGL texts are then painted by the list's content in its own coordinates, and
    // paint() skips them.
    rowList->paintContent = [this] (juce::Graphics& g)
    { paintRowTexts (g); };
}

void WelcomePage::addObjectRow (const ManifestObject& object)
{
    const auto index = listedObjects.size();
    listedObjects.add (object);

    // Mandatory objects still get a toggle set from the manifest default, but disabled;
    // writeSelection counts them as selected whatever it shows.
    auto* toggle = objectToggles.add (new CheckmarkWithText (object.objectName));
    addAndMakeVisible (toggle);
    toggle->setToggleState (object.defaultSelection, juce::dontSendNotification);
    toggle->setEnabled (object.installationOptional);

    // Every row gets a path button, shown or not, so selectPathButtons keeps the same indices as
    // objectToggles.
    auto* button = selectPathButtons.add (new SelectPathButton());
    button->setTitle (Language::text (Text::chooseFolderFor, {{"object", object.objectName}}));

    // The shown and chosen path starts as the manifest default with its placeholders replaced;
    // folderChosen later overwrites the entry for this index.
    auto path = object.defaultInstallPath;
    KivAudio::substitutePathPlaceholders (path);
    chosenPaths.add (path);
    toggle->setDescription (path);

    if (object.allowUserPath)
    {
        // Only a button that is shown needs its pictures.
        button->images[0] = drawableFrom (BinaryData::DestChoose_Normal_svg, BinaryData::DestChoose_Normal_svgSize);
        button->images[1] = drawableFrom (BinaryData::DestChoose_Hover_svg, BinaryData::DestChoose_Hover_svgSize);
        addAndMakeVisible (button);
        // The object is copied into the handler, which passes it with the row index to
        // chooseFolder.
        button->onClick = [this, index, object]
        { chooseFolder (index, object); };
    }
}

void WelcomePage::addOpenGlOption()
{
    const auto option = ManifestProperties::findDescendant (manifest.getTree(), IDs::HasOpenGLOption);

    // A manifest without the property, or with it false, gets no OpenGL toggle; openGlToggle stays
    // null and layout, painting and scrolling leave its block out.
    if (! static_cast<bool> (option[IDs::value]))
        return;

    openGlToggle = std::make_unique<CheckmarkWithText> (Language::text (Text::openGlOption));
    openGlToggle->setDescription (openGlExplanation().joinIntoString (" "));
    addAndMakeVisible (*openGlToggle);

    const auto defaultState = static_cast<bool> (option[IDs::defaultValue]);
    const auto file = openGlFlagFile (manifest.getCompanyName(), manifest.getAppName());
    auto state = defaultState;

    // An existing flag file wins over the manifest's default; without one the default is written,
    // so the file and the shown state agree from the start. An empty file location keeps both
    // branches off the disk.
    if (file != juce::File() && file.existsAsFile())
        state = readsAsOn (file.loadFileAsString());
    else
        writeOpenGlFlag (file, defaultState);

    openGlToggle->setToggleState (state, juce::dontSendNotification);
    // Every click rewrites the flag at once, before INSTALL, to the file found here.
    openGlToggle->onClick = [this, file]
    { writeOpenGlFlag (file, openGlToggle->getToggleState()); };
}

juce::File WelcomePage::openGlFlagFile (const juce::String& companyName, const juce::String& appName)
{
    const auto roaming = KivAudio::ownUserAppDataFolder();

    // Without the roaming folder there is no place for the flag: it is then neither read nor
    // written, rather than landing relative to the working folder.
    if (roaming == juce::File())
        return {};

    // Example: company A and product B give <roaming>/A/B/gl.
    return roaming.getChildFile (companyName).getChildFile (appName).getChildFile ("gl");
}

void WelcomePage::writeOpenGlFlag (const juce::File& file, bool on)
{
    if (file == juce::File())
        return;

    // create makes the file together with its folders, so replaceWithText has a place to write.
    if (! file.existsAsFile())
        file.create();

    file.replaceWithText (on ? "1" : "0");
}

void WelcomePage::chooseFolder (int index, const ManifestObject& object)
{
    // The chooser is kept as a member because launchAsync returns at once and the dialog needs the
    // object alive until its callback runs; a new choice replaces any earlier chooser.
    fileChooser = std::make_unique<juce::FileChooser> (Language::text (Text::chooseFolderTitle),
                                                       juce::File::createFileWithoutCheckingPath (object.defaultInstallPath));

    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    fileChooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<WelcomePage> (this), index] (const juce::FileChooser& chooser)
                              {
                                  // The SafePointer turns a result that arrives after the page is
                                  // deleted into nothing.
                                  if (safeThis != nullptr)
                                      safeThis->folderChosen (index, chooser.getResult()); });
}

void WelcomePage::folderChosen (int index, const juce::File& result)
{
    // A cancelled dialog gives File(), which ends here like a plain file or an index outside the
    // rows, leaving the path unchanged.
    if (result == juce::File() || ! result.isDirectory() || ! juce::isPositiveAndBelow (index, chosenPaths.size()))
        return;

    // The same check as for a folder given on the command line, so that the choice is refused
    // here rather than at the end of the run.
    if (const auto problem = KivAudio::Elevation::chosenFolderProblem (result.getFullPathName()); problem.isNotEmpty())
    {
        // A refused folder keeps the old path; the reason goes through the replaceable
        // onFolderRefused, and with it unset the refusal is silent.
        if (onFolderRefused)
            onFolderRefused (problem);

        return;
    }

    // The toggle's description and the painted path text both come from chosenPaths[index].
    chosenPaths.set (index, result.getFullPathName());
    objectToggles[index]->setDescription (chosenPaths[index]);
    repaint();
}

void WelcomePage::installClicked()
{
    // The choices are written before NextPageToShow is set, so they are in place when the page
    // change follows.
    writeSelection();

    // Setting NextPageToShow can replace this page before the call returns: what is needed
    // afterwards is read first, and the page change is requested through a wrapper of our own.
    const auto administrator = runtimeProperties.getAdminPermissions();
    const auto runtimeTree = application.getRuntimeStateTree();

    appProperties.setNextPageToShow (AppProperties::installPage);

    // Only a run with administrator rights requests the page change here, through a
    // RuntimeProperties wrapper bound to the tree read above.
    if (administrator)
    {
        RuntimeProperties requester;
        requester.setTree (runtimeTree);
        requester.requestPageChange();
    }
}

juce::ValueTree WelcomePage::rebuildWorkingManifest()
{
    // The working copy lives in the persistent state as its Manifest child, created on first use.
    auto working = application.getPersistentStateTree().getOrCreateChildWithName (IDs::Manifest, nullptr);

    {
        // Clearing and copying happen under the manifest lock, so other code taking the same lock
        // sees the old tree or the full copy, never one half built.
        const juce::ScopedLock lock (ManifestProperties::getLock());
        working.removeAllChildren (nullptr);
        working.removeAllProperties (nullptr);
        working.copyPropertiesAndChildrenFrom (manifest.getTree(), nullptr);
    }

    return working;
}

void WelcomePage::writeSelection()
{
    ManifestProperties workingManifest;
    workingManifest.setTree (rebuildWorkingManifest());

    for (int i = 0; i < listedObjects.size(); ++i)
    {
        const auto& object = listedObjects.getReference (i);
        // A mandatory object counts as selected whatever its toggle shows.
        const auto selected = object.installationOptional ? objectToggles[i]->getToggleState() : true;

        // Unticked objects are removed by path; ticked ones with a user path get the chosen
        // folder, and the rest keep the manifest's default path.
        if (! selected)
            workingManifest.removeObject (object.objectPath);
        else if (object.allowUserPath)
            workingManifest.setObjectInstallPath (object.objectPath, chosenPaths[i]);
    }
}

void WelcomePage::openEula()
{
    // The written document is opened with the system's handler for its type; nothing happens when
    // no document could be written.
    if (const auto document = writeEulaFile(); document != juce::File())
        document.startAsProcess();
}

juce::File WelcomePage::writeEulaFile()
{
    const auto folder = application.getSettingsFilePath().getParentDirectory();
    const auto pdf = folder.getChildFile ("EULA.pdf");
    const auto html = folder.getChildFile ("EULA.html");

    // Old copies are deleted first, so a document that cannot be written now is not replaced by
    // one left from an earlier run.
    for (const auto& file : {pdf, html})
        if (file.existsAsFile())
            file.deleteFile();

    // The first resource named EULA.pdf or EULA.html.zip decides: a PDF is written as it is, and a
    // zip gives its first entry whose name contains EULA.html.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* name = BinaryData::namedResourceList[i];
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);

        if (data == nullptr || size <= 0)
            continue;

        const juce::String fileName (BinaryData::getNamedResourceOriginalFilename (name));

        if (fileName == "EULA.pdf")
        {
            juce::MemoryInputStream bytes (data, (size_t) size, false);
            return writeAndReturn (pdf, bytes);
        }

        if (fileName == "EULA.html.zip")
        {
            juce::ZipFile zip (new juce::MemoryInputStream (data, (size_t) size, false), true);

            for (int entry = 0; entry < zip.getNumEntries(); ++entry)
            {
                if (! zip.getEntry (entry)->filename.contains ("EULA.html"))
                    continue;

                if (std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (entry)); stream != nullptr)
                    return writeAndReturn (html, *stream);

                // An entry that matches but cannot be opened ends the search without trying
                // further entries.
                break;
            }

            return {};
        }
    }

    return {};
}

namespace
{
// firstRowY is the top of the first row and licenceTop the top of the licence sentence, which
// resized places at y 465.
constexpr int firstRowY = 200;
constexpr int licenceTop = 465;
constexpr int rowHeight = 20;
// A row with its path below it, and the OpenGL row with its three lines of explanation.
constexpr int rowWithPathHeight = 45;
constexpr int openGlBlockHeight = 85;
// The tightest spacing the page uses, kept for rows that scroll.
constexpr int scrollingRowSpacing = 49;
} // namespace

bool WelcomePage::rowsNeedScrolling (int n, bool withOpenGlOption)
{
    // No rows never scroll, whatever the OpenGL option.
    if (n == 0)
        return false;

    // With the option the OpenGL block fills the slot after the last row; without it the last row
    // ends rowWithPathHeight below its top. Example: five rows without the option end at 200 + 4 *
    // 49 + 45 = 441, which fits.
    const auto spacing = rowSpacing (n, withOpenGlOption);
    const auto bottom = withOpenGlOption ? firstRowY + n * spacing + openGlBlockHeight
                                         : firstRowY + (n - 1) * spacing + rowWithPathHeight;
    return bottom > licenceTop;
}

int WelcomePage::rowSpacing (int n, bool withOpenGlOption)
{
    // Fewer rows spread further apart, and the OpenGL block makes each count one step tighter: two
    // rows get 90, or 71 with the option. One row, and six or more, get 90; from six on,
    // rowsNeedScrolling sends them into the list.
    switch (n)
    {
        case 2:
            return withOpenGlOption ? 71 : 90;
        case 3:
            return withOpenGlOption ? 60 : 71;
        case 4:
            return withOpenGlOption ? 49 : 60;
        case 5:
            return 49;
        default:
            return 90;
    }
}

void WelcomePage::resized()
{
    Page::resized();
    const auto w = getWidth();

    // INSTALL is 246 by 51 pixels, centred horizontally at y 555.
    installButton.setBounds (w / 2 - 123, 555, 246, 51);

    if (rowList != nullptr)
    {
        // Example: six rows with the option need 6 * 49 + 85 = 379 pixels of content, in a list
        // 255 high that ends 10 pixels above the licence sentence.
        const auto contentHeight = objectToggles.size() * scrollingRowSpacing + (openGlToggle != nullptr ? openGlBlockHeight : 0);
        rowList->setBounds (0, firstRowY, w, licenceTop - 10 - firstRowY);
        rowList->getContent().setSize (rowList->getMaximumVisibleWidth(), contentHeight);
        // Inside the list the rows start at y 0 of its content, always at the tightest spacing.
        layOutRows ({25, 0, w - 50, rowHeight}, scrollingRowSpacing);
    }
    else
    {
        layOutRows ({25, firstRowY, w - 50, rowHeight}, rowSpacing (listedObjects.size(), openGlToggle != nullptr));
    }

    welcomeArea = {55.0f, 20.0f, (float) w - 110.0f, 20.0f};
    addReadableText (welcomeText, welcomeArea);
    if (licenceDisclaimer != nullptr)
        licenceDisclaimer->setBounds (55, 465, w - 110, 40);

    // Without a visible object the box takes the place of a row: a product whose objects are
    // all hidden must still be installable from its window.
    const auto* last = objectToggles.getLast();
    // Only the last row's x, width and height are used; y is always 510, between the licence
    // sentence at 465 and INSTALL at 555.
    const auto agreeRow = last != nullptr ? last->getBounds() : juce::Rectangle<int> (25, 0, w - 50, 20);
    agreeToggle.setBounds (agreeRow.withY (510));
}

void WelcomePage::layOutRows (juce::Rectangle<int> row, int spacing)
{
    // Each object takes one slot, spacing pixels below the one before; a row whose object allows a
    // user path gives up to 50 pixels on its right to the path button.
    for (int i = 0; i < listedObjects.size(); ++i)
    {
        auto bounds = row;
        row.translate (0, spacing);

        if (listedObjects.getReference (i).allowUserPath)
            selectPathButtons[i]->setBounds (bounds.removeFromRight (juce::jmin (bounds.getWidth(), 50)));

        objectToggles[i]->setBounds (bounds);
    }

    // row has already moved past the last object, so the OpenGL toggle takes the next slot, at the
    // page width less 50.
    if (openGlToggle != nullptr)
        openGlToggle->setBounds (row.withWidth (getWidth() - 50));
}

void WelcomePage::paint (juce::Graphics& g)
{
    Page::paint (g);

    // With a scrolling list, its content paints these texts, so drawing them here as well would
    // show them twice.
    if (rowList == nullptr)
        paintRowTexts (g);

    const auto welcome = welcomeText.getTitle();
    // The heading starts at the full height of its area and is shrunk until it fits the width.
    g.setFont (shrunkToFit (fontFor (getLightFont().withHeight (welcomeArea.getHeight()), welcome), welcome, welcomeArea.getWidth()));
    g.setColour (Palette::textColour);
    g.drawText (welcome, welcomeArea, juce::Justification::centredLeft, true);
}

// The texts under the rows, drawn by whichever component holds the rows.
void WelcomePage::paintRowTexts (juce::Graphics& g)
{
    // A path too long for its row ends in an ellipsis; an explanation line shrinks instead.
    auto drawExplanation = [&g] (const juce::String& text, juce::Rectangle<int> area, bool shrink)
    {
        // Text is three quarters of the slot height, e.g. 15 pixels for a 20-pixel row; drawText's
        // last argument lets an over-long path end in an ellipsis.
        const auto font = fontFor (getLightFont().withHeight (0.75f * (float) area.getHeight()), text);
        g.setFont (shrink ? shrunkToFit (font, text, (float) area.getWidth()) : font);
        g.drawText (text, area, juce::Justification::left, true);
    };

    g.setColour (Palette::pathTextColour);

    for (int i = 0; i < objectToggles.size(); ++i)
    {
        const auto b = objectToggles[i]->getBounds();
        // Each path sits 5 pixels under its toggle, indented to x 55, in a slot as tall as the
        // row.
        drawExplanation (chosenPaths[i], {55, b.getBottom() + 5, b.getWidth(), b.getHeight()}, false);
    }

    if (openGlToggle != nullptr)
    {
        const auto b = openGlToggle->getBounds();
        const auto th = b.getHeight();
        const auto lines = openGlExplanation();

        // Each explanation line goes one slot lower: for a 20-pixel toggle at y 300 the first line
        // starts at 325, the second at 345.
        for (int line = 0; line < lines.size(); ++line)
            drawExplanation (lines[line], {55, b.getY() + (line + 1) * th + 5, b.getRight() - 55, th}, true);
    }
}
} // namespace Installer
