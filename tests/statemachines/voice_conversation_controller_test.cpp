/*
 * Tests VoiceConversationController by itself: events go in through send(), and state, context,
 * histories, signals and delegate calls are read back. An accepted event is stored first, then
 * told to the delegate, and then its effects are executed one by one; an event that does not fit
 * the current state only lands in the ignored list. RecordingDelegate writes effects down without
 * carrying them out, so the events that services would send, such as ServicesReady or
 * ReadyToneCompleted, are sent by hand. The last test adds an AppState to show which session's
 * data decides a transition.
 */
#include "state/app_state.h"
#include "statemachines/voice_conversation_controller.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using State = VoiceConversationState;
using E = VoiceConversationEvent;
using F = VoiceSideEffect;

// Records every delegate call; may send a further event while executing one effect.
class RecordingDelegate : public QObject, public VoiceConversationDelegate {
public:
    // All kinds of call go into one list as text, so a comparison checks their order across kinds
    // as well as their content.
    QStringList calls;
    std::function<void(VoiceConversationController*, const VoiceSideEffect&)> onExecute;

    void voiceControllerDidTransition(VoiceConversationController* c, State from, State to, const E& event) override
    {
        // The state is read from the controller during the call, not taken from the argument,
        // which proves that the new state was already stored when the delegate was told.
        calls << QStringLiteral("transition %1 %2 %3 (ctx %4)")
                     .arg(toString(from), toString(to), event.shortName(), toString(c->state()));
    }
    void voiceControllerDidEncounterError(VoiceConversationController*, const QString& error) override
    {
        calls << QStringLiteral("error ") + error;
    }
    void voiceControllerExecute(VoiceConversationController* c, const VoiceSideEffect& effect) override
    {
        // Recorded before the hook runs, so a transition that the hook sets off appears after the
        // effect that caused it.
        calls << QStringLiteral("execute ") + effect.shortName();
        if (onExecute)
            onExecute(c, effect);
    }
};

class VoiceControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        controller.setDelegate(&delegate);
        controller.setEnabled(true);
    }

    // The controller holds a pointer to the delegate, so the delegate is declared first and
    // destroyed last.
    RecordingDelegate delegate;
    VoiceConversationController controller;
};

