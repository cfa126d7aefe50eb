// The application-wide Escape key against the active session's real voice-conversation
// machine, with the key sent to a real window so the focused widget shows what got through.

#include "shell/escape_key_monitor.h"

#include "core/app_event.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_conversation_event.h"
#include "test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace zelvio;
using E = VoiceConversationEvent;

namespace {

// The override keeps the press and does not call the base class. A press that an event filter
// swallows never gets to keyPressEvent, so an empty list after a key press means the key was
// consumed on the way.
class KeyRecorder : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

class EscapeKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ActionDispatcher::AdapterFactory adapters;
        // Only the voice factory is set; it builds the real adapter on the fixture's own state, so
        // the tests drive the real transitions.
        adapters.makeVoiceAdapter = [](AppState& s) -> std::unique_ptr<VoiceServicesAdapter> {
            return std::make_unique<VoiceConversationAdapter>(&s);
        };
        dispatcher = std::make_unique<ActionDispatcher>(state, adapters);
        monitor = std::make_unique<EscapeKeyMonitor>(dispatcher.get());
        // A filter on the application object runs before the receiver's own handlers. Qt passes
        // one key press first to the native window and then to the focused widget, so the filter
        // can see the same press twice.
        qApp->installEventFilter(monitor.get());
        // With the dispatcher as context, the connection ends with it. Events published on this
        // thread are in the list once the publishing call returns, so the tests need no waiting.
        QObject::connect(dispatcher.get(), &ActionDispatcher::eventPublished, dispatcher.get(),
                         [this](const AppEvent& event) { events.append(event); });

        state.upsertSession(SessionSnapshot(sessionId));
        state.setActiveSessionId(sessionId);
        window.setFocusPolicy(Qt::StrongFocus);
        // The native window exists only once the widget is shown; before that windowHandle() is
        // null and no key could be sent.
        window.show();
        window.activateWindow();
        window.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The application object outlives each test. Members are destroyed in reverse order, window
    // before monitor, so without this the window's closing events would still pass through the
    // filter.
    void TearDown() override { qApp->removeEventFilter(monitor.get()); }

    VoiceConversationController& controller()
    {
        // The cast is unchecked and relies on the factory in SetUp having made this exact type.
        return *static_cast<VoiceConversationAdapter*>(dispatcher->voiceFSMAdapter())->controller(sessionId);
    }

    // Inactive, then ready to listen.
    void bringToListening()
    {
        controller().setEnabled(true);
        controller().send(E::UserActivatedVoice {});
        controller().send(E::ReadyToneCompleted {});
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(controller().state(), VoiceConversationState::ListeningReady);
    }

    // Goes through the window handle, so the press takes Qt's normal route to the focused widget.
    // The click is a press and a release, but the recorder notes only the press.
    void pressEscape() { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); }

    int eventsOf(auto isKind) const
    {
        return int(std::count_if(events.cbegin(), events.cend(), isKind));
    }

    const QUuid sessionId = QUuid::createUuid();
    // Declared before the dispatcher, and that before the monitor, so that each is destroyed
    // before the object it was built on.
    AppState state;
    std::unique_ptr<ActionDispatcher> dispatcher;
    std::unique_ptr<EscapeKeyMonitor> monitor;
    KeyRecorder window;
    QList<AppEvent> events;
};

TEST_F(EscapeKeyMonitorTest, OtherKeysAndQuietStatesPassThroughUntouched)
{
    bringToListening();
    QTest::keyClick(window.windowHandle(), Qt::Key_A);
    pressEscape();
    EXPECT_EQ(window.keys, (QList<int> { Qt::Key_A, Qt::Key_Escape }));
    EXPECT_EQ(controller().state(), VoiceConversationState::ListeningReady);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(EscapeKeyMonitorTest, EscapeWhileCapturingCancelsTheUtteranceAndIsConsumed)
{
    bringToListening();
    controller().send(E::SpeechStarted {});
    ASSERT_EQ(controller().state(), VoiceConversationState::Capturing);
    pressEscape();
    EXPECT_TRUE(window.keys.isEmpty());
    EXPECT_EQ(controller().state(), VoiceConversationState::ListeningReady);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(EscapeKeyMonitorTest, EscapeWhileSpeakingSkipsTheSpeechAndIsConsumed)
{
    bringToListening();
    // With the speaker not muted, the request is spoken first; the muted case further down goes
    // straight to AwaitingPermission.
    controller().send(E::AgentRequestedPermission { QStringLiteral("Bash"), std::nullopt });
    ASSERT_EQ(controller().state(), VoiceConversationState::Speaking);
    // Setup has already added transitions, so the history must grow past this size before its last
    // entry can be credited to the key.
    const qsizetype before = controller().transitionHistory().size();
    pressEscape();
    EXPECT_TRUE(window.keys.isEmpty());
    ASSERT_GT(controller().transitionHistory().size(), before);
    EXPECT_TRUE(controller().transitionHistory().constLast().event.is<E::UserSkippedTTS>());
}

// The machine stops the agent with one Escape typed into its terminal; the key itself must
// not reach a focused terminal as a second one (two open the agent's rewind menu).
TEST_F(EscapeKeyMonitorTest, EscapeWhileWaitingCancelsTheAgentWithOneEscape)
{
    QList<QUuid> escapesTyped;
    // Records the session id of each cancel, so a list of exactly one id shows that it ran once
    // and for the right session.
    dispatcher->onCancelExecution = [&](const QUuid& id) { escapesTyped << id; };
    bringToListening();
    controller().send(E::AgentProcessingStarted {});
    ASSERT_EQ(controller().state(), VoiceConversationState::WaitingForAgent);
    pressEscape();
    EXPECT_TRUE(window.keys.isEmpty());
    EXPECT_EQ(escapesTyped, QList<QUuid> { sessionId });
    EXPECT_EQ(eventsOf([](const AppEvent& e) { return std::holds_alternative<event::UserCancelled>(e.type); }), 1);
    EXPECT_EQ(events.constFirst().sessionId, sessionId);
    EXPECT_EQ(controller().state(), VoiceConversationState::ListeningReady);
}

TEST_F(EscapeKeyMonitorTest, EscapeWhileAwaitingPermissionDeniesItAndReachesTheTerminal)
{
    bringToListening();
    // Muting has to come before the request, or the machine would enter Speaking, where Escape
    // skips speech instead of denying.
    controller().send(E::UserToggledSpeakerMute { true });
    controller().send(E::AgentRequestedPermission { QStringLiteral("Bash"), std::nullopt });
    ASSERT_EQ(controller().state(), VoiceConversationState::AwaitingPermission);
    pressEscape();
    EXPECT_EQ(window.keys, QList<int> { Qt::Key_Escape });
    // Fatal, because constFirst needs a non-empty list. std::get throws on another kind of event,
    // so the answer must also be the first one published.
    ASSERT_EQ(eventsOf([](const AppEvent& e) { return std::holds_alternative<event::PermissionResponded>(e.type); }), 1);
    const auto& answer = std::get<event::PermissionResponded>(events.constFirst().type);
    EXPECT_FALSE(answer.granted);
    EXPECT_FALSE(answer.always);
}

TEST_F(EscapeKeyMonitorTest, WithoutAControllerForTheActiveSessionEscapePassesThrough)
{
    // This fresh id was never added to the state, while the session from SetUp still exists but is
    // no longer active.
    state.setActiveSessionId(QUuid::createUuid());
    pressEscape();
    EXPECT_EQ(window.keys, QList<int> { Qt::Key_Escape });
    EXPECT_TRUE(events.isEmpty());
}

} // namespace
