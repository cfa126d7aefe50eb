/*
 * Pins the exact flags, wording and value rules of the voice conversation vocabulary that the rest
 * of the state machine depends on. States, events and side effects are mostly checked through
 * tables, where each row is a value beside its expected text, so a changed label or tag fails
 * here. The context record is checked by chaining its updaters and by filling its fields directly,
 * then comparing the text it prints. Each test builds its own values and shares no state, so they
 * can run in any order.
 */
#include "statemachines/voice_context.h"
#include "statemachines/voice_conversation_event.h"
#include "statemachines/voice_conversation_state_traits.h"
#include "statemachines/voice_side_effect.h"

#include "test_printers.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using State = VoiceConversationState;
using E = VoiceConversationEvent;
using F = VoiceSideEffect;

TEST(VoiceStates, FlagsDescribeDetectorAndSpeech)
{
    // Rows fill these fields by position, and five adjacent bools can be swapped without a compile
    // error, so a new column must be added at the same place in every row.
    struct Case {
        State state;
        bool active, processing, vadActive, vadPaused, canSpeak;
        const char* debug;
    };
    // In every row an active state has its detector either running or paused, never both, while
    // the two inactive states, Inactive and Error, have neither. Processing implies a paused
    // detector, but not the reverse: Speaking is paused without processing. Error may still speak
    // although it is not active.
    const Case cases[] = {
        { State::Inactive, false, false, false, false, false, "VoiceConversationState.inactive [VAD: off, TTS: idle]" },
        { State::Initializing, true, true, false, true, false, "VoiceConversationState.initializing [VAD: paused, TTS: idle]" },
        { State::ListeningReady, true, false, true, false, false, "VoiceConversationState.listeningReady [VAD: active, TTS: idle]" },
        { State::Capturing, true, false, true, false, false, "VoiceConversationState.capturing [VAD: active, TTS: idle]" },
        { State::Transcribing, true, true, false, true, false, "VoiceConversationState.transcribing [VAD: paused, TTS: idle]" },
        { State::WaitingForAgent, true, true, false, true, false, "VoiceConversationState.waitingForAgent [VAD: paused, TTS: idle]" },
        { State::Speaking, true, false, false, true, true, "VoiceConversationState.speaking [VAD: paused, TTS: can speak]" },
        { State::AwaitingPermission, true, false, true, false, true, "VoiceConversationState.awaitingPermission [VAD: active, TTS: can speak]" },
        { State::Error, false, false, false, false, true, "VoiceConversationState.error [VAD: off, TTS: can speak]" },
    };
    for (const Case& c : cases) {
        // All rows fail at the same source lines, so the trace is what tells which state broke.
        SCOPED_TRACE(toString(c.state).toStdString());
        EXPECT_EQ(isActive(c.state), c.active);
        EXPECT_EQ(isProcessing(c.state), c.processing);
        EXPECT_EQ(isVADActive(c.state), c.vadActive);
        // Compared with the detector column on purpose: input is accepted exactly when the
        // detector runs, so AwaitingPermission accepts it and Speaking does not.
        EXPECT_EQ(canReceiveUserInput(c.state), c.vadActive);
        EXPECT_EQ(isVADPaused(c.state), c.vadPaused);
        EXPECT_EQ(canTTSSpeak(c.state), c.canSpeak);
        EXPECT_EQ(debugDescription(c.state).toStdString(), c.debug);
    }
    EXPECT_EQ(displayName(State::WaitingForAgent), QStringLiteral("Esperando Claude"));
    // Lookup rejects the capitalised enumerator spelling; the debug texts above use a lower-case
    // first letter.
    EXPECT_FALSE(fromString<State>(u"Inactive"));
}

