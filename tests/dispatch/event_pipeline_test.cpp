/*
 * Sends events through a real dispatcher and checks which consumers they reach, in what order, and
 * what they leave in the session snapshot, the transcript and the voice state. An event is
 * published, offered to the companion link and handed to the voice and session machines, with some
 * state changes made before the machines and others, such as the thinking indicator, after them.
 * Tests steer this through the state and the voice fake, then read the shared log. Table-driven
 * cases reuse one dispatcher, so each case has to reset what the previous one left behind.
 */
#include "dispatcher_fixture.h"
#include "l10n/l10n.h"
#include "state/audio_level_state.h"
#include "state/cloud_settings_service.h"
#include "test_support.h"

#include <QSignalSpy>

namespace zelvio::test {
namespace {

using VCS = VoiceConversationState;

// The setting lives in a process-wide object, so it is switched off both before and after each
// test; left on, an agentSessionStarted event could start voice in a test that doesn't expect it.
class EventPipeline : public DispatcherFixture {
protected:
    EventPipeline() { CloudSettingsService::shared().setAutoActivateVoice(false); }
    ~EventPipeline() override { CloudSettingsService::shared().setAutoActivateVoice(false); }

    ToolInfo tool(const QString& name, std::optional<QString> id) const
    {
        ToolInfo info;
        info.name = name;
        info.toolUseId = std::move(id);
        return info;
    }
};

TEST_F(EventPipeline, ConsumersRunInTheirFixedOrderAndSeeEarlierWork)
{
    // The companion link gets events only while the client count is above zero; without this the
    // two sync entries would be missing.
    state.setConnectedClientCount(1);
    // Both flags start at the opposite of the expected value, so a hook that never ran would fail
    // the checks.
    bool voiceSawSlot = false;
    bool voiceSawThinking = true;
    voice->onEvent = [&](const AppEvent&) {
        voiceSawSlot = snapshot().isWaitingPermission;
        voiceSawThinking = state.containsMessage(QStringLiteral("thinking-indicator"), session);
    };

    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    EXPECT_TRUE(voiceSawSlot) << "the first stage ran before the voice machine";
    EXPECT_EQ(log.calls, (QStringList { "publish:permissionRequested", "sync:event:permissionRequested", "sync:state",
                                        "voice:permissionRequested", "session:permissionRequested" }));

    // The hook overwrites the flags on this event too. It finds no indicator, yet the indicator is
    // there after processEvent returns, so it was added once the voice machine had had its turn.
    dispatcher->processEvent(AppEvent::processingStarted(session));
    EXPECT_FALSE(voiceSawThinking) << "the second stage runs after the machines";
    EXPECT_TRUE(state.containsMessage(QStringLiteral("thinking-indicator"), session));
}

TEST_F(EventPipeline, AnEventWithoutSessionStillReachesEveryConsumer)
{
    state.setConnectedClientCount(1);
    // The spy shows that no snapshot changes: without a session id there is none to look up, but
    // the event is still passed along.
    QSignalSpy changes(&state, &AppState::sessionsChanged);
    dispatcher->processEvent(AppEvent { std::nullopt, event::ToolStarted { tool("Bash", "t1") } });
    dispatcher->processEvent(AppEvent { std::nullopt, event::UserMessage { "hi", "m1", MessageSource::Ios, false } });
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(log.starting("voice:").size(), 2);
    EXPECT_EQ(log.starting("session:").size(), 2);
    EXPECT_EQ(log.starting("sync:event:").size(), 2);
    EXPECT_FALSE(voice->events[0].second) << "no session is not the active one";
}

TEST_F(EventPipeline, CompanionLinkSeesEventsOnlyWhileAPhoneIsConnected)
{
    // The event itself raises the count before the link is consulted, so the connect is forwarded.
    // The disconnect below lowers it to zero first, so it isn't, and the log still shows two
    // entries.
    dispatcher->processEvent(AppEvent::remoteClientConnected(1));
    EXPECT_EQ(log.starting("sync:"), (QStringList { "sync:event:remoteClientConnected", "sync:state" }));
    dispatcher->processEvent(AppEvent::remoteClientDisconnected(0));
    EXPECT_EQ(state.connectedClientCount(), 0);
    EXPECT_EQ(log.starting("sync:").size(), 2);
}

TEST_F(EventPipeline, AgentSessionStartSwitchesVoiceOnOnlyWhenEverythingAllowsIt)
{
    const QUuid other = QUuid::createUuid();
    // Never stored in the state: with it active, the last case shows that a missing snapshot
    // doesn't count as launched from the phone, and voice still starts.
    const QUuid unknown = QUuid::createUuid();
    SessionSnapshot remote(other);
    remote.launchedFromRemote = true;
    state.upsertSession(remote);
    const struct {
        const char* name;
        bool setting;
        bool suppressed;
        QUuid target;
        QUuid active;
        const char* source;
        bool starts;
    } cases[] = {
        { "AllConditions", true, false, session, session, "startup", true },
        { "SettingOff", false, false, session, session, "startup", false },
        { "UserTurnedVoiceOff", true, true, session, session, "startup", false },
        { "NotTheActiveSession", true, false, other, session, "startup", false },
        { "LaunchedFromThePhone", true, false, other, other, "startup", false },
        { "CompactRestart", true, false, session, session, "compact", false },
        { "ActiveWithoutSnapshot", true, false, unknown, unknown, "resume", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSettingsService::shared().setAutoActivateVoice(c.setting);
        // StopVoiceMode makes the dispatcher remember that the user turned voice off, and
        // StartVoiceMode lifts that, so every case sets its own starting point. Either may leave
        // an action in the voice fake, hence the clear below.
        dispatcher->dispatch(c.suppressed ? AppAction(action::StopVoiceMode {}) : AppAction(action::StartVoiceMode {}));
        state.setActiveSessionId(c.active);
        voice->actions.clear();
        const qsizetype mark = log.mark();
        dispatcher->processEvent(AppEvent::agentSessionStarted(c.target, AgentStartInfo { "a", QString::fromUtf8(c.source), {}, {} }));
        EXPECT_EQ(voice->actions.size(), c.starts ? 1u : 0u);
        if (c.starts) {
            EXPECT_TRUE(std::holds_alternative<action::StartVoiceMode>(voice->actions[0]));
            EXPECT_LT(log.since(mark).calls.indexOf("voice:action:startVoiceMode"),
                      log.since(mark).calls.indexOf("publish:agentSessionStarted"))
                << "voice starts before the event is published";
        }
        state.setActiveSessionId(session);
    }
}

TEST_F(EventPipeline, CompactRestartChangesNothingButIsPassedOn)
{
    QSignalSpy changes(&state, &AppState::sessionsChanged);
    std::vector<QString> activity;
    // Voice has to be on here, or the empty activity list would prove nothing: with voice off no
    // status is reported at all.
    state.setVoiceFSMState(VCS::ListeningReady);
    dispatcher->onLiveActivityUpdate = [&](const QString& status, const std::optional<QString>&) { activity.push_back(status); };
    dispatcher->processEvent(AppEvent::agentSessionStarted(session, AgentStartInfo { "a", "compact", "opus", {} }));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(activity.empty());
    EXPECT_TRUE(log.starting("associate:").isEmpty());
    EXPECT_EQ(log.starting("publish:").size(), 1);
    EXPECT_EQ(log.starting("session:").size(), 1);
    EXPECT_TRUE(state.messages(session).isEmpty());
}

TEST_F(EventPipeline, SessionNoticesAndUserMessagesInTheTranscript)
{
    // An absent source reads as unknown, an empty model adds no suffix, and a compact restart has
    // no expected text because it leaves no notice.
    const struct {
        std::optional<QString> source;
        std::optional<QString> model;
        std::optional<QString> expected;
    } notices[] = {
        { QStringLiteral("resume"), QStringLiteral("opus"), L10n::sessionResumed() + QStringLiteral(" (opus)") },
        { std::nullopt, std::nullopt, QStringLiteral("Session started (unknown)") },
        { QStringLiteral("clear"), std::nullopt, QStringLiteral("Session started (clear)") },
        { QStringLiteral("api"), std::nullopt, QStringLiteral("Session started from the API") },
        { QStringLiteral("user"), QStringLiteral(""), QStringLiteral("Session started") },
        { QStringLiteral("compact"), QStringLiteral("opus"), std::nullopt },
    };
    for (const auto& n : notices) {
        // An emptied transcript lets each case expect exactly one notice, or none for the compact
        // restart.
        chat.clearMessages(session);
        dispatcher->processEvent(AppEvent::agentSessionStarted(session, AgentStartInfo { "a", n.source, n.model, {} }));
        const QList<ChatMessage> messages = state.messages(session);
        ASSERT_EQ(messages.size(), n.expected ? 1 : 0);
        if (n.expected) {
            EXPECT_EQ(messages[0].text, *n.expected);
        }
    }

    chat.clearMessages(session);
    dispatcher->processEvent(AppEvent::userMessage("a", session, "m1", MessageSource::Ios, true));
    dispatcher->processEvent(AppEvent::userMessage("b", session, "m2", MessageSource::Desktop, false));
    // Cleared by hand so that the final check can only pass if the repeated m1 sets it again. The
    // repeat adds no third entry even though its text differs.
    state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = false; });
    dispatcher->processEvent(AppEvent::userMessage("a again", session, "m1", MessageSource::Ios, true));
    const QList<ChatMessage> messages = state.messages(session);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].status, MessageStatus::Sending);
    EXPECT_EQ(messages[1].status, MessageStatus::Sent);
    EXPECT_TRUE(snapshot().isProcessing) << "a repeated message still marks the session busy";
}

