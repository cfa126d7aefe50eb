/*
 * Decides what a voice conversation does next: from the current state, an event, the context and
 * an optional session snapshot it picks the next state, a list of side effects and a function that
 * updates the context. Nothing is carried out here; effects and update are handed back as data,
 * and an empty result means the event is refused. The entry point drops two failure events, then
 * passes the rest to one function per state, where rows are tried top to bottom and the first
 * match wins. Permission questions, suspension and late replies live in the context, so a row in
 * one state often relies on flags set in another.
 */
#include "statemachines/voice_transition_table.h"

#include "state/session_snapshot.h"
#include "statemachines/voice_context.h"

#include <initializer_list>

namespace zelvio {

namespace {

using State = VoiceConversationState;
using E = VoiceConversationEvent;
using F = VoiceSideEffect;
using Update = TransitionResult::ContextUpdate;
using Effects = QList<VoiceSideEffect>;
using Result = std::optional<TransitionResult>;

// Error text for a transcription that arrives but holds only blanks; it is shown and stored just
// like the message of a failed one.
const QString noTranscription = QStringLiteral("No transcription");

// Builds an accepted result. A row that returns the same state with no effects still differs from
// std::nullopt: the event counts as taken, not as refused.
Result go(State state, Effects effects = {}, Update update = {})
{
    return TransitionResult(state, std::move(effects), std::move(update));
}

// Steps applied in order; each one stamps and counts.
Update steps(std::initializer_list<Update> list)
{
    // The list is copied because the array behind an initializer_list dies with the calling
    // expression, while the returned function runs later.
    std::vector<Update> all(list);
    // The vector is captured by value, so the update owns its steps and stays usable after this
    // call returns.
    return [all](const VoiceContext& context) {
        VoiceContext next = context;
        // Each step sees the result of the one before it, so when two steps write the same field
        // the later one wins.
        for (const Update& step : all)
            next = step(next);
        return next;
    };
}

// Sets the speaker flag to the value the event carries instead of flipping it, so a repeated event
// does no harm; no value is passed for the microphone.
Update speakerSet(bool muted)
{
    return [muted](const VoiceContext& c) { return c.withMute(std::nullopt, muted); };
}

// The new value is worked out when the row is chosen, not when the update runs: with isMicMuted
// false, the returned update sets true however often it is applied.
Update micToggle(const VoiceContext& context)
{
    const bool muted = !context.isMicMuted;
    return [muted](const VoiceContext& c) { return c.withMute(muted, std::nullopt); };
}

Update processing(bool busy)
{
    return [busy](const VoiceContext& c) { return c.withProcessing(busy); };
}

// Remembers the latest reply, or forgets it when given std::nullopt. Whether one is remembered is
// how the end of a turn tells that its closing reply has already come.
Update agentResponse(const std::optional<QString>& text)
{
    return [text](const VoiceContext& c) { return c.withAgentResponse(text); };
}

// A turn that ends with no reply since its last tool has its closing reply still in flight.
Update finishWork()
{
    return [](const VoiceContext& c) {
        // The busy flag drops in both cases; only a missing reply adds the wait, which later lets
        // the listening state accept a reply it would otherwise refuse.
        const VoiceContext idle = c.withProcessing(false);
        return c.lastAgentResponse ? idle : idle.withFinalReplyAwaited();
    };
}

// Forgets the previous reply along with setting the busy flag. Left in place, an old reply would
// pass for the closing one of the new turn.
Update startWork()
{
    return steps({ processing(true), agentResponse(std::nullopt) });
}

// For a session that is over: unlike finishWork, it waits for no further reply.
Update endWork()
{
    return steps({ processing(false), agentResponse(std::nullopt) });
}

Update suspended(bool on)
{
    return [on](const VoiceContext& c) { return c.withSuspended(on); };
}

Update audioInterrupted(bool on)
{
    return [on](const VoiceContext& c) { return c.withAudioInterrupted(on); };
}

Update error(const std::optional<QString>& text)
{
    return [text](const VoiceContext& c) { return c.withError(text); };
}

Update compacting(bool on)
{
    return [on](const VoiceContext& c) { return c.withCompacting(on); };
}

// Writes the whole question at once: whether one waits, its tool, its tool use id and whether it
// has been said. Passing hasSpoken as false is what makes a later row say it.
Update permission(bool waiting, const std::optional<QString>& tool, const std::optional<QString>& toolUseId,
                  bool hasSpoken)
{
    return [=](const VoiceContext& c) { return c.withPermission(waiting, tool, toolUseId, hasSpoken); };
}

Update clearPermission()
{
    return permission(false, std::nullopt, std::nullopt, false);
}

// Keeps the same question but marks it as said, so that the end of the current speech does not
// start it again.
Update holdPermission(const VoiceContext& context)
{
    return permission(true, context.pendingPermissionTool, context.pendingPermissionToolUseId, true);
}

// Takes the question from the snapshot rather than from an event. It is marked as said at once
// because the rows using this also emit the spoken prompt.
Update takeSnapshotPermission(const SessionSnapshot& session)
{
    return permission(true, session.pendingPermissionTool, session.pendingPermissionToolUseId, true);
}

// A question whose speech was cut off before its end is to be said again.
Update cutQuestion(const VoiceContext& context)
{
    return permission(true, context.pendingPermissionTool, context.pendingPermissionToolUseId, false);
}

// The tool name comes from the event and the id from the snapshot. With no snapshot the id stays
// empty, and toolMatches then compares names.
Update noteRequest(const QString& tool, const SessionSnapshot* session, bool hasSpoken)
{
    return permission(true, tool, session ? session->pendingPermissionToolUseId : std::nullopt, hasSpoken);
}

// The answer carries the request it answers, as the context knows it now (before the row
// clears it), so the executor delivers it only while that same request still waits.
F permissionAnswer(bool granted, bool always, const VoiceContext& context)
{
    // A refusal is never a standing one: granted false with always true still sends false for
    // both.
    return F::SendPermissionResponse { granted, granted && always, context.pendingPermissionTool,
                                       context.pendingPermissionToolUseId };
}

// What a snapshot asks of a machine that has just finished loading or come back from suspension.
enum class SnapshotDecision { Permission, Processing, Idle };

// A waiting question wins over a busy agent, since a session can report both and the question
// needs the user. A null session counts as idle.
SnapshotDecision decide(const SessionSnapshot* session)
{
    // The tool name is required here because speakSnapshotPermission dereferences it; a waiting
    // session without a name falls through to the next test.
    if (session && session->isWaitingPermission && session->pendingPermissionTool)
        return SnapshotDecision::Permission;
    if (session && session->isProcessing)
        return SnapshotDecision::Processing;
    return SnapshotDecision::Idle;
}

// Call only after decide() returned Permission, which guarantees a session and a tool name.
F speakSnapshotPermission(const SessionSnapshot& session)
{
    return F::SpeakPermissionPrompt { *session.pendingPermissionTool, session.pendingPermissionAllowAlways };
}

// Tells whether a finished tool is the one the user is being asked about. If it is, the question
// is settled and can be dropped.
bool toolMatches(const VoiceContext& context, const E::ToolFinished& event)
{
    // A known id must match exactly. An event with no id, or with another one, does not match even
    // if the tool name is the same, so a parallel call of that tool leaves the question standing.
    if (context.pendingPermissionToolUseId)
        return event.toolUseId && *event.toolUseId == *context.pendingPermissionToolUseId;
    return context.pendingPermissionTool && *context.pendingPermissionTool == event.tool;
}

// A transcription with nothing but blanks is no utterance: it is handled as a failed one,
// so no empty prompt reaches the agent.
bool isBlank(const QString& text)
{
    // A text such as two spaces and a line break trims to nothing and counts as blank.
    return text.trimmed().isEmpty();
}

// Only activation leads out of this state. A ready session is accepted without effect, and other
// events are refused, so late service or agent events cannot wake a machine that is off.
Result fromInactive(const E& event)
{
    if (event.is<E::UserActivatedVoice>())
        return go(State::Initializing, { F::InitializeServices {} });
    if (event.is<E::SessionReady>())
        return go(State::Inactive);
    return std::nullopt;
}

// The state lasts until the ready tone has ended. Permission requests and agent replies have no
// row here; what the session needs by then is read from the snapshot instead.
Result fromInitializing(const E& event, const VoiceContext& c, const SessionSnapshot* s)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::Initializing, {}, speakerSet(e->muted));
    if (const auto* e = event.as<E::InitializationFailed>())
        return go(State::Error, { F::ShowError { e->error } }, error(e->error));
    if (event.is<E::ToolStarted>())
        return go(State::Initializing, { F::PlayToolTone {} });
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopAllServices {} });
    // Only the flag changes: the rows of this state do not start voice detection before the ready
    // tone is over, so there is nothing to pause yet.
    if (event.is<E::UserToggledMute>())
        return go(State::Initializing, {}, micToggle(c));
    // Loaded services do not open the microphone yet. The tone is played first, and its end is the
    // event that starts detection.
    if (event.is<E::ServicesReady>())
        return go(State::Initializing, { F::PlayReadyTone {} });
    if (event.is<E::ReadyToneCompleted>()) {
        // The agent may have gone on working while the services loaded, so the snapshot decides
        // where the conversation picks up.
        switch (decide(s)) {
        case SnapshotDecision::Permission:
            // Detection is started before it is configured for a permission answer, and the
            // question comes last.
            return go(State::Speaking,
                      { F::StartVAD {}, F::ConfigureVADForPermission {}, speakSnapshotPermission(*s) },
                      takeSnapshotPermission(*s));
        case SnapshotDecision::Processing:
            // Detection is started and then held: the order matters, as pausing first would leave
            // it running while the agent works.
            return go(State::WaitingForAgent, { F::StartVAD {}, F::PauseVAD {}, F::StartProcessingFeedback {} },
                      processing(true));
        case SnapshotDecision::Idle:
            return go(State::ListeningReady, { F::StartVAD {}, F::ResumeVAD {} });
        }
    }
    // A prompt does not wait for loading to end. The machine goes straight to waiting, without the
    // StartVAD that the tone's end would have brought.
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    if (event.is<E::SessionSuspended>())
        return go(State::Inactive, {}, suspended(true));
    // The loading task of a suspended machine may have been replaced by another session's;
    // asking again (a no-op once loaded) keeps a resumed machine from waiting for ever.
    if (event.is<E::SessionResumed>())
        return go(State::Initializing, { F::InitializeServices {} }, suspended(false));
    return std::nullopt;
}

