/*
 * Drives a VoiceConversationAdapter through whole voice conversations and checks what comes out:
 * spoken text, prompts, permission answers, cancellations and the voice state mirrored into
 * AppState. A test plays the user with manager.say() and the end of playback with speech.finish().
 * Posted work runs only in settle() and waits end only through clock.advance(), so many steps come
 * as a pair, settle first and then advance. The callbacks installed in SetUp append to lists that
 * the tests compare. Sessions a and b both exist from the start, with a active, so that a test can
 * check that events and answers stay with their own session.
 */
#include "fake_voice_services.h"
#include "manual_clock.h"
#include "test_printers.h"
#include "test_support.h"

#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_localization.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

using State = VoiceConversationState;

// One recorded permission callback. The defaulted equality lets whole lists be compared, so a
// missing, extra or misordered answer fails a test.
struct Answer {
    QUuid session;
    bool granted;
    bool always;
    bool operator==(const Answer&) const = default;
};

// The adapter with recording fakes for capture, recognition, speech and tones, a manual
// clock for every wait, and the real application state.
class VoiceAdapterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before voice is configured and enabled, so that the waits checked
        // below run on it and not on real time.
        adapter.setClock(&clock);
        adapter.setCloudSettings(&settings);
        adapter.configure(&manager, &speech, &tones);
        adapter.setDebugMode(true);
        adapter.setEnabled(true);
        adapter.onTranscriptionReady = [this](const QString& text) { prompts << text; };
        adapter.onRespondPermission = [this](const QUuid& id, bool granted, bool always) {
            answers.append({ id, granted, always });
        };
        // Recorded apart from answers, because a delivered voice answer must reach both callbacks
        // and a dropped one must reach neither.
        adapter.onPermissionResponseCompleted = [this](const QUuid& id, bool granted, bool always) {
            completed.append({ id, granted, always });
        };
        adapter.onCancelAgentOperation = [this](const QUuid& id) { cancelled << id; };
        // Writes the option index and the first-answer flag as "index:flag", so index 1 with first
        // set becomes "1:1". The session id is not recorded.
        adapter.onAnswerAskUserQuestion = [this](const QUuid&, qint64 index, bool first) {
            options << QStringLiteral("%1:%2").arg(index).arg(first);
        };

        for (const QUuid& id : { a, b }) {
            SessionSnapshot snapshot(id);
            snapshot.isSessionReady = true;
            state.upsertSession(snapshot);
        }
        // A change of session takes two calls: the state gets the new id first, then the adapter
        // is told the old and the new one. Here there was no session before, hence nullopt.
        state.setActiveSessionId(a);
        adapter.handleSessionChanged(std::nullopt, a);
    }

    // Gives null when the session has no controller, for example after it was closed, so a test
    // may dereference it only while the session is known to have one.
    VoiceConversationController* machine(const QUuid& id) { return adapter.existingController(id); }

    // Lets posted work (loading, transcription, speech start) run.
    void settle()
    {
        // Several rounds, because a posted task may itself post the next one, and a single round
        // need not reach the end of such a chain.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Voice on in the active session, up to listening.
    void startVoice()
    {
        adapter.processAppAction(action::StartVoiceMode {});
        settle();
        clock.advance(200ms);   // ready tone: 50 ms output latency + 150 ms
        // A fatal assertion leaves only this helper, not the test that called it; the test then
        // goes on and its later checks fail as well.
        ASSERT_EQ(state.voiceFSMState(), State::ListeningReady);
    }

    // Writes the request into the session snapshot only. No event is sent, so a machine that is
    // listening does not start to ask; askPermission adds the event.
    void setPending(const QUuid& id, const QString& tool, const QString& toolUseId, bool allowAlways = true)
    {
        state.updateSession(id, [&](SessionSnapshot& s) {
            s.isWaitingPermission = true;
            s.pendingPermissionTool = tool;
            s.pendingPermissionToolUseId = toolUseId;
            s.pendingPermissionMessage = QStringLiteral("May I?");
            s.pendingPermissionAllowAlways = allowAlways;
        });
    }

    // The event's copy of what setPending stores. Tool and toolUseId must match the snapshot for
    // both to describe the same request.
    static PermissionInfo permission(const QString& tool, const QString& toolUseId, bool allowAlways = true)
    {
        PermissionInfo info;
        info.tool = tool;
        info.toolUseId = toolUseId;
        info.message = QStringLiteral("May I?");
        info.allowAlways = allowAlways;
        return info;
    }

    // The agent asks; its prompt is spoken; the ready tone after it leads to listening for
    // the answer.
    void askPermission(const QUuid& id, const QString& tool, const QString& toolUseId)
    {
        // The snapshot holds the request before the event arrives. Its toolUseId matters later
        // too: an answer is dropped if the id has changed by the time it would be delivered.
        setPending(id, tool, toolUseId);
        adapter.processAppEvent(AppEvent::permissionRequested(id, permission(tool, toolUseId)), true);
        settle();
        ASSERT_EQ(machine(id)->state(), State::Speaking);
        speech.finish();
        // The prompt is followed by the same ready tone as at the start, 200 ms in all; until then
        // the machine stays in Speaking.
        clock.advance(200ms);
        ASSERT_EQ(machine(id)->state(), State::AwaitingPermission);
    }

    // The adapter is given pointers to the state, settings, clock and fakes. Members are destroyed
    // in reverse order of declaration, so these have to stand before it to outlive it.
    AppState state;
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    test::ManualClock clock;
    test::FakeVoiceManager manager;
    test::FakeSpeech speech;
    test::FakeTones tones;
    VoiceConversationAdapter adapter { &state };
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // What the SetUp callbacks received, in the order of the calls.
    QStringList prompts;
    QList<Answer> answers;
    QList<Answer> completed;
    QList<QUuid> cancelled;
    QStringList options;
};

