/*
 * Checks the behaviour of AppState that callers can see: which calls emit signals or call back,
 * how transcripts are edited, and what is derived from voice, mic and session values. The fixture
 * gives each test a fresh state holding one ready session, and the tests drive it through its
 * public calls, with signal spies counting notifications. The later transcript tests also cover
 * what readers and frequent edits rely on: the revision number with the first changed entry, the
 * search for undelivered user entries, and editing without a copy of the list.
 */
#include "state/app_state.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

using namespace zelvio;

namespace {

const QString thinkingId = QStringLiteral("thinking-indicator");

// The text is derived from the id, so "t1" reads "t1 text" until something edits it. Tests use
// that to tell an untouched entry from a changed one with the same id.
ChatMessage message(const QString& id, MessageType type = MessageType::assistant(),
                    MessageStatus status = MessageStatus::Delivered)
{
    return ChatMessage(id, id + QStringLiteral(" text"), type, QDateTime::currentDateTimeUtc(), true, std::nullopt,
                       std::nullopt, status);
}

// Reduces a transcript to its ids, so that one comparison checks content, order and length
// together.
QStringList ids(const QList<ChatMessage>& messages)
{
    QStringList result;
    for (const ChatMessage& m : messages)
        result.append(m.id);
    return result;
}

class AppStateTest : public ::testing::Test {
protected:
    AppStateTest()
    {
        // The session is marked ready because canSpeak() depends on it; the voice test can then
        // vary the other conditions one at a time.
        SessionSnapshot snapshot(session);
        snapshot.isSessionReady = true;
        state.upsertSession(snapshot);
    }

    AppState state;
    const QUuid session = QUuid::createUuid();
};

} // namespace