Result fromListeningReady(const E& event, const VoiceContext& c, const SessionSnapshot* s)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::ListeningReady, {}, speakerSet(e->muted));
    if (const auto* e = event.as<E::AgentRequestedPermission>()) {
        // One question at a time: a further request while one waits is accepted but changes
        // nothing, so the tool and id of the first are kept.
        if (c.isWaitingPermission)
            return go(State::ListeningReady);
        // The question is spoken only if the user can hear it: speaker on and session not
        // suspended. Detection is paused first so that the machine does not listen to its own
        // voice.
        if (!c.isSpeakerMuted && !c.isSuspended)
            return go(State::Speaking,
                      { F::PauseVAD {}, F::ConfigureVADForPermission {},
                        F::SpeakPermissionPrompt { e->tool, e->allowAlways } },
                      noteRequest(e->tool, s, true));
        // The unspoken question is marked as said when the speaker is merely muted, and as unsaid
        // when the session is suspended. The resume row of AwaitingPermission uses that mark to
        // decide whether to say it.
        return go(State::AwaitingPermission, { F::ConfigureVADForPermission {} },
                  noteRequest(e->tool, s, !c.isSuspended));
    }
    if (const auto* e = event.as<E::AgentResponseReceived>()) {
        // A reply no ended turn is waiting for is left to the chat.
        if (!c.awaitsFinalReply)
            return std::nullopt;
        if (!c.isSpeakerMuted && !c.isSuspended)
            return go(State::Speaking, { F::PauseVAD {}, F::SpeakResponse { e->text } }, agentResponse(e->text));
        // With no speech to play the microphone stays as it is, and the reply is only remembered.
        return go(State::ListeningReady, {}, agentResponse(e->text));
    }
    if (event.is<E::ToolStarted>())
        return go(State::ListeningReady, { F::PlayToolTone {} });
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopAllServices {} });
    if (event.is<E::UserToggledMute>()) {
        // The flag is read before the toggle: not muted now means muted after this event, so
        // detection is paused; the other way round it is resumed.
        if (!c.isMicMuted)
            return go(State::ListeningReady, { F::PauseVAD {} }, micToggle(c));
        return go(State::ListeningReady, { F::ResumeVAD {} }, micToggle(c));
    }
    // StartVAD is repeated because a prompt submitted during loading skips the start in
    // Initializing; on that path this can be the first one.
    if (event.is<E::ReadyToneCompleted>())
        return go(State::ListeningReady, { F::StartVAD {}, F::ResumeVAD {} });
    if (event.is<E::SpeechStarted>())
        return go(State::Capturing);
    if (event.is<E::AudioInterrupted>())
        return go(State::ListeningReady, { F::PauseVAD {} }, audioInterrupted(true));
    if (event.is<E::AudioRecovered>())
        return go(State::ListeningReady, { F::PlayReadyTone {}, F::ResumeVAD {} }, audioInterrupted(false));
    if (event.is<E::AgentProcessingStarted>())
        return go(State::WaitingForAgent,
                  { F::PauseVAD {}, F::MarkProcessingStarted {}, F::StartProcessingFeedback {} }, startWork());
    // A turn end that arrives while already listening clears the busy flag and no more. It does
    // not use finishWork, so it sets up no wait for a closing reply.
    if (event.is<E::AgentProcessingFinished>())
        return go(State::ListeningReady, {}, processing(false));
    // Compacting moves to the waiting state without marking the agent as busy or starting the
    // feedback tone; the spoken notice depends on the speaker.
    if (event.is<E::AgentCompactingStarted>()) {
        if (!c.isSpeakerMuted)
            return go(State::WaitingForAgent, { F::PauseVAD {}, F::SpeakCompactingMessage {} }, compacting(true));
        return go(State::WaitingForAgent, { F::PauseVAD {} }, compacting(true));
    }
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    // The state is kept and only detection is paused, so the resume row below decides afresh what
    // to do.
    if (event.is<E::SessionSuspended>())
        return go(State::ListeningReady, { F::PauseVAD {} }, suspended(true));
    if (event.is<E::SessionResumed>()) {
        // The snapshot is trusted over the context here, because the session may have moved on
        // while it was in the background. Each branch clears the suspended flag together with what
        // it takes over.
        switch (decide(s)) {
        case SnapshotDecision::Permission:
            return go(State::Speaking, { F::ConfigureVADForPermission {}, speakSnapshotPermission(*s) },
                      steps({ suspended(false), takeSnapshotPermission(*s) }));
        case SnapshotDecision::Processing:
            return go(State::WaitingForAgent, { F::PauseVAD {}, F::StartProcessingFeedback {} },
                      steps({ suspended(false), processing(true) }));
        case SnapshotDecision::Idle:
            // The ordinary return: a tone tells the user that listening is on again.
            return go(State::ListeningReady, { F::PlayReadyTone {}, F::ResumeVAD {} }, suspended(false));
        }
    }
    if (event.is<E::SessionEnded>())
        return go(State::ListeningReady, {}, endWork());
    return std::nullopt;
}

