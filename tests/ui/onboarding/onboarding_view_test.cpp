/*
 * Drives the onboarding wizard as a user would, by its buttons, and checks the page, the page dots
 * and the resume step kept in QSettings. The view runs on real services: a detector that looks for
 * agents in a temporary folder, and the capture, recogniser and speech of the base fixture. A test
 * first writes the resume step and installs its fake agents, then calls makeView(), which opens
 * the wizard on that step. Searches, the microphone check and model loading finish later, so each
 * is awaited before its result is read.
 */
#include "ui/onboarding/onboarding_view.h"

#include "agents/agent_detector.h"
#include "l10n/l10n.h"
#include "voice_chain_fixture.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace zelvio {
namespace {

class OnboardingTest : public test::VoiceChainFixture {
protected:
    void SetUp() override
    {
        VoiceChainFixture::SetUp();
        // GTEST_SKIP in the base SetUp() returns from that function only, so control comes back
        // here. Without this check the set-up would go on for a test that will not run. TearDown()
        // runs after a skip too, where resetting the empty pointers does nothing.
        if (IsSkipped())
            return;
        binDir = test::makeTempDir();
        AgentDetectorConfig detectorConfig;
        detectorConfig.homeDir = test::makeTempDir();
        // With no system folders and an empty home, binDir is the one place left to find an agent.
        // What is installed on the machine running the tests then cannot change the result.
        detectorConfig.systemFolders = {};
        detectorConfig.pathFolders = QStringList { binDir };
        detector = std::make_unique<AgentDetector>(detectorConfig);
    }
    void TearDown() override
    {
        // The view and its services hold plain pointers to the detector and the voice objects, so
        // it goes first, then the detector, then what the base fixture owns.
        view.reset();
        detector.reset();
        VoiceChainFixture::TearDown();
    }
    // Writes a shell script that stands for an agent: it prints versionLine whatever its arguments
    // are, and the agent's row later shows that line as its status. The line is put between single
    // quotes, so it must not contain one.
    void installAgent(const char* name, const char* versionLine)
    {
        QFile file(binDir + u'/' + QString::fromLatin1(name));
        // A failed ASSERT here leaves this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\necho '") + versionLine + "'\n");
        file.close();
        // A file just created is not executable, and the detector could not run it.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // Reads the resume step and the services as they stand now: a test that changes the settings
    // or replaces the harness does so before this call.
    void makeView()
    {
        OnboardingServices services;
        services.agentDetector = detector.get();
        services.audioCapture = harness->capture.get();
        services.asrService = asr.get();
        services.ttsService = tts.get();
        services.cloudSettings = &harness->settings;
        services.voiceTest = config;
        // Links are collected in `opened` rather than handed to a browser.
        services.openUrl = [this](const QUrl& url) { opened.append(url); };
        view = std::make_unique<OnboardingView>(services, [this] {
            ++completions;
            OnboardingView::recordCompletion();
        });
        view->show();
    }
    // Gives the index of the dot marked as current, or -1 when none is, as for a resume step of 7.
    int currentDot() const
    {
        int current = -1;
        for (int i = 0; i < view->pageDots().size(); ++i) {
            if (view->pageDots().at(i)->property("current").toBool())
                current = i;
        }
        return current;
    }
    // A missing key reads as 0, the same as a stored 0.
    static int storedResumeStep() { return QSettings().value(OnboardingView::resumeStepKey, 0).toInt(); }
    // The condition is only that no search is running, which also holds before one has begun. Call
    // it once a search was started, by showing the requirements page or by a click on the search
    // button.
    bool detectionDone() { return test::waitFor([&] { return !detector->isDetecting(); }, 15000); }

    QString binDir;
    std::unique_ptr<AgentDetector> detector;
    std::unique_ptr<OnboardingView> view;
    QList<QUrl> opened;
    int completions = 0;
};

TEST_F(OnboardingTest, FirstLaunchShowsTheWelcomePage)
{
    makeView();
    EXPECT_EQ(view->currentPage(), 0);
    EXPECT_FALSE(view->leftButton()->isVisible());
    EXPECT_EQ(currentDot(), 0);
    EXPECT_EQ(view->rightButton()->text(), L10n::lookup(QStringLiteral("next")));
    EXPECT_TRUE(view->rightButton()->isEnabled());
    // The voice test exists only while its own page, 2, is shown.
    EXPECT_EQ(view->voiceTest(), nullptr);
}

TEST_F(OnboardingTest, ResumesOnTheFurthestPageAndGoesBackFromThere)
{
    // Stored 3 opens page 3, and the left button leads to 2 while 3 stays stored. Step 2 is left
    // out because the left button there skips forward instead of going back.
    const struct {
        int stored;
        int shown;
        int afterLeft;
        const char* leftKey;
    } cases[] = {
        { 1, 1, 0, "previous" },
        { 3, 3, 2, "previous" },
    };
    for (const auto& c : cases) {
        QSettings().setValue(OnboardingView::resumeStepKey, c.stored);
        makeView();
        EXPECT_EQ(view->currentPage(), c.shown);
        EXPECT_EQ(currentDot(), c.shown);
        EXPECT_EQ(view->leftButton()->text(), L10n::lookup(QString::fromLatin1(c.leftKey)));
        view->leftButton()->click();
        EXPECT_EQ(view->currentPage(), c.afterLeft);
        EXPECT_FALSE(view->navigatingForward());
        EXPECT_EQ(storedResumeStep(), c.stored) << "going back never lowers the resume step";
        // The window minimised or hidden to the tray and back: the wizard stays where it is.
        view->hide();
        view->show();
        EXPECT_EQ(view->currentPage(), c.afterLeft);
        // The old view is gone before the next case writes its step and builds a new one.
        view.reset();
    }
}

TEST_F(OnboardingTest, TheVoiceTestPageOffersSkipAndNextWaitsForTheTest)
{
    QSettings().setValue(OnboardingView::resumeStepKey, 2);
    makeView();
    ASSERT_NE(view->voiceTest(), nullptr);
    EXPECT_EQ(view->leftButton()->text(), L10n::lookup(QStringLiteral("skip")));
    EXPECT_FALSE(view->rightButton()->isEnabled());
    // Next opens as soon as the models are ready; no phrase has to be spoken.
    ASSERT_TRUE(test::waitFor([&] { return view->voiceTest()->canContinue(); }, 60000))
        << int(view->voiceTest()->state()) << view->voiceTest()->micReady() << view->voiceTest()->errorMessage().toStdString();
    EXPECT_TRUE(view->rightButton()->isEnabled());

    view->leftButton()->click(); // skip, the test unfinished
    EXPECT_EQ(view->currentPage(), 3);
    auto* readyTitle = view->findChild<QLabel*>(QStringLiteral("readyTitle"));
    ASSERT_NE(readyTitle, nullptr);
    EXPECT_EQ(readyTitle->text(), L10n::lookup(QStringLiteral("ready_without_voice_test"))) << "no \"All set\" after a skip";
    EXPECT_EQ(view->voiceTest(), nullptr);
    // The first test had reached readiness, yet Next is disabled again: the new one loads from the
    // beginning.
    view->leftButton()->click(); // back: a new voice test
    ASSERT_NE(view->voiceTest(), nullptr);
    EXPECT_FALSE(view->rightButton()->isEnabled());
}

TEST_F(OnboardingTest, AResumeStepBeyondTheLastPageShowsWelcomeWithStart)
{
    // 7 is kept as the current page, not cut down to 3, and no dot stands for it.
    QSettings().setValue(OnboardingView::resumeStepKey, 7);
    makeView();
    EXPECT_EQ(view->currentPage(), 7);
    EXPECT_EQ(currentDot(), -1);
    EXPECT_TRUE(view->leftButton()->isVisible());
    EXPECT_EQ(view->rightButton()->text(), L10n::lookup(QStringLiteral("start")));
}

// A missing row gives a text no status has, so the comparison fails with a readable message
// instead of a crash.
QString statusOf(QWidget* row)
{
    return row ? row->findChild<QLabel*>(QStringLiteral("agentStatus"))->text() : QStringLiteral("<no row>");
}

TEST_F(OnboardingTest, RequirementsPageListsEveryAgentAndSearchesAgainForTheMissingOnes)
{
    QSettings().setValue(OnboardingView::resumeStepKey, 1);
    installAgent("opencode", "1.18.33");
    makeView();
    // Read before the event loop runs again, while the search cannot yet have reported its end.
    EXPECT_TRUE(detector->isDetecting()) << "showing the page starts a search";
    EXPECT_FALSE(view->searchAgainButton()->isEnabled());
    ASSERT_TRUE(detectionDone());
    EXPECT_TRUE(view->rightButton()->isEnabled());
    // This pointer is used again after the second search, so the test also relies on the row being
    // updated in place.
    QWidget* openCode = view->agentRow(AgentProviderType::OpenCode);
    ASSERT_NE(openCode, nullptr);
    EXPECT_EQ(statusOf(openCode), QStringLiteral("1.18.33"));
    EXPECT_TRUE(openCode->findChild<QLabel*>(QStringLiteral("agentOk"))->isVisible());
    // agentRow() without an argument is the row of Claude Code.
    EXPECT_EQ(statusOf(view->agentRow()), L10n::lookup(QStringLiteral("not_found")));
    QPushButton* install = view->agentRow()->findChild<QPushButton*>(QStringLiteral("installButton"));
    ASSERT_TRUE(install->isVisible());
    install->click();
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QString::fromLatin1(OnboardingView::claudeInstallPage)) });

    // Claude Code installed meanwhile: the search the page offers finds it.
    ASSERT_TRUE(view->searchAgainButton()->isVisible());
    installAgent("claude", "2.1.4 (Claude Code)");
    view->searchAgainButton()->click();
    ASSERT_TRUE(detectionDone());
    EXPECT_EQ(statusOf(view->agentRow()), QStringLiteral("2.1.4 (Claude Code)"));
    EXPECT_EQ(statusOf(openCode), QStringLiteral("1.18.33"));
    EXPECT_FALSE(view->searchAgainButton()->isVisible()) << "every agent is known";
}