// Every observed field: a second assignment of the same value is silent.
TEST_F(AppStateTest, EqualAssignmentNotifiesNothing)
{
    SessionSnapshot other(QUuid::createUuid());
    // Starts from the state's own table and adds a session, so the first assignment is a real
    // change and the fixture's session stays stored.
    QHash<QUuid, SessionSnapshot> sessions = state.sessions();
    sessions.insert(other.id, other);
    // Made once, outside the case that uses it, so both assignments carry the very same value. The
    // same goes for the project below.
    const AppState::TerminalCloseEvent close(session, QStringLiteral("agent"));
    const RemoteProject project { QUuid::createUuid(), QStringLiteral("p"), QStringLiteral("blue"), QStringLiteral("folder"), {} };

    // Each value must differ from what a fresh state holds, or the first assignment would be
    // silent too and the count would be 0. The signals are given as SIGNAL() strings so that
    // signals of one class fit in a plain table next to their names.
    const struct {
        const char* name;
        const char* signal;
        std::function<void()> assign;
    } cases[] = {
        { "sessions", SIGNAL(sessionsChanged()), [&] { state.setSessions(sessions); } },
        { "activeSessionId", SIGNAL(activeSessionIdChanged()), [&] { state.setActiveSessionId(session); } },
        { "projects", SIGNAL(projectsChanged()), [&] { state.setProjects({ project }); } },
        { "isLoadingSessions", SIGNAL(isLoadingSessionsChanged()), [&] { state.setIsLoadingSessions(true); } },
        { "voiceFSMState", SIGNAL(voiceFSMStateChanged()),
          [&] { state.setVoiceFSMState(VoiceConversationState::Capturing); } },
        { "isMicMuted", SIGNAL(isMicMutedChanged()), [&] { state.setIsMicMuted(true); } },
        { "isSpeakerMuted", SIGNAL(isSpeakerMutedChanged()), [&] { state.setIsSpeakerMuted(true); } },
        { "isSpeechDetected", SIGNAL(isSpeechDetectedChanged()), [&] { state.setIsSpeechDetected(true); } },
        { "connectedClientCount", SIGNAL(connectedClientCountChanged()), [&] { state.setConnectedClientCount(2); } },
        { "forcedTerminalClose", SIGNAL(forcedTerminalCloseChanged()), [&] { state.setForcedTerminalClose(close); } },
    };
    for (const auto& c : cases) {
        // A new spy for each case counts only that field's signal. A count of 1 means the first
        // assignment notified and the second did not; 0 and 2 are both failures.
        QSignalSpy spy(&state, c.signal);
        c.assign();
        c.assign();
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
}

TEST_F(AppStateTest, StoresIntoCollectionsAlwaysNotify)
{
    QSignalSpy sessions(&state, &AppState::sessionsChanged);
    QSignalSpy oneSession(&state, &AppState::sessionChanged);
    const SessionSnapshot same = state.session(session);
    // Four stores, four signals: two upserts of an equal snapshot, an update that changes nothing
    // and the removal of an id that was never stored. Unlike the single fields, stores into the
    // table are not compared with what was there.
    state.upsertSession(same);
    state.upsertSession(same);
    state.updateSession(session, [](SessionSnapshot&) {});
    state.removeSession(QUuid::createUuid());
    EXPECT_EQ(sessions.count(), 4);
    ASSERT_EQ(oneSession.count(), 4);
    // The per-session signal carries the id of the session that was stored as its first argument.
    EXPECT_EQ(oneSession.first().first().value<QUuid>(), session);

    QSignalSpy terminals(&state, &AppState::remoteControlledTerminalsChanged);
    // Clearing a key that was never set and setting the same key twice notify as well, which makes
    // three.
    state.setTerminalRemoteControlled(session, QStringLiteral("shell"), false);
    state.setTerminalRemoteControlled(session, QStringLiteral("agent"), true);
    state.setTerminalRemoteControlled(session, QStringLiteral("agent"), true);
    EXPECT_EQ(terminals.count(), 3);
}

TEST_F(AppStateTest, SelectionCallsBackOnlyOnRealChanges)
{
    QList<std::pair<std::optional<QUuid>, std::optional<QUuid>>> calls;
    // The callback receives the selection before and after the change, with an empty optional for
    // no selection.
    state.onActiveSessionChanged = [&](std::optional<QUuid> previous, std::optional<QUuid> current) {
        calls.append({ previous, current });
    };
    const QUuid second = QUuid::createUuid();
    state.upsertSession(SessionSnapshot(second));

    state.setActiveSessionId(session);
    state.setActiveSessionId(session);
    state.setActiveSessionId(second);
    // Three assignments but two calls, because selecting the same session again is no change.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], std::make_pair(std::optional<QUuid>(), std::optional<QUuid>(session)));
    EXPECT_EQ(calls[1], std::make_pair(std::optional<QUuid>(session), std::optional<QUuid>(second)));

    state.removeSession(session);
    EXPECT_EQ(state.activeSessionId(), second) << "removing another session keeps the selection";
    // Removing the selected session also clears the selection, and that counts as a real change:
    // the third call goes from `second` to nothing.
    state.removeSession(second);
    EXPECT_FALSE(state.activeSessionId());
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2], std::make_pair(std::optional<QUuid>(second), std::optional<QUuid>()));
}