// Replies, permission requests and turn ends from the agent have no row here and are refused, so
// they do not interrupt the user in mid-sentence.
Result fromCapturing(const E& event, const VoiceContext& c)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::Capturing, {}, speakerSet(e->muted));
    // Outside a permission answer the microphone stays open while the words are sent: what
    // the user says next is the next utterance.
    if (const auto* e = event.as<E::SpeechEnded>()) {
        if (!c.isWaitingPermission)
            return go(State::Transcribing, { F::TranscribeAudio { e->audioSamples } });
        // An answer to a question is a single utterance, so detection pauses before it is
        // transcribed; further words must not be taken for a second answer.
        return go(State::Transcribing, { F::PauseVAD {}, F::TranscribeAudio { e->audioSamples } });
    }
    if (event.is<E::ToolStarted>())
        return go(State::Capturing, { F::PlayToolTone {} });
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopAllServices {} });
    // Muting gives up the utterance: nothing is sent to transcription. The flag is set to true
    // outright, not toggled, so the outcome is muted whatever it was before.
    if (event.is<E::UserToggledMute>())
        return go(State::ListeningReady, { F::PauseVAD {} },
                  [](const VoiceContext& x) { return x.withMute(true, std::nullopt); });
    if (event.is<E::UserCancelled>()) {
        if (!c.isWaitingPermission)
            return go(State::ListeningReady, { F::PlayReadyTone {} });
        // Cancelling an answer counts as a refusal. The answer is built from the context as it
        // stands, before clearPermission wipes the tool and id it has to carry.
        return go(State::ListeningReady,
                  { F::PlayReadyTone {}, F::ConfigureVADNormal {}, permissionAnswer(false, false, c) },
                  clearPermission());
    }
    // An interrupted recording is dropped, not transcribed in part; the listening state then waits
    // for the audio to recover.
    if (event.is<E::AudioInterrupted>())
        return go(State::ListeningReady, { F::PauseVAD {} }, audioInterrupted(true));
    // The agent taking the utterance sent before this one does not cut this one off.
    if (event.is<E::UserPromptSubmitted>() && c.isAgentProcessing)
        return go(State::Capturing, {}, startWork());
    // Reached only when the agent was not busy, since the row above takes the other case. Here the
    // new prompt replaces the utterance being spoken, and detection pauses.
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    // The unfinished utterance is dropped, as the user has turned away from this session.
    if (event.is<E::SessionSuspended>())
        return go(State::ListeningReady, { F::PauseVAD {} }, suspended(true));
    return std::nullopt;
}