// A disabled controller differs from one that ignores an event: the refused event is not even
// listed among the ignored ones.
TEST_F(VoiceControllerTest, DisabledControllerRefusesWithoutTrace)
{
    controller.setEnabled(false);
    EXPECT_FALSE(controller.send(E::UserActivatedVoice {}));
    EXPECT_EQ(controller.state(), State::Inactive);
    EXPECT_TRUE(controller.ignoredEvents().isEmpty());
    EXPECT_TRUE(controller.transitionHistory().isEmpty());
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(VoiceControllerTest, AcceptedEventStoresThenTellsThenExecutes)
{
    QSignalSpy states(&controller, &VoiceConversationController::stateChanged);
    EXPECT_TRUE(controller.send(E::UserActivatedVoice {}));
    EXPECT_EQ(controller.state(), State::Initializing);
    EXPECT_EQ(controller.context().transitionCount, 1);
    EXPECT_EQ(states.count(), 1);
    // The delegate sees the new state before any effect runs.
    EXPECT_EQ(delegate.calls, QStringList({ QStringLiteral("transition inactive initializing user.activate (ctx initializing)"),
                                            QStringLiteral("execute initServices") }));
    ASSERT_EQ(controller.transitionHistory().size(), 1);
    EXPECT_EQ(controller.transitionHistory().first().description(),
              QStringLiteral("inactive --[user.activate]--> initializing"));
}

// No speech can start while voice is inactive. Such an event returns false and is kept for
// diagnosis, but neither counts as a transition nor reaches the delegate.
TEST_F(VoiceControllerTest, IgnoredEventIsRecordedAndTellsNobody)
{
    EXPECT_FALSE(controller.send(E::SpeechStarted {}));
    ASSERT_EQ(controller.ignoredEvents().size(), 1);
    EXPECT_EQ(controller.ignoredEvents().first().description(), QStringLiteral("[inactive] svc.speechStart"));
    EXPECT_TRUE(controller.transitionHistory().isEmpty());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(controller.context().transitionCount, 0);
}

TEST_F(VoiceControllerTest, OnlyDeactivationAndSessionEndMayLeaveForInactive)
{
    controller.send(E::UserActivatedVoice {});
    delegate.calls.clear();
    QSignalSpy stored(&controller, &VoiceConversationController::contextStored);
    QSignalSpy states(&controller, &VoiceConversationController::stateChanged);

    // Suspending keeps the state but is still a full transition: the count goes from 1 to 2, the
    // history gets a record and the delegate is told. Only stateChanged stays silent, as the state
    // is the same.
    EXPECT_TRUE(controller.send(E::SessionSuspended {}));
    EXPECT_EQ(controller.state(), State::Initializing);
    EXPECT_TRUE(controller.context().isSuspended);
    EXPECT_EQ(controller.context().transitionCount, 2);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(controller.transitionHistory().last().description(),
              QStringLiteral("initializing --[sys.sessionSuspend]--> initializing"));
    EXPECT_EQ(delegate.calls, QStringList({ QStringLiteral("transition initializing initializing sys.sessionSuspend (ctx initializing)") }));

    EXPECT_TRUE(controller.send(E::UserDeactivatedVoice {}));
    EXPECT_EQ(controller.state(), State::Inactive);
}

TEST_F(VoiceControllerTest, RowWithoutEffectsStillStampsAndTells)
{
    QSignalSpy stored(&controller, &VoiceConversationController::contextStored);
    QSignalSpy changed(&controller, &VoiceConversationController::contextChanged);
    // Accepted in Inactive without leaving it and without effects, so the single delegate call is
    // the transition itself. The raised transition count is enough to make the context differ and
    // contextChanged fire.
    EXPECT_TRUE(controller.send(E::SessionReady {}));
    EXPECT_EQ(controller.context().transitionCount, 1);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(delegate.calls.size(), 1);

    // Storing an identical context still emits contextStored, while contextChanged needs a real
    // difference.
    controller.updateContext([](const VoiceContext& c) { return c; });
    EXPECT_EQ(stored.count(), 2);
    EXPECT_EQ(changed.count(), 1);
}

// A spoken answer is recognised while the effects of the transcription run: the answer's
// transition completes at once, then the outer list goes on, and the history keeps the order.
TEST_F(VoiceControllerTest, EventSentWhileExecutingRunsAtOnce)
{
    controller.updateContext([](const VoiceContext& c) {
        // The open permission is what makes the finished transcription lead to AwaitingPermission
        // instead of being treated as a prompt.
        return c.withPermission(true, QStringLiteral("Bash"), QStringLiteral("t1"), true);
    });
    controller.send({ E::UserActivatedVoice {}, E::ServicesReady {} });
    controller.updateContext([](const VoiceContext& c) { return c; });
    delegate.calls.clear();
    // initializing -> (tone) -> listening: reach transcribing by hand.
    controller.send(E::ReadyToneCompleted {});
    controller.send(E::SpeechStarted {});
    controller.send(E::SpeechEnded {});
    // Answers just this one effect, from inside its execution, so that the second send() is nested
    // in the first.
    delegate.onExecute = [](VoiceConversationController* c, const VoiceSideEffect& effect) {
        if (effect.is<F::ProcessPermissionTranscription>())
            c->send(E::UserRespondedPermission { true, false });
    };
    // Cleared again so that index 0 below is the transition caused by the transcription.
    delegate.calls.clear();
    EXPECT_TRUE(controller.send(E::TranscriptionCompleted { QStringLiteral("yes") }));
    EXPECT_EQ(controller.state(), State::WaitingForAgent);
    // At least three, because the outer event may still have effects to execute once the nested
    // transition is done.
    ASSERT_GE(delegate.calls.size(), 3);
    EXPECT_EQ(delegate.calls[0], QStringLiteral("transition transcribing awaitingPermission svc.transcribed (ctx awaitingPermission)"));
    EXPECT_EQ(delegate.calls[1], QStringLiteral("execute processPermTrans"));
    EXPECT_EQ(delegate.calls[2], QStringLiteral("transition awaitingPermission waitingForAgent user.permission(yes) (ctx waitingForAgent)"));
    // The outer transition is recorded before its effects run, so it stands ahead of the nested
    // one although its send() returns later.
    const auto& history = controller.transitionHistory();
    EXPECT_EQ(history[history.size() - 2].event.shortName(), QStringLiteral("svc.transcribed"));
    EXPECT_EQ(history.last().event.shortName(), QStringLiteral("user.permission(yes)"));
}

TEST_F(VoiceControllerTest, HistoriesAreBounded)
{
    // One event more than the limit of 100. The state stays Inactive throughout, so each is
    // accepted and the oldest record has to go.
    for (int i = 0; i < 101; ++i)
        controller.send(E::SessionReady {});
    EXPECT_EQ(controller.transitionHistory().size(), 100);
    for (int i = 0; i < 51; ++i)
        controller.send(E::SpeechStarted {});
    EXPECT_EQ(controller.ignoredEvents().size(), 50);

    // A lowered bound cuts the history at once, the ignored list one record at a time.
    controller.setMaxHistorySize(10);
    controller.setMaxIgnoredEventsSize(10);
    // The history falls from 100 records to the new limit of 10 with this one event. The ignored
    // list gains one and loses one, so it stays at 50 and does not shrink towards 10.
    controller.send(E::SessionReady {});
    controller.send(E::SpeechStarted {});
    EXPECT_EQ(controller.transitionHistory().size(), 10);
    EXPECT_EQ(controller.ignoredEvents().size(), 50);
}

TEST_F(VoiceControllerTest, ListSendCountsAccepted)
{
    // The type is spelled out to select the list overload, which returns a count where the
    // single-event one returns a bool.
    EXPECT_EQ(controller.send(QList<E> {}), 0);
    // Activation and ServicesReady are accepted; SpeechStarted between them is ignored while
    // initialising and does not stop the rest, which gives 2.
    EXPECT_EQ(controller.send({ E::UserActivatedVoice {}, E::SpeechStarted {}, E::ServicesReady {} }), 2);
}

TEST_F(VoiceControllerTest, ResetTellsTheDelegateAndKeepsIgnoredEvents)
{
    // Sent while inactive, so that one ignored record exists before the reset, which must keep it.
    controller.send(E::SpeechStarted {});
    controller.send(E::UserActivatedVoice {});
    delegate.calls.clear();
    controller.reset();
    EXPECT_EQ(controller.state(), State::Inactive);
    EXPECT_EQ(controller.context().transitionCount, 0);
    EXPECT_TRUE(controller.transitionHistory().isEmpty());
    EXPECT_EQ(controller.ignoredEvents().size(), 1);
    // A reset of a machine that is already inactive is still reported, as a transition from
    // inactive to inactive under the deactivation event.
    controller.reset();
    EXPECT_EQ(delegate.calls.last(), QStringLiteral("transition inactive inactive user.deactivate (ctx inactive)"));
}

TEST_F(VoiceControllerTest, ExportsHaveTheirExactForms)
{
    EXPECT_EQ(controller.exportHistory(), QString());
    EXPECT_EQ(controller.exportIgnoredEvents(), QString());
    controller.send(E::UserActivatedVoice {});
    controller.send(E::SessionReady {});   // ignored in initializing
    controller.send(E::UserToggledMute {});

    const QStringList lines = controller.exportHistory().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    // History lines carry the date and time with a +0000 offset. The effects part appears only
    // when the transition has effects, so the mute line below ends right after the state.
    const QRegularExpression first(QStringLiteral(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] inactive --\[user\.activate\]--> initializing \[effects: initServices\]$)"));
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] initializing --[user.toggleMute]--> initializing"))) << lines[1].toStdString();

    // Ignored events use a shorter stamp, the time with milliseconds and no date, and name only
    // the state and the event.
    const QRegularExpression ignored(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] state=initializing event=sys\.sessionReady$)"));
    EXPECT_TRUE(ignored.match(controller.exportIgnoredEvents()).hasMatch()) << controller.exportIgnoredEvents().toStdString();
}

TEST(VoiceControllerSnapshot, TableSeesTheMachinesOwnSession)
{
    AppState state;
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    SessionSnapshot busy(mine);
    // The controller's own session is busy while the active one is idle, so the two would lead to
    // different states and the result shows which was used.
    busy.isProcessing = true;
    state.upsertSession(busy);
    state.upsertSession(SessionSnapshot(other));
    state.setActiveSessionId(other);

    VoiceConversationController controller;
    controller.setAppState(&state);
    controller.setSessionId(mine);
    controller.setEnabled(true);
    // After the ready tone an idle session would go on to listening. The machine's own session is
    // processing, so it waits for the agent instead.
    controller.send({ E::UserActivatedVoice {}, E::ReadyToneCompleted {} });
    EXPECT_EQ(controller.state(), State::WaitingForAgent);
    // activeSession() still returns the application's active session, so it is not the one that
    // decided the transition above.
    EXPECT_EQ(controller.activeSession()->id, other);
}

} // namespace