TEST(VoiceEvents, ShortNamesAndCategories)
{
    struct Case {
        E event;
        const char* debug;
    };
    // A refusal wins over the second permission flag: {false, true} prints "no", and only a
    // granted answer is split into "always" and "yes". An empty tool name keeps its parentheses,
    // while speech samples, permission requests and error messages are left out of the text.
    const Case cases[] = {
        { E::UserToggledSpeakerMute { true }, "[USER] user.speakerMute(true)" },
        { E::UserRespondedPermission { false, true }, "[USER] user.permission(no)" },
        { E::UserRespondedPermission { true, true }, "[USER] user.permission(always)" },
        { E::UserRespondedPermission { true, false }, "[USER] user.permission(yes)" },
        { E::ToolStarted { QString() }, "[AGENT] agent.tool()" },
        { E::ToolFinished { QStringLiteral("Bash"), std::nullopt }, "[AGENT] agent.toolEnd(Bash)" },
        { E::SpeechEnded { { 1.0f } }, "[SVC] svc.speechEnd" },
        { E::AgentRequestedPermission { QStringLiteral("Bash"), std::nullopt, true }, "[AGENT] agent.permission" },
        { E::SystemError { QStringLiteral("x") }, "[SYS] sys.error" },
        { E::UserActivatedVoice {}, "[USER] user.activate" },
        { E::ReadyToneCompleted {}, "[SVC] svc.readyTone" },
        { E::AgentCompactingFinished {}, "[AGENT] agent.compactEnd" },
        { E::UserPromptSubmitted {}, "[USER] user.promptSent" },
        { E::SessionSuspended {}, "[SYS] sys.sessionSuspend" },
        { E::RetryRequested {}, "[SYS] sys.retry" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.event.debugDescription().toStdString(), c.debug);
    EXPECT_EQ(eventCategoryFromString(QStringLiteral("SVC")), EventCategory::Services);
    // Category tags are matched case-sensitively.
    EXPECT_FALSE(eventCategoryFromString(QStringLiteral("svc")));
}

TEST(VoiceEvents, EqualityFollowsKindAndPayload)
{
    // The outer E(...) turns the payload into an event, and its parentheses also keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(E(E::ToolFinished { QStringLiteral("a"), std::nullopt }), E(E::ToolFinished { QStringLiteral("a"), std::nullopt }));
    // An absent result differs from a present but null string, so the optional must not be
    // flattened to a QString before comparing.
    EXPECT_FALSE(E(E::ToolFinished { QStringLiteral("a"), std::nullopt }) == E(E::ToolFinished { QStringLiteral("a"), QString() }));
    EXPECT_FALSE(E(E::SpeechEnded { { 1.0f } }) == E(E::SpeechEnded { { 1.0f, 2.0f } }));
    EXPECT_FALSE(E(E::SessionResumed {}) == E(E::SessionSuspended {}));
}

TEST(VoiceSideEffects, NamesCategoriesAndAsyncKinds)
{
    const std::vector<std::pair<F, const char*>> cases = {
        { F::TranscribeAudio {}, "[ASR] transcribe" },
        { F::SpeakPermissionPrompt { QStringLiteral("Bash"), true }, "[TTS] speakPermission" },
        { F::SendPermissionResponse {}, "[AGENT] permissionResp" },
        { F::NotifyLiveActivity {}, "[UI] liveActivity" },
        { F::PauseVAD {}, "[VAD] pauseVAD" },
        { F::ConfigureVADForPermission {}, "[VAD] vadPermission" },
        { F::PlayReadyTone {}, "[AUDIO] readyTone" },
        { F::MarkProcessingStarted {}, "[AUDIO] markProcessing" },
        { F::SpeakCompactingMessage {}, "[TTS] speakCompacting" },
        { F::CancelAgentOperation {}, "[AGENT] cancelAgent" },
        { F::InitializeServices {}, "[SVC] initServices" },
    };
    for (const auto& [effect, debug] : cases)
        EXPECT_EQ(effect.debugDescription().toStdString(), debug);

    // Default payloads are enough here, since the expected answer goes with the kind of effect.
    const QList<F> async = { F::TranscribeAudio {}, F::SpeakResponse {}, F::SpeakPermissionPrompt {},
                             F::InitializeServices {}, F::PlayReadyTone {} };
    for (const F& effect : async)
        EXPECT_TRUE(effect.isAsync()) << effect.shortName().toStdString();
    EXPECT_FALSE(F(F::SendToAgent {}).isAsync());
    EXPECT_FALSE(F(F::StopTTS {}).isAsync());
    // The tag and the enumerator differ in name here, so neither can be derived from the other.
    EXPECT_EQ(sideEffectCategoryFromString(QStringLiteral("AUDIO")), SideEffectCategory::Feedback);
}

TEST(VoiceContextRecord, UpdatersStampAndCountEachStep)
{
    const VoiceContext start;
    // nullopt means "keep the current value", yet the call still counts as a step, taking the
    // count from 0 to 1.
    const VoiceContext muted = start.withMute(std::nullopt, std::nullopt);
    EXPECT_EQ(muted.transitionCount, 1);
    EXPECT_FALSE(muted.isMicMuted);
    EXPECT_FALSE(muted.isSpeakerMuted);

    VoiceContext errored = start.withError(QStringLiteral("boom"));
    EXPECT_FALSE(errored.withTranscription(QStringLiteral("hi")).lastError);
    EXPECT_FALSE(errored.withAgentResponse(std::nullopt).lastError);
    // withError made the first step, so two more updaters give 1 + 1 + 1 = 3.
    EXPECT_EQ(errored.withProcessing(true).withCompacting(true).transitionCount, 3);
    EXPECT_EQ(start.transitionCount, 0);   // the receiver is left alone
    EXPECT_EQ(start.withMute(true, std::nullopt).isMicMuted, true);
    EXPECT_EQ(start.withMute(std::nullopt, true).isMicMuted, false);
}

TEST(VoiceContextRecord, DescriptionShowsOnlyWhatIsSet)
{
    EXPECT_EQ(VoiceContext().description(), QStringLiteral("Context[]"));

    VoiceContext context;
    // Shorter than the eight characters kept of a session id, so it prints whole. Waiting with no
    // tool named prints "?", and the suspended flag adds nothing to the text.
    context.agentSessionId = QStringLiteral("12345");
    context.isWaitingPermission = true;
    context.isSpeakerMuted = true;
    context.isSuspended = true;
    EXPECT_EQ(context.description(), QStringLiteral("Context[session:12345, permission:?, spkMuted]"));

    context.agentSessionId = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    context.pendingPermissionTool = QStringLiteral("Bash");
    // The error is cut to 20 characters as a reader sees them: é, the a with its combining accent,
    // then b to s (18). Counting UTF-16 units instead would spend two on the accented a and end
    // the text too early.
    context.lastError = QStringLiteral("éa\u0301bcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(context.description(),
              QStringLiteral("Context[session:E621E1F8, permission:Bash, spkMuted, error:éa\u0301bcdefghijklmnopqrs]"));

    const QStringList lines = context.debugDescription().split(u'\n');
    // Must be an ASSERT: the indexing below reaches lines[6] and would run out of range on a
    // shorter list.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("VoiceContext {"));
    EXPECT_EQ(lines[2], QStringLiteral("    processing: false, permission: true, compacting: false"));
    EXPECT_EQ(lines[3], QStringLiteral("    mute: mic=false, speaker=true"));
    // The count is still 0 because the fields were assigned directly, not through the updaters.
    // The time in the middle varies from run to run, so only the start and the UTC offset at the
    // end are compared.
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("    transitions: 0, last: ")));
    EXPECT_TRUE(lines[5].endsWith(QStringLiteral(" +0000")));
    EXPECT_EQ(lines[6], QStringLiteral("}"));
}

} // namespace
