// The status bar: the dot and word for the active session, the three chips, and the token
// usage popover's figures.

#include "ui/session/status_bar_view.h"

#include "l10n/l10n.h"
#include "redraw_wait.h"
#include "state/app_state.h"
#include "test_support.h"
#include "voice_input_harness.h"
#include "../platform/speech/flite_speech.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Gives each test an app state with one active session. A bar made in a test body holds a pointer
// to the state and is destroyed before it, since the fixture outlives the body.
class StatusBarTest : public ::testing::Test {
protected:
    StatusBarTest()
    {
        state.upsertSession(SessionSnapshot(session));
        state.setActiveSessionId(session);
    }

    // Changes the fixture's session through the state, as the application would. The bar picks
    // such changes up in a later redraw, so tests wait for redraws before they read it.
    void setFlags(const std::function<void(SessionSnapshot&)>& update) { state.updateSession(session, update); }

    static TokenUsage usage(qint64 input, qint64 output, qint64 messages, std::optional<QString> model = std::nullopt)
    {
        TokenUsage usage;
        usage.inputTokens = input;
        usage.outputTokens = output;
        usage.messageCount = messages;
        usage.model = std::move(model);
        return usage;
    }

    AppState state;
    QUuid session = QUuid::createUuid();
};

} // namespace

TEST_F(StatusBarTest, TheFirstMatchingStateColoursTheDot)
{
    struct Case {
        std::function<void(SessionSnapshot&)> flags;
        const char* color;
        const char* key;
    };
    // The cases pile stronger flags on weaker ones to show which wins. Processing alone is blue,
    // compacting on top of it turns the dot purple, and waiting for permission on top of both
    // turns it orange. A waitingFor text replaces the usual starting text without changing the
    // colour.
    const Case cases[] = {
        { [](SessionSnapshot&) {}, "gray", "no_session" },
        { [](SessionSnapshot& s) { s.isSessionStarting = true; }, "gray", "starting_session" },
        { [](SessionSnapshot& s) {
              s.isSessionStarting = true;
              s.waitingFor = L10n::lookup(QStringLiteral("waiting_opencode_server"));
          }, "gray", "waiting_opencode_server" },
        { [](SessionSnapshot& s) { s.isSessionReady = true; }, "green", "ready" },
        { [](SessionSnapshot& s) { s.isSessionReady = s.isProcessing = true; }, "blue", "processing" },
        { [](SessionSnapshot& s) { s.isProcessing = s.isCompacting = true; }, "purple", "compacting_context" },
        { [](SessionSnapshot& s) { s.isProcessing = s.isCompacting = s.isWaitingPermission = true; }, "orange", "waiting_permission" },
        // The agent asks a question of its own: no permission is at stake.
        { [](SessionSnapshot& s) {
              s.isProcessing = s.isWaitingPermission = true;
              s.pendingAskUserQuestion = AskUserQuestionData { { AskUserQuestionItem { QStringLiteral("Which colour?") } }, 0, {} };
          },
          "orange", "question" },
    };
    SharedStatusBarView bar(&state, std::nullopt, {});
    bar.show();
    for (const Case& c : cases) {
        setFlags([&](SessionSnapshot& s) {
            // Each case starts from a fresh snapshot with the same id. Without this, flags of
            // earlier cases would stay set and a stronger one would decide the later results.
            s = SessionSnapshot(session);
            c.flags(s);
        });
        ASSERT_TRUE(test::waitForRedraws(bar));
        EXPECT_EQ(bar.statusColorName(), QLatin1String(c.color)) << c.key;
        EXPECT_EQ(bar.statusText(), L10n::lookup(QLatin1String(c.key)));
    }
    // Changing the active session is read back without a wait, unlike the session updates above.
    state.setActiveSessionId(std::nullopt);
    EXPECT_EQ(bar.statusColorName(), QStringLiteral("gray"));
    EXPECT_EQ(bar.statusText(), L10n::lookup(QStringLiteral("no_session")));
}