// Notes that the user began to speak again while earlier words were still being transcribed. Both
// outcomes of that transcription read the flag to go back to Capturing, and clear it on the way.
Update nextUtterance(bool hasNext)
{
    return [hasNext](const VoiceContext& c) { return c.withNextUtterance(hasNext); };
}

// Shared by real failures and blank results. Where it leads depends on whether the words were a
// prompt or an answer, and on whether the user is already speaking again.
Result transcriptionFailed(const VoiceContext& c, const QString& message)
{
    // The user is in mid-sentence, so the error is shown without a ready tone, which would sound
    // over the new words.
    if (!c.isWaitingPermission && c.hasNextUtterance)
        return go(State::Capturing, { F::ShowError { message } }, steps({ error(message), nextUtterance(false) }));
    if (!c.isWaitingPermission)
        return go(State::ListeningReady, { F::PlayReadyTone {}, F::ShowError { message } }, error(message));
    // A failed answer leaves the question open. The empty text goes to the same handler as a real
    // answer, and the message is stored in the context but not shown by this row.
    return go(State::AwaitingPermission, { F::ProcessPermissionTranscription { QString() } }, error(message));
}

// Covers the time between the end of speech and its text. The state stays put for most
// interruptions, because the audio is already recorded and its result is still wanted.
Result fromTranscribing(const E& event, const VoiceContext& c)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::Transcribing, {}, speakerSet(e->muted));
    if (const auto* e = event.as<E::TranscriptionCompleted>()) {
        if (isBlank(e->text))
            return transcriptionFailed(c, noTranscription);
        // The copy is captured by the update, which may run after the event is gone.
        const QString text = e->text;
        // No sent tone over the user's next words: the recogniser would hear it in them.
        if (!c.isWaitingPermission && c.hasNextUtterance)
            return go(State::Capturing, { F::SendToAgent { text } },
                      steps({ [text](const VoiceContext& x) { return x.withTranscription(text); }, processing(true),
                              agentResponse(std::nullopt), nextUtterance(false) }));
        // The usual path: sent tone, prompt, feedback tone. The context is marked busy here,
        // before the agent confirms anything, and the later submit event uses that to recognise
        // this very prompt.
        if (!c.isWaitingPermission)
            return go(State::WaitingForAgent,
                      { F::PlaySentTone {}, F::SendToAgent { text }, F::StartProcessingFeedback {} },
                      steps({ [text](const VoiceContext& x) { return x.withTranscription(text); }, processing(true),
                              agentResponse(std::nullopt) }));
        // Words spoken in answer to a question are not sent to the agent as a prompt; they go to
        // the permission handler, and the question stays pending until a response event arrives.
        return go(State::AwaitingPermission, { F::ProcessPermissionTranscription { text } },
                  [text](const VoiceContext& x) { return x.withTranscription(text); });
    }
    if (const auto* e = event.as<E::TranscriptionFailed>())
        return transcriptionFailed(c, e->error);
    // The machine cannot move to Capturing yet, because the result of the first utterance is still
    // to come, so the new speech is only noted. While a question waits, the event is refused.
    if (event.is<E::SpeechStarted>() && !c.isWaitingPermission)
        return go(State::Transcribing, {}, nextUtterance(true));
    if (event.is<E::ToolStarted>())
        return go(State::Transcribing, { F::PlayToolTone {} });
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopAllServices {} });
    // Only the flag changes; this row leaves detection alone.
    if (event.is<E::UserToggledMute>())
        return go(State::Transcribing, {}, micToggle(c));
    if (event.is<E::AudioInterrupted>())
        return go(State::Transcribing, {}, audioInterrupted(true));
    if (event.is<E::AudioRecovered>())
        return go(State::Transcribing, {}, audioInterrupted(false));
    // The new prompt takes over. A transcription that completes afterwards finds no row in the
    // waiting state and is refused, so its words are not sent as well.
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    if (event.is<E::SessionSuspended>())
        return go(State::Transcribing, {}, suspended(true));
    if (event.is<E::SessionResumed>())
        return go(State::Transcribing, {}, suspended(false));
    return std::nullopt;
}