// Follows one full turn: listening, transcribing, waiting for the agent, speaking and listening
// again.
TEST_F(VoiceAdapterTest, SpokenExchangeRunsEndToEnd)
{
    startVoice();
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("initializeIfNeeded")));
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("startListening")));

    manager.say(QStringLiteral("list the files"));
    // say() alone leaves the words in recognition, because the transcription is posted work; the
    // prompt goes out only in the settle() after it.
    EXPECT_EQ(state.voiceFSMState(), State::Transcribing);
    settle();
    EXPECT_EQ(prompts, QStringList { QStringLiteral("list the files") });
    EXPECT_EQ(state.voiceFSMState(), State::WaitingForAgent);
    EXPECT_TRUE(tones.played.contains(QStringLiteral("sent")));
    // The feedback covers just the time of waiting: it is on once the prompt is sent and off again
    // as soon as the reply is being spoken.
    EXPECT_TRUE(adapter.isProcessingFeedbackOn());

    adapter.processAppEvent(AppEvent::agentResponse(QStringLiteral("Here they are."), a), true);
    settle();
    EXPECT_EQ(speech.spoken.last(), QStringLiteral("Here they are."));
    EXPECT_EQ(state.voiceFSMState(), State::Speaking);
    EXPECT_FALSE(adapter.isProcessingFeedbackOn());

    // The agent finishes while its reply is still being spoken, which must not cut the speech
    // short.
    adapter.processAppEvent(AppEvent::processingFinished(a), true);
    // Cleared so that the resumeProcessing call found at the end must come from after the reply,
    // not from an earlier step.
    manager.calls.clear();
    speech.finish();
    EXPECT_EQ(state.voiceFSMState(), State::Speaking);   // until the ready tone has been heard
    // The ready tone takes 50 ms of latency plus 150 ms, so listening must not begin at 199 ms and
    // must have begun at 200 ms. Opening the microphone earlier would let it hear the tone.
    clock.advance(199ms);
    EXPECT_EQ(state.voiceFSMState(), State::Speaking);
    clock.advance(1ms);
    EXPECT_EQ(state.voiceFSMState(), State::ListeningReady);
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("resumeProcessing")));
}

