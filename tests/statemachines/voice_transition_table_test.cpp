/*
 * Checks the voice state machine against a table written as data, one row for each situation worth
 * fixing. Small functions fill in the starting context and an optional session snapshot, others
 * write the expected changes, and a single loop runs the transition and compares state, effects
 * and context with the row. A transition returns its context change as a function, which the loop
 * calls itself, so nothing changes behind its back. The remaining tests cover what the rows can't:
 * pairs that must give no result, the lists of valid events, and how results compare. The rows are
 * built from constants at namespace scope, which have to be defined above them.
 */
#include "state/session_snapshot.h"
#include "statemachines/voice_transition_table.h"

#include "test_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelvio;

namespace {

using State = VoiceConversationState;
using E = VoiceConversationEvent;
using F = VoiceSideEffect;
using Given = std::function<void(VoiceContext&, std::optional<SessionSnapshot>&)>;
using Change = std::function<void(VoiceContext&)>;

// One row of the voice table: in `from`, with the context and snapshot that `given` sets up,
// `event` leads to `to` with `effects`; the context changes as `change` says, in `steps`
// update steps (0: the row carries no update at all).
struct Row {
    // Shown by the trace when a check fails, since one test runs the whole table and its own name
    // would not tell the rows apart.
    const char* name;
    // Handed to the transition as an argument of its own. The context does not have to agree with
    // it: a row may start in Speaking with or without a pending permission, and that difference is
    // often the point of the row.
    State from;
    E event;
    // Runs on a fresh context and an absent snapshot before the transition. An empty function is
    // allowed and leaves both at their defaults.
    Given given;
    State to;
    // Order counts. In "capture cancel permission" the ready tone comes before the denial, while
    // "await cancel" sends the denial first and plays the tone last, so swapping two effects in
    // the machine breaks a row.
    QList<F> effects;
    // Applied to a copy of the starting context, so whatever it does not mention is expected to
    // keep the value set by the condition. May be empty when the step count is 0, because it is
    // not called then.
    Change change;
    // The amount by which transitionCount must grow. It can't be read off the number of changes:
    // "listen late final reply" sets the reply and clears the waiting flag in 1 step, while "wait
    // finished without reply" clears one flag and sets another in 2. A row with a new helper needs
    // this number worked out from the machine's own updates.
    int steps;
};

// Conditions.
Given none() { return {}; }
// Applies several conditions in the order given, so a later one can overwrite an earlier one. That
// matters with snapshotIdle, which replaces the snapshot, whereas the other snapshot conditions
// add to it.
Given all(std::initializer_list<Given> list)
{
    // The array behind an initializer_list is gone once the calling expression ends, but the
    // returned function runs much later, from inside the test. The conditions are therefore copied
    // into a vector.
    std::vector<Given> givens(list);
    // Captures the vector by value, so the function owns its conditions and can be copied along
    // with its row.
    return [givens](VoiceContext& c, std::optional<SessionSnapshot>& s) {
        for (const Given& g : givens)
            g(c, s);
    };
}
// A permission question is open in the context. The defaults fit the constants further down: tool
// "Bash" and id "t1" are what the three answers carry and what bashDone reports, so a bare
// waiting() is a question that these answer or finish.
Given waiting(const char* tool = "Bash", std::optional<QString> id = QStringLiteral("t1"), bool spoken = false)
{
    // Copies the pointer of the tool name, not its characters. They are read when the condition
    // runs, so callers have to pass text that lives as long as the table, as string literals do.
    return [=](VoiceContext& c, std::optional<SessionSnapshot>&) {
        c.isWaitingPermission = true;
        // An empty literal gives a present but empty name, not a missing one. "await tool finished
        // empty names" relies on that: it equals the empty name in the event, and the question
        // counts as finished.
        c.pendingPermissionTool = QString::fromUtf8(tool);
        // Decides how a finished tool is matched. With "t1" here, an event without an id does not
        // match even though both name Bash; with no id on either side, the names decide.
        c.pendingPermissionToolUseId = id;
        // Tells a question still to be said from one already said. When speech ends, false leads
        // to the prompt being spoken next, and true leads to the ready tone.
        c.hasSpokenPermissionPrompt = spoken;
    };
}
// With the speaker off, a question goes straight to AwaitingPermission instead of Speaking, and a
// reply is stored without a SpeakResponse effect.
Given speakerMuted() { return [](VoiceContext& c, auto&) { c.isSpeakerMuted = true; }; }
// Used to show the way back: the toggle event carries no value, so the machine has to take the new
// setting from this flag.
Given micMuted() { return [](VoiceContext& c, auto&) { c.isMicMuted = true; }; }
// Starting point for the resume rows, and for questions that arrive while the user is in another
// session. These are stored but not spoken, so that they can be asked on return.
Given isSuspended() { return [](VoiceContext& c, auto&) { c.isSuspended = true; }; }
// Marks the agent as busy in the context, not in the snapshot. It changes the meaning of a
// submitted prompt: "capture prompt" drops the capture and waits for the agent, but with this flag
// the prompt belongs to the utterance before, and capturing goes on.
Given agentBusy() { return [](VoiceContext& c, auto&) { c.isAgentProcessing = true; }; }
// A reply has already arrived in this turn. Passing "" gives a reply that is present but empty,
// and "wait finished with empty reply" shows that it counts as one: the machine returns to
// listening instead of waiting for a late reply.
Given hasReply(const char* text = "done") { return [=](VoiceContext& c, auto&) { c.lastAgentResponse = QString::fromUtf8(text); }; }
// The turn ended before its reply came. With this flag ListeningReady takes the late text and
// speaks it; without it the same event has no row there, as the list of missing pairs checks.
Given awaitsReply() { return [](VoiceContext& c, auto&) { c.awaitsFinalReply = true; }; }
// Puts in an old error so that a row can show whether it is cleared. "wait tool" starts with both
// a reply and this error and expects both gone, while "error mute" expects it to stay.
Given hasError() { return [](VoiceContext& c, auto&) { c.lastError = QStringLiteral("boom"); }; }
// The user began to speak again while the last words were still being transcribed. The end of the
// transcription then leads to Capturing, with no sent tone or processing feedback to talk over the
// new speech.
Given nextBegun() { return [](VoiceContext& c, auto&) { c.hasNextUtterance = true; }; }
// The session reports an open question while the context knows nothing of it. The defaults differ
// on purpose from those of waiting(): when "Edit" and "s9" turn up in the expected context, they
// can only have come from the snapshot.
Given snapshotWaiting(const char* tool = "Edit", const char* id = "s9", bool allowAlways = false)
{
    return [=](VoiceContext&, std::optional<SessionSnapshot>& s) {
        // Creates the snapshot when there is none and otherwise adds to it, so this can be
        // combined with snapshotBusy in one list of conditions.
        if (!s)
            s = SessionSnapshot();
        s->isWaitingPermission = true;
        // The flag above is not enough for a question to be asked. "init tone permission without
        // tool counts as busy" leaves the name out and expects the machine to go on as if the
        // agent were working.
        s->pendingPermissionTool = QString::fromUtf8(tool);
        s->pendingPermissionToolUseId = QString::fromUtf8(id);
        // Ends up as the second field of the spoken prompt. With no snapshot to ask, "speak end
        // speaks prompt without snapshot" expects true there, so a row that wants false at that
        // point has to supply a snapshot.
        s->pendingPermissionAllowAlways = allowAlways;
    };
}
// The session reports a working agent while the context flag stays false. Rows such as "listen
// resume processing" then expect the flag to become true, which shows the context catching up with
// the session on return.
Given snapshotBusy()
{
    return [](VoiceContext&, std::optional<SessionSnapshot>& s) {
        if (!s)
            s = SessionSnapshot();
        // "speak skip busy" and "speak end busy" have nothing but this to go by, and both expect
        // WaitingForAgent without any context update.
        s->isProcessing = true;
    };
}
// A snapshot that exists and reports nothing, which is not the same input as no snapshot at all.
// "init tone idle" and "init tone no snapshot" expect the same outcome from the two.
Given snapshotIdle()
{
    // Assigns without looking, so placed after another snapshot condition in a list it would wipe
    // that one out.
    return [](VoiceContext&, std::optional<SessionSnapshot>& s) { s = SessionSnapshot(); };
}

// Expected changes.
Change both(std::initializer_list<Change> list)
{
    // Copied for the same reason as the conditions: the list does not outlive the call, the
    // returned function does.
    std::vector<Change> changes(list);
    // Changes run in the order written, and a later one wins where two touch the same field.
    // Nesting works too, since the result is an ordinary change; work() is built that way and is
    // itself passed into longer lists.
    return [changes](VoiceContext& c) {
        for (const Change& ch : changes)
            ch(c);
    };
}
// The speaker event carries the wanted setting, so the expected value is the one in the event and
// not the opposite of the old one.
Change speaker(bool muted) { return [=](VoiceContext& c) { c.isSpeakerMuted = muted; }; }
// The microphone event carries no setting, so the rows expect the flag to flip: muting from off,
// unmuting from on. Capturing is the exception: "capture mute when muted" expects true again,
// because a toggle during speech is taken as a wish to stop being heard.
Change mic(bool muted) { return [=](VoiceContext& c) { c.isMicMuted = muted; }; }
// Leaves the reply and the error alone. A turn that ends uses this and keeps its reply; a turn
// that starts needs work() instead.
Change busy(bool on) { return [=](VoiceContext& c) { c.isAgentProcessing = on; }; }
// Sets or clears the reply of the current turn. With no text it stands for a fresh start, used
// when a tool starts or finishes: what was said before the tool is not the final reply.
Change reply(std::optional<QString> text)
{
    return [=](VoiceContext& c) {
        c.lastAgentResponse = text;
        // An error goes away with every change of the reply, including its clearing. A row with
        // hasError() would fail if the machine changed the one and kept the other.
        c.lastError.reset();
    };
}
// Set when a turn ends with no reply stored, cleared when the late reply arrives or the user
// cancels. "wait cancel after the turn ended" needs it cleared, or a reply that turns up
// afterwards would be spoken although the user called it off.
Change awaited(bool on) { return [=](VoiceContext& c) { c.awaitsFinalReply = on; }; }
// A turn begins or is dropped: the busy flag changes and the old reply and error go. The machine
// does this in two updates, so a row with this change alone has 2 steps, and one that also closes
// a question has 3, as in "speak answer yes".
Change work(bool on) { return both({ busy(on), reply(std::nullopt) }); }
// Resume rows expect this even where the starting context was not suspended, as in "wait resume
// permission". Together with a change taken over from the snapshot it makes 2 steps.
Change suspendedFlag(bool on) { return [=](VoiceContext& c) { c.isSuspended = on; }; }
// Recorded in the context while the state mostly stays as it is. Capturing is different: the
// interrupted speech is given up and the machine returns to listening with detection paused.
Change interrupted(bool on) { return [=](VoiceContext& c) { c.isAudioInterrupted = on; }; }
// Set with the speaker on or off. Muting drops the spoken notice but not the flag, so the context
// still says what the agent is doing.
Change compactingFlag(bool on) { return [=](VoiceContext& c) { c.isCompacting = on; }; }
// Set while the state stays Transcribing, and cleared once the words before have been dealt with,
// whether that went well or failed. If it stayed set, the end of a later transcription would lead
// to Capturing with nobody speaking.
Change next(bool on) { return [=](VoiceContext& c) { c.hasNextUtterance = on; }; }
// Sets the error and nothing else, so the last transcription and reply stay. With no text it
// clears the error, which the rows for leaving Error by retry or deactivation expect.
Change errorText(std::optional<QString> text) { return [=](VoiceContext& c) { c.lastError = text; }; }
// The question is settled, whether by an answer, a cancel, a matching finished tool or the end of
// the session. The four fields go together: a leftover id or name could let a later event match a
// question that is no longer open.
Change cleared()
{
    return [](VoiceContext& c) {
        c.isWaitingPermission = false;
        c.pendingPermissionTool.reset();
        c.pendingPermissionToolUseId.reset();
        // Reset as well, so the next question starts as not yet said.
        c.hasSpokenPermissionPrompt = false;
    };
}
// A new question is taken over into the context. The tool name comes from the event or the
// snapshot. The id is found in the snapshot alone, so rows without one expect it to be missing.
Change pending(std::optional<QString> tool, std::optional<QString> id, bool spoken)
{
    return [=](VoiceContext& c) {
        c.isWaitingPermission = true;
        c.pendingPermissionTool = tool;
        c.pendingPermissionToolUseId = id;
        // Rows expect true when the question is spoken now, and also when the speaker is off,
        // since nothing is left to say. They expect false when the session is suspended, even if
        // muted too, and when another text is still being spoken: in both cases the question is
        // asked later.
        c.hasSpokenPermissionPrompt = spoken;
    };
}
// Marks the open question as said and leaves its tool and id as they are. Expected when the prompt
// starts after other speech, and when the user mutes or skips, so that the same question is not
// started again when speech ends.
Change held() { return [](VoiceContext& c) { c.hasSpokenPermissionPrompt = true; }; }
// Words were understood: they are stored and an earlier error goes. Blank words do not use this
// but errorText(), so the last real transcription survives them.
Change transcript(const char* text)
{
    // Copies the pointer and reads the text when the change runs, so this too needs a literal or
    // other lasting text.
    return [=](VoiceContext& c) {
        c.lastTranscription = QString::fromUtf8(text);
        c.lastError.reset();
    };
}

// This and the constants after it are used by the rows, and objects at namespace scope in one
// source file are initialised in the order they are defined. Moving them below the table would
// build the rows from strings and effects that do not exist yet.
const QString bash = QStringLiteral("Bash");
const QString t1 = QStringLiteral("t1");
// The first field says whether the tool may run, the second whether that holds from now on. A
// refusal has no lasting form: "speak answer no with always" puts true for always into the event
// and still expects false here. Cancelling an open question sends the same denial.
const F answerDenied = F::SendPermissionResponse { false, false, bash, t1 };
// Tool and id come from the pending question in the context, since the answer event carries
// neither. The rows expect it after the sent tone and before the processing feedback, and the
// machine then waits for the agent.
const F answerGranted = F::SendPermissionResponse { true, false, bash, t1 };
// Differs from the plain grant in the second field alone. The effect names can't tell the two
// apart, which is one reason why the loop also compares the full effects.
const F answerAlways = F::SendPermissionResponse { true, true, bash, t1 };
// Names its tool but has no id, so an id in the expected context proves that the snapshot was
// used: "listen permission spoken" gives "w1" from there, "wait permission spoken" has none. Sent
// while a question is already open, it changes nothing: the first one stays.
const E permissionAsked = E::AgentRequestedPermission { QStringLiteral("Write"), QStringLiteral("May I?"), false };
// Matches the question that a bare waiting() sets up, which then closes as if answered elsewhere.
// An id of "t2" does not match, nor does "t1" when the context is not waiting, even if tool and id
// are still filled in. In Speaking, such a miss still clears the reply; in AwaitingPermission it
// leaves the context alone.
const E::ToolFinished bashDone { QStringLiteral("Bash"), QStringLiteral("t1") };

// clang-format off
const std::vector<Row> rows = {
    // inactive
    { "inactive activate", State::Inactive, E::UserActivatedVoice {}, none(), State::Initializing, { F::InitializeServices {} }, {}, 0 },
    { "inactive sessionReady", State::Inactive, E::SessionReady {}, none(), State::Inactive, {}, {}, 0 },

    // initializing
    { "init speaker", State::Initializing, E::UserToggledSpeakerMute { true }, none(), State::Initializing, {}, speaker(true), 1 },
    { "init failed", State::Initializing, E::InitializationFailed { QStringLiteral("no mic") }, none(), State::Error, { F::ShowError { QStringLiteral("no mic") } }, errorText(QStringLiteral("no mic")), 1 },
    { "init tool", State::Initializing, E::ToolStarted { bash }, none(), State::Initializing, { F::PlayToolTone {} }, {}, 0 },
    { "init deactivate", State::Initializing, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopAllServices {} }, {}, 0 },
    { "init mute", State::Initializing, E::UserToggledMute {}, none(), State::Initializing, {}, mic(true), 1 },
    { "init unmute", State::Initializing, E::UserToggledMute {}, micMuted(), State::Initializing, {}, mic(false), 1 },
    { "init ready", State::Initializing, E::ServicesReady {}, none(), State::Initializing, { F::PlayReadyTone {} }, {}, 0 },
    { "init tone permission", State::Initializing, E::ReadyToneCompleted {}, snapshotWaiting(), State::Speaking,
      { F::StartVAD {}, F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Edit"), false } },
      pending(QStringLiteral("Edit"), QStringLiteral("s9"), true), 1 },
    { "init tone processing", State::Initializing, E::ReadyToneCompleted {}, snapshotBusy(), State::WaitingForAgent,
      { F::StartVAD {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, busy(true), 1 },
    { "init tone idle", State::Initializing, E::ReadyToneCompleted {}, snapshotIdle(), State::ListeningReady, { F::StartVAD {}, F::ResumeVAD {} }, {}, 0 },
    { "init tone no snapshot", State::Initializing, E::ReadyToneCompleted {}, none(), State::ListeningReady, { F::StartVAD {}, F::ResumeVAD {} }, {}, 0 },
    { "init tone permission without tool counts as busy", State::Initializing, E::ReadyToneCompleted {},
      [](VoiceContext&, std::optional<SessionSnapshot>& s) { s = SessionSnapshot(); s->isWaitingPermission = true; s->isProcessing = true; },
      State::WaitingForAgent, { F::StartVAD {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, busy(true), 1 },
    { "init prompt", State::Initializing, E::UserPromptSubmitted {}, hasReply(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "init suspend", State::Initializing, E::SessionSuspended {}, none(), State::Inactive, {}, suspendedFlag(true), 1 },
    // Resuming asks for the services again, so a machine whose load was replaced goes on.
    { "init resume reloads", State::Initializing, E::SessionResumed {}, isSuspended(), State::Initializing, { F::InitializeServices {} }, suspendedFlag(false), 1 },

    // listeningReady
    { "listen speaker", State::ListeningReady, E::UserToggledSpeakerMute { true }, none(), State::ListeningReady, {}, speaker(true), 1 },
    { "listen permission pending", State::ListeningReady, permissionAsked, waiting(), State::ListeningReady, {}, {}, 0 },
    { "listen permission spoken", State::ListeningReady, permissionAsked, snapshotWaiting("Write", "w1"), State::Speaking,
      { F::PauseVAD {}, F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Write"), false } },
      pending(QStringLiteral("Write"), QStringLiteral("w1"), true), 1 },
    { "listen permission muted", State::ListeningReady, permissionAsked, speakerMuted(), State::AwaitingPermission,
      { F::ConfigureVADForPermission {} }, pending(QStringLiteral("Write"), std::nullopt, true), 1 },
    { "listen permission suspended", State::ListeningReady, permissionAsked, isSuspended(), State::AwaitingPermission,
      { F::ConfigureVADForPermission {} }, pending(QStringLiteral("Write"), std::nullopt, false), 1 },
    { "listen permission muted and suspended", State::ListeningReady, permissionAsked, all({ speakerMuted(), isSuspended() }), State::AwaitingPermission,
      { F::ConfigureVADForPermission {} }, pending(QStringLiteral("Write"), std::nullopt, false), 1 },
    { "listen late final reply", State::ListeningReady, E::AgentResponseReceived { QStringLiteral("Done.") }, awaitsReply(), State::Speaking,
      { F::PauseVAD {}, F::SpeakResponse { QStringLiteral("Done.") } }, both({ reply(QStringLiteral("Done.")), awaited(false) }), 1 },
    { "listen late final reply muted", State::ListeningReady, E::AgentResponseReceived { QStringLiteral("Done.") }, all({ awaitsReply(), speakerMuted() }),
      State::ListeningReady, {}, both({ reply(QStringLiteral("Done.")), awaited(false) }), 1 },
    { "listen tool", State::ListeningReady, E::ToolStarted { bash }, none(), State::ListeningReady, { F::PlayToolTone {} }, {}, 0 },
    { "listen deactivate", State::ListeningReady, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopAllServices {} }, {}, 0 },
    { "listen mute", State::ListeningReady, E::UserToggledMute {}, none(), State::ListeningReady, { F::PauseVAD {} }, mic(true), 1 },
    { "listen unmute", State::ListeningReady, E::UserToggledMute {}, micMuted(), State::ListeningReady, { F::ResumeVAD {} }, mic(false), 1 },
    { "listen tone", State::ListeningReady, E::ReadyToneCompleted {}, none(), State::ListeningReady, { F::StartVAD {}, F::ResumeVAD {} }, {}, 0 },
    { "listen speech", State::ListeningReady, E::SpeechStarted {}, none(), State::Capturing, {}, {}, 0 },
    { "listen interrupted", State::ListeningReady, E::AudioInterrupted {}, none(), State::ListeningReady, { F::PauseVAD {} }, interrupted(true), 1 },
    { "listen recovered", State::ListeningReady, E::AudioRecovered {}, none(), State::ListeningReady, { F::PlayReadyTone {}, F::ResumeVAD {} }, interrupted(false), 1 },
    { "listen processing", State::ListeningReady, E::AgentProcessingStarted {}, hasReply(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkProcessingStarted {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "listen processing end", State::ListeningReady, E::AgentProcessingFinished {}, agentBusy(), State::ListeningReady, {}, busy(false), 1 },
    { "listen compacting", State::ListeningReady, E::AgentCompactingStarted {}, none(), State::WaitingForAgent, { F::PauseVAD {}, F::SpeakCompactingMessage {} }, compactingFlag(true), 1 },
    { "listen compacting muted", State::ListeningReady, E::AgentCompactingStarted {}, speakerMuted(), State::WaitingForAgent, { F::PauseVAD {} }, compactingFlag(true), 1 },
    { "listen prompt", State::ListeningReady, E::UserPromptSubmitted {}, none(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "listen suspend", State::ListeningReady, E::SessionSuspended {}, none(), State::ListeningReady, { F::PauseVAD {} }, suspendedFlag(true), 1 },
    { "listen resume permission", State::ListeningReady, E::SessionResumed {}, all({ isSuspended(), snapshotWaiting() }), State::Speaking,
      { F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Edit"), false } },
      both({ suspendedFlag(false), pending(QStringLiteral("Edit"), QStringLiteral("s9"), true) }), 2 },
    { "listen resume processing", State::ListeningReady, E::SessionResumed {}, all({ isSuspended(), snapshotBusy() }), State::WaitingForAgent,
      { F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ suspendedFlag(false), busy(true) }), 2 },
    { "listen resume idle", State::ListeningReady, E::SessionResumed {}, isSuspended(), State::ListeningReady, { F::PlayReadyTone {}, F::ResumeVAD {} }, suspendedFlag(false), 1 },
    { "listen session end", State::ListeningReady, E::SessionEnded {}, all({ agentBusy(), hasReply(), hasError() }), State::ListeningReady, {}, work(false), 2 },

    // capturing
    { "capture speaker", State::Capturing, E::UserToggledSpeakerMute { true }, none(), State::Capturing, {}, speaker(true), 1 },
    // The microphone stays open while the words go to the agent; an answer is heard alone.
    { "capture end", State::Capturing, E::SpeechEnded { { 0.5f, -0.5f } }, none(), State::Transcribing, { F::TranscribeAudio { { 0.5f, -0.5f } } }, {}, 0 },
    { "capture end while asked", State::Capturing, E::SpeechEnded { { 0.5f } }, waiting(), State::Transcribing, { F::PauseVAD {}, F::TranscribeAudio { { 0.5f } } }, {}, 0 },
    { "capture tool", State::Capturing, E::ToolStarted { bash }, none(), State::Capturing, { F::PlayToolTone {} }, {}, 0 },
    { "capture deactivate", State::Capturing, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopAllServices {} }, {}, 0 },
    { "capture mute", State::Capturing, E::UserToggledMute {}, none(), State::ListeningReady, { F::PauseVAD {} }, mic(true), 1 },
    { "capture mute when muted", State::Capturing, E::UserToggledMute {}, micMuted(), State::ListeningReady, { F::PauseVAD {} }, mic(true), 1 },
    { "capture cancel", State::Capturing, E::UserCancelled {}, none(), State::ListeningReady, { F::PlayReadyTone {} }, {}, 0 },
    { "capture cancel permission", State::Capturing, E::UserCancelled {}, waiting(), State::ListeningReady,
      { F::PlayReadyTone {}, F::ConfigureVADNormal {}, answerDenied }, cleared(), 1 },
    { "capture interrupted", State::Capturing, E::AudioInterrupted {}, none(), State::ListeningReady, { F::PauseVAD {} }, interrupted(true), 1 },
    { "capture prompt", State::Capturing, E::UserPromptSubmitted {}, none(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    // The agent taking the utterance before this one leaves this one to be heard out.
    { "capture prompt of the last utterance", State::Capturing, E::UserPromptSubmitted {}, agentBusy(), State::Capturing, {}, work(true), 2 },
    { "capture suspend", State::Capturing, E::SessionSuspended {}, none(), State::ListeningReady, { F::PauseVAD {} }, suspendedFlag(true), 1 },

    // transcribing
    { "transcribe speaker", State::Transcribing, E::UserToggledSpeakerMute { false }, speakerMuted(), State::Transcribing, {}, speaker(false), 1 },
    { "transcribe done", State::Transcribing, E::TranscriptionCompleted { QStringLiteral("fix the bug") }, all({ hasReply(), hasError() }), State::WaitingForAgent,
      { F::PlaySentTone {}, F::SendToAgent { QStringLiteral("fix the bug") }, F::StartProcessingFeedback {} },
      both({ transcript("fix the bug"), busy(true), reply(std::nullopt) }), 3 },
    { "transcribe done while asked", State::Transcribing, E::TranscriptionCompleted { QStringLiteral("yes") }, waiting(), State::AwaitingPermission,
      { F::ProcessPermissionTranscription { QStringLiteral("yes") } }, transcript("yes"), 1 },
    // Blank words are no utterance: nothing is sent to the agent.
    { "transcribe blank fails", State::Transcribing, E::TranscriptionCompleted { QStringLiteral("  ") }, none(), State::ListeningReady,
      { F::PlayReadyTone {}, F::ShowError { QStringLiteral("No transcription") } }, errorText(QStringLiteral("No transcription")), 1 },
    { "transcribe blank while asked", State::Transcribing, E::TranscriptionCompleted { QString() }, waiting(), State::AwaitingPermission,
      { F::ProcessPermissionTranscription { QString() } }, errorText(QStringLiteral("No transcription")), 1 },
    { "transcribe failed", State::Transcribing, E::TranscriptionFailed { QStringLiteral("No transcription") }, none(), State::ListeningReady,
      { F::PlayReadyTone {}, F::ShowError { QStringLiteral("No transcription") } }, errorText(QStringLiteral("No transcription")), 1 },
    { "transcribe failed while asked", State::Transcribing, E::TranscriptionFailed { QStringLiteral("x") }, waiting(), State::AwaitingPermission,
      { F::ProcessPermissionTranscription { QString() } }, errorText(QStringLiteral("x")), 1 },
    // Speech begun while the last utterance is sent is the next utterance, heard once it has gone.
    { "transcribe next speech", State::Transcribing, E::SpeechStarted {}, none(), State::Transcribing, {}, next(true), 1 },
    { "transcribe done with the next begun", State::Transcribing, E::TranscriptionCompleted { QStringLiteral("add a test for") }, nextBegun(), State::Capturing,
      { F::SendToAgent { QStringLiteral("add a test for") } },
      both({ transcript("add a test for"), busy(true), reply(std::nullopt), next(false) }), 4 },
    { "transcribe failed with the next begun", State::Transcribing, E::TranscriptionFailed { QStringLiteral("No transcription") }, nextBegun(), State::Capturing,
      { F::ShowError { QStringLiteral("No transcription") } }, both({ errorText(QStringLiteral("No transcription")), next(false) }), 2 },
    { "transcribe tool", State::Transcribing, E::ToolStarted { bash }, none(), State::Transcribing, { F::PlayToolTone {} }, {}, 0 },
    { "transcribe deactivate", State::Transcribing, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopAllServices {} }, {}, 0 },
    { "transcribe mute", State::Transcribing, E::UserToggledMute {}, none(), State::Transcribing, {}, mic(true), 1 },
    { "transcribe interrupted", State::Transcribing, E::AudioInterrupted {}, none(), State::Transcribing, {}, interrupted(true), 1 },
    { "transcribe recovered", State::Transcribing, E::AudioRecovered {}, none(), State::Transcribing, {}, interrupted(false), 1 },
    { "transcribe prompt", State::Transcribing, E::UserPromptSubmitted {}, none(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "transcribe suspend", State::Transcribing, E::SessionSuspended {}, none(), State::Transcribing, {}, suspendedFlag(true), 1 },
    { "transcribe resume", State::Transcribing, E::SessionResumed {}, isSuspended(), State::Transcribing, {}, suspendedFlag(false), 1 },

    // waitingForAgent
    { "wait speaker", State::WaitingForAgent, E::UserToggledSpeakerMute { true }, none(), State::WaitingForAgent, {}, speaker(true), 1 },
    { "wait next speech", State::WaitingForAgent, E::SpeechStarted {}, agentBusy(), State::Capturing, { F::StopProcessingFeedback {} }, {}, 0 },
    { "wait permission pending", State::WaitingForAgent, permissionAsked, waiting(), State::WaitingForAgent, {}, {}, 0 },
    { "wait permission spoken", State::WaitingForAgent, permissionAsked, none(), State::Speaking,
      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Write"), false } },
      pending(QStringLiteral("Write"), std::nullopt, true), 1 },
    { "wait permission muted", State::WaitingForAgent, permissionAsked, speakerMuted(), State::AwaitingPermission,
      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, F::ResumeVAD {} }, pending(QStringLiteral("Write"), std::nullopt, true), 1 },
    { "wait permission suspended", State::WaitingForAgent, permissionAsked, isSuspended(), State::AwaitingPermission,
      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, F::ResumeVAD {} }, pending(QStringLiteral("Write"), std::nullopt, false), 1 },
    { "wait reply", State::WaitingForAgent, E::AgentResponseReceived { QStringLiteral("Done.") }, none(), State::WaitingForAgent,
      { F::SpeakResponse { QStringLiteral("Done.") } }, reply(QStringLiteral("Done.")), 1 },
    { "wait reply muted busy", State::WaitingForAgent, E::AgentResponseReceived { QStringLiteral("Done.") }, all({ speakerMuted(), agentBusy() }), State::WaitingForAgent,
      {}, reply(QStringLiteral("Done.")), 1 },
    { "wait reply muted idle", State::WaitingForAgent, E::AgentResponseReceived { QStringLiteral("Done.") }, speakerMuted(), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, both({ reply(QStringLiteral("Done.")), busy(false) }), 2 },
    { "wait tool", State::WaitingForAgent, E::ToolStarted { bash }, all({ hasReply(), hasError() }), State::WaitingForAgent, { F::PlayToolTone {} }, reply(std::nullopt), 1 },
    { "wait deactivate", State::WaitingForAgent, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopProcessingFeedback {}, F::StopAllServices {} }, {}, 0 },
    { "wait mute", State::WaitingForAgent, E::UserToggledMute {}, none(), State::WaitingForAgent, {}, mic(true), 1 },
    { "wait cancel", State::WaitingForAgent, E::UserCancelled {}, agentBusy(), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::CancelAgentOperation {}, F::PlayReadyTone {} }, work(false), 2 },
    { "wait cancel after the turn ended", State::WaitingForAgent, E::UserCancelled {}, awaitsReply(), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::CancelAgentOperation {}, F::PlayReadyTone {} }, both({ work(false), awaited(false) }), 2 },
    { "wait interrupted", State::WaitingForAgent, E::AudioInterrupted {}, none(), State::WaitingForAgent, {}, interrupted(true), 1 },
    { "wait recovered", State::WaitingForAgent, E::AudioRecovered {}, none(), State::WaitingForAgent, {}, interrupted(false), 1 },
    { "wait tts start", State::WaitingForAgent, E::TtsStartedSpeaking {}, none(), State::Speaking, { F::StopProcessingFeedback {} }, {}, 0 },
    { "wait finished with reply", State::WaitingForAgent, E::AgentProcessingFinished {}, all({ agentBusy(), hasReply() }), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::PlayReadyTone {} }, busy(false), 1 },
    { "wait finished with empty reply", State::WaitingForAgent, E::AgentProcessingFinished {}, hasReply(""), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::PlayReadyTone {} }, busy(false), 1 },
    { "wait finished without reply", State::WaitingForAgent, E::AgentProcessingFinished {}, agentBusy(), State::WaitingForAgent,
      { F::StopProcessingFeedback {} }, both({ busy(false), awaited(true) }), 2 },
    { "wait tool finished", State::WaitingForAgent, bashDone, all({ hasReply(), hasError() }), State::WaitingForAgent, {}, reply(std::nullopt), 1 },
    { "wait compacting", State::WaitingForAgent, E::AgentCompactingStarted {}, none(), State::WaitingForAgent, { F::SpeakCompactingMessage {} }, compactingFlag(true), 1 },
    { "wait compacting muted", State::WaitingForAgent, E::AgentCompactingStarted {}, speakerMuted(), State::WaitingForAgent, {}, compactingFlag(true), 1 },
    { "wait compacting end", State::WaitingForAgent, E::AgentCompactingFinished {}, none(), State::WaitingForAgent, {}, compactingFlag(false), 1 },
    { "wait prompt", State::WaitingForAgent, E::UserPromptSubmitted {}, none(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "wait prompt of the utterance sent", State::WaitingForAgent, E::UserPromptSubmitted {}, agentBusy(), State::WaitingForAgent, { F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "wait suspend", State::WaitingForAgent, E::SessionSuspended {}, none(), State::WaitingForAgent, { F::StopProcessingFeedback {}, F::PauseVAD {} }, suspendedFlag(true), 1 },
    { "wait resume permission", State::WaitingForAgent, E::SessionResumed {}, snapshotWaiting(), State::Speaking,
      { F::StopProcessingFeedback {}, F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Edit"), false } },
      both({ suspendedFlag(false), pending(QStringLiteral("Edit"), QStringLiteral("s9"), true) }), 2 },
    { "wait resume processing", State::WaitingForAgent, E::SessionResumed {}, snapshotBusy(), State::WaitingForAgent,
      { F::StartProcessingFeedback {} }, both({ suspendedFlag(false), busy(true) }), 2 },
    { "wait resume idle", State::WaitingForAgent, E::SessionResumed {}, agentBusy(), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, both({ suspendedFlag(false), busy(false) }), 2 },
    { "wait session end", State::WaitingForAgent, E::SessionEnded {}, agentBusy(), State::ListeningReady,
      { F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, work(false), 2 },

    // speaking
    { "speak unmute", State::Speaking, E::UserToggledSpeakerMute { false }, speakerMuted(), State::Speaking, {}, speaker(false), 1 },
    { "speak mute while asked", State::Speaking, E::UserToggledSpeakerMute { true }, waiting(), State::AwaitingPermission,
      { F::StopTTS {}, F::ConfigureVADForPermission {}, F::PlayReadyTone {} }, both({ speaker(true), held() }), 2 },
    { "speak mute while busy", State::Speaking, E::UserToggledSpeakerMute { true }, agentBusy(), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {} }, speaker(true), 1 },
    { "speak mute idle", State::Speaking, E::UserToggledSpeakerMute { true }, none(), State::ListeningReady,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, speaker(true), 1 },
    { "speak answer yes", State::Speaking, E::UserRespondedPermission { true, false }, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, F::PauseVAD {}, answerGranted, F::StartProcessingFeedback {} },
      both({ work(true), cleared() }), 3 },
    { "speak answer always", State::Speaking, E::UserRespondedPermission { true, true }, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, F::PauseVAD {}, answerAlways, F::StartProcessingFeedback {} },
      both({ work(true), cleared() }), 3 },
    { "speak answer no with always", State::Speaking, E::UserRespondedPermission { false, true }, waiting(), State::ListeningReady,
      { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, answerDenied, F::PlayReadyTone {} }, cleared(), 1 },
    { "speak permission pending", State::Speaking, permissionAsked, waiting(), State::Speaking, {}, {}, 0 },
    { "speak permission noted", State::Speaking, permissionAsked, snapshotWaiting("Write", "w2"), State::Speaking, {},
      pending(QStringLiteral("Write"), QStringLiteral("w2"), false), 1 },
    { "speak reply", State::Speaking, E::AgentResponseReceived { QStringLiteral("More.") }, none(), State::Speaking,
      { F::SpeakResponse { QStringLiteral("More.") } }, reply(QStringLiteral("More.")), 1 },
    { "speak reply muted", State::Speaking, E::AgentResponseReceived { QStringLiteral("More.") }, speakerMuted(), State::Speaking,
      {}, reply(QStringLiteral("More.")), 1 },
    // The question is the last thing said: text of its turn arriving after it stays silent.
    { "speak reply after the question", State::Speaking, E::AgentResponseReceived { QStringLiteral("I will run a command.") }, waiting(),
      State::Speaking, {}, reply(QStringLiteral("I will run a command.")), 1 },
    { "speak tool", State::Speaking, E::ToolStarted { bash }, hasReply(), State::Speaking, { F::PlayToolTone {} }, reply(std::nullopt), 1 },
    { "speak tool finished matches", State::Speaking, bashDone, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "speak tool finished not waiting", State::Speaking, bashDone,
      [](VoiceContext& c, auto&) { c.pendingPermissionTool = QStringLiteral("Bash"); c.pendingPermissionToolUseId = QStringLiteral("t1"); },
      State::Speaking, {}, reply(std::nullopt), 1 },
    { "speak tool finished other", State::Speaking, E::ToolFinished { bash, QStringLiteral("t2") }, waiting(), State::Speaking, {}, reply(std::nullopt), 1 },
    { "speak deactivate", State::Speaking, E::UserDeactivatedVoice {}, none(), State::Inactive, { F::StopTTS {}, F::StopAllServices {} }, {}, 0 },
    { "speak mute mic", State::Speaking, E::UserToggledMute {}, none(), State::Speaking, {}, mic(true), 1 },
    { "speak skip while asked", State::Speaking, E::UserSkippedTTS {}, waiting(), State::AwaitingPermission,
      { F::StopTTS {}, F::ConfigureVADForPermission {}, F::PlayReadyTone {} }, held(), 1 },
    { "speak skip busy", State::Speaking, E::UserSkippedTTS {}, snapshotBusy(), State::WaitingForAgent,
      { F::StopTTS {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, {}, 0 },
    { "speak skip idle", State::Speaking, E::UserSkippedTTS {}, none(), State::ListeningReady, { F::StopTTS {}, F::PlayReadyTone {} }, {}, 0 },
    { "speak tone while asked", State::Speaking, E::ReadyToneCompleted {}, waiting(), State::AwaitingPermission,
      { F::ConfigureVADForPermission {}, F::ResumeVAD {} }, {}, 0 },
    { "speak tone", State::Speaking, E::ReadyToneCompleted {}, none(), State::ListeningReady, { F::ConfigureVADNormal {}, F::ResumeVAD {} }, {}, 0 },
    { "speak interrupted", State::Speaking, E::AudioInterrupted {}, none(), State::Speaking, {}, interrupted(true), 1 },
    { "speak recovered", State::Speaking, E::AudioRecovered {}, none(), State::Speaking, {}, interrupted(false), 1 },
    { "speak end muted while asked", State::Speaking, E::TtsFinishedSpeaking {}, all({ waiting(), speakerMuted() }), State::AwaitingPermission,
      { F::ConfigureVADForPermission {}, F::ResumeVAD {} }, held(), 1 },
    { "speak end speaks prompt", State::Speaking, E::TtsFinishedSpeaking {}, all({ waiting(), snapshotWaiting("Bash", "t1", false) }), State::Speaking,
      { F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { bash, false } }, held(), 1 },
    { "speak end speaks prompt without snapshot", State::Speaking, E::TtsFinishedSpeaking {}, waiting(), State::Speaking,
      { F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { bash, true } }, held(), 1 },
    { "speak end prompt spoken", State::Speaking, E::TtsFinishedSpeaking {}, waiting("Bash", QStringLiteral("t1"), true), State::Speaking,
      { F::PlayReadyTone {} }, {}, 0 },
    { "speak end busy", State::Speaking, E::TtsFinishedSpeaking {}, snapshotBusy(), State::WaitingForAgent,
      { F::PauseVAD {}, F::StartProcessingFeedback {} }, {}, 0 },
    { "speak end", State::Speaking, E::TtsFinishedSpeaking {}, none(), State::Speaking, { F::PlayReadyTone {} }, {}, 0 },
    { "speak processing end", State::Speaking, E::AgentProcessingFinished {}, all({ agentBusy(), hasReply() }), State::Speaking, {}, busy(false), 1 },
    { "speak processing end without reply", State::Speaking, E::AgentProcessingFinished {}, agentBusy(), State::Speaking, {},
      both({ busy(false), awaited(true) }), 2 },
    { "speak prompt", State::Speaking, E::UserPromptSubmitted {}, none(), State::WaitingForAgent,
      { F::StopTTS {}, F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    // The question cut off by the switch is said again on return.
    { "speak suspend while asked", State::Speaking, E::SessionSuspended {}, waiting("Bash", QStringLiteral("t1"), true), State::AwaitingPermission,
      { F::StopTTS {}, F::PauseVAD {} }, both({ suspendedFlag(true), [](VoiceContext& c) { c.hasSpokenPermissionPrompt = false; } }), 2 },
    { "speak suspend busy", State::Speaking, E::SessionSuspended {}, agentBusy(), State::WaitingForAgent, { F::StopTTS {}, F::PauseVAD {} }, suspendedFlag(true), 1 },
    { "speak suspend", State::Speaking, E::SessionSuspended {}, none(), State::ListeningReady, { F::StopTTS {}, F::PauseVAD {} }, suspendedFlag(true), 1 },
    { "speak resume", State::Speaking, E::SessionResumed {}, isSuspended(), State::ListeningReady, { F::PlayReadyTone {} }, suspendedFlag(false), 1 },
    { "speak session end", State::Speaking, E::SessionEnded {}, all({ waiting(), agentBusy() }), State::ListeningReady,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, both({ work(false), cleared() }), 3 },

    // awaitingPermission
    { "await speaker", State::AwaitingPermission, E::UserToggledSpeakerMute { true }, waiting(), State::AwaitingPermission, {}, speaker(true), 1 },
    { "await answer yes", State::AwaitingPermission, E::UserRespondedPermission { true, false }, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, F::PauseVAD {}, answerGranted, F::StartProcessingFeedback {} },
      both({ work(true), cleared() }), 3 },
    { "await answer no", State::AwaitingPermission, E::UserRespondedPermission { false, false }, waiting(), State::ListeningReady,
      { F::StopTTS {}, F::PlaySentTone {}, F::ConfigureVADNormal {}, answerDenied, F::PlayReadyTone {} }, cleared(), 1 },
    { "await tool", State::AwaitingPermission, E::ToolStarted { bash }, waiting(), State::AwaitingPermission, { F::PlayToolTone {} }, {}, 0 },
    { "await tool finished matches", State::AwaitingPermission, bashDone, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "await tool finished without id does not match", State::AwaitingPermission, E::ToolFinished { bash, std::nullopt }, waiting(), State::AwaitingPermission, {}, {}, 0 },
    { "await tool finished by name", State::AwaitingPermission, E::ToolFinished { bash, std::nullopt }, waiting("Bash", std::nullopt), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "await tool finished empty names", State::AwaitingPermission, E::ToolFinished { QString(), std::nullopt }, waiting("", std::nullopt), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "await deactivate", State::AwaitingPermission, E::UserDeactivatedVoice {}, waiting(), State::Inactive, { F::StopTTS {}, F::StopAllServices {} }, {}, 0 },
    { "await mute", State::AwaitingPermission, E::UserToggledMute {}, waiting(), State::AwaitingPermission, { F::PauseVAD {} }, mic(true), 1 },
    { "await unmute", State::AwaitingPermission, E::UserToggledMute {}, all({ waiting(), micMuted() }), State::AwaitingPermission, { F::ResumeVAD {} }, mic(false), 1 },
    { "await cancel", State::AwaitingPermission, E::UserCancelled {}, waiting(), State::ListeningReady,
      { F::StopTTS {}, F::ConfigureVADNormal {}, answerDenied, F::PlayReadyTone {} }, cleared(), 1 },
    { "await tone", State::AwaitingPermission, E::ReadyToneCompleted {}, waiting(), State::AwaitingPermission, { F::ResumeVAD {} }, {}, 0 },
    { "await speech", State::AwaitingPermission, E::SpeechStarted {}, waiting(), State::Capturing, { F::StopTTS {} }, {}, 0 },
    { "await interrupted", State::AwaitingPermission, E::AudioInterrupted {}, waiting(), State::AwaitingPermission, {}, interrupted(true), 1 },
    { "await recovered", State::AwaitingPermission, E::AudioRecovered {}, waiting(), State::AwaitingPermission, { F::ResumeVAD {} }, interrupted(false), 1 },
    { "await tts start", State::AwaitingPermission, E::TtsStartedSpeaking {}, waiting(), State::Speaking, { F::PauseVAD {} }, {}, 0 },
    { "await tts end", State::AwaitingPermission, E::TtsFinishedSpeaking {}, waiting(), State::AwaitingPermission, { F::PlayReadyTone {} }, {}, 0 },
    { "await processing", State::AwaitingPermission, E::AgentProcessingStarted {}, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "await processing end keeps busy flag", State::AwaitingPermission, E::AgentProcessingFinished {}, all({ waiting(), agentBusy() }), State::ListeningReady,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, cleared(), 1 },
    { "await prompt", State::AwaitingPermission, E::UserPromptSubmitted {}, waiting(), State::WaitingForAgent,
      { F::StopTTS {}, F::ConfigureVADNormal {}, F::PauseVAD {}, F::StartProcessingFeedback {} }, both({ work(true), cleared() }), 3 },
    { "await suspend", State::AwaitingPermission, E::SessionSuspended {}, waiting(), State::AwaitingPermission, { F::StopTTS {}, F::PauseVAD {} }, suspendedFlag(true), 1 },
    { "await resume", State::AwaitingPermission, E::SessionResumed {}, all({ waiting("Bash", QStringLiteral("t1"), true), isSuspended() }),
      State::AwaitingPermission, { F::ResumeVAD {} }, suspendedFlag(false), 1 },
    { "await resume after a cut question", State::AwaitingPermission, E::SessionResumed {}, all({ waiting(), isSuspended(), snapshotWaiting("Bash", "t1", false) }),
      State::Speaking, { F::ConfigureVADForPermission {}, F::SpeakPermissionPrompt { QStringLiteral("Bash"), false } },
      both({ suspendedFlag(false), held() }), 2 },
    { "await resume muted after a cut question", State::AwaitingPermission, E::SessionResumed {}, all({ waiting(), isSuspended(), speakerMuted() }),
      State::AwaitingPermission, { F::ResumeVAD {} }, suspendedFlag(false), 1 },
    { "await session end", State::AwaitingPermission, E::SessionEnded {}, waiting(), State::ListeningReady,
      { F::StopTTS {}, F::StopProcessingFeedback {}, F::ConfigureVADNormal {}, F::PlayReadyTone {} }, both({ work(false), cleared() }), 3 },

    // error
    { "error speaker", State::Error, E::UserToggledSpeakerMute { true }, hasError(), State::Error, {}, speaker(true), 1 },
    { "error tool", State::Error, E::ToolStarted { bash }, hasError(), State::Error, { F::PlayToolTone {} }, {}, 0 },
    { "error deactivate", State::Error, E::UserDeactivatedVoice {}, hasError(), State::Inactive, {}, errorText(std::nullopt), 1 },
    { "error mute", State::Error, E::UserToggledMute {}, hasError(), State::Error, {}, mic(true), 1 },
    { "error prompt", State::Error, E::UserPromptSubmitted {}, hasError(), State::WaitingForAgent, { F::PauseVAD {}, F::MarkMessageSent {}, F::StartProcessingFeedback {} }, work(true), 2 },
    { "error retry", State::Error, E::RetryRequested {}, hasError(), State::Initializing, { F::InitializeServices {} }, errorText(std::nullopt), 1 },
};
// clang-format on

// One test walks the whole table (a process per row would cost more than the checks).
TEST(VoiceTable, EveryRowGivesItsStateEffectsAndContext)
{
    // Rows do not depend on each other, so their order is free and a new one can go next to its
    // state.
    for (const Row& row : rows) {
        // Adds the row's name to the failures reported in this pass of the loop, and is dropped
        // again at its end.
        SCOPED_TRACE(row.name);
        // Fresh for each row: a shared context would carry flags from one row into the next.
        VoiceContext context;
        std::optional<SessionSnapshot> snapshot;
        // Calling an empty std::function throws, and none() returns exactly that, so the test is
        // needed before the call.
        if (row.given)
            row.given(context, snapshot);

        // An absent snapshot is passed as a null pointer, which the machine has to accept. The
        // pointer refers to the local optional and is valid for this pass of the loop.
        const auto result = VoiceTransitionTable::transition(row.from, row.event, context, snapshot ? &*snapshot : nullptr);
        // Stops the whole test, not just this row, because the checks below would read an empty
        // result. The rows after it are then not checked until this one is put right.
        ASSERT_TRUE(result.has_value());
        // Compared as text so that a failure prints state names.
        EXPECT_EQ(toString(result->newState), toString(row.to));
        // Compares the names in order first, which gives a readable difference when an effect is
        // missing or misplaced.
        EXPECT_EQ(joinedShortNames(result->sideEffects), joinedShortNames(row.effects));
        // Names leave out the payloads: a prompt for the wrong tool or an answer with the wrong id
        // would pass the check above and is caught here.
        EXPECT_TRUE(result->sideEffects == row.effects) << "payloads differ";

        if (row.steps == 0) {
            // An update that changes no field would still fail. The machine has to leave it out,
            // and a row with 0 steps can thus tell "nothing to change" from "changed to the same
            // values".
            EXPECT_FALSE(result->contextUpdate) << "the row should leave the context alone";
            // Skips the rest, which would call the update and the row's change; both are empty
            // here.
            continue;
        }
        // Has to hold before the call below, since an empty function would throw and hide which
        // row was at fault.
        ASSERT_TRUE(result->contextUpdate);
        // The update takes a context and returns a new one. The starting context stays as it was
        // and serves as the base for the expected values and for the second call further down.
        const VoiceContext after = result->contextUpdate(context);
        // Starting from the same context and not from an empty one means that a field the row does
        // not mention must come out unchanged. A stray change in the machine fails here without
        // anyone having listed that field.
        VoiceContext expected = context;
        row.change(expected);
        // The counter is checked along with the fields. For "transcribe done" it has to be 3
        // higher than before: one step for the transcript, one for the busy flag and one for the
        // cleared reply.
        expected.transitionCount += row.steps;
        // The time can't be known in advance, so it is taken from the result and plays no part in
        // the comparison.
        expected.lastTransitionTimestamp = after.lastTransitionTimestamp;
        EXPECT_EQ(after, expected) << after.debugDescription().toStdString();
        // The update only captured values: applying it again gives the same fields.
        VoiceContext again = result->contextUpdate(context);
        // The two calls may carry different times, which would make equal contexts look different.
        again.lastTransitionTimestamp = after.lastTransitionTimestamp;
        // Both calls start from the same context, so the counter must have grown by the same
        // amount. An update that kept something from its first call would give other values the
        // second time.
        EXPECT_EQ(again, after);
    }
}

// No result is the machine's way of saying that an event means nothing in a state. That differs
// from a row which stays where it is with no effects, such as "inactive sessionReady", where a
// result does exist.
TEST(VoiceTable, PairsWithoutARowGiveNothing)
{
    // Default values matter: some pairs are missing under this context alone. A reply in
    // ListeningReady has a row as soon as awaitsFinalReply is set.
    const VoiceContext context;
    struct Pair {
        State state;
        E event;
    };
    // Near misses, where the event has a row in another state: RetryRequested counts in Error but
    // not in Initializing, and InitializationFailed the other way round, not in ListeningReady. A
    // row added for one of these pairs has to take the pair off this list.
    const std::vector<Pair> pairs = {
        { State::Inactive, E::SessionEnded {} },
        { State::Inactive, E::UserDeactivatedVoice {} },
        { State::Inactive, E::UserToggledSpeakerMute { true } },
        { State::Capturing, E::AgentRequestedPermission { bash, std::nullopt, true } },
        { State::Capturing, E::SpeechStarted {} },
        { State::ListeningReady, E::UserRespondedPermission { true, false } },
        { State::AwaitingPermission, E::AgentResponseReceived { QStringLiteral("hi") } },
        // Only a turn that ended before its reply waits for one here.
        { State::ListeningReady, E::AgentResponseReceived { QStringLiteral("hi") } },
        { State::Initializing, E::SessionEnded {} },
        { State::Error, E::SessionEnded {} },
        { State::Error, E::ServicesReady {} },
        { State::Initializing, E::RetryRequested {} },
        { State::ListeningReady, E::InitializationFailed { QStringLiteral("x") } },
    };
    // No snapshot is passed, so the outcome rests on state, event and the default context.
    for (const Pair& pair : pairs)
        EXPECT_FALSE(VoiceTransitionTable::transition(pair.state, pair.event, context, nullptr))
            << toString(pair.state).toStdString() << " + " << pair.event.shortName().toStdString();

    // Failed speech output and system errors have no row in any state with this context, so
    // whoever raises them gets no transition to Error from the table. Going through the full list
    // of states covers new ones as well.
    for (State state : allVoiceConversationStates) {
        EXPECT_FALSE(VoiceTransitionTable::transition(state, E::TtsFailed { QStringLiteral("x") }, context, nullptr));
        EXPECT_FALSE(VoiceTransitionTable::transition(state, E::SystemError { QStringLiteral("x") }, context, nullptr));
    }
}

// Ties the list of valid events to the transitions: an event offered for a state must lead
// somewhere even with a default context and no snapshot. It works in one direction, so a row whose
// event is not in the list goes unnoticed here.
TEST(VoiceTable, EveryValidEventSampleHasARow)
{
    const VoiceContext context;
    for (State state : allVoiceConversationStates) {
        // The events come with sample payloads chosen by the list itself. A row that needs a flag
        // in the context to exist at all would fail here if its event were listed.
        for (const E& event : VoiceTransitionTable::validEvents(state))
            EXPECT_TRUE(VoiceTransitionTable::transition(state, event, context, nullptr))
                << toString(state).toStdString() << " + " << event.shortName().toStdString();
    }
    // Fixes the size for one state, so a dropped or added sample is noticed. The list is a
    // selection: the rows for this state use more than twelve kinds of event.
    EXPECT_EQ(VoiceTransitionTable::validEvents(State::AwaitingPermission).size(), 12);
}

// Functions can't be compared for what they do, so equality leaves the context update out. That is
// why the loop above checks the update by running it, and why comparing two results is not enough
// to show that a transition is right.
TEST(VoiceTable, ResultsCompareByStateAndEffectsOnly)
{
    // Carries an update that the second result lacks; everything else is the same, so the update
    // is the one thing that could make them unequal.
    const TransitionResult a(State::Speaking, { F::StopTTS {} }, [](const VoiceContext& c) { return c.withCompacting(true); });
    const TransitionResult b(State::Speaking, { F::StopTTS {} });
    EXPECT_EQ(a, b);
    // The counter-check: with the same state and another effect they differ, so the equality above
    // does not come from a comparison that accepts anything.
    EXPECT_FALSE(a == TransitionResult(State::Speaking, { F::PauseVAD {} }));
    // Takes no argument and so can't carry the current state; its state is Inactive wherever the
    // conversation stands. Read alone, that field does not say where the machine is.
    EXPECT_EQ(TransitionResult::stay().newState, State::Inactive);
}

} // namespace