// Covers the agent's work and also the gap after a turn's end while its closing reply is on its
// way. isAgentProcessing tells the two apart, and lastAgentResponse tells whether a reply has come
// since the last tool.
Result fromWaitingForAgent(const E& event, const VoiceContext& c, const SessionSnapshot* s)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::WaitingForAgent, {}, speakerSet(e->muted));
    if (const auto* e = event.as<E::AgentRequestedPermission>()) {
        if (c.isWaitingPermission)
            return go(State::WaitingForAgent);
        if (!c.isSpeakerMuted && !c.isSuspended)
            return go(State::Speaking,
                      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {},
                        F::SpeakPermissionPrompt { e->tool, e->allowAlways } },
                      noteRequest(e->tool, s, true));
        // The microphone may have been paused on the way into this state, so it is resumed here:
        // with no spoken question there will be no end of speech to do it.
        return go(State::AwaitingPermission,
                  { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, F::ResumeVAD {} },
                  noteRequest(e->tool, s, !c.isSuspended));
    }
    if (const auto* e = event.as<E::AgentResponseReceived>()) {
        // Asking for speech does not change the state. The move to Speaking waits for the event
        // that says the sound has started.
        if (!c.isSpeakerMuted)
            return go(State::WaitingForAgent, { F::SpeakResponse { e->text } }, agentResponse(e->text));
        // Muted and still busy: more may follow, so the reply is remembered and the wait goes on.
        if (c.isAgentProcessing)
            return go(State::WaitingForAgent, {}, agentResponse(e->text));
        // Muted and no longer busy: the turn had ended without a reply and this is the one it was
        // waiting for, so listening can resume.
        return go(State::ListeningReady, { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  steps({ agentResponse(e->text), processing(false) }));
    }
    // Speech that began before the agent took the last utterance is the next one.
    if (event.is<E::SpeechStarted>())
        return go(State::Capturing, { F::StopProcessingFeedback {} });
    // Text before a tool is not the closing reply. For example, a reply, then a tool start, then
    // the turn's end leaves no remembered reply, so the machine keeps waiting for the real one.
    if (event.is<E::ToolStarted>())
        return go(State::WaitingForAgent, { F::PlayToolTone {} }, agentResponse(std::nullopt));
    // A reply from before a tool's end is not the one that closes the turn.
    if (event.is<E::ToolFinished>())
        return go(State::WaitingForAgent, {}, agentResponse(std::nullopt));
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopProcessingFeedback {}, F::StopAllServices {} });
    if (event.is<E::UserToggledMute>())
        return go(State::WaitingForAgent, {}, micToggle(c));
    // A cancelled turn's late reply is not spoken.
    if (event.is<E::UserCancelled>())
        return go(State::ListeningReady, { F::StopProcessingFeedback {}, F::CancelAgentOperation {}, F::PlayReadyTone {} },
                  steps({ processing(false), agentResponse(std::nullopt) }));
    if (event.is<E::AudioInterrupted>())
        return go(State::WaitingForAgent, {}, audioInterrupted(true));
    if (event.is<E::AudioRecovered>())
        return go(State::WaitingForAgent, {}, audioInterrupted(false));
    // The feedback tone must stop before the voice is heard, or the two would sound together.
    if (event.is<E::TtsStartedSpeaking>())
        return go(State::Speaking, { F::StopProcessingFeedback {} });
    if (event.is<E::AgentProcessingFinished>()) {
        // A reply since the last tool means that nothing more is expected, so the turn closes and
        // listening resumes.
        if (c.lastAgentResponse)
            return go(State::ListeningReady, { F::StopProcessingFeedback {}, F::PlayReadyTone {} }, processing(false));
        // The turn is over but its reply has not arrived. The tone stops, since the agent no
        // longer works, while the state is kept so that the reply can still be spoken.
        return go(State::WaitingForAgent, { F::StopProcessingFeedback {} }, finishWork());
    }
    if (event.is<E::AgentCompactingStarted>()) {
        if (!c.isSpeakerMuted)
            return go(State::WaitingForAgent, { F::SpeakCompactingMessage {} }, compacting(true));
        return go(State::WaitingForAgent, {}, compacting(true));
    }
    if (event.is<E::AgentCompactingFinished>())
        return go(State::WaitingForAgent, {}, compacting(false));
    // The agent taking the utterance just sent leaves the microphone open: what the user
    // says next is the next prompt.
    if (event.is<E::UserPromptSubmitted>() && c.isAgentProcessing)
        return go(State::WaitingForAgent, { F::MarkMessageSent {}, F::StartProcessingFeedback {} }, startWork());
    // Without a busy agent this prompt is not the echo of an utterance just sent, so detection is
    // paused for the new turn. The row above must stay first, or it would never be reached.
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    if (event.is<E::SessionSuspended>())
        return go(State::WaitingForAgent, { F::StopProcessingFeedback {}, F::PauseVAD {} }, suspended(true));
    if (event.is<E::SessionResumed>()) {
        // The tone was stopped on suspension, so each branch settles it again: stopped for a
        // question or an idle session, started for a busy one.
        switch (decide(s)) {
        case SnapshotDecision::Permission:
            return go(State::Speaking,
                      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, speakSnapshotPermission(*s) },
                      steps({ suspended(false), takeSnapshotPermission(*s) }));
        case SnapshotDecision::Processing:
            return go(State::WaitingForAgent, { F::StartProcessingFeedback {} },
                      steps({ suspended(false), processing(true) }));
        case SnapshotDecision::Idle:
            return go(State::ListeningReady,
                      { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                      steps({ suspended(false), processing(false) }));
        }
    }
    // No closing reply will come from an ended session, so the wait is broken off and the
    // microphone returns to normal use.
    if (event.is<E::SessionEnded>())
        return go(State::ListeningReady, { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  endWork());
    return std::nullopt;
}

