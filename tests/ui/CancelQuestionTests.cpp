#include "tests/ui/UiTestSupport.h"
#include "ui/InstallPage.h"

using namespace UiTest;

namespace
{
// A run that works until it is stopped and takes a cancel while it may.
class WaitingRun : public KivAudio::InstallerProcess
{
public:
    explicit WaitingRun (KivAudio::RunOwner& runOwner) : InstallerProcess (runOwner) {}
    ~WaitingRun() override { stopWorker(); }

    void run() override
    {
        while (! threadShouldExit())
            wait (10);
    }

    bool requestCancel() override
    {
        if (! cancellable.exchange (false))
            return false;

        ++cancels;
        signalThreadShouldExit();
        return true;
    }

    bool canBeCancelled() const override { return cancellable; }

    std::atomic<bool> cancellable{true};
    std::atomic<int> cancels{0};
};

struct RunningInstall
{
    RunningInstall()
    {
        testRunFactory = [this] (KivAudio::AppInstaller& app)
        {
            auto process = KivAudio::InstallerProcess::start<WaitingRun> (app);
            run = dynamic_cast<WaitingRun*> (process.get());
            return process;
        };
    }

    ~RunningInstall()
    {
        testRunFactory = nullptr;
    }

    WaitingRun* run = nullptr;
};

bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 400 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return condition();
}
} // namespace

// Closing during an installation asks first; the default answer (Return, a second close, Esc)
// keeps installing, "YES, CANCEL" cancels the run.
TEST (CancelQuestion, ClosingDuringAnInstallationAsksAndKeepsInstallingByDefault)
{
    RunningInstall install;
    UiFixture f;
    f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
    auto* page = f.page<Installer::InstallPage>();
    ASSERT_NE (page, nullptr);
    ASSERT_NE (install.run, nullptr);
    auto& question = page->getQuestion();
    EXPECT_FALSE (question.isVisible());
    EXPECT_EQ (page->getDefaultButton(), nullptr);

    struct Answer
    {
        const char* how;
        std::function<void()> give;
    };

    const Answer defaults[] = {
        {"Return", [page]
         { page->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); }},
        {"closing again", [&f]
         { EXPECT_TRUE (f.ui->closeRequested()); }},
        {"NO, CONTINUE", [&question]
         { question.no.onClick(); }},
    };

    for (const auto& answer : defaults)
    {
        SCOPED_TRACE (answer.how);
        EXPECT_TRUE (f.ui->closeRequested());
        EXPECT_TRUE (question.isVisible());
        EXPECT_EQ (page->getDefaultButton(), &question.no);
        EXPECT_EQ (page->getMainControl(), &question.no);
        answer.give();
        EXPECT_TRUE (waitUntil ([&question]
                                { return ! question.isVisible(); }));
        EXPECT_EQ (install.run->cancels, 0);
        EXPECT_TRUE (f.app.isRunActive());
    }

    EXPECT_TRUE (f.ui->closeRequested());
    f.runtimeProperties.setLastLogMessage ("Installing Plexor.vst3...");
    writePng (render (*f.ui), "InstallPage-cancel-question");
    question.yes.onClick();
    EXPECT_FALSE (question.isVisible());
    EXPECT_EQ (install.run->cancels, 1);

    // The run puts things back, then ends: only then does closing quit.
    ASSERT_TRUE (waitUntil ([&f]
                            { return ! f.app.isRunActive(); }));
    EXPECT_FALSE (f.ui->closeRequested());
}

// While the run cannot be undone any more (its last steps, or a cancelled run putting things
// back), closing neither asks nor quits; an uninstall is not asked about at all.
TEST (CancelQuestion, NoQuestionWhereACancelCannotBeTaken)
{
    {
        RunningInstall install;
        UiFixture f;
        f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
        auto* page = f.page<Installer::InstallPage>();
        ASSERT_NE (page, nullptr);
        install.run->cancellable = false;

        EXPECT_TRUE (f.ui->closeRequested());
        EXPECT_FALSE (page->getQuestion().isVisible());
        EXPECT_EQ (install.run->cancels, 0);
    }
    {
        RunningInstall install;
        UiFixture f;
        f.requestPage (AppProperties::installPage, KivAudio::OperationMode::uninstall);
        ASSERT_NE (f.page<Uninstaller::InstallPage>(), nullptr);

        EXPECT_FALSE (f.ui->closeRequested());
        EXPECT_EQ (install.run->cancels, 0);
    }
}

// A question of the run (the downgrade's) shows over the log; "no" is its default, closing the
// window answers it so, and a page without the panel answers "no" at once.
TEST (CancelQuestion, TheRunsOwnQuestionIsAnsweredOnce)
{
    const KivAudio::RunOwner::Question asked{"Install an older version?", "v2 is installed.", "YES, INSTALL", "NO"};

    for (const auto how : {"yes", "close"})
    {
        SCOPED_TRACE (how);
        RunningInstall install;
        UiFixture f;
        f.requestPage (AppProperties::installPage, KivAudio::OperationMode::install);
        auto* page = f.page<Installer::InstallPage>();
        ASSERT_NE (page, nullptr);
        juce::Array<bool> answers;
        f.ui->ask (asked, [&answers] (bool yes)
                   { answers.add (yes); });

        auto& question = page->getQuestion();
        EXPECT_TRUE (question.isVisible());
        EXPECT_EQ (question.yes.getText(), "YES, INSTALL");
        EXPECT_EQ (page->getDefaultButton(), &question.no);

        if (juce::String (how) == "yes")
            question.yes.onClick();
        else
            EXPECT_TRUE (f.ui->closeRequested());

        question.no.onClick(); // a late second click answers nothing
        EXPECT_EQ (answers, juce::Array<bool> (juce::String (how) == "yes"));
        EXPECT_EQ (install.run->cancels, 0);
    }

    UiFixture welcome;
    juce::Array<bool> answers;
    welcome.ui->ask (asked, [&answers] (bool yes)
                     { answers.add (yes); });
    EXPECT_EQ (answers, juce::Array<bool> (false));
}