TEST_F(OnboardingTest, NoAgentStillLetsTheUserInAndOffersTheSearch)
{
    QSettings().setValue(OnboardingView::resumeStepKey, 1);
    makeView();
    ASSERT_TRUE(detectionDone());
    EXPECT_TRUE(view->rightButton()->isEnabled()) << "shell sessions need no agent";
    EXPECT_TRUE(view->searchAgainButton()->isVisible());
    // Each provider type must have a row, since a missing one would give "<no row>" here.
    for (AgentProviderType type : allAgentProviderTypes)
        EXPECT_EQ(statusOf(view->agentRow(type)), L10n::lookup(QStringLiteral("not_found"))) << toString(type).toStdString();
    installAgent("claude", "2.1.4 (Claude Code)");
    view->searchAgainButton()->click();
    ASSERT_TRUE(detectionDone());
    EXPECT_EQ(statusOf(view->agentRow()), QStringLiteral("2.1.4 (Claude Code)"));
    EXPECT_TRUE(view->agentRow()->findChild<QLabel*>(QStringLiteral("agentOk"))->isVisible());
    EXPECT_TRUE(view->searchAgainButton()->isVisible()) << "OpenCode is still missing";
    view->rightButton()->click();
    EXPECT_EQ(view->currentPage(), 2);
}