TEST_F(AppStateTest, SessionLookupCreatesAMissingSnapshotButUpdateDoesNot)
{
    const QUuid missing = QUuid::createUuid();
    bool called = false;
    QSignalSpy spy(&state, &AppState::sessionsChanged);
    // For an unknown id the closure must not run at all, and nothing is stored or signalled.
    state.updateSession(missing, [&](SessionSnapshot&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(state.sessions().contains(missing));

    // The look-up is not a pure read: it stores a default snapshot under the id and emits one
    // signal. Code that only wants to know whether a session exists should ask sessions() instead.
    const SessionSnapshot created = state.session(missing);
    EXPECT_EQ(created, SessionSnapshot(missing));
    EXPECT_EQ(state.sessions().value(missing), created);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppStateTest, MessagesGoBeforeTheThinkingEntry)
{
    state.appendMessage(message(QStringLiteral("A")), session);
    // Shown twice, yet the list below holds one thinking entry: a second call adds nothing while
    // one is present.
    state.showThinking(session);
    state.showThinking(session);
    EXPECT_EQ(ids(state.messages(session)), (QStringList { QStringLiteral("A"), thinkingId }));

    state.appendMessageBeforeThinking(message(QStringLiteral("B")), session);
    EXPECT_EQ(ids(state.messages(session)), (QStringList { QStringLiteral("A"), QStringLiteral("B"), thinkingId }));

    state.hideThinking(session);
    // With no thinking entry to stand before, the message simply goes to the end.
    state.appendMessageBeforeThinking(message(QStringLiteral("C")), session);
    EXPECT_EQ(ids(state.messages(session)), (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));

    // A history may bring a duplicate: hiding removes them all, the rest keep their order.
    state.updateSessionMessages(session, { message(thinkingId, MessageType::thinking()), message(QStringLiteral("D")),
                                           message(thinkingId, MessageType::thinking()) });
    state.hideThinking(session);
    EXPECT_EQ(ids(state.messages(session)), QStringList { QStringLiteral("D") });
}

TEST_F(AppStateTest, MessageOperationsOnAnUnknownSessionDoNothing)
{
    const QUuid missing = QUuid::createUuid();
    QSignalSpy spy(&state, &AppState::sessionsChanged);
    // Unlike a look-up with session(), these calls must not create the session. They leave no
    // snapshot and emit no signal.
    state.appendMessage(message(QStringLiteral("A")), missing);
    state.showThinking(missing);
    state.markPendingAsDelivered(missing);
    state.clearMessages(missing);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(state.sessions().contains(missing));
    EXPECT_TRUE(state.messages(missing).isEmpty());
    EXPECT_FALSE(state.containsMessage(QStringLiteral("A"), missing));
}

TEST_F(AppStateTest, UpdatesOfAMissingMessageStoreNothing)
{
    state.appendMessage(message(QStringLiteral("A")), session);
    QSignalSpy spy(&state, &AppState::sessionsChanged);
    bool called = false;
    // An update that finds no entry neither runs its closure nor emits a signal, so observers are
    // not woken for nothing.
    state.updateMessage(QStringLiteral("nope"), session, [&](ChatMessage&) { called = true; });
    state.updateMessageStatus(QStringLiteral("nope"), session, MessageStatus::Sent);
    EXPECT_FALSE(called);
    EXPECT_EQ(spy.count(), 0);

    // The signal count was read before this call, so only the transcript is checked here: the
    // replacement must not be appended when its id is missing.
    state.replaceMessage(QStringLiteral("nope"), session, message(QStringLiteral("Z")));
    EXPECT_EQ(ids(state.messages(session)), QStringList { QStringLiteral("A") });
}

TEST_F(AppStateTest, EditsReachTheFirstEntryWithTheId)
{
    // The id t1 stands at index 0 and again at index 2. The replacement must reach index 0, so
    // index 2 keeps its "t1 text".
    state.updateSessionMessages(session, { message(QStringLiteral("t1"), MessageType::tool(QStringLiteral("Edit"), true)),
                                           message(QStringLiteral("u1"), MessageType::user(), MessageStatus::Sending),
                                           message(QStringLiteral("t1"), MessageType::tool(QStringLiteral("Edit"), true)) });
    ChatMessage done = message(QStringLiteral("t1"), MessageType::tool(QStringLiteral("Edit"), false));
    done.text = QStringLiteral("finished");
    state.replaceMessage(QStringLiteral("t1"), session, done);
    state.updateMessageStatus(QStringLiteral("u1"), session, MessageStatus::Sent);

    const QList<ChatMessage> list = state.messages(session);
    EXPECT_EQ(list[0].text, QStringLiteral("finished"));
    EXPECT_EQ(list[2].text, QStringLiteral("t1 text"));
    EXPECT_EQ(list[1].status, MessageStatus::Sent);
    EXPECT_TRUE(state.containsMessage(QStringLiteral("u1"), session));
}

TEST_F(AppStateTest, MarkingDeliveredTouchesOnlyUserEntries)
{
    // Five entries of other types come first, at indexes 0 to 4, and two user entries follow at 5
    // and 6.
    QList<ChatMessage> list;
    for (const MessageType& type : { MessageType::assistant(), MessageType::tool(QStringLiteral("Bash"), true),
                                     MessageType::status(), MessageType::permission(), MessageType::info() }) {
        ChatMessage m = message(QUuid::createUuid().toString(), type);
        m.status = MessageStatus::Sending; // set by hand: the initialiser would not allow it
        list.append(m);
    }
    list.append(message(QStringLiteral("u1"), MessageType::user(), MessageStatus::Sending));
    list.append(message(QStringLiteral("u2"), MessageType::user(), MessageStatus::Sent));
    state.updateSessionMessages(session, list);

    // User entries move to Delivered both from Sending and from Sent. The others keep their
    // Sending, which shows that the type decides and not the status.
    state.markPendingAsDelivered(session);
    const QList<ChatMessage> after = state.messages(session);
    for (qsizetype i = 0; i < 5; ++i)
        EXPECT_EQ(after[i].status, MessageStatus::Sending) << i;
    EXPECT_EQ(after[5].status, MessageStatus::Delivered);
    EXPECT_EQ(after[6].status, MessageStatus::Delivered);
}

// A reader with its own copy of a transcript (the chat list) compares it only from the entry
// the state names: every edit must name an entry no later than its first real change.
TEST_F(AppStateTest, EveryTranscriptEditNamesTheFirstEntryItChanged)
{
    QList<ChatMessage> list;
    for (int i = 0; i < 10; ++i)
        list.append(message(QString::number(i)));
    state.updateSessionMessages(session, list);
    state.showThinking(session);   // index 10

    struct Case {
        const char* name;
        std::function<void()> edit;
        std::optional<qsizetype> first;
    };
    // The cases share one transcript and run in this order, so each expected index counts on the
    // edits before it. Inserting c at 3 moves the entry "5" to index 6 and "7" to index 8.
    // Removing the last entry through updateSession is expected to give 0: the closure could have
    // changed anything, and an answer that is too early costs only extra comparing, while one that
    // is too late would hide a change.
    const Case cases[] = {
        { "flags only", [&] { state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = true; }); }, std::nullopt },
        { "another session", [&] { state.upsertSession(SessionSnapshot(QUuid::createUuid())); }, std::nullopt },
        { "before the thinking entry", [&] { state.appendMessageBeforeThinking(message(QStringLiteral("a")), session); }, 10 },
        { "appended", [&] { state.appendMessage(message(QStringLiteral("b")), session); }, 12 },
        { "inserted", [&] { state.insertMessage(message(QStringLiteral("c")), session, 3); }, 3 },
        { "replaced", [&] { state.replaceMessage(QStringLiteral("5"), session, message(QStringLiteral("5"))); }, 6 },
        { "status by id", [&] { state.updateMessageStatus(QStringLiteral("7"), session, MessageStatus::Sent); }, 8 },
        { "status by place", [&] { state.updateMessageStatusAt(session, 9, MessageStatus::Sent); }, 9 },
        { "removed", [&] { state.removeMessages(session, 2, 2); }, 2 },
        { "through updateSession", [&] { state.updateSession(session, [](SessionSnapshot& s) { s.messages.removeLast(); }); }, 0 },
        { "snapshot stored whole", [&] {
              SessionSnapshot copy = state.sessions().value(session);
              copy.messages.append(message(QStringLiteral("d")));
              state.upsertSession(copy);
          }, 0 },
        { "cleared", [&] { state.clearMessages(session); }, 0 },
    };
    for (const Case& c : cases) {
        // The revision is taken before the edit, as a reader would remember it. Asked again with
        // the newest revision, the state must report no change.
        const quint64 seen = state.sessionsRevision();
        c.edit();
        EXPECT_EQ(state.firstMessageChangedSince(session, seen), c.first) << c.name;
        EXPECT_EQ(state.firstMessageChangedSince(session, state.sessionsRevision()), std::nullopt) << c.name;
    }

    // Several stores since a reader looked: the oldest entry any of them changed. Stores it
    // can no longer account for make it compare everything.
    const quint64 seen = state.sessionsRevision();
    for (int i = 0; i < 5; ++i)
        state.appendMessage(message(QStringLiteral("e%1").arg(i)), session);
    EXPECT_EQ(state.firstMessageChangedSince(session, seen), 0);   // cleared just before: 0 entries
    const quint64 later = state.sessionsRevision();
    // The status change is at index 3 and the append at index 5, so the answer is the smaller one.
    state.updateMessageStatusAt(session, 3, MessageStatus::Sent);
    state.appendMessage(message(QStringLiteral("f")), session);
    EXPECT_EQ(state.firstMessageChangedSince(session, later), 3);
    // Nothing before index 3 has changed since `later`, so a 0 after these hundred stores is the
    // fallback answer to compare everything, not a real position.
    for (int i = 0; i < 100; ++i)
        state.appendMessage(message(QStringLiteral("g%1").arg(i)), session);
    EXPECT_EQ(state.firstMessageChangedSince(session, later), 0) << "older than what is remembered";
    EXPECT_EQ(state.firstMessageChangedSince(QUuid::createUuid(), later), 0) << "a session never seen";
}