TEST_F(EventPipeline, ThinkingIndicatorFollowsProcessingAndCompaction)
{
    const auto thinking = [&] { return state.containsMessage(QStringLiteral("thinking-indicator"), session); };
    dispatcher->processEvent(AppEvent::processingStarted(session));
    EXPECT_TRUE(thinking());
    dispatcher->processEvent(AppEvent::userCancelled(session));
    EXPECT_FALSE(thinking());

    // The first compactingFinished has to find the session still busy, so the flag is set here; it
    // decides whether the indicator survives.
    state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = true; });
    dispatcher->processEvent(AppEvent::compactingStarted(session));
    EXPECT_EQ(transcriptIds().last(), QStringLiteral("thinking-indicator"));
    EXPECT_EQ(state.messages(session).first().text, L10n::compactingSession());
    dispatcher->processEvent(AppEvent::compactingFinished(session));
    EXPECT_TRUE(thinking()) << "still processing";
    state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = false; });
    dispatcher->processEvent(AppEvent::compactingFinished(session));
    EXPECT_FALSE(thinking());
}

TEST_F(EventPipeline, ToolEntriesAreNamedFromTheirInput)
{
    ToolInfo bash = tool("Bash", std::nullopt);
    // The command has 49 characters. The entry keeps the first 40, ending in "zelvio_dispatch_",
    // and adds three dots.
    bash.input = QStringLiteral(R"({"command":"ninja -C build-dispatch zelvio_dispatch_tests -j4"})");
    dispatcher->processEvent(AppEvent::toolStarted(session, bash));
    // The started entry got a generated id, so a finish without an id has nothing to match and the
    // entry stays incomplete.
    dispatcher->processEvent(AppEvent::toolFinished(session, bash, false));
    const QList<ChatMessage> messages = state.messages(session);
    ASSERT_EQ(messages.size(), 1) << "a finished tool without an id changes nothing";
    EXPECT_EQ(messages[0].text, QStringLiteral("Bash: ninja -C build-dispatch zelvio_dispatch_..."));
    EXPECT_FALSE(messages[0].isComplete);
    EXPECT_FALSE(QUuid::fromString(messages[0].id).isNull()) << "a call without id gets a fresh one";
}