// Shared by Speaking and AwaitingPermission, so a question can be answered while it is still being
// read out. Speech is stopped first, so that the sent tone is not drowned.
Result answerPermission(const E::UserRespondedPermission& e, const VoiceContext& c)
{
    // A granted tool puts the agent back to work, hence the wait and startWork. A refusal goes
    // back to listening, where the user can say what to do instead.
    if (e.granted)
        return go(State::WaitingForAgent,
                  { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, F::PauseVAD {},
                    permissionAnswer(true, e.always, c), F::StartProcessingFeedback {} },
                  steps({ startWork(), clearPermission() }));
    return go(State::ListeningReady,
              { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, permissionAnswer(false, false, c),
                F::PlayReadyTone {} },
              clearPermission());
}

// Covers speech and the ready tone that follows it: the state is left when the tone ends, not when
// the speech ends. Detection is therefore resumed only once neither can be picked up by the
// microphone.
Result fromSpeaking(const E& event, const VoiceContext& c, const SessionSnapshot* s)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>()) {
        if (!e->muted)
            return go(State::Speaking, {}, speakerSet(false));
        // Muting cuts the speech off, so the next state has to be chosen at once. The question
        // comes first and counts as said, since the user chose not to hear the rest.
        if (c.isWaitingPermission)
            return go(State::AwaitingPermission,
                      { F::StopTTS {}, F::ConfigureVADForPermission {}, F::PlayReadyTone {} },
                      steps({ speakerSet(true), holdPermission(c) }));
        if (c.isAgentProcessing)
            return go(State::WaitingForAgent, { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {} },
                      speakerSet(true));
        return go(State::ListeningReady, { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  speakerSet(true));
    }
    if (const auto* e = event.as<E::UserRespondedPermission>())
        return answerPermission(*e, c);
    if (const auto* e = event.as<E::AgentRequestedPermission>()) {
        if (c.isWaitingPermission)
            return go(State::Speaking);
        // The current speech is not cut off. The question is noted as unsaid, and the row for the
        // end of speech says it next.
        return go(State::Speaking, {}, noteRequest(e->tool, s, false));
    }
    if (const auto* e = event.as<E::AgentResponseReceived>()) {
        // Once a question waits it is the last thing said before listening resumes: text of
        // the same turn arriving after it (the agent's "I will run a command.") would play
        // over the user's answer. It stays in the chat.
        if (!c.isSpeakerMuted && !c.isWaitingPermission)
            return go(State::Speaking, { F::SpeakResponse { e->text } }, agentResponse(e->text));
        // The reply is not spoken but still remembered, so that the end of the turn does not wait
        // for one that has already come.
        return go(State::Speaking, {}, agentResponse(e->text));
    }
    if (event.is<E::ToolStarted>())
        return go(State::Speaking, { F::PlayToolTone {} }, agentResponse(std::nullopt));
    if (const auto* e = event.as<E::ToolFinished>()) {
        // A tool that has finished can no longer be waiting for permission, so the question was
        // settled in another way. It is dropped without sending an answer, and the agent is taken
        // to be working.
        if (c.isWaitingPermission && toolMatches(c, *e))
            return go(State::WaitingForAgent,
                      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} },
                      steps({ startWork(), clearPermission() }));
        return go(State::Speaking, {}, agentResponse(std::nullopt));
    }
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopTTS {}, F::StopAllServices {} });
    if (event.is<E::UserToggledMute>())
        return go(State::Speaking, {}, micToggle(c));
    // A skipped question counts as said and is still open for an answer. Otherwise the snapshot
    // tells whether the agent is busy; with no snapshot the machine goes back to listening.
    if (event.is<E::UserSkippedTTS>()) {
        if (c.isWaitingPermission)
            return go(State::AwaitingPermission,
                      { F::StopTTS {}, F::ConfigureVADForPermission {}, F::PlayReadyTone {} }, holdPermission(c));
        if (s && s->isProcessing)
            return go(State::WaitingForAgent, { F::StopTTS {}, F::PauseVAD {}, F::StartProcessingFeedback {} });
        return go(State::ListeningReady, { F::StopTTS {}, F::PlayReadyTone {} });
    }
    // The tone is over, so the microphone opens, set up for an answer or for ordinary speech
    // according to whether a question waits.
    if (event.is<E::ReadyToneCompleted>()) {
        if (c.isWaitingPermission)
            return go(State::AwaitingPermission, { F::ConfigureVADForPermission {}, F::ResumeVAD {} });
        return go(State::ListeningReady, { F::ConfigureVADNormal {}, F::ResumeVAD {} });
    }
    if (event.is<E::AudioInterrupted>())
        return go(State::Speaking, {}, audioInterrupted(true));
    if (event.is<E::AudioRecovered>())
        return go(State::Speaking, {}, audioInterrupted(false));
    if (event.is<E::TtsFinishedSpeaking>()) {
        // Say a request came during a reply. The reply's end finds it unsaid and speaks it; the
        // question's own end finds it said and plays the ready tone; the tone's end then moves to
        // AwaitingPermission.
        if (c.isWaitingPermission && c.pendingPermissionTool) {
            if (c.isSpeakerMuted)
                return go(State::AwaitingPermission, { F::ConfigureVADForPermission {}, F::ResumeVAD {} },
                          holdPermission(c));
            // holdPermission sets the said mark together with the effect; without it each end of
            // speech would start the question again. With no snapshot the prompt offers the
            // "always" choice.
            if (!c.hasSpokenPermissionPrompt)
                return go(State::Speaking,
                          { F::ConfigureVADForPermission {},
                            F::SpeakPermissionPrompt { *c.pendingPermissionTool,
                                                       s ? s->pendingPermissionAllowAlways : true } },
                          holdPermission(c));
            return go(State::Speaking, { F::PlayReadyTone {} });
        }
        if (s && s->isProcessing)
            return go(State::WaitingForAgent, { F::PauseVAD {}, F::StartProcessingFeedback {} });
        // The state stays Speaking while the tone plays, and ReadyToneCompleted then makes the
        // move to listening.
        return go(State::Speaking, { F::PlayReadyTone {} });
    }
    // The speech runs on to its end. finishWork records whether a closing reply is still due, so
    // one that arrives after listening has resumed is accepted there.
    if (event.is<E::AgentProcessingFinished>())
        return go(State::Speaking, {}, finishWork());
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent,
                  { F::StopTTS {}, F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, startWork());
    if (event.is<E::SessionSuspended>()) {
        // Speaking while a question waits is saying it (or its ready tone, or what came
        // before it): cut off here, it is said again when the user comes back.
        if (c.isWaitingPermission)
            return go(State::AwaitingPermission, { F::StopTTS {}, F::PauseVAD {} }, steps({ suspended(true), cutQuestion(c) }));
        // Stays with the busy agent, without a feedback tone, so that the waiting state's resume
        // row can pick up from the snapshot.
        if (c.isAgentProcessing)
            return go(State::WaitingForAgent, { F::StopTTS {}, F::PauseVAD {} }, suspended(true));
        return go(State::ListeningReady, { F::StopTTS {}, F::PauseVAD {} }, suspended(true));
    }
    if (event.is<E::SessionResumed>())
        return go(State::ListeningReady, { F::PlayReadyTone {} }, suspended(false));
    if (event.is<E::SessionEnded>())
        return go(State::ListeningReady, { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  steps({ endWork(), clearPermission() }));
    return std::nullopt;
}