TEST_F(StatusBarTest, ChipsShowUsageToolAndVoiceMode)
{
    // The token counts are already above zero here, so it is the message count of 0 that keeps the
    // chip hidden.
    SharedStatusBarView bar(&state, usage(1500, 999, 0), {});
    bar.show();
    EXPECT_FALSE(bar.usageChip()->isVisible()) << "no messages, no usage chip";
    EXPECT_FALSE(bar.toolChip()->isVisible());
    EXPECT_FALSE(bar.voiceChip()->isVisible());

    bar.setTokenUsage(usage(1500, 999, 2));
    EXPECT_TRUE(bar.usageChip()->isVisible());
    // Counts from 1000 up are shortened to one decimal, so 1500 reads 1.5K, while 999 stays a
    // whole number.
    EXPECT_EQ(bar.usageChipText(), QStringLiteral("In: 1.5K \u00B7 Out: 999"));

    // The name carries markup on purpose: a chip that read it as rich text would drop the tags and
    // show bold text.
    setFlags([](SessionSnapshot& s) { s.currentToolName = QStringLiteral("<b>Bash</b>"); });
    ASSERT_TRUE(test::waitForRedraws(bar));
    EXPECT_TRUE(bar.toolChip()->isVisible());
    EXPECT_EQ(bar.toolChipText(), QStringLiteral("<b>Bash</b>")) << "shown as plain text";
    // An empty name is still a name. The chip was hidden at the start because no tool name had
    // been set, which is a different case.
    setFlags([](SessionSnapshot& s) { s.currentToolName = QString(); });
    ASSERT_TRUE(test::waitForRedraws(bar));
    EXPECT_TRUE(bar.toolChip()->isVisible()) << "an empty tool name still shows a chip";

    state.setVoiceFSMState(VoiceConversationState::Capturing);
    EXPECT_TRUE(bar.voiceChip()->isVisible());
    // The tool name belongs to the session and goes with it, while the usage was handed to the bar
    // directly and stays.
    state.setActiveSessionId(std::nullopt);
    EXPECT_FALSE(bar.toolChip()->isVisible());
    EXPECT_TRUE(bar.usageChip()->isVisible()) << "the usage passed in shows without a session";
}

TEST(StatusBarToolIcon, OnlyWholeNamesMatchWhateverTheirCase)
{
    // MultiEdit and NotebookEdit both contain "Edit" but get the fallback wrench, so a match on
    // part of a name would fail here. BASH and grep show that case is ignored, and an empty name
    // also falls back to the wrench.
    const QList<QPair<QString, QString>> cases {
        { "Bash", "terminal" }, { "BASH", "terminal" }, { "Read", "doc.text" }, { "Write", "doc.text.fill" },
        { "Edit", "pencil" }, { "Glob", "magnifyingglass" }, { "grep", "magnifyingglass" }, { "Task", "list.bullet" },
        { "WebFetch", "globe" }, { "WebSearch", "globe" }, { "MultiEdit", "wrench" }, { "NotebookEdit", "wrench" },
        { "TodoWrite", "wrench" }, { "", "wrench" },
    };
    for (const auto& [tool, symbol] : cases)
        EXPECT_EQ(SharedStatusBarView::toolIcon(tool), symbol) << qPrintable(tool);
}