// Marking delivered looks only past the entries it settled before; every edit that puts a
// waiting user entry before that point brings it back into view.
TEST_F(AppStateTest, MarkingDeliveredFindsWaitingEntriesWhereverTheyCameFrom)
{
    state.appendMessage(message(QStringLiteral("u1"), MessageType::user(), MessageStatus::Sending), session);
    state.appendMessage(message(QStringLiteral("a1")), session);
    state.showThinking(session);
    // This settles the first entries, so each of the edits below has to undo part of what the
    // state regards as done.
    state.markPendingAsDelivered(session);
    const auto statusOf = [&](const QString& id) {
        for (const ChatMessage& m : state.messages(session)) {
            if (m.id == id)
                return m.status;
        }
        // An id that is not found gives Sending, so a lost entry fails a comparison with Delivered
        // instead of passing unnoticed.
        return MessageStatus::Sending;
    };
    EXPECT_EQ(statusOf(QStringLiteral("u1")), MessageStatus::Delivered);

    // Between them these cover an insertion at the front, one before the thinking entry, a settled
    // assistant entry turned into a user entry, a delivered entry set back to Sent and a closure
    // that prepends. After the first, u2 is at index 0, and it is the one the fourth sets back.
    const std::function<void()> waitingEntries[] = {
        [&] { state.insertMessage(message(QStringLiteral("u2"), MessageType::user(), MessageStatus::Sending), session, 0); },
        [&] { state.appendMessageBeforeThinking(message(QStringLiteral("u3"), MessageType::user(), MessageStatus::Sent), session); },
        [&] { state.replaceMessage(QStringLiteral("a1"), session, message(QStringLiteral("u4"), MessageType::user(), MessageStatus::Sending)); },
        [&] { state.updateMessageStatusAt(session, 0, MessageStatus::Sent); },
        [&] { state.updateSession(session, [](SessionSnapshot& s) { s.messages.prepend(message(QStringLiteral("u5"), MessageType::user(), MessageStatus::Sending)); }); },
    };
    for (const auto& put : waitingEntries) {
        put();
        state.markPendingAsDelivered(session);
        for (const ChatMessage& m : state.messages(session)) {
            if (m.isUser())
                EXPECT_EQ(m.status, MessageStatus::Delivered) << m.id.toStdString();
        }
    }
}

