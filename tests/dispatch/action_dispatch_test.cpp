/*
 * Runs the action dispatcher against recording doubles that write to one shared log, so the order
 * of calls across voice, session, companion sync and callbacks can be compared as a list. Actions
 * enter through dispatch() and events through processEvent(); tests then read the log and the
 * session's snapshot. Sync entries need a connected client, so tests that look for them set the
 * count first. Some follow-ups are posted to the event loop and take effect in runDeferred(). A
 * mark taken before the step under test keeps setup calls out of the comparison.
 */
#include "dispatcher_fixture.h"
#include "state/cloud_settings_service.h"

#include <QSignalSpy>

namespace zelvio::test {
namespace {

using VCS = VoiceConversationState;

// Adds nothing to the fixture; a class of its own gives these tests their suite name.
class ActionDispatch : public DispatcherFixture { };

TEST_F(ActionDispatch, StartsWithBothAdaptersAndNoServices)
{
    // A second dispatcher, because the fixture's own already has callbacks attached and could not
    // show the initial state.
    ActionDispatcher fresh(state, ActionDispatcher::AdapterFactory {
        [this](AppState&) { return std::make_unique<RecordingVoiceAdapter>(log); },
        [this](AppState&) { return std::make_unique<RecordingSessionAdapter>(log); } });
    // The cast holds because the factory above made exactly this type; a null adapter stays null
    // through it and is caught by the next line.
    auto* freshVoice = static_cast<RecordingVoiceAdapter*>(fresh.voiceFSMAdapter());
    ASSERT_TRUE(freshVoice);
    ASSERT_TRUE(fresh.sessionFSMAdapter());
    EXPECT_TRUE(freshVoice->debug);
    EXPECT_TRUE(freshVoice->enabled);
    EXPECT_TRUE(fresh.sessionFSMAdapter()->debugMode());
    EXPECT_FALSE(fresh.ttsService() || fresh.voiceManager() || fresh.remoteSync() || fresh.feedbackSounds()
                 || fresh.chatEventHandler());
    EXPECT_FALSE(fresh.onSendPrompt || fresh.onRespondPermission || fresh.onTranscriptionReady
                 || fresh.onLiveActivityUpdate || fresh.sessionLookup);
    // Unlike the callbacks above, this one has a default, which asks the voice adapter to speak
    // the next question.
    EXPECT_TRUE(fresh.onSpeakNextAskUserQuestion);
    EXPECT_FALSE(fresh.isAutoVoiceSuppressed());
}

TEST_F(ActionDispatch, WeakServiceReferencesReadAsAbsentOnceTheServiceIsGone)
{
    auto gone = std::make_unique<FakeRemoteSync>(log);
    dispatcher->setRemoteSync(gone.get());
    // With a client connected the companion step is due, so the dispatch below really gets to the
    // point where the destroyed service would be used.
    state.setConnectedClientCount(1);
    gone.reset();
    EXPECT_FALSE(dispatcher->remoteSync());
    dispatcher->dispatch(action::SelectSession { session });   // step 4 must not touch it
    EXPECT_TRUE(log.starting("sync:").isEmpty());
}

// Voice actions end with the voice adapter; they set or clear the auto-voice suppression and
// never reach the callbacks or the companion step.
TEST_F(ActionDispatch, VoiceActionsEndAtTheVoiceAdapter)
{
    state.setConnectedClientCount(1);
    // The toggle rows show how a toggle is read: from Inactive it starts voice mode and clears the
    // suppression, from another state, Error included, it stops voice mode and sets it.
    const struct {
        AppAction action;
        VCS voiceState;
        std::optional<bool> suppressedAfter;   // nothing: unchanged
    } cases[] = {
        { action::StopVoiceMode {}, VCS::ListeningReady, true },
        { action::StartVoiceMode {}, VCS::Inactive, false },
        { action::ToggleVoiceMode {}, VCS::Error, true },
        { action::ToggleVoiceMode {}, VCS::Inactive, false },
        { action::ToggleVoiceMode {}, VCS::Speaking, true },
        { action::ToggleMicrophone {}, VCS::Inactive, std::nullopt },
        { action::ToggleSpeaker {}, VCS::Inactive, std::nullopt },
        { action::SkipTTS {}, VCS::Inactive, std::nullopt },
    };
    // Rows share one dispatcher, so the suppression carries over. Toggling from Speaking leaves it
    // true, and the last three rows must keep that true rather than fall back to a default.
    for (const auto& c : cases) {
        state.setVoiceFSMState(c.voiceState);
        const bool before = dispatcher->isAutoVoiceSuppressed();
        const qsizetype mark = log.mark();
        dispatcher->dispatch(c.action);
        // The exact list also rules out a sync entry, although a client is connected.
        EXPECT_EQ(log.since(mark).calls, QStringList { "voice:action:" + actionName(c.action) });
        EXPECT_EQ(dispatcher->isAutoVoiceSuppressed(), c.suppressedAfter.value_or(before)) << actionName(c.action).toStdString();
    }
}

TEST_F(ActionDispatch, WithoutAVoiceAdapterVoiceActionsStillSyncTheCompanion)
{
    ActionDispatcher bare(state, {});
    // An empty factory leaves the dispatcher without adapters, so the action is not consumed by
    // one and goes on to the companion step.
    bare.setRemoteSync(&sync);
    state.setConnectedClientCount(2);
    bare.dispatch(action::ToggleMicrophone {});
    EXPECT_EQ(log.calls, QStringList { "sync:state" });
    EXPECT_FALSE(bare.voiceFSMAdapter());
}

// The answer goes to the voice conversation only when it is that machine's question: voice
// mode on, the active session, and its machine awaiting (or reading out) the permission.
// Every other answer is carried out directly, so it is never dropped or given to another
// session's machine.
TEST_F(ActionDispatch, PermissionAnswerGoesToTheVoiceMachineOnlyWhenItIsAskingForIt)
{
    const QUuid background = QUuid::createUuid();
    // The second session has to exist in the state, or its request would have no snapshot to be
    // kept in. It never becomes the active one.
    state.upsertSession(SessionSnapshot(background));
    const struct {
        const char* name;
        // The state AppState holds for voice mode as a whole.
        VCS voiceMode;
        // The state the voice adapter reports for a session's machine; nothing means there is no
        // machine.
        std::optional<VCS> controller;
        bool forActive;
        bool waiting;
        bool voiceAnswers;
    } cases[] = {
        { "AwaitingOnActive", VCS::AwaitingPermission, VCS::AwaitingPermission, true, true, true },
        { "SpeakingThePermission", VCS::Speaking, VCS::Speaking, true, true, true },
        { "SpeakingAReplyWithNothingPending", VCS::Speaking, VCS::Speaking, true, false, false },
        { "AnswerForAnotherSession", VCS::AwaitingPermission, VCS::AwaitingPermission, false, true, false },
        { "MachineStillListening", VCS::ListeningReady, VCS::ListeningReady, true, true, false },
        { "ActiveSessionHasNoMachine", VCS::ListeningReady, std::nullopt, true, true, false },
        { "VoiceModeOff", VCS::Inactive, VCS::Inactive, true, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid target = c.forActive ? session : background;
        state.setVoiceFSMState(c.voiceMode);
        voice->controllerState = c.controller;
        if (c.waiting)
            dispatcher->processEvent(AppEvent::permissionRequested(target, permission("Bash", "t1")));
        // Requesting a permission may reach the voice adapter as well, so both its action list and
        // the log position start afresh before the answer.
        voice->actions.clear();
        const qsizetype mark = log.mark();

        dispatcher->dispatch(action::RespondPermission { target, true, true });

        const CallLog calls = log.since(mark);
        if (c.voiceAnswers) {
            EXPECT_EQ(calls.calls, QStringList { "voice:action:respondPermission" });
            // Handing the answer over settles nothing yet: the request stays pending until the
            // voice adapter calls back, as the next test does.
            EXPECT_EQ(snapshot(target).isWaitingPermission, c.waiting) << "the voice machine answers later";
        } else {
            EXPECT_TRUE(voice->actions.empty()) << "no other machine may take the answer";
            // The two digits are the action's two booleans in order, so { target, true, true } is
            // logged as 1:1.
            EXPECT_EQ(calls.starting("respond:"), QStringList { "respond:1:1" });
            EXPECT_EQ(calls.starting("publish:"), QStringList { "publish:permissionResponded" });
            EXPECT_FALSE(snapshot(target).isWaitingPermission);
        }
        dispatcher->processEvent(AppEvent::permissionResponded(target, true, false));   // reset for the next row
    }
}

TEST_F(ActionDispatch, VoiceAnswerReturnsThroughTheAdapterCallbacks)
{
    state.setVoiceFSMState(VCS::AwaitingPermission);
    voice->controllerState = VCS::AwaitingPermission;
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    dispatcher->dispatch(action::RespondPermission { session, true, false });

    // The test plays the machine's part. The first callback passes the answer to the agent, the
    // second ends the request in the state; neither may do the other's work, or the answer would
    // be sent or published twice.
    voice->onRespondPermission(session, true, false);
    voice->onPermissionResponseCompleted(session, true, false);
    EXPECT_EQ(log.starting("respond:"), QStringList { "respond:1:0" });
    EXPECT_FALSE(snapshot().isWaitingPermission);
    EXPECT_EQ(log.starting("publish:permissionResponded").size(), 1);
}

TEST_F(ActionDispatch, RespondPermissionOutsideVoiceModeAnswersThenReportsThenSyncs)
{
    state.setConnectedClientCount(1);
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    // The first request is still waiting, so this one goes to the queue.
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Edit", "t2")));
    const qsizetype mark = log.mark();
    dispatcher->dispatch(action::RespondPermission { session, false, false });
    const QStringList calls = log.since(mark).calls;
    // The agent gets its answer before any listener hears of it.
    EXPECT_EQ(calls.first(), QStringLiteral("respond:0:0"));
    // Compared from the publish onwards. The state is synced twice: right after the event, and
    // once more at the very end, when the adapters have heard of it.
    EXPECT_EQ(calls.mid(calls.indexOf("publish:permissionResponded")),
              (QStringList { "publish:permissionResponded", "sync:event:permissionResponded", "sync:state",
                             "voice:permissionResponded", "session:permissionResponded", "sync:state" }));
    // One queued request: dispatch takes it, the event's own advance finds the queue empty.
    EXPECT_TRUE(snapshot().queuedPermissions.isEmpty());
    EXPECT_FALSE(snapshot().isWaitingPermission);
    // Edit has left the queue but is pending only after this turn of the loop; until then the
    // session waits for nothing.
    runDeferred();
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Edit"));
}

// Every answer names the request it was given to, whichever road it came by (a card or a
// phone as an action, the agent's own record or screen as an event); once another request
// waits, the answer is dropped whole: nothing is typed, reported or taken from the queue.
TEST_F(ActionDispatch, AnAnswerReachesOnlyTheRequestItWasGivenTo)
{
    PermissionInfo unnamed = permission("Bash", {});
    // Makes the tool-use id absent, so the two rows using it cannot be told apart by the agent's
    // own id.
    unnamed.toolUseId.reset();
    const struct {
        const char* name;
        PermissionInfo second;
        bool asEvent;
    } cases[] = {
        { "action, tool-use ids", permission("Bash", "t2"), false },
        { "event, tool-use ids", permission("Bash", "t2"), true },
        { "action, a request the agent names in no way", unnamed, false },
        { "event, a request the agent names in no way", unnamed, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dispatcher and a new snapshot for each row keep requests and queue entries of the
        // previous row out of this one.
        makeDispatcher();
        state.upsertSession(SessionSnapshot(session));
        dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
        const std::optional<QString> first = snapshot().pendingPermissionRequestId;
        ASSERT_EQ(first, QStringLiteral("t1"));
        // Sends one answer by either road with the same request id, so both are held to the same
        // expectations.
        const auto answer = [&](bool granted, const std::optional<QString>& requestId) {
            if (c.asEvent)
                dispatcher->processEvent(AppEvent::permissionResponded(session, granted, false, requestId));
            else
                dispatcher->dispatch(action::RespondPermission { session, granted, false, requestId });
        };
        answer(false, first);
        EXPECT_FALSE(snapshot().isWaitingPermission);

        dispatcher->processEvent(AppEvent::permissionRequested(session, c.second));
        // Queued behind the second request. It shows later whether a late answer has wrongly moved
        // the queue on.
        dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Edit", "t3")));
        const std::optional<QString> second = snapshot().pendingPermissionRequestId;
        // The request without a tool-use id needs an id as well, different from "t1"; otherwise
        // the late answer could not be told from a fitting one.
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        const qsizetype mark = log.mark();
        answer(false, first);   // the first refusal, once more and late
        EXPECT_TRUE(log.since(mark).calls.isEmpty()) << log.since(mark).calls.join(' ').toStdString();
        EXPECT_TRUE(snapshot().isWaitingPermission);
        EXPECT_EQ(snapshot().pendingPermissionRequestId, second);
        // t3 is still queued: the dropped answer took nothing.
        EXPECT_EQ(snapshot().queuedPermissions.size(), 1);

        answer(true, second);
        EXPECT_FALSE(snapshot().isWaitingPermission) << "its own answer is taken";
        runDeferred();
        EXPECT_EQ(snapshot().pendingPermissionRequestId, QStringLiteral("t3"));
        // An answer that names no request is for whichever waits.
        answer(true, std::nullopt);
        EXPECT_FALSE(snapshot().isWaitingPermission);
    }
}

TEST_F(ActionDispatch, DeferredFollowUpsRunOneTurnLaterAndNotAfterTheDispatcherIsGone)
{
    AskUserQuestionData oneQuestion;
    // One question with one option, so a single answer completes the set.
    oneQuestion.questions = { AskUserQuestionItem { QStringLiteral("Go?"), {}, { { "yes", {} } } } };
    PermissionInfo question = permission("AskUserQuestion", "t-q");
    question.askUserQuestion = oneQuestion;
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Edit", "t2")));
    dispatcher->dispatch(action::RespondPermission { session, true, false });
    EXPECT_FALSE(snapshot().isWaitingPermission) << "the re-request has not run yet";
    runDeferred();
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Edit"));

    // Both follow-ups queued, then the dispatcher goes before the loop turns.
    dispatcher->processEvent(AppEvent::permissionRequested(session, question));
    dispatcher->dispatch(action::RespondPermission { session, true, false });   // re-requests the question
    runDeferred();
    ASSERT_TRUE(snapshot().pendingAskUserQuestion);
    // Queued behind the question, so that the two calls below each leave a follow-up: one for the
    // completed set, one for Write.
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Write", "t3")));
    dispatcher->dispatch(action::AnswerAskUserQuestion { session, 0 });          // completes the set
    dispatcher->processEvent(AppEvent::permissionResponded(session, true, false)); // and dequeues Write
    const SessionSnapshot before = snapshot();
    const qsizetype mark = log.mark();
    // Both follow-ups are still in the event loop now. They must be bound to the dispatcher's
    // lifetime, or running them would use a destroyed object.
    dispatcher.reset();
    runDeferred();
    // The state belongs to the fixture and outlives the dispatcher, so a late change would show
    // here.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(log.since(mark).calls.isEmpty());
}

TEST_F(ActionDispatch, AnswerWithoutAQuestionSetStillCallsBothCallbacks)
{
    std::vector<QUuid> speakNext;
    // Replaces the default callback, so the call is recorded instead of going to the voice
    // adapter.
    dispatcher->onSpeakNextAskUserQuestion = [&](const QUuid& id) { speakNext.push_back(id); };
    dispatcher->dispatch(action::AnswerAskUserQuestion { session, 2 });
    EXPECT_EQ(log.starting("answer:"), QStringList { "answer:2:0" });
    EXPECT_EQ(speakNext, std::vector<QUuid> { session });
    // A reply to the agent would come one turn later, so the loop has to turn before its absence
    // means anything.
    runDeferred();
    EXPECT_TRUE(log.starting("respond:").isEmpty());
}

TEST_F(ActionDispatch, SpeakNextQuestionOnlyWhileAwaitingOrSpeaking)
{
    for (VCS s : allVoiceConversationStates) {
        voice->controllerState = s;
        voice->spokenQuestions.clear();
        // Calls the default callback itself. Going through all states makes sure that a question
        // is spoken in those two alone.
        dispatcher->onSpeakNextAskUserQuestion(session);
        const bool speaks = s == VCS::AwaitingPermission || s == VCS::Speaking;
        EXPECT_EQ(voice->spokenQuestions.size(), speaks ? 1u : 0u) << toString(s).toStdString();
    }
}

TEST_F(ActionDispatch, SessionActionsReachTheirCallbacks)
{
    state.setConnectedClientCount(1);
    std::vector<QString> calls;
    dispatcher->onSelectSession = [&](const QUuid&) { calls.push_back("select"); };
    dispatcher->onCloseSession = [&](const QUuid&) { calls.push_back("close"); };
    dispatcher->onCreateSession = [&](const QString& name, const QUrl& path, const QString& type) {
        calls.push_back(name + "|" + path.toLocalFile() + "|" + type);
    };
    dispatcher->dispatch(action::SelectSession { session });
    dispatcher->dispatch(action::CloseSession { session });
    dispatcher->dispatch(action::CreateSession { "api", QUrl::fromLocalFile("/src/api"), "claude_code" });
    EXPECT_EQ(calls, (std::vector<QString> { "select", "close", "api|/src/api|claude_code" }));
    // One sync for each of the three actions, none of which publishes an event that would add
    // another.
    EXPECT_EQ(log.starting("sync:state").size(), 3);

    // Cancel: the callback first, then the cancellation event.
    const qsizetype mark = log.mark();
    dispatcher->dispatch(action::CancelExecution { session });
    // The voice adapter is told first, then the agent is cancelled, then the event goes out. Later
    // entries come from handling that event and are not compared.
    EXPECT_EQ(log.since(mark).calls.mid(0, 3),
              (QStringList { "voice:action:cancelExecution", "cancel", "publish:userCancelled" }));

    // Delete: the snapshot and the selection are gone before the callback runs.
    dispatcher->dispatch(action::DeleteSession { session });
    // The fixture's callback notes what the state holds at the moment it is called: active=0 and
    // snapshot=0 mean both were already gone.
    EXPECT_EQ(log.starting("delete:"), QStringList { "delete:active=0:snapshot=0" });
}

TEST_F(ActionDispatch, RemotePromptGoesToItsSessionOrTheActiveOne)
{
    state.setConnectedClientCount(1);
    // Without a session id the active session is used. The true comes out as the final 1 of the
    // log entry.
    dispatcher->dispatch(action::ProcessRemotePrompt { std::nullopt, "from the phone", true, "m1" });
    EXPECT_EQ(log.starting("sendPrompt:"), QStringList { "sendPrompt:from the phone:1" });
    EXPECT_EQ(log.starting("sync:state").size(), 2) << "the nested sendPrompt syncs, and so does the prompt itself";

    state.setActiveSessionId(std::nullopt);
    const qsizetype mark = log.mark();
    dispatcher->dispatch(action::ProcessRemotePrompt { std::nullopt, "lost", false, std::nullopt });
    EXPECT_EQ(log.since(mark).starting("sendPrompt:").size(), 0);
    // With no active session nothing is sent, so the nested sync falls away and the prompt's own
    // remains: one instead of two.
    EXPECT_EQ(log.since(mark).starting("sync:state").size(), 1);
}

TEST_F(ActionDispatch, ConnectedCountIsStoredAndDecidesTheCompanionStep)
{
    QSignalSpy counted(&state, &AppState::connectedClientCountChanged);
    dispatcher->dispatch(action::RemoteClientConnected { 1 });
    dispatcher->dispatch(action::RemoteClientConnected { 1 });
    // The same count twice gives one change signal, yet both actions sync, since the companion
    // step goes by the count and not by a change.
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(log.starting("sync:state").size(), 2);
    dispatcher->dispatch(action::RemoteClientDisconnected { 0 });
    EXPECT_EQ(state.connectedClientCount(), 0);
    // The count is stored before the companion step looks at it: with 0 stored, this disconnect
    // adds no third sync.
    EXPECT_EQ(log.starting("sync:state").size(), 2);
}

TEST_F(ActionDispatch, TranscriptionFromTheVoiceAdapterIsAlwaysVoice)
{
    std::vector<std::pair<QString, bool>> ready;
    dispatcher->onTranscriptionReady = [&](const QString& text, bool isVoice) { ready.push_back({ text, isVoice }); };
    // The adapter passes text alone; the dispatcher adds the voice flag.
    voice->onTranscriptionReady(QStringLiteral("hello"));
    EXPECT_EQ(ready, (std::vector<std::pair<QString, bool>> { { "hello", true } }));

    voice->onCancelAgentOperation(session);
    voice->onAnswerAskUserQuestion(session, 1, false);
    EXPECT_EQ(log.starting("cancel"), QStringList { "cancel" });
    EXPECT_EQ(log.starting("answer:"), QStringList { "answer:1:0" });
}

TEST_F(ActionDispatch, AdapterCallbacksDoNothingOnceTheDispatcherIsGone)
{
    // Copies are taken because the adapter goes together with the dispatcher that owns it, and
    // voice must not be used after the reset.
    auto transcription = voice->onTranscriptionReady;
    auto completed = voice->onPermissionResponseCompleted;
    auto answered = voice->onAnswerAskUserQuestion;
    auto stateChanged = voice->onFSMStateChanged;
    bool reached = false;
    dispatcher->onTranscriptionReady = [&](const QString&, bool) { reached = true; };
    // The copies outlive the dispatcher they were made by, so each has to notice that it is gone
    // before touching it.
    dispatcher.reset();
    transcription(QStringLiteral("late"));
    completed(session, true, false);
    answered(session, 0, true);
    stateChanged();
    EXPECT_FALSE(reached);
    // The log belongs to the fixture and would still record a late call to the agent, the adapters
    // or the companion.
    EXPECT_TRUE(log.calls.isEmpty());
}

} // namespace
} // namespace zelvio::test