// The question is open and the user's answer is due. isWaitingPermission stays set through
// Capturing and Transcribing, which is how spoken words are taken as an answer and not as a
// prompt.
Result fromAwaitingPermission(const E& event, const VoiceContext& c, const SessionSnapshot* s)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::AwaitingPermission, {}, speakerSet(e->muted));
    if (const auto* e = event.as<E::UserRespondedPermission>())
        return answerPermission(*e, c);
    if (event.is<E::ToolStarted>())
        return go(State::AwaitingPermission, { F::PlayToolTone {} });
    if (const auto* e = event.as<E::ToolFinished>()) {
        if (toolMatches(c, *e))
            return go(State::WaitingForAgent,
                      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} },
                      steps({ startWork(), clearPermission() }));
        // Another tool's end says nothing about this question, so the event is accepted and the
        // wait goes on.
        return go(State::AwaitingPermission);
    }
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, { F::StopTTS {}, F::StopAllServices {} });
    if (event.is<E::UserToggledMute>()) {
        if (!c.isMicMuted)
            return go(State::AwaitingPermission, { F::PauseVAD {} }, micToggle(c));
        return go(State::AwaitingPermission, { F::ResumeVAD {} }, micToggle(c));
    }
    // Cancelling counts as a refusal here too, and the answer is again built before the question
    // is cleared.
    if (event.is<E::UserCancelled>())
        return go(State::ListeningReady,
                  { F::StopTTS {}, F::ConfigureVADNormal {}, permissionAnswer(false, false, c), F::PlayReadyTone {} },
                  clearPermission());
    if (event.is<E::ReadyToneCompleted>())
        return go(State::AwaitingPermission, { F::ResumeVAD {} });
    // The user may start to answer while something is still being said; the speech stops so that
    // it does not mix with the answer.
    if (event.is<E::SpeechStarted>())
        return go(State::Capturing, { F::StopTTS {} });
    if (event.is<E::AudioInterrupted>())
        return go(State::AwaitingPermission, {}, audioInterrupted(true));
    if (event.is<E::AudioRecovered>())
        return go(State::AwaitingPermission, { F::ResumeVAD {} }, audioInterrupted(false));
    // Detection pauses while the machine speaks; the way back through the ready tone resumes it.
    if (event.is<E::TtsStartedSpeaking>())
        return go(State::Speaking, { F::PauseVAD {} });
    if (event.is<E::TtsFinishedSpeaking>())
        return go(State::AwaitingPermission, { F::PlayReadyTone {} });
    // An agent that is working again is not waiting for an answer, so the question is cleared and
    // none is sent.
    if (event.is<E::AgentProcessingStarted>())
        return go(State::WaitingForAgent,
                  { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} },
                  steps({ startWork(), clearPermission() }));
    // The turn ended with the question open, so there is nothing left to answer.
    if (event.is<E::AgentProcessingFinished>())
        return go(State::ListeningReady, { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  clearPermission());
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent,
                  { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} },
                  steps({ startWork(), clearPermission() }));
    if (event.is<E::SessionSuspended>())
        return go(State::AwaitingPermission, { F::StopTTS {}, F::PauseVAD {} }, suspended(true));
    if (event.is<E::SessionResumed>()) {
        // A question that came or was cut off during suspension carries the unsaid mark and is
        // read out now. If it was already said, or the speaker is muted, the microphone simply
        // resumes.
        if (!c.hasSpokenPermissionPrompt && !c.isSpeakerMuted && c.pendingPermissionTool)
            return go(State::Speaking,
                      { F::ConfigureVADForPermission {},
                        F::SpeakPermissionPrompt { *c.pendingPermissionTool, s ? s->pendingPermissionAllowAlways : true } },
                      steps({ suspended(false), holdPermission(c) }));
        // This path keeps the question as it is; an answer can be given without hearing it again.
        return go(State::AwaitingPermission, { F::ResumeVAD {} }, suspended(false));
    }
    // Both the work and the question end with the session, so the two are cleared together and
    // ordinary listening returns.
    if (event.is<E::SessionEnded>())
        return go(State::ListeningReady,
                  { F::StopTTS {}, F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} },
                  steps({ endWork(), clearPermission() }));
    return std::nullopt;
}

