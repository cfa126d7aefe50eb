// The dispatcher with the real voice-conversation and session adapters it builds in the application:
// what reaches the agent's terminal and the speaker when both take part in one request.

#include "../statemachines/fake_voice_services.h"
#include "../statemachines/manual_clock.h"

#include "core/app_action.h"
#include "core/app_event.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

using State = VoiceConversationState;

class VoiceDispatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        ActionDispatcher::AdapterFactory adapters;
        adapters.makeVoiceAdapter = [this](AppState& s) -> std::unique_ptr<VoiceServicesAdapter> {
            auto made = std::make_unique<VoiceConversationAdapter>(&s);
            made->setClock(&clock);
            made->setCloudSettings(&settings);
            made->configure(&manager, &speech, &tones);
            adapter = made.get();
            return made;
        };
        // As in the application: the session machine keeps the snapshot's processing flag.
        adapters.makeSessionAdapter = [](AppState& s) -> std::unique_ptr<SessionFSMAdapter> {
            return std::make_unique<SessionMachineAdapter>(&s);
        };
        SessionSnapshot snapshot(session);
        snapshot.isSessionReady = true;
        state.upsertSession(snapshot);
        state.setActiveSessionId(session);
        dispatcher = std::make_unique<ActionDispatcher>(state, adapters);
        // What the application types into the session's terminal for a cancel.
        dispatcher->onCancelExecution = [this](const QUuid& id) { escapes << id; };
        adapter->handleSessionChanged(std::nullopt, session);

        dispatcher->dispatch(action::StartVoiceMode {});
        settle();
        clock.advance(200ms);
        ASSERT_EQ(state.voiceFSMState(), State::ListeningReady);
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    State machineState() const { return adapter->activeControllerState().value_or(State::Inactive); }

    AppState state;
    CloudSettingsService settings { nullptr, std::nullopt, true, true };
    test::ManualClock clock;
    test::FakeVoiceManager manager;
    test::FakeSpeech speech;
    test::FakeTones tones;
    const QUuid session = QUuid::createUuid();
    VoiceConversationAdapter* adapter = nullptr;
    std::unique_ptr<ActionDispatcher> dispatcher;
    QList<QUuid> escapes;
};

// Two Escapes open the agent's rewind menu instead of stopping it.
TEST_F(VoiceDispatchTest, CancelWhileTheVoiceMachineWaitsTypesOneEscape)
{
    dispatcher->processEvent(AppEvent::userPromptSubmitted(session, QStringLiteral("refactor it")));
    ASSERT_EQ(machineState(), State::WaitingForAgent);

    dispatcher->dispatch(action::CancelExecution { session });
    EXPECT_EQ(escapes, QList<QUuid> { session });
    EXPECT_EQ(machineState(), State::ListeningReady);

    // A cancel that comes from the voice machine alone still stops the agent.
    escapes.clear();
    dispatcher->processEvent(AppEvent::userPromptSubmitted(session, QStringLiteral("try again")));
    ASSERT_EQ(machineState(), State::WaitingForAgent);
    dispatcher->processEvent(AppEvent::userCancelled(session));
    EXPECT_EQ(escapes, QList<QUuid> { session });
}

TEST_F(VoiceDispatchTest, AfterASpokenOptionTheNextQuestionIsSpokenOnce)
{
    AskUserQuestionData questions;
    questions.questions = {
        AskUserQuestionItem { QStringLiteral("Which database?"), std::nullopt,
                              { { QStringLiteral("SQLite") }, { QStringLiteral("Postgres") } } },
        AskUserQuestionItem { QStringLiteral("Which port?"), std::nullopt,
                              { { QStringLiteral("Default") }, { QStringLiteral("Custom") } } },
    };
    PermissionInfo ask;
    ask.tool = QStringLiteral("AskUserQuestion");
    ask.toolUseId = QStringLiteral("q1");
    ask.askUserQuestion = questions;
    dispatcher->processEvent(AppEvent::permissionRequested(session, ask));
    settle();
    ASSERT_EQ(machineState(), State::Speaking);
    speech.finish();
    clock.advance(200ms);
    ASSERT_EQ(machineState(), State::AwaitingPermission);

    manager.say(QStringLiteral("postgres"));
    settle();
    ASSERT_EQ(state.sessions().value(session).pendingAskUserQuestion->answers, QList<qint64> { 1 });
    const QString second = QStringLiteral("Which port?\n\n1. Default.\n\n2. Custom.");
    EXPECT_EQ(speech.spoken.count(second), 1) << speech.spoken.join(QStringLiteral(" | ")).toStdString();
}