// One spoken answer and the decision it must lead to. The words are UTF-8 and are decoded as such;
// always is set only together with granted.
struct SpokenAnswerCase {
    const char* language;
    const char* words;
    bool granted;
    bool always;
};

// GoogleTest finds this by argument-dependent lookup and prints the language and words of a
// failing case instead of its raw bytes.
void PrintTo(const SpokenAnswerCase& c, std::ostream* out)
{
    *out << c.language << ": " << c.words;
}

class SpokenPermission : public VoiceAdapterTest, public testing::WithParamInterface<SpokenAnswerCase> { };

// Takes one answer through its three stages: the prompt is spoken in the session's language, the
// choice is shown in the snapshot, and after 600 ms it is delivered and the request cleared.
TEST_P(SpokenPermission, IsSpokenAnsweredAndDeliveredToItsSession)
{
    const SpokenAnswerCase& c = GetParam();
    const QString language = QString::fromLatin1(c.language);
    // Set before voice starts, so that the prompt is spoken in this language; the expected text
    // below is built with the same value.
    settings.setTtsLanguage(language);
    // Another session waits too; the answer must not reach it.
    setPending(b, QStringLiteral("Write"), QStringLiteral("b1"));
    startVoice();

    askPermission(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    EXPECT_EQ(speech.spoken.last(), VoiceLocalization::permissionMessage(QStringLiteral("Bash"), std::nullopt, language, true));
    EXPECT_TRUE(manager.waitingPermission);

    manager.say(QString::fromUtf8(c.words));
    settle();
    EXPECT_TRUE(prompts.isEmpty()) << "an answer is never sent as a prompt";
    // What the snapshot shows during the pause. "nein" gives Deny, "toujours" gives Always, and
    // "yes please" gives Allow. Refusal is tested first because it overrides the always flag.
    const PermissionResponseSelection shown = !c.granted ? PermissionResponseSelection::Deny
        : c.always                                       ? PermissionResponseSelection::Always
                                                         : PermissionResponseSelection::Allow;
    EXPECT_EQ(state.sessions().value(a).voiceSelectedPermissionResponse, shown);
    EXPECT_TRUE(answers.isEmpty());

    // The choice stays visible for 600 ms before it counts: nothing is delivered after 599 ms, and
    // one more millisecond delivers it.
    clock.advance(599ms);
    EXPECT_TRUE(answers.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(answers, QList<Answer>({ { a, c.granted, c.always } }));
    EXPECT_EQ(completed, answers);
    // Delivery also cleans up the snapshot. A request or selection left behind would keep the
    // session marked as waiting for an answer already given.
    const SessionSnapshot after = state.sessions().value(a);
    EXPECT_FALSE(after.isWaitingPermission);
    EXPECT_FALSE(after.pendingPermissionToolUseId);
    EXPECT_EQ(after.voiceSelectedPermissionResponse, PermissionResponseSelection::None);
    EXPECT_TRUE(state.sessions().value(b).isWaitingPermission);
    // With permission the agent goes on working, so the machine waits for it; after a refusal it
    // is the user's turn again.
    EXPECT_EQ(state.voiceFSMState(), c.granted ? State::WaitingForAgent : State::ListeningReady);
}

// The words are more than bare matches: "yes please" has a word to spare, "Sí." has a capital, an
// accent and a full stop, and Japanese and Russian use other scripts.
INSTANTIATE_TEST_SUITE_P(Languages, SpokenPermission,
                         testing::Values(SpokenAnswerCase { "en", "yes please", true, false },
                                         SpokenAnswerCase { "es", "Sí.", true, false },
                                         SpokenAnswerCase { "de", "nein", false, false },
                                         SpokenAnswerCase { "fr", "toujours", true, true },
                                         SpokenAnswerCase { "ja", "はい", true, false },
                                         SpokenAnswerCase { "ru", "всегда", true, true },
                                         SpokenAnswerCase { "pl", "nie, dziękuję", false, false }),
                         [](const testing::TestParamInfo<SpokenAnswerCase>& info) {
                             // Becomes the suffix of the test name, which must be unique and made
                             // of letters, digits or underscores. Each language occurs once here;
                             // a second case for one of them would need a different suffix.
                             return std::string(info.param.language);
                         });

// Words that name no decision must not be guessed at: the machine speaks a hint and then asks
// again in the same state.
TEST_F(VoiceAdapterTest, UnclearAnswerRepeatsThePromptAndSendsNothing)
{
    startVoice();
    askPermission(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    manager.say(QStringLiteral("hmm let me think"));
    settle();
    EXPECT_EQ(speech.spoken.last(), QStringLiteral("I didn't understand. Say: allow, cancel, or always."));
    speech.finish();
    // One second covers both the 200 ms ready tone and the 600 ms pause, so an answer wrongly
    // accepted would have been delivered by now.
    clock.advance(1s);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(machine(a)->state(), State::AwaitingPermission);
}

TEST_F(VoiceAdapterTest, QuestionOptionsAreSpokenAndPickedByVoice)
{
    AskUserQuestionData question;
    question.questions = { AskUserQuestionItem { QStringLiteral("Which database?"), std::nullopt,
                                                 { { QStringLiteral("SQLite") }, { QStringLiteral("Postgres") } } } };
    // The question has to be in the snapshot before the event arrives, since the spoken text is
    // built from it and not from the permission message.
    state.updateSession(a, [&](SessionSnapshot& s) { s.pendingAskUserQuestion = question; });
    startVoice();
    askPermission(a, QStringLiteral("AskUserQuestion"), QStringLiteral("q1"));
    // Options are numbered from 1 when spoken but from 0 in the callback, so "2. Postgres." is
    // reported as index 1.
    EXPECT_EQ(speech.spoken.first(), QStringLiteral("Which database?\n\n1. SQLite.\n\n2. Postgres."));

    manager.say(QStringLiteral("postgres"));
    settle();
    EXPECT_EQ(options, QStringList { QStringLiteral("1:1") });   // option 1, first answer
    // With its only question answered, the request itself is granted after the usual pause, for
    // this once and not for always.
    clock.advance(600ms);
    EXPECT_EQ(answers, QList<Answer>({ { a, true, false } }));
}

// An option's own word picks it, even when it is also a refusal word: "no" chooses
// "No, cancel" instead of refusing the whole question set.
TEST_F(VoiceAdapterTest, AShortAnswerThatNamesAnOptionPicksIt)
{
    AskUserQuestionData question;
    question.questions = { AskUserQuestionItem { QStringLiteral("Delete the branch?"), std::nullopt,
                                                 { { QStringLiteral("Yes, delete") }, { QStringLiteral("No, cancel") } } } };
    state.updateSession(a, [&](SessionSnapshot& s) { s.pendingAskUserQuestion = question; });
    startVoice();
    askPermission(a, QStringLiteral("AskUserQuestion"), QStringLiteral("q1"));

    manager.say(QStringLiteral("No."));
    settle();
    EXPECT_EQ(options, QStringList { QStringLiteral("1:1") });
    clock.advance(600ms);
    // Read as a refusal, the same word would have given { a, false, false } and left the options
    // list empty.
    EXPECT_EQ(answers, QList<Answer>({ { a, true, false } }));
}

// While the answer shows as chosen, the request may be answered elsewhere and the queue may
// move on to the next one: the spoken answer must not then be applied to that next request.
TEST_F(VoiceAdapterTest, AnswerIsDroppedWhenItsRequestWasReplaced)
{
    startVoice();
    askPermission(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    manager.say(QStringLiteral("yes"));
    settle();
    // The session is still waiting for a permission, so that flag alone cannot reveal the change;
    // it shows in the request, which goes from Bash with t1 to Edit with t2 within the 600 ms
    // pause.
    setPending(a, QStringLiteral("Edit"), QStringLiteral("t2"));
    clock.advance(600ms);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_EQ(state.sessions().value(a).pendingPermissionToolUseId, QStringLiteral("t2"));
    // The selection made for t1 is taken back too, or the screen would show t2 as already
    // answered.
    EXPECT_EQ(state.sessions().value(a).voiceSelectedPermissionResponse, PermissionResponseSelection::None);
}

TEST_F(VoiceAdapterTest, CancelGoesToTheSessionThatWasCancelled)
{
    // Session b has a request open as well, so a cancel that looked for a waiting session instead
    // of using the event's id would hit b.
    setPending(b, QStringLiteral("Write"), QStringLiteral("b1"));
    startVoice();
    adapter.processAppEvent(AppEvent::userPromptSubmitted(a, QStringLiteral("go")), true);
    ASSERT_EQ(machine(a)->state(), State::WaitingForAgent);
    adapter.processAppEvent(AppEvent::userCancelled(a), true);
    EXPECT_EQ(cancelled, QList<QUuid> { a });
}

// An answer the voice machine is not asking for (it is listening, or the answer is for a
// session in the background) is handed on at once instead of being lost.
TEST_F(VoiceAdapterTest, AnswerNotAskedByVoiceIsDeliveredDirectly)
{
    startVoice();
    // Only the snapshot is changed. Without the event the machine keeps listening, so it is not
    // the one asking.
    setPending(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    adapter.processAppAction(action::RespondPermission { a, true, false });
    // Checked without moving the clock: on this path there is no 600 ms pause.
    EXPECT_EQ(answers, QList<Answer>({ { a, true, false } }));

    setPending(b, QStringLiteral("Write"), QStringLiteral("b1"));
    adapter.processAppAction(action::RespondPermission { b, false, false });
    EXPECT_EQ(answers.last(), (Answer { b, false, false }));

    // The machine that asks takes the answer itself and delivers it after the pause.
    answers.clear();
    askPermission(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    // An answer given by action now takes the same path as a spoken one, including the pause.
    adapter.processAppAction(action::RespondPermission { a, true, true });
    EXPECT_TRUE(answers.isEmpty());
    clock.advance(600ms);
    EXPECT_EQ(answers, QList<Answer>({ { a, true, true } }));
}

// A request answered on screen while its prompt was being noted must not stay pending in
// the voice machine: the next utterance is a prompt, not an answer.
TEST_F(VoiceAdapterTest, PermissionAnsweredElsewhereIsForgotten)
{
    startVoice();
    adapter.processAppEvent(AppEvent::userPromptSubmitted(a, QStringLiteral("go")), true);
    // Brings the machine to Speaking first, so that the request below arrives while a reply is
    // still being spoken and is only noted in the context.
    adapter.processAppEvent(AppEvent::agentResponse(QStringLiteral("Working on it."), a), true);
    settle();
    ASSERT_EQ(machine(a)->state(), State::Speaking);
    setPending(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    adapter.processAppEvent(AppEvent::permissionRequested(a, permission(QStringLiteral("Bash"), QStringLiteral("t1"))), true);
    ASSERT_TRUE(machine(a)->context().isWaitingPermission);

    // The snapshot alone changes and no event is sent. The machine's context must follow before
    // updateSession returns, as the check below runs without settle().
    state.updateSession(a, [](SessionSnapshot& s) {
        s.isWaitingPermission = false;
        s.pendingPermissionTool.reset();
        s.pendingPermissionToolUseId.reset();
    });
    EXPECT_FALSE(machine(a)->context().isWaitingPermission);

    speech.finish();
    clock.advance(200ms);
    ASSERT_EQ(machine(a)->state(), State::ListeningReady);
    manager.say(QStringLiteral("now run the tests"));
    settle();
    EXPECT_EQ(prompts, QStringList { QStringLiteral("now run the tests") });
}

TEST_F(VoiceAdapterTest, HandoffTimesOutAfterOneAndAHalfSeconds)
{
    // Returning true means that a handoff was requested, so activation is held back until a
    // response or the time-out.
    adapter.onHandoffRequest = [] { return true; };
    int activations = 0;
    adapter.onVoiceActivated = [&] { ++activations; };
    adapter.processAppAction(action::StartVoiceMode {});
    EXPECT_TRUE(adapter.isHandoffPending());
    adapter.processAppAction(action::StartVoiceMode {});   // a second request does not restart the wait
    // The second request came without any time passing, and the wait still ends at 1500 ms:
    // nothing at 1499 ms, activation one millisecond later.
    clock.advance(1499ms);
    EXPECT_EQ(machine(a)->state(), State::Inactive);
    clock.advance(1ms);
    EXPECT_EQ(machine(a)->state(), State::Initializing);
    EXPECT_FALSE(adapter.isHandoffPending());
    // Two start requests still make one activation.
    EXPECT_EQ(activations, 1);
}

TEST_F(VoiceAdapterTest, HandoffAnswerActivatesAtOnceAndToggleCancels)
{
    adapter.onHandoffRequest = [] { return true; };
    adapter.processAppAction(action::StartVoiceMode {});
    clock.advance(500ms);
    adapter.handoffResponseReceived();
    EXPECT_EQ(machine(a)->state(), State::Initializing);
    // Runs well past the 1500 ms at which the wait would have ended. As settle() is not called, no
    // loading result adds a transition either, so the history must hold exactly the activation.
    clock.advance(2s);
    EXPECT_EQ(machine(a)->transitionHistory().size(), 1);   // the time-out did nothing

    adapter.processAppAction(action::StopVoiceMode {});
    ASSERT_EQ(machine(a)->state(), State::Inactive);
    adapter.processAppAction(action::ToggleVoiceMode {});
    adapter.processAppAction(action::ToggleVoiceMode {});   // cancels the wait
    // The response arrives after the wait was cancelled and must not switch voice on any more.
    adapter.handoffResponseReceived();
    clock.advance(2s);
    EXPECT_EQ(machine(a)->state(), State::Inactive);

    // With the setting off, the handler that is still installed no longer delays the start: the
    // machine initialises at once.
    settings.setVoiceHandoff(false);
    adapter.processAppAction(action::StartVoiceMode {});
    EXPECT_EQ(machine(a)->state(), State::Initializing);
}

TEST_F(VoiceAdapterTest, SwitchingSessionsSuspendsAndResumes)
{
    startVoice();
    adapter.processAppEvent(AppEvent::userPromptSubmitted(a, QStringLiteral("go")), true);
    adapter.processAppEvent(AppEvent::agentResponse(QStringLiteral("A long answer."), a), true);
    settle();
    ASSERT_EQ(machine(a)->state(), State::Speaking);
    // Cleared so that the pauseProcessing call below can only come from the switch.
    manager.calls.clear();

    state.setActiveSessionId(b);
    adapter.handleSessionChanged(a, b);
    EXPECT_EQ(speech.stopCount, 1);
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("pauseProcessing")));
    EXPECT_EQ(machine(a)->state(), State::WaitingForAgent);   // the agent is still at work
    EXPECT_TRUE(machine(a)->context().isSuspended);
    // The services are loaded already: the new machine goes on without waiting for a load.
    EXPECT_EQ(machine(b)->state(), State::Initializing);
    EXPECT_EQ(machine(b)->transitionHistory().last().event.shortName(), QStringLiteral("svc.ready"));
    // No settle() here: only the ready tone stands between the new machine and listening.
    clock.advance(200ms);
    EXPECT_EQ(machine(b)->state(), State::ListeningReady);
    // The mirror in the application state now follows b, while a keeps its own state in the
    // background.
    EXPECT_EQ(state.voiceFSMState(), State::ListeningReady);

    state.setActiveSessionId(a);
    adapter.handleSessionChanged(b, a);
    EXPECT_TRUE(machine(b)->context().isSuspended);
    EXPECT_FALSE(machine(a)->context().isSuspended);
    // Session a was suspended in WaitingForAgent, yet it comes back by way of the ready tone to
    // listening.
    clock.advance(200ms);
    EXPECT_EQ(machine(a)->state(), State::ListeningReady);

    // With no active session there is no machine to mirror, so the state falls back to Inactive.
    state.setActiveSessionId(std::nullopt);
    adapter.handleSessionChanged(a, std::nullopt);
    EXPECT_EQ(state.voiceFSMState(), State::Inactive);
}

// A session left while its services were still loading had its load replaced by the next
// session's; coming back to it must load again rather than wait for ever.
TEST_F(VoiceAdapterTest, MachineLeftWhileInitialisingStartsAgainOnReturn)
{
    adapter.processAppAction(action::StartVoiceMode {});
    // Without settle() the load is still posted and not done, which is the moment the switch has
    // to hit.
    ASSERT_EQ(machine(a)->state(), State::Initializing);
    state.setActiveSessionId(b);
    adapter.handleSessionChanged(a, b);
    state.setActiveSessionId(a);
    adapter.handleSessionChanged(b, a);
    // Runs the load requested on return; without a new one the machine would stay in Initializing
    // and the last check would fail.
    settle();
    clock.advance(200ms);
    EXPECT_EQ(machine(a)->state(), State::ListeningReady);
}

// The user switched sessions while the words were being recognised: they are not sent to
// the session that is active now, and the machine they belong to returns to listening.
TEST_F(VoiceAdapterTest, TranscriptionFinishingAfterASwitchIsNotSentElsewhere)
{
    startVoice();
    manager.say(QStringLiteral("delete the branch"));
    // The transcription is still posted work, so the switch below falls between the end of speech
    // and its result, which arrives in settle().
    ASSERT_EQ(machine(a)->state(), State::Transcribing);
    state.setActiveSessionId(b);
    adapter.handleSessionChanged(a, b);
    settle();
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(machine(a)->state(), State::ListeningReady);
    // The discarded words leave a trace as the machine's last error, though its state is an
    // ordinary one.
    EXPECT_EQ(machine(a)->context().lastError, QStringLiteral("Session changed"));
}

TEST_F(VoiceAdapterTest, EmptyTranscriptionSendsNoPrompt)
{
    startVoice();
    // Blanks alone count as no words, and the machine goes straight back to listening.
    manager.say(QStringLiteral("   "));
    settle();
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(machine(a)->state(), State::ListeningReady);

    // The batch path with no words is no prompt either.
    manager.startSpeech();
    // Hands over audio samples instead of finished words. The transcribe call checked below proves
    // that this path really ran, so the empty prompt list is not just the result of nothing
    // happening.
    manager.handlers.onAudioReady({ 0.1f, 0.2f });
    settle();
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("transcribe(2,0)")));
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(VoiceAdapterTest, ProcessingToneAfterTenSecondsOfSilence)
{
    startVoice();
    adapter.processAppEvent(AppEvent::userPromptSubmitted(a, QStringLiteral("go")), true);
    ASSERT_TRUE(adapter.isProcessingFeedbackOn());
    // The tone is due after 10 s, so 8 s stays silent and 2 s more plays it. The next one comes a
    // further 10 s later, not at once.
    clock.advance(8s);
    EXPECT_FALSE(tones.played.contains(QStringLiteral("processing")));
    clock.advance(2s);
    EXPECT_EQ(tones.played.count(QStringLiteral("processing")), 1);
    clock.advance(8s);
    EXPECT_EQ(tones.played.count(QStringLiteral("processing")), 1);
    clock.advance(2s);
    EXPECT_EQ(tones.played.count(QStringLiteral("processing")), 2);

    // In the next 20 s two more tones would be due; with the speaker muted the count has to stay
    // at 2.
    state.setIsSpeakerMuted(true);
    clock.advance(20s);
    EXPECT_EQ(tones.played.count(QStringLiteral("processing")), 2);
}

TEST_F(VoiceAdapterTest, ControllersAndTheMirror)
{
    const QUuid c = QUuid::createUuid();
    // An event for a session without a controller creates one, and it starts disabled.
    adapter.processAppEvent(AppEvent::filesModified(c, {}), false);
    ASSERT_TRUE(machine(c));
    EXPECT_FALSE(machine(c)->isEnabled());

    // A background machine's transitions leave the application state alone.
    int changes = 0;
    adapter.onFSMStateChanged = [&] { ++changes; };
    // Enabled by hand, because a disabled controller refuses events; the checks on the mirror
    // would then pass without any transition having happened.
    machine(c)->setEnabled(true);
    machine(c)->send(VoiceConversationEvent::UserActivatedVoice {});
    EXPECT_EQ(state.voiceFSMState(), State::Inactive);
    EXPECT_EQ(changes, 0);

    machine(c)->setEnabled(false);
    startVoice();
    EXPECT_GT(changes, 0);
    adapter.processAppAction(action::ToggleSpeaker {});
    EXPECT_TRUE(state.isSpeakerMuted());
    adapter.processAppAction(action::ToggleMicrophone {});
    EXPECT_TRUE(state.isMicMuted());
    // Muting the microphone must also reach the voice manager, which does the capturing, and not
    // just set the flag in the state.
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("toggleMute")));

    // Closing the only active session stops the shared services.
    manager.calls.clear();
    adapter.processAppEvent(AppEvent::sessionClosed(a), true);
    EXPECT_FALSE(machine(a));
    EXPECT_TRUE(manager.calls.contains(QStringLiteral("stopAll(1)")));
}

// What the user says and what is spoken to them is written only to debug lines.
TEST_F(VoiceAdapterTest, SpokenTextIsLoggedOnlyAtDebugLevel)
{
    // A message handler is a plain function pointer, so the lambda cannot capture and needs a
    // static list. Being static, it outlives the test and is cleared first in case the test is
    // repeated in one process.
    static QList<std::pair<QtMsgType, QString>> messages;
    messages.clear();
    // Debug lines must be switched on, or the messages to be inspected would never reach the
    // handler.
    QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        messages.append({ type, text });
    });

    startVoice();
    manager.say(QStringLiteral("secret plan alpha"));
    settle();
    adapter.processAppEvent(AppEvent::agentResponse(QStringLiteral("classified reply"), a), true);
    settle();
    // The reply has to end before askPermission, which expects its own prompt to be the one being
    // spoken.
    speech.finish();
    clock.advance(200ms);
    askPermission(a, QStringLiteral("Bash"), QStringLiteral("t1"));
    // "hush" marks the utterance so that it can be found in the log, while "yes" keeps it a valid
    // answer.
    manager.say(QStringLiteral("hush yes"));
    settle();
    clock.advance(1s);

    // The former handler is put back before the list is read, so that no new message can be
    // appended during the loop.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("ai.zelvio.*.debug=false"));

    bool sawDebugText = false;
    for (const auto& [type, text] : messages) {
        const bool private_ = text.contains(QStringLiteral("secret plan")) || text.contains(QStringLiteral("classified"))
            || text.contains(QStringLiteral("hush")) || text.contains(QStringLiteral("I need permission"));
        if (private_) {
            EXPECT_EQ(type, QtDebugMsg) << text.toStdString();
            sawDebugText = true;
        }
    }
    // Without this check the test would also pass if the text were logged nowhere, or if the
    // filter had let nothing through.
    EXPECT_TRUE(sawDebugText) << "the debug lines carry the text for diagnosis";
}

} // namespace