TEST_F(StatusBarTest, ThePopoverShowsTheCountsAndTheModelFamily)
{
    // The output count sits just under a million: the unit is picked before rounding, so 999,999
    // is divided by 1000 and 999.999 then rounds to 1000.0K instead of becoming 1.0M.
    TokenUsage totals = usage(2'500'000, 999'999, 12, QStringLiteral("claude-opus-4-1"));
    totals.cacheReadTokens = 1000;
    // The popover has a single row for cache writes, the sum of both kinds: 1200 + 300 = 1500,
    // shown as 1.5K.
    totals.cacheCreate5mTokens = 1200;
    totals.cacheCreate1hTokens = 300;
    int fullUsage = 0;
    // The callback passed as the last argument is what the full usage button runs; the counter
    // shows it ran exactly once.
    SharedStatusBarView bar(&state, totals, [&fullUsage] { ++fullUsage; });
    bar.show();
    QTest::mouseClick(bar.usageChip(), Qt::LeftButton);
    ASSERT_TRUE(bar.isUsagePopoverShown());
    UsagePopoverContent* popover = bar.usagePopover();
    const QList<QPair<QString, QString>> expected {
        { "Input", "2.5M" }, { "Output", "1000.0K" }, { "Cache read", "1.0K" }, { "Cache write", "1.5K" },
        { L10n::lookup(QStringLiteral("Messages")), "12" },
    };
    EXPECT_EQ(popover->rows(), expected);
    EXPECT_EQ(popover->modelBadge(), QStringLiteral("Opus"));
    ASSERT_NE(popover->fullUsageButton(), nullptr);
    popover->fullUsageButton()->click();
    EXPECT_EQ(fullUsage, 1);
    EXPECT_TRUE(bar.isUsagePopoverShown()) << "the popover stays open";
    TokenUsage more = totals;
    more.inputTokens = 3'000'000;
    more.messageCount = 13;
    bar.setTokenUsage(more);
    ASSERT_TRUE(bar.isUsagePopoverShown());
    // The popover is asked for again here instead of using the earlier pointer, so the test does
    // not depend on the same object surviving the update.
    EXPECT_EQ(bar.usagePopover()->rows().first().second, QStringLiteral("3.0M")) << "an open popover follows the totals";
    bar.toggleUsagePopover();
    EXPECT_FALSE(bar.isUsagePopoverShown());
}

TEST_F(StatusBarTest, ThePopoverHasNoBadgeOrButtonWhenThereIsNothingForThem)
{
    // A known family inside the model name becomes the badge, as with Haiku. The match minds case,
    // so Claude-Opus is shown whole, just like gpt-5, which has no known family. Without a model
    // the badge is empty.
    const QList<QPair<std::optional<QString>, QString>> models {
        { QStringLiteral("claude-3-5-haiku"), "Haiku" }, { QStringLiteral("gpt-5"), "gpt-5" },
        { QStringLiteral("Claude-Opus"), "Claude-Opus" }, { std::nullopt, "" },
    };
    for (const auto& [model, badge] : models) {
        // An empty callback means there is nothing for the full usage button to do, so the popover
        // makes none and returns null for it.
        UsagePopoverContent popover(usage(1, 1, 1, model), {});
        EXPECT_EQ(popover.modelBadge(), badge);
        EXPECT_EQ(popover.fullUsageButton(), nullptr);
    }
}

TEST_F(StatusBarTest, VoiceModeWithoutAMicrophoneSaysSoInsteadOfShowingItWorking)
{
    test::CaptureHarness machine { QString() }; // a machine without a microphone
    if (!machine.recognizer)
        GTEST_SKIP() << "no PocketSphinx model installed";
    SharedStatusBarView bar(&state, std::nullopt, {});
    bar.setAudioCapture(machine.capture.get());
    bar.show();
    // The voice state is set by hand and stays at listening through the failed start below. The
    // chip must therefore take the failure from the capture object, not from a change of state.
    state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    ASSERT_TRUE(bar.voiceChip()->isVisible());
    EXPECT_EQ(bar.voiceChipText(), L10n::lookup(QStringLiteral("voice_mode"))) << "nothing has failed yet";

    EXPECT_FALSE(machine.initializeAndStart());
    ASSERT_TRUE(machine.capture->errorMessage().has_value());
    EXPECT_TRUE(bar.voiceChip()->isVisible());
    EXPECT_EQ(bar.voiceChipText(), *machine.capture->errorMessage());
    // Guards the check above: if the error text were the same as the ordinary label, that check
    // would pass without showing anything.
    EXPECT_NE(bar.voiceChipText(), L10n::lookup(QStringLiteral("voice_mode")));
}

// Words the recogniser was unsure of are not sent, but the user sees them, until the next
// utterance starts.
TEST_F(StatusBarTest, WordsNotSentAsUnclearShowInTheVoiceChipUntilTheNextUtterance)
{
    const std::vector<float> talk = test::babble(6.0);
    ASSERT_FALSE(talk.empty()) << "flite is not installed";
    // The input at 16,000 samples a second is one second of silence, the talk, three seconds of
    // silence and the same talk again. The gap lets the first utterance end before the second
    // begins.
    std::vector<float> input(16000, 0.0f);
    input.insert(input.end(), talk.begin(), talk.end());
    input.resize(input.size() + 16000 * 3, 0.0f);
    input.insert(input.end(), talk.begin(), talk.end());
    test::CaptureHarness machine { test::writeTestWave(QStringLiteral("talk.wav"), input, 16000) };
    if (!machine.recognizer)
        GTEST_SKIP() << "no PocketSphinx model installed";
    SharedStatusBarView bar(&state, std::nullopt, {});
    bar.setAudioCapture(machine.capture.get());
    bar.show();
    state.setVoiceFSMState(VoiceConversationState::ListeningReady);
    ASSERT_TRUE(machine.initializeAndStart());
    machine.capture->resumeProcessing();
    // Plays the leading silence, the six seconds of talk and 2.5 seconds of the gap, 9.5 seconds
    // in all. That stops half a second short of the second talk, so no new utterance can clear the
    // text yet.
    machine.deliverAudio(1.0 + 6.0 + 2.5);
    machine.voiceClock->advanceSeconds(1.5);
    // Recognition takes real time even though the voice clock is moved by hand, hence the wait
    // with the longer timeout.
    ASSERT_TRUE(test::waitFor([&] { return machine.capture->unclearTranscription().has_value(); }, test::kSlowWorkTimeoutMs));
    const QString shown = bar.voiceChipText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Not sent, unclear: "))) << shown.toStdString();
    // The text must run more than five characters past the prefix, so a prefix with no words after
    // it would fail.
    EXPECT_GT(shown.size(), int(QStringLiteral("Not sent, unclear: ").size()) + 5) << shown.toStdString();

    // Two more seconds cover the remaining half second of silence and about 1.5 seconds of talk,
    // enough for speech to be detected and the old words to go.
    machine.deliverAudio(2.0); // the talk again
    ASSERT_TRUE(machine.capture->isSpeechDetected());
    EXPECT_EQ(bar.voiceChipText(), L10n::lookup(QStringLiteral("voice_mode")));
}

