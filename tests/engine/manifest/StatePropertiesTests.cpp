/*
 * Tests for AppProperties and RuntimeProperties, wrappers over a juce::ValueTree that may be
 * shared between instances. setTree(parent, true) creates the wrapper's tree with defaults under
 * parent, while setTree(tree) attaches to an existing tree. A wrapper's callbacks fire only after
 * startListening, and only for changes another wrapper makes to properties on the tree itself. The
 * tests cover default values, callbacks that must fire for repeated or toggled values, and a
 * callback that destroys its own wrapper.
 */
#include "engine/manifest/AppProperties.h"
#include "engine/manifest/RuntimeProperties.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST (AppPropertiesTree, CreatedWithDefaultsAsChildOfParent)
{
    juce::ValueTree root ("Root");
    AppProperties app;
    // The second argument creates a new AppProperties tree filled with defaults and adds it to
    // root.
    app.setTree (root, true);

    ASSERT_TRUE (app.getTree().hasType (IDs::AppProperties));
    EXPECT_EQ (app.getTree().getParent(), root);
    EXPECT_TRUE (app.hasProperty (IDs::NextPageToShow));
    EXPECT_TRUE (app.hasProperty (IDs::OperationMode));
    EXPECT_EQ (app.getNextPageToShow(), AppProperties::welcomePage);
    EXPECT_EQ (app.getOperationMode(), 0);
}

// Two wrappers share one tree. Only listener calls startListening, so writer's own callback must
// stay silent.
TEST (AppPropertiesTree, CallbacksReportOtherWritersChangesOfOwnTreeOnly)
{
    AppProperties writer;
    writer.setTree ({}, true);

    AppProperties listener;
    listener.setTree (writer.getTree());
    listener.startListening();

    std::vector<AppProperties::PageType> pages;
    std::vector<int> modes;
    listener.onNextPageToShowChanged = [&] (AppProperties::PageType page)
    { pages.push_back (page); };
    listener.onOperationModeChanged = [&] (int mode)
    { modes.push_back (mode); };
    // writer never called startListening, so this callback firing would mean a wrapper heard its
    // own writes.
    writer.onNextPageToShowChanged = [&] (AppProperties::PageType)
    { ADD_FAILURE() << "writer heard itself"; };

    writer.setNextPageToShow (AppProperties::installPage);
    // Writing the same page again changes nothing, so listener gets exactly one page report.
    writer.setNextPageToShow (AppProperties::installPage);
    writer.setOperationMode (2);

    // The working manifest is a descendant: its properties must not look like page changes.
    juce::ValueTree workingManifest (IDs::Manifest);
    // A child tree with a property of the same name checks that listener reacts only to properties
    // of the AppProperties tree itself, not of its descendants.
    writer.getTree().appendChild (workingManifest, nullptr);
    workingManifest.setProperty (IDs::NextPageToShow, 3, nullptr);

    EXPECT_EQ (pages, std::vector<AppProperties::PageType>{AppProperties::installPage});
    EXPECT_EQ (modes, std::vector<int>{2});
    EXPECT_EQ (listener.getNextPageToShow(), AppProperties::installPage);
    // Reads as 2, the value installPage was stored as, so writing 3 on the child left the parent's
    // property unchanged.
    EXPECT_EQ (static_cast<int> (writer.getTree()[IDs::NextPageToShow]), 2);
}

TEST (RuntimePropertiesTree, DefaultsLeaveChangePageToggledOnce)
{
    RuntimeProperties runtime;
    // Created with defaults: ChangePage starts true and LastLogMessage is absent, as checked
    // below.
    runtime.setTree ({}, true);

    EXPECT_TRUE (runtime.getTree().hasType (IDs::RuntimeProperties));
    EXPECT_FALSE (runtime.getAdminPermissions());
    EXPECT_TRUE (runtime.getBool (IDs::ChangePage));
    EXPECT_TRUE (runtime.hasProperty (IDs::InstallationErrors));
    EXPECT_TRUE (runtime.getString (IDs::InstallationErrors).isEmpty());
    EXPECT_TRUE (runtime.hasProperty (IDs::RunningHeadless));
    EXPECT_FALSE (runtime.isRunningHeadless());
    EXPECT_FALSE (runtime.hasProperty (IDs::LastLogMessage));

    // The defaults are added in a fixed order, which the loop below reads back by property index.
    const auto defaultOrder = std::vector<juce::Identifier>{IDs::AdminPermissions,
                                                            IDs::ChangePage,
                                                            IDs::InstallationErrors,
                                                            IDs::RunningHeadless};
    std::vector<juce::Identifier> order;

    for (int i = 0; i < runtime.getTree().getNumProperties(); ++i)
        order.push_back (runtime.getTree().getPropertyName (i));

    EXPECT_EQ (order, defaultOrder);
}