// An ordinary voice exchange leaves nothing above info level in the log: an output whose
// latency is unknown, and a question set that the dispatcher approves itself once it is
// answered, are how things normally go.
TEST_F(VoiceDispatchTest, AQuestionSetAnsweredByVoiceLogsNoWarning)
{
    static QList<std::pair<QtMsgType, QString>> messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        messages.append({ type, text });
    });

    tones.latency.reset();
    AskUserQuestionData questions;
    questions.questions = { AskUserQuestionItem { QStringLiteral("Which database?"), std::nullopt,
                                                  { { QStringLiteral("SQLite") }, { QStringLiteral("Postgres") } } } };
    PermissionInfo ask;
    ask.tool = QStringLiteral("AskUserQuestion");
    ask.toolUseId = QStringLiteral("q1");
    ask.askUserQuestion = questions;
    dispatcher->processEvent(AppEvent::permissionRequested(session, ask));
    settle();
    speech.finish();
    clock.advance(300ms);
    ASSERT_EQ(machineState(), State::AwaitingPermission);
    manager.say(QStringLiteral("sqlite"));
    settle();
    clock.advance(1s);
    settle();
    qInstallMessageHandler(previous);

    EXPECT_FALSE(state.sessions().value(session).isWaitingPermission);
    for (const auto& [type, text] : messages)
        EXPECT_TRUE(type == QtDebugMsg || type == QtInfoMsg) << text.toStdString();
}

// A turn with a granted permission, as Claude Code reports it: a preamble, a Bash request
// answered "allow" by voice, the tool's end, then the final reply. The Stop hook and the
// transcript's final message race each other, the preamble may reach the app only after the
// answer, and its speech may outlast the turn; the final reply is spoken once in every order.
enum class Step { Preamble, SpeechDone, ToolFinished, Stop, FinalReply };

struct GrantedTurnCase {
    const char* name;
    bool preambleBeforeRequest;
    std::vector<Step> afterGrant;
};

class VoiceGrantedTurnTest : public VoiceDispatchTest, public testing::WithParamInterface<GrantedTurnCase> { };

TEST_P(VoiceGrantedTurnTest, TheFinalReplyIsSpokenOnce)
{
    const GrantedTurnCase& turn = GetParam();
    const QString preamble = QStringLiteral("I will run a command.");
    const QString finalReply = QStringLiteral("The command printed hello.");
    ToolInfo bash;
    bash.name = QStringLiteral("Bash");
    bash.toolUseId = QStringLiteral("toolu_1");
    PermissionInfo request;
    request.tool = bash.name;
    request.toolUseId = bash.toolUseId;
    request.allowAlways = true;
    // The speaker's end is reported through the event loop, then held for the output's latency.
    const auto speechDone = [this] {
        settle();
        speech.finish();
        settle();
        clock.advance(300ms);
        settle();
    };

    dispatcher->processEvent(AppEvent::userPromptSubmitted(session, QStringLiteral("run echo hello")));
    if (turn.preambleBeforeRequest) {
        dispatcher->processEvent(AppEvent::agentResponse(preamble, session));
        speechDone();
    }
    dispatcher->processEvent(AppEvent::toolStarted(session, bash));
    dispatcher->processEvent(AppEvent::permissionRequested(session, request));
    settle();
    ASSERT_EQ(machineState(), State::Speaking);
    speechDone();
    ASSERT_EQ(machineState(), State::AwaitingPermission) << speech.spoken.join(QStringLiteral(" | ")).toStdString();
    manager.say(QStringLiteral("allow"));
    settle();
    clock.advance(1s);
    settle();
    ASSERT_FALSE(state.sessions().value(session).isWaitingPermission);

    for (const Step step : turn.afterGrant) {
        switch (step) {
        case Step::Preamble:
            dispatcher->processEvent(AppEvent::agentResponse(preamble, session));
            break;
        case Step::SpeechDone:
            speechDone();
            break;
        case Step::ToolFinished:
            dispatcher->processEvent(AppEvent::toolFinished(session, bash, true));
            break;
        case Step::Stop:
            dispatcher->processEvent(AppEvent::processingFinished(session));
            break;
        case Step::FinalReply:
            dispatcher->processEvent(AppEvent::agentResponse(finalReply, session));
            break;
        }
        settle();
    }
    speechDone();

    const std::string heard = speech.spoken.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(speech.spoken.count(finalReply), 1) << heard;
    EXPECT_EQ(speech.spoken.count(preamble), 1) << heard;
    EXPECT_EQ(machineState(), State::ListeningReady);
}

using enum Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, VoiceGrantedTurnTest,
    testing::Values(GrantedTurnCase { "StopFirst", true, { ToolFinished, Stop, FinalReply } },
                    GrantedTurnCase { "MessageFirst", true, { ToolFinished, FinalReply, Stop } },
                    GrantedTurnCase { "LatePreambleStopFirst", false,
                                      { Preamble, SpeechDone, ToolFinished, Stop, FinalReply } },
                    GrantedTurnCase { "LatePreambleMessageFirst", false,
                                      { Preamble, SpeechDone, ToolFinished, FinalReply, Stop } },
                    GrantedTurnCase { "PreambleSpokenPastStop", false,
                                      { Preamble, ToolFinished, Stop, SpeechDone, FinalReply } },
                    GrantedTurnCase { "PreambleSpokenPastBoth", false,
                                      { Preamble, ToolFinished, FinalReply, Stop, SpeechDone } }),
    [](const testing::TestParamInfo<GrantedTurnCase>& info) { return std::string(info.param.name); });

} // namespace