// A transcript edit must not copy the transcript: with 10,000 entries every tool event
// would otherwise copy them all.
TEST_F(AppStateTest, TranscriptEditsDoNotCopyTheTranscript)
{
    QList<ChatMessage> big;
    // Room for 2000 leaves space for the appends below, so the list has no need to grow into new
    // storage while the addresses are compared.
    big.reserve(2000);
    for (int i = 0; i < 1000; ++i)
        big.append(message(QString::number(i)));
    state.updateSessionMessages(session, big);
    // Gives up the test's share of the list. QList copies share their storage until one is
    // written, so a share still held here would force a copy at the first edit.
    big = {};

    // The address is only compared, not read through. The temporary snapshot that shares the list
    // is gone when the lambda returns, so measuring does not itself cause a copy at the next edit;
    // constData() does not detach either.
    const auto storage = [&] { return state.sessions().value(session).messages.constData(); };
    const ChatMessage* before = storage();
    state.appendMessage(message(QStringLiteral("new")), session);
    state.appendMessageBeforeThinking(message(QStringLiteral("newer")), session);
    state.updateMessageStatus(QStringLiteral("5"), session, MessageStatus::Sent);
    state.updateSession(session, [](SessionSnapshot& s) { s.messages.append(message(QStringLiteral("last"))); });
    // The same address after three appends and a status change means the edits were made in place.
    // The size is then 1000 plus 3.
    EXPECT_EQ(storage(), before);
    EXPECT_EQ(state.messages(session).size(), 1003);
}