TEST_F(OnboardingTest, AMicrophoneThatCannotOpenIsDeniedWithItsReason)
{
    harness = std::make_unique<test::CaptureHarness>(QString()); // a machine without a microphone
    makeView();
    // The status stays NotDetermined until the microphone check has answered.
    ASSERT_TRUE(test::waitFor([&] { return view->microphone().status != MicrophoneStatus::NotDetermined; }));
    EXPECT_EQ(view->microphone().status, MicrophoneStatus::Denied);
    EXPECT_TRUE(view->microphone().hasNoDevice);
    EXPECT_EQ(view->microphone().reason, L10n::lookup(QStringLiteral("no_microphone_found")));
    // The microphone row is on page 1, and isVisible() is false for a widget on a page not shown.
    view->goToPage(1);
    QLabel* reason = view->microphoneRow()->findChild<QLabel*>(QStringLiteral("microphoneReason"));
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), view->microphone().reason);
    EXPECT_TRUE(view->microphoneRow()->findChild<QPushButton*>(QStringLiteral("microphoneButton"))->isVisible());
}

TEST_F(OnboardingTest, RunsFromStartToFinishWithTheRealVoiceChain)
{
    installAgent("claude", "2.1.4 (Claude Code)");
    makeView();
    // Awaited on the welcome page, so that page 1 can be expected to show the microphone as fine
    // at once.
    ASSERT_TRUE(test::waitFor([&] { return view->microphone().status == MicrophoneStatus::Authorized; }));

    view->rightButton()->click();
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_EQ(storedResumeStep(), 1);
    EXPECT_TRUE(view->microphoneRow()->findChild<QLabel*>(QStringLiteral("microphoneOk"))->isVisible());
    ASSERT_TRUE(detectionDone());
    ASSERT_TRUE(view->rightButton()->isEnabled());

    view->rightButton()->click();
    EXPECT_EQ(view->currentPage(), 2);
    // Used only while page 2 is shown: the view gives up its voice test on leaving that page.
    VoiceTestView* voiceTest = view->voiceTest();
    ASSERT_NE(voiceTest, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return voiceTest->state() == VoiceTestState::ModelsReady; }, 60000)) << voiceTest->errorMessage().toStdString();
    EXPECT_TRUE(view->rightButton()->isEnabled());
    voiceTest->startButton()->click();
    // The prompt is spoken before recording starts, and it ends only if audio time moves on.
    ASSERT_TRUE(waitWhilePlaying([&] { return harness->capture->isRecording(); }));
    deliverMicrophone(5.0);
    // The detector's silence is measured on its own clock, which delivering buffers does not move;
    // this second ends the utterance.
    harness->voiceClock->advanceSeconds(1.0);
    // The recogniser's answer takes real time, more on a busy machine: it is awaited before
    // audio time moves on for the spoken reply.
    ASSERT_TRUE(test::waitFor([&] { return voiceTest->state() != VoiceTestState::Listening; }, test::kSlowWorkTimeoutMs));
    // Up to 60 s of audio time in steps of 50 ms, so 1200 steps at most. Error ends the wait as
    // well, and the next line then prints its message.
    ASSERT_TRUE(waitWhilePlaying([&] { return voiceTest->state() == VoiceTestState::Completed || voiceTest->state() == VoiceTestState::Error; }, 60));
    ASSERT_EQ(voiceTest->state(), VoiceTestState::Completed) << voiceTest->errorMessage().toStdString();
    EXPECT_FALSE(voiceTest->transcription().isEmpty());

    view->rightButton()->click();
    EXPECT_EQ(view->currentPage(), 3);
    // With the test completed, the title differs from the one shown after a skip.
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("readyTitle"))->text(), L10n::lookup(QStringLiteral("all_ready")));
    EXPECT_EQ(storedResumeStep(), 3);
    EXPECT_EQ(view->rightButton()->text(), L10n::lookup(QStringLiteral("start")));
    view->rightButton()->click();
    // One click on Start calls the completion callback once; that callback also records the
    // completion read below.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(storedResumeStep(), 0);
    EXPECT_TRUE(OnboardingView::hasCompletedOnboarding());
}

} // namespace
} // namespace zelvio