// Left by a retry, by switching voice off, or by a prompt submitted to the agent. Mute changes are
// still noted, so they hold after a retry.
Result fromError(const E& event, const VoiceContext& c)
{
    if (const auto* e = event.as<E::UserToggledSpeakerMute>())
        return go(State::Error, {}, speakerSet(e->muted));
    if (event.is<E::ToolStarted>())
        return go(State::Error, { F::PlayToolTone {} });
    // The stored error is cleared on the way out, so the next activation does not start with an
    // old message.
    if (event.is<E::UserDeactivatedVoice>())
        return go(State::Inactive, {}, error(std::nullopt));
    if (event.is<E::UserToggledMute>())
        return go(State::Error, {}, micToggle(c));
    if (event.is<E::UserPromptSubmitted>())
        return go(State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} },
                  startWork());
    // Starts loading from the beginning, with the same effect as the first activation, and drops
    // the old error first.
    if (event.is<E::RetryRequested>())
        return go(State::Initializing, { F::InitializeServices {} }, error(std::nullopt));
    return std::nullopt;
}

} // namespace

// Reads its arguments and changes none of them, so the same input gives an equivalent decision.
// The session may be null; the state functions that use it check for that.
std::optional<TransitionResult> VoiceTransitionTable::transition(VoiceConversationState from,
                                                                 const VoiceConversationEvent& event,
                                                                 const VoiceContext& context,
                                                                 const SessionSnapshot* session)
{
    // A failed speech output or a system error changes nothing in any state.
    if (event.is<E::TtsFailed>() || event.is<E::SystemError>())
        return std::nullopt;

    // There is no default label, so a compiler with switch warnings on can report a newly added
    // state that has no case here.
    switch (from) {
    case State::Inactive:
        return fromInactive(event);
    case State::Initializing:
        return fromInitializing(event, context, session);
    case State::ListeningReady:
        return fromListeningReady(event, context, session);
    case State::Capturing:
        return fromCapturing(event, context);
    case State::Transcribing:
        return fromTranscribing(event, context);
    case State::WaitingForAgent:
        return fromWaitingForAgent(event, context, session);
    case State::Speaking:
        return fromSpeaking(event, context, session);
    case State::AwaitingPermission:
        return fromAwaitingPermission(event, context, session);
    case State::Error:
        return fromError(event, context);
    }
    // Reached only by a value outside the named states, which is treated as a refused event.
    return std::nullopt;
}

// A list kept by hand, not derived from the rows above, and narrower than they are: ListeningReady
// also accepts UserPromptSubmitted, for example, which is not listed. A change to the rows does
// not show up here by itself.
QList<VoiceConversationEvent> VoiceTransitionTable::validEvents(VoiceConversationState state)
{
    // These two events are built with explicit sample values, such as an empty tool name; they
    // stand for the kind of event, not for a real request.
    const E permissionSample = E::AgentRequestedPermission { QString(), std::nullopt, true };
    const E answerSample = E::UserRespondedPermission { true, false };
    switch (state) {
    case State::Inactive:
        return { E::UserActivatedVoice {}, E::SessionReady {} };
    case State::Initializing:
        return { E::ServicesReady {}, E::ReadyToneCompleted {}, E::InitializationFailed {}, E::UserDeactivatedVoice {},
                 E::UserToggledMute {} };
    case State::ListeningReady:
        return { E::SpeechStarted {}, E::UserToggledMute {}, E::UserDeactivatedVoice {}, E::AgentProcessingStarted {},
                 permissionSample, E::AgentCompactingStarted {}, E::SessionEnded {} };
    case State::Capturing:
        return { E::SpeechEnded {}, E::UserToggledMute {}, E::UserDeactivatedVoice {}, E::UserCancelled {} };
    case State::Transcribing:
        return { E::TranscriptionCompleted {}, E::TranscriptionFailed {}, E::UserDeactivatedVoice {},
                 E::UserToggledMute {} };
    case State::WaitingForAgent:
        return { E::AgentResponseReceived {}, E::AgentProcessingFinished {}, permissionSample,
                 E::AgentCompactingStarted {}, E::AgentCompactingFinished {}, E::UserDeactivatedVoice {},
                 E::UserCancelled {}, E::UserToggledMute {}, E::SessionEnded {} };
    case State::Speaking:
        return { E::TtsFinishedSpeaking {}, E::ReadyToneCompleted {}, E::UserSkippedTTS {}, E::UserDeactivatedVoice {},
                 E::UserToggledMute {}, permissionSample, answerSample, E::AgentResponseReceived {},
                 E::AgentProcessingFinished {}, E::SessionEnded {} };
    case State::AwaitingPermission:
        return { answerSample, E::SpeechStarted {}, E::UserDeactivatedVoice {}, E::UserCancelled {},
                 E::UserToggledMute {}, E::TtsStartedSpeaking {}, E::TtsFinishedSpeaking {}, E::ReadyToneCompleted {},
                 E::AgentProcessingStarted {}, E::AgentProcessingFinished {}, E::UserPromptSubmitted {},
                 E::SessionEnded {} };
    case State::Error:
        return { E::RetryRequested {}, E::UserDeactivatedVoice {} };
    }
    return {};
}

} // namespace zelvio