TEST_F(AppStateTest, RemoteTerminalKeyUsesTheUpperCaseIdentifier)
{
    state.setTerminalRemoteControlled(session, QStringLiteral("agent"), true);
    // QUuid writes its hex digits in lower case, so the key needs toUpper(). The terminal name
    // after the colon keeps its own case.
    const QString key = session.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":agent");
    EXPECT_EQ(state.remoteControlledTerminals(), (QHash<QString, bool> { { key, true } }));
    EXPECT_TRUE(state.isTerminalRemoteControlled(session, QStringLiteral("agent")));
    EXPECT_FALSE(state.isTerminalRemoteControlled(session, QStringLiteral("shell")));

    // Switching off removes the key and does not store false, so the table holds only the
    // terminals that are under control.
    state.setTerminalRemoteControlled(session, QStringLiteral("agent"), false);
    EXPECT_TRUE(state.remoteControlledTerminals().isEmpty());
    EXPECT_FALSE(state.isTerminalRemoteControlled(session, QStringLiteral("agent")));
}

TEST_F(AppStateTest, SortedSessionsPutUnorderedOnesLast)
{
    SessionSnapshot first(QUuid::createUuid());
    first.sortOrder = 0;
    SessionSnapshot second(QUuid::createUuid());
    second.sortOrder = 5;
    // Stored with the higher order first, so storing order alone would not give the expected
    // result. The fixture's session has no sort order and must come after 0 and 5.
    state.upsertSession(second);
    state.upsertSession(first);
    const QList<SessionSnapshot> sorted = state.sortedSessions();
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].id, first.id);
    EXPECT_EQ(sorted[1].id, second.id);
    EXPECT_EQ(sorted[2].id, session);
}

TEST_F(AppStateTest, CanSpeakNeedsAListeningStateAnUnmutedMicAndAReadySession)
{
    using S = VoiceConversationState;
    // Goes through every voice state with an unmuted mic and a ready session, so the state alone
    // decides the answer; three of them allow speaking.
    for (S voice : allVoiceConversationStates) {
        state.setVoiceFSMState(voice);
        state.setActiveSessionId(session);
        const bool listening = voice == S::ListeningReady || voice == S::Capturing || voice == S::AwaitingPermission;
        EXPECT_EQ(state.canSpeak(), listening) << toString(voice).toStdString();
    }
    state.setVoiceFSMState(S::ListeningReady);
    state.setIsMicMuted(true);
    EXPECT_FALSE(state.canSpeak());
    // Each condition is restored before the next is broken, so every refusal has a single cause.
    // The unmuting here leaves compaction as the only reason for the next one.
    state.setIsMicMuted(false);
    state.updateSession(session, [](SessionSnapshot& s) { s.isCompacting = true; });
    EXPECT_FALSE(state.canSpeak());
    // The new selection has no compacting session behind it, so this refusal comes from the
    // missing snapshot.
    state.setActiveSessionId(QUuid::createUuid());
    EXPECT_FALSE(state.canSpeak()) << "a selection without a snapshot";
}

TEST_F(AppStateTest, VoiceButtonColour)
{
    using S = VoiceConversationState;
    // The rows also fix which input wins. Muted or inactive gives gray even with speech; after
    // that, Capturing is green with or without speech, while ListeningReady needs speech and is
    // blue otherwise. Speaking stays orange although speech is detected.
    const struct {
        S voice;
        bool muted;
        bool speech;
        const char* colour;
    } cases[] = {
        { S::Capturing, true, true, "gray" },     { S::Inactive, false, true, "gray" },
        { S::Capturing, false, false, "green" },  { S::ListeningReady, false, true, "green" },
        { S::ListeningReady, false, false, "blue" }, { S::AwaitingPermission, false, false, "blue" },
        { S::Speaking, false, true, "orange" },   { S::Error, false, false, "orange" },
        { S::Initializing, false, false, "orange" },
    };
    for (const auto& c : cases) {
        // All three inputs are set for each row because the state is shared, and a value left from
        // the row before would otherwise decide the colour.
        state.setVoiceFSMState(c.voice);
        state.setIsMicMuted(c.muted);
        state.setIsSpeechDetected(c.speech);
        EXPECT_EQ(state.buttonColorName(), QLatin1String(c.colour)) << toString(c.voice).toStdString();
    }
}