// Fixture with one writer and one listening wrapper on the same tree, recording each page change,
// log text and admin report.
class RuntimePropertiesNotifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writer.setTree ({}, true);
        listener.setTree (writer.getTree());
        listener.startListening();
        listener.onChangePage = [this]
        { ++pageChanges; };
        listener.onLastLogMessageChanged = [this] (juce::String text)
        { logTexts.add (text); };
        listener.onAdminPermissionsChanged = [this] (bool isAdmin)
        { adminReports.push_back (isAdmin); };
    }

    RuntimeProperties writer, listener;
    int pageChanges = 0;
    juce::StringArray logTexts;
    std::vector<bool> adminReports;
};

// requestPageChange flips the ChangePage flag each time, so even two requests that bring it back
// to its first value are reported twice.
TEST_F (RuntimePropertiesNotifications, EachPageRequestFlipsAndIsReported)
{
    const auto before = writer.getBool (IDs::ChangePage);

    writer.requestPageChange();
    EXPECT_NE (writer.getBool (IDs::ChangePage), before);

    writer.requestPageChange();
    EXPECT_EQ (writer.getBool (IDs::ChangePage), before);
    EXPECT_EQ (pageChanges, 2);
}

TEST_F (RuntimePropertiesNotifications, RepeatedLogLineIsReportedAgain)
{
    writer.setLastLogMessage ("Installing Plexor");
    writer.setLastLogMessage ("Installing Plexor");

    // Each log line is reported as an empty text followed by the line. This makes a repeated line
    // a real change, so listeners hear it again.
    EXPECT_EQ (logTexts, juce::StringArray ({"", "Installing Plexor", "", "Installing Plexor"}));
    EXPECT_EQ (listener.getLastLogMessage(), "Installing Plexor");
}

TEST_F (RuntimePropertiesNotifications, AdminPermissionsReportedWithNewValue)
{
    // Setting true twice gives one report, because the second write changes no value.
    writer.setAdminPermissions (true);
    writer.setAdminPermissions (true);
    writer.setAdminPermissions (false);

    EXPECT_EQ (adminReports, (std::vector<bool>{true, false}));
    // Setting admin permissions fires no page or log callbacks.
    EXPECT_EQ (pageChanges, 0);
    EXPECT_TRUE (logTexts.isEmpty());
}

// The callback resets the unique_ptr that owns the listening wrapper, so the wrapper is destroyed
// while its own notification is running.
TEST (RuntimePropertiesTree, CallbackMayDestroyTheListeningWrapper)
{
    RuntimeProperties writer;
    writer.setTree ({}, true);

    // A page change replaces the page that owns the listening wrapper.
    auto page = std::make_unique<RuntimeProperties>();
    page->setTree (writer.getTree());
    page->startListening();

    int reports = 0;
    page->onChangePage = [&page, &reports]
    {
        page.reset();
        ++reports;
    };

    writer.requestPageChange();
    // The second request has no listening wrapper left, so reports stays at 1 and the first
    // callback's destruction of its own wrapper must not have crashed.
    writer.requestPageChange();

    EXPECT_EQ (page, nullptr);
    EXPECT_EQ (reports, 1);
}

TEST (RuntimePropertiesTree, InstallationErrorsJoinedWithSemicolon)
{
    RuntimeProperties runtime;
    runtime.setTree ({}, true);

    // The list is joined with ";" into one string property, and an empty list gives an empty
    // string.
    runtime.setInstallationErrors ({"first failed", "second failed"});
    EXPECT_EQ (runtime.getString (IDs::InstallationErrors), "first failed;second failed");

    runtime.setInstallationErrors ({});
    EXPECT_EQ (runtime.getString (IDs::InstallationErrors), "");

    runtime.setRunningHeadless (true);
    EXPECT_TRUE (runtime.isRunningHeadless());
}