// Two known ids decide alone: t1 against t2 doesn't free the slot even though both are Bash. If
// either id is absent, the tool name decides, so Bash frees a Bash request and Edit doesn't.
TEST_F(EventPipeline, TerminalApprovalMatchesByIdWhenBothAreKnown)
{
    const struct {
        const char* name;
        std::optional<QString> pendingId;
        QString finishedName;
        std::optional<QString> finishedId;
        bool frees;
    } cases[] = {
        { "SameId", "t1", "Bash", "t1", true },
        { "OtherIdSameName", "t1", "Bash", "t2", false },
        { "NoPendingIdSameName", std::nullopt, "Bash", "t2", true },
        { "NoFinishedIdSameName", "t1", "Bash", std::nullopt, true },
        { "NoFinishedIdOtherName", "t1", "Edit", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionInfo request = permission("Bash", "x");
        request.toolUseId = c.pendingId;
        dispatcher->processEvent(AppEvent::permissionRequested(session, request));
        dispatcher->processEvent(AppEvent::toolFinished(session, tool(c.finishedName, c.finishedId), true));
        EXPECT_EQ(snapshot().isWaitingPermission, !c.frees);
        // Clears the request in the cases where it stayed, such as OtherIdSameName; otherwise the
        // next case's request would queue behind it.
        dispatcher->processEvent(AppEvent::permissionResponded(session, false, false));
    }
}

TEST_F(EventPipeline, SnapshotRowsTouchOnlyTheirFields)
{
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Edit", "t2")));
    dispatcher->processEvent(AppEvent::subagentStarted(session, SubagentInfo { "s1", "explore" }));
    dispatcher->processEvent(AppEvent::subagentStarted(session, SubagentInfo { "s2", "explore" }));
    dispatcher->processEvent(AppEvent::subagentStarted(session, SubagentInfo { "s1", "explore" }));
    EXPECT_EQ(snapshot().activeSubagentIds, (QStringList { "s1", "s2" }));
    // Plants a duplicate that the repeated start above did not create, to show that finishing s1
    // removes every copy: s1, s2, s1 becomes s2.
    state.updateSession(session, [](SessionSnapshot& s) { s.activeSubagentIds.append("s1"); });
    dispatcher->processEvent(AppEvent::subagentFinished(session, "s1"));
    EXPECT_EQ(snapshot().activeSubagentIds, QStringList { "s2" });

    // With all flags set, each one that sessionClosed clears becomes visible. The checks below
    // also pin what outlives the close: the tool-use id, the queue, the voice selection and the
    // subagents.
    state.updateSession(session, [](SessionSnapshot& s) {
        s.isRunning = s.isProcessing = s.isCompacting = s.isClosing = true;
        s.voiceSelectedPermissionResponse = PermissionResponseSelection::Allow;
    });
    dispatcher->processEvent(AppEvent::sessionClosed(session));
    const SessionSnapshot closed = snapshot();
    EXPECT_FALSE(closed.isRunning || closed.isProcessing || closed.isCompacting || closed.isClosing
                 || closed.isWaitingPermission);
    EXPECT_FALSE(closed.pendingPermissionTool);
    EXPECT_EQ(closed.pendingPermissionToolUseId, QStringLiteral("t1"));
    EXPECT_EQ(closed.queuedPermissions.size(), 1);
    EXPECT_EQ(closed.voiceSelectedPermissionResponse, PermissionResponseSelection::Allow);
    EXPECT_EQ(closed.activeSubagentIds, QStringList { "s2" });

    // Processing resets the queue and the question but keeps the pending request.
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Write", "t3")));
    // The close freed the slot, so Write took it although Edit was still queued. Read now lines up
    // behind Edit, and processingStarted empties that queue while Write stays pending.
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Read", "t4")));
    dispatcher->processEvent(AppEvent::processingStarted(session));
    EXPECT_TRUE(snapshot().isWaitingPermission);
    EXPECT_EQ(snapshot().pendingPermissionTool, QStringLiteral("Write"));
    EXPECT_TRUE(snapshot().queuedPermissions.isEmpty());

    // A session without a snapshot is left alone.
    QSignalSpy changes(&state, &AppState::sessionsChanged);
    dispatcher->processEvent(AppEvent::permissionRequested(QUuid::createUuid(), permission("Bash", "t9")));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(EventPipeline, SpeechStopsForSessionChangesAndTerminalInputOnlyWhenNeeded)
{
    const QUuid next = QUuid::createUuid();
    state.upsertSession(SessionSnapshot(next));
    std::optional<QUuid> activeAtStop;
    // Captures the selection at the instant speech stops, which tells whether the stop came before
    // or after the switch.
    tts.onStop = [&] { activeAtStop = state.activeSessionId(); };

    voice->controllerState = VCS::ListeningReady;
    dispatcher->processEvent(AppEvent::sessionChanged(next, session));
    EXPECT_TRUE(log.starting("tts:stop").isEmpty());
    EXPECT_EQ(state.activeSessionId(), next);

    voice->controllerState = VCS::Speaking;
    // The second argument, the previous session, is absent, so the dispatcher takes the selection
    // it still has, next, as the origin.
    dispatcher->processEvent(AppEvent::sessionChanged(session, std::nullopt));
    EXPECT_EQ(activeAtStop, next) << "speech stops before the selection moves";
    EXPECT_EQ(state.activeSessionId(), session);
    ASSERT_EQ(voice->sessionChanges.size(), 2u);
    EXPECT_EQ(voice->sessionChanges[1].first, next) << "without a previous id the old selection is the origin";

    // Sets the stop from the session change aside. The controller still reports Speaking for both
    // inputs, so the pending permission alone makes the second one stop speech.
    const qsizetype mark = log.mark();
    dispatcher->processEvent(AppEvent::terminalUserInput(session));
    EXPECT_TRUE(log.since(mark).starting("tts:stop").isEmpty());
    dispatcher->processEvent(AppEvent::permissionRequested(session, permission("Bash", "t1")));
    dispatcher->processEvent(AppEvent::terminalUserInput(session));
    EXPECT_EQ(log.since(mark).starting("tts:stop").size(), 1);
}

TEST_F(EventPipeline, SessionHistoryGoesAboveWhatTheSessionShowedAlready)
{
    chat.addInfoMessage(session, QStringLiteral("kept"));
    const QString kept = transcriptIds().constFirst();
    AgentHistoryEntry prompt { AgentHistoryEntry::Kind::User, QStringLiteral("u1"), QStringLiteral("hi") };
    AgentHistoryEntry call { AgentHistoryEntry::Kind::Tool, QStringLiteral("t1"), QStringLiteral("Bash: false") };
    call.tool.name = QStringLiteral("Bash");
    // The failure ends up in the card's type, while isComplete is true all the same.
    call.succeeded = false;
    dispatcher->processEvent(AppEvent::sessionHistory(session, { prompt, call }));
    // The history may arrive after processEvent returns, so the test waits until the two entries
    // have joined the kept one.
    ASSERT_TRUE(test::waitFor([&] { return transcriptIds().size() == 3; }));
    EXPECT_EQ(transcriptIds(), (QStringList { "u1", "t1", kept }));
    const ChatMessage card = state.messages(session).at(1);
    EXPECT_EQ(card.type, MessageType::tool(QStringLiteral("Bash"), false));
    EXPECT_TRUE(card.isComplete);
    EXPECT_EQ(card.text, QStringLiteral("Bash: false"));
}

TEST_F(EventPipeline, LiveActivityStatusFollowsTheFirstRuleThatHolds)
{
    std::vector<std::pair<QString, std::optional<QString>>> reports;
    dispatcher->onLiveActivityUpdate = [&](const QString& status, const std::optional<QString>& detail) {
        reports.push_back({ status, detail });
    };
    // Rows run from the strongest rule to the weakest: voice off reports nothing, then come muted,
    // speaking, a pending permission, processing and plain listening. Weaker conditions stay true
    // in the upper rows, to show that they lose.
    const struct {
        const char* name;
        VCS voice;
        bool muted;
        bool waiting;
        bool processing;
        std::optional<std::pair<QString, std::optional<QString>>> expected;
    } cases[] = {
        { "VoiceOff", VCS::Inactive, false, true, true, std::nullopt },
        { "MutedWinsOverEverything", VCS::WaitingForAgent, true, true, true, { { "paused", std::nullopt } } },
        { "Speaking", VCS::Speaking, false, true, true, { { "speaking", std::nullopt } } },
        { "PermissionWinsOverProcessing", VCS::AwaitingPermission, false, true, true, { { "permission", "Bash" } } },
        { "Processing", VCS::WaitingForAgent, false, false, true, { { "waitingForAgent", "Grep" } } },
        { "Listening", VCS::ListeningReady, false, false, false, { { "listening", std::nullopt } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.setVoiceFSMState(c.voice);
        state.setIsMicMuted(c.muted);
        state.updateSession(session, [&](SessionSnapshot& s) {
            s.isWaitingPermission = c.waiting;
            s.pendingPermissionTool = c.waiting ? std::optional<QString>("Bash") : std::nullopt;
            s.isProcessing = c.processing;
            // Set in every case, so the detail shows which field it came from: Bash for a
            // permission, Grep for processing, and none for the others.
            s.currentToolName = QStringLiteral("Grep");
        });
        // Drops whatever was reported while the state was being set up, so only the direct call
        // below counts.
        reports.clear();
        dispatcher->updateLiveActivity();
        ASSERT_EQ(reports.size(), c.expected ? 1u : 0u);
        if (c.expected) {
            EXPECT_EQ(reports[0], *c.expected);
        }
    }
    // Voice on and unmuted would report "listening"; without a selected session even that is held
    // back.
    state.setVoiceFSMState(VCS::ListeningReady);
    state.setActiveSessionId(std::nullopt);
    reports.clear();
    dispatcher->updateLiveActivity();
    EXPECT_TRUE(reports.empty());
}

TEST_F(EventPipeline, VoiceManagerFeedsTheSpeechFlagAndTheLevel)
{
    RecordingVoiceManager manager;
    QSignalSpy speech(&state, &AppState::isSpeechDetectedChanged);
    manager.publishSpeechDetected(true);
    EXPECT_EQ(speech.count(), 0) << "no manager assigned, nothing written";

    dispatcher->setVoiceManager(&manager);
    dispatcher->setVoiceManager(&manager);   // assigned twice: two subscriptions
    EXPECT_EQ(manager.speechSubscribers.size(), 2u);
    // Two subscriptions and three publishes make six calls, but the value changes only twice,
    // false to true and back, so two signals are expected.
    manager.publishSpeechDetected(true);
    manager.publishSpeechDetected(true);
    manager.publishSpeechDetected(false);
    EXPECT_TRUE(!state.isSpeechDetected());
    EXPECT_EQ(speech.count(), 2);

    // The level lives in a shared object that may hold a value from elsewhere; starting at zero
    // ties the 0.5 to this publish.
    AudioLevelState::shared().setLevel(0.0f);
    manager.publishLevel(0.5f);
    EXPECT_FLOAT_EQ(AudioLevelState::shared().level(), 0.5f);

    // Destroying the dispatcher takes the subscription contexts with it. The manager still holds
    // both entries but finds their contexts null and skips them.
    dispatcher.reset();
    manager.publishSpeechDetected(true);
    EXPECT_FALSE(state.isSpeechDetected()) << "subscriptions end with the dispatcher";
}

TEST_F(EventPipeline, ConfigureHandsTheServicesToTheVoiceAdapter)
{
    RecordingVoiceManager manager;
    FakeFeedbackSounds sounds;
    dispatcher->setFeedbackSounds(&sounds);
    dispatcher->configureFSMServices(&manager, &tts, &sounds);
    // Each fake derives from QObject and from its interface. The casts select the interface part
    // of the object, which is the pointer type the adapter stored.
    EXPECT_EQ(voice->configured, std::make_tuple(static_cast<VoiceManagerProtocol*>(&manager),
                                                 static_cast<TTSServiceProtocol*>(&tts),
                                                 static_cast<FeedbackSoundsProtocol*>(&sounds)));
    EXPECT_EQ(dispatcher->feedbackSounds(), &sounds);
    EXPECT_EQ(sounds.tones, 0) << "the dispatcher plays no tones";
}

} // namespace
} // namespace zelvio::test
