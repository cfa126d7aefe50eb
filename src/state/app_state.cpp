/*
 * Holds the application's observable state and spends most of its effort on changing long
 * transcripts without copying or searching them in full. Transcript operations hand a lambda to
 * editMessages, which moves the list out, lets the lambda change the list and its id counts
 * together, stores it back, records the oldest index touched and announces the store. Stores of
 * whole snapshots compare storage first, to see whether the counts they already have still hold.
 * Recording or forgetting edits must come before the announcement, because both work out the
 * coming revision as the current one plus one. A generation number advances with the id counts, so
 * code that ran a caller's callback can tell whether its indices and counts are stale.
 */
#include "state/app_state.h"

#include "state/transcript_shape.h"

#include "core/uuid_text.h"
#include "state/companion_dictionaries.h"

#include <algorithm>

namespace zelvio {

// Delegates with the current UTC time, so two closes of the same slot at different moments compare
// unequal.
AppState::TerminalCloseEvent::TerminalCloseEvent(const QUuid& sessionId, QString slot)
    : TerminalCloseEvent(sessionId, std::move(slot), QDateTime::currentDateTimeUtc())
{
}

AppState::TerminalCloseEvent::TerminalCloseEvent(const QUuid& sessionId, QString slot, QDateTime timestamp)
    : sessionId(sessionId), slot(std::move(slot)), timestamp(std::move(timestamp))
{
}

namespace {

using IdCounts = QHash<QString, qsizetype>;

// Built once, on the first call, so that look-ups in the id counts need not construct a QString
// each time.
const QString& thinkingId()
{
    static const QString id(ChatMessage::thinkingIndicatorId);
    return id;
}

// Walks the whole list, so callers use it only when the existing counts cannot be kept. Ids a, b,
// a give a=2, b=1.
IdCounts countIds(const QList<ChatMessage>& messages)
{
    IdCounts counts;
    counts.reserve(messages.size());
    for (const ChatMessage& message : messages)
        ++counts[message.id];
    return counts;
}

// A missing id starts at zero through operator[], so its first entry makes the count 1.
void addId(IdCounts& counts, const QString& id)
{
    ++counts[id];
}

// Drops the key when its count reaches zero, which keeps the rule that ids no entry carries are
// absent. An unknown id is ignored rather than counted below zero.
void removeId(IdCounts& counts, const QString& id)
{
    const auto it = counts.find(id);
    if (it == counts.end())
        return;
    if (--*it == 0)
        counts.erase(it);
}

qsizetype idCount(const IdCounts& counts, const QString& id)
{
    return counts.value(id, 0);
}

// Two lists that are both alive and share storage and length hold the very same entries,
// so counts made for one hold for the other.
bool sameEntries(const QList<ChatMessage>& a, const QList<ChatMessage>& b)
{
    // Two empty lists match whatever their data pointers are, since neither has an entry to count.
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// The first (oldest) entry with `id`, which occurs `count` times. A unique id is searched
// from the newest end, where the entry asked about nearly always is; a repeated one must
// be searched from the oldest end to find the first.
qsizetype firstIndexOf(const QList<ChatMessage>& messages, const QString& id, qsizetype count)
{
    // An absent id is answered from the count alone, without touching the list. The result is only
    // as good as that count: if it said 1 for an id held twice, the search below would return the
    // newest entry instead of the oldest.
    if (count <= 0)
        return -1;
    if (count == 1) {
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages.at(i).id == id)
                return i;
        }
        return -1;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

AppState::AppState(QObject* parent) : QObject(parent) { }

AppState::~AppState() = default;

// Replaces the whole table with a single sessionsChanged and no sessionChanged per session. The
// selected id is left alone even if the new table lacks it; activeSession then returns nothing.
void AppState::setSessions(const QHash<QUuid, SessionSnapshot>& sessions)
{
    if (m_sessions == sessions)
        return;
    // Counts carry over for every transcript the new table shares with the old one (a
    // table read from `sessions()` and stored back with one snapshot changed).
    QHash<QUuid, MessageIdCounts> counts;
    counts.reserve(sessions.size());
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        const auto previous = m_sessions.constFind(it.key());
        const auto previousCounts = m_messageIdCounts.find(it.key());
        // The old table must still be alive here, as comparing storage pointers means something
        // only while both lists exist. That is why m_sessions is assigned after the loop.
        if (previous != m_sessions.constEnd() && previousCounts != m_messageIdCounts.end()
            && sameEntries(previous->messages, it->messages))
            counts.insert(it.key(), std::move(*previousCounts));
        else
            counts.insert(it.key(), countIds(it->messages));
    }
    m_sessions = sessions;
    m_messageIdCounts = std::move(counts);
    // Clearing first drops the records of sessions that are not in the new table.
    m_transcriptEdits.clear();
    // Must run before the revision is raised. At revision 7 each record gets knownAfter 8 and the
    // store then becomes revision 8: a reader that saw 7 is told to compare from 0, one that saw 8
    // is told nothing changed.
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
        forgetTranscriptEdits(it.key());
    ++m_messageIdGeneration;
    ++m_sessionsRevision;
    emit sessionsChanged();
}

// The id is not checked against the stored sessions. The signal goes out before the callback, and
// both run after the new value is stored, so either may read it back.
void AppState::setActiveSessionId(std::optional<QUuid> id)
{
    const std::optional<QUuid> previous = m_activeSessionId;
    if (previous == id)
        return;
    m_activeSessionId = id;
    emit activeSessionIdChanged();
    if (onActiveSessionChanged)
        onActiveSessionChanged(previous, id);
}

void AppState::setProjects(const QList<RemoteProject>& projects)
{
    if (m_projects == projects)
        return;
    m_projects = projects;
    emit projectsChanged();
}

void AppState::setIsLoadingSessions(bool loading)
{
    if (m_isLoadingSessions == loading)
        return;
    m_isLoadingSessions = loading;
    emit isLoadingSessionsChanged();
}

void AppState::setVoiceFSMState(VoiceConversationState state)
{
    if (m_voiceFSMState == state)
        return;
    m_voiceFSMState = state;
    emit voiceFSMStateChanged();
}

void AppState::setIsMicMuted(bool muted)
{
    if (m_isMicMuted == muted)
        return;
    m_isMicMuted = muted;
    emit isMicMutedChanged();
}

void AppState::setIsSpeakerMuted(bool muted)
{
    if (m_isSpeakerMuted == muted)
        return;
    m_isSpeakerMuted = muted;
    emit isSpeakerMutedChanged();
}

void AppState::setIsSpeechDetected(bool detected)
{
    if (m_isSpeechDetected == detected)
        return;
    m_isSpeechDetected = detected;
    emit isSpeechDetectedChanged();
}

void AppState::setConnectedClientCount(qint64 count)
{
    if (m_connectedClientCount == count)
        return;
    m_connectedClientCount = count;
    emit connectedClientCountChanged();
}

// The timestamp takes part in the comparison, so a second close of the same slot signals again as
// long as its time differs.
void AppState::setForcedTerminalClose(std::optional<TerminalCloseEvent> event)
{
    if (m_forcedTerminalClose == event)
        return;
    m_forcedTerminalClose = std::move(event);
    emit forcedTerminalCloseChanged();
}

// Returns a copy, and nothing both when no session is selected and when the selected id has no
// snapshot.
std::optional<SessionSnapshot> AppState::activeSession() const
{
    if (!m_activeSessionId)
        return std::nullopt;
    const auto it = m_sessions.constFind(*m_activeSessionId);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    return *it;
}

QList<SessionSnapshot> AppState::sortedSessions() const
{
    QList<SessionSnapshot> sorted = m_sessions.values();
    // The values arrive in hash order, so the stable sort keeps that arbitrary order among equal
    // sortOrder values.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SessionSnapshot& a, const SessionSnapshot& b) { return a.sortOrder < b.sortOrder; });
    return sorted;
}

// Needs all of these: one of the three voice states below, an unmuted microphone, and a selected
// session that is stored, ready and not compacting.
bool AppState::canSpeak() const
{
    switch (m_voiceFSMState) {
    case VoiceConversationState::ListeningReady:
    case VoiceConversationState::Capturing:
    case VoiceConversationState::AwaitingPermission:
        break;
    default:
        return false;
    }
    if (m_isMicMuted)
        return false;
    const std::optional<SessionSnapshot> active = activeSession();
    return active && active->isSessionReady && !active->isCompacting;
}

bool AppState::isVoiceModeActive() const
{
    // Error counts as active here, while isVoiceReady returns false for it.
    return m_voiceFSMState != VoiceConversationState::Inactive;
}

bool AppState::isVoiceInitializing() const
{
    return m_voiceFSMState == VoiceConversationState::Initializing;
}

bool AppState::isVoiceReady() const
{
    // Lists the states that are not ready, so a state added to the enum counts as ready unless it
    // is named here.
    switch (m_voiceFSMState) {
    case VoiceConversationState::Inactive:
    case VoiceConversationState::Initializing:
    case VoiceConversationState::Error:
        return false;
    default:
        return true;
    }
}

bool AppState::isVoiceSpeaking() const
{
    return m_voiceFSMState == VoiceConversationState::Speaking;
}

QString AppState::buttonColorName() const
{
    // Mute is tested before the voice state, so a muted microphone shows gray even while capturing
    // or in an error.
    if (m_isMicMuted)
        return QStringLiteral("gray");
    switch (m_voiceFSMState) {
    case VoiceConversationState::Inactive:
        return QStringLiteral("gray");
    case VoiceConversationState::Capturing:
        return QStringLiteral("green");
    case VoiceConversationState::ListeningReady:
    case VoiceConversationState::AwaitingPermission:
        return m_isSpeechDetected ? QStringLiteral("green") : QStringLiteral("blue");
    // Covers initializing, speaking, errors and the other states not named above.
    default:
        return QStringLiteral("orange");
    }
}

// Raises the revision before emitting, so a slot that reads sessionsRevision sees the number of
// the store it is being told about. Anything that records an edit for this store has to run
// earlier.
void AppState::notifySessionStored(const QUuid& id)
{
    ++m_sessionsRevision;
    emit sessionsChanged();
    emit sessionChanged(id);
}

// Brings the counts back in line with what is stored now, dropping them when the session is gone.
// The generation advances in both cases.
void AppState::countMessageIds(const QUuid& sessionId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        m_messageIdCounts.remove(sessionId);
    else
        m_messageIdCounts.insert(sessionId, countIds(it->messages));
    ++m_messageIdGeneration;
}

void AppState::upsertSession(const SessionSnapshot& snapshot)
{
    // A snapshot read from the state, changed in its flags and stored back, still shares
    // its transcript with the stored one: its ids need no recount.
    const auto previous = m_sessions.constFind(snapshot.id);
    const bool sameTranscript = previous != m_sessions.constEnd() && m_messageIdCounts.contains(snapshot.id)
        && sameEntries(previous->messages, snapshot.messages);
    m_sessions.insert(snapshot.id, snapshot);
    // With a shared transcript no edit is recorded, so firstMessageChangedSince does not report a
    // store that only changed flags as a transcript change.
    if (!sameTranscript) {
        countMessageIds(snapshot.id);
        forgetTranscriptEdits(snapshot.id);
    }
    notifySessionStored(snapshot.id);
}

// Not a plain read: a missing session is stored and announced. The result is a copy, so changes to
// it reach the state only through upsertSession.
SessionSnapshot AppState::session(const QUuid& id)
{
    const auto it = m_sessions.constFind(id);
    if (it != m_sessions.constEnd())
        return *it;
    SessionSnapshot created(id);
    upsertSession(created);
    return created;
}

void AppState::removeSession(const QUuid& id)
{
    m_sessions.remove(id);
    // The generation moves only if counts were really dropped, so removing an unknown session does
    // not make a running updateSession recount.
    if (m_messageIdCounts.remove(id))
        ++m_messageIdGeneration;
    m_transcriptEdits.remove(id);
    notifySessionStored(id);
    // The selection is cleared last, so slots run by the store signals still see the old active
    // id, with no snapshot behind it.
    if (m_activeSessionId == id)
        setActiveSessionId(std::nullopt);
}

// The snapshot goes back under `id`, whatever `update` does to the snapshot's own id. A session
// that `update` itself removed is stored again.
void AppState::updateSession(const QUuid& id, const SessionUpdate& update)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    // The snapshot is moved out and back so that its transcript is not shared while
    // `update` edits it: an append to a 10,000-entry transcript must not copy it.
    SessionSnapshot snapshot = std::move(*it);
    // Taken after the move and before `update`, so the comparison below is with the transcript as
    // it stood when the edit began.
    const TranscriptShape before(snapshot.messages);
    const quint64 generation = m_messageIdGeneration;
    update(snapshot);
    const bool transcriptChanged = !before.matches(snapshot.messages);
    // `update` may have stored or removed sessions itself; look the slot up again.
    m_sessions.insert(id, std::move(snapshot));
    // A changed generation means `update` called operations that altered id counts, so the counts
    // can no longer be trusted to describe the snapshot being stored.
    if (transcriptChanged || generation != m_messageIdGeneration || !m_messageIdCounts.contains(id))
        countMessageIds(id);
    // Which entries changed is unknown here, so index 0 is recorded. That also resets the settled
    // prefix, and the next markPendingAsDelivered walks the whole transcript.
    if (transcriptChanged || generation != m_messageIdGeneration)
        noteTranscriptEdit(id, 0);
    notifySessionStored(id);
}

QString AppState::remoteTerminalKey(const QUuid& sessionId, const QString& slot)
{
    return upperUuidText(sessionId) + QLatin1Char(':') + slot;
}

bool AppState::isTerminalRemoteControlled(const QUuid& sessionId, const QString& slot) const
{
    return m_remoteControlledTerminals.value(remoteTerminalKey(sessionId, slot), false);
}

void AppState::setTerminalRemoteControlled(const QUuid& sessionId, const QString& slot, bool controlled)
{
    const QString key = remoteTerminalKey(sessionId, slot);
    // Only true is stored. Releasing a terminal removes its key, and isTerminalRemoteControlled
    // reads a missing key as false.
    if (controlled)
        m_remoteControlledTerminals.insert(key, true);
    else
        m_remoteControlledTerminals.remove(key);
    emit remoteControlledTerminalsChanged();
}

// The returned list shares its storage with the state. A caller that still holds it when the
// transcript is next edited makes that edit copy the list.
QList<ChatMessage> AppState::messages(const QUuid& sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return {};
    return it->messages;
}

bool AppState::containsMessage(const QString& messageId, const QUuid& sessionId) const
{
    const auto it = m_messageIdCounts.constFind(sessionId);
    return it != m_messageIdCounts.constEnd() && idCount(*it, messageId) > 0;
}

// While `edit` runs, the stored snapshot has an empty transcript and `it` must stay valid, so
// `edit` may work only on its arguments and must not store or remove sessions.
void AppState::editMessages(const QUuid& sessionId,
                            const std::function<bool(QList<ChatMessage>&, MessageIdCounts&, qsizetype&)>& edit)
{
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    // Moved out for the edit (see updateSession) and only stored back, with its signal,
    // when the edit says it changed something.
    QList<ChatMessage> list = std::move(it->messages);
    // Starting at the length means a plain append needs no assignment: in a list of 10 entries the
    // new one lands at index 10.
    qsizetype firstTouched = list.size();
    const bool store = edit(list, m_messageIdCounts[sessionId], firstTouched);
    // Advanced after the edit, so that updateMessage's lambda can still compare against the value
    // it saved. It advances even when nothing is stored, since the counts were open to change.
    ++m_messageIdGeneration;
    it->messages = std::move(list);
    if (!store)
        return;
    noteTranscriptEdit(sessionId, firstTouched);
    notifySessionStored(sessionId);
}

// Remembers one store for firstMessageChangedSince. A session without a record starts one that is
// known from the current revision on.
void AppState::noteTranscriptEdit(const QUuid& sessionId, qsizetype firstIndex)
{
    auto it = m_transcriptEdits.find(sessionId);
    if (it == m_transcriptEdits.end())
        it = m_transcriptEdits.insert(sessionId, TranscriptEdits { m_sessionsRevision, {}, 0 });
    // The revision notifySessionStored gives this store.
    it->edits.append({ m_sessionsRevision + 1, firstIndex });
    // The dropped edit's revision becomes the new limit. If the oldest of 65 edits has revision
    // 20, a reader that saw 20 can still be answered exactly, while one that saw 19 gets 0.
    if (it->edits.size() > maxRememberedEdits)
        it->knownAfter = it->edits.takeFirst().first;
    // Entries from the touched index on may be new or changed, so they have to be looked at again
    // when messages are marked delivered.
    it->settledPrefix = std::min(it->settledPrefix, firstIndex);
}

// An empty record whose limit is the coming revision makes every older reader compare from 0. The
// settled prefix restarts at 0 too.
void AppState::forgetTranscriptEdits(const QUuid& sessionId)
{
    m_transcriptEdits.insert(sessionId, TranscriptEdits { m_sessionsRevision + 1, {}, 0 });
}

std::optional<qsizetype> AppState::firstMessageChangedSince(const QUuid& sessionId, quint64 since) const
{
    const auto it = m_transcriptEdits.constFind(sessionId);
    // An unknown session and a reader that is too far behind both get 0, the answer that is
    // correct whatever changed.
    if (it == m_transcriptEdits.constEnd() || since < it->knownAfter)
        return 0;
    std::optional<qsizetype> first;
    // Newest first: the stores a reader has not seen yet are at the end.
    for (qsizetype i = it->edits.size() - 1; i >= 0 && it->edits.at(i).first > since; --i)
        first = std::min(first.value_or(it->edits.at(i).second), it->edits.at(i).second);
    return first;
}

void AppState::updateMessageStatusAt(const QUuid& sessionId, qsizetype index, MessageStatus status)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts&, qsizetype& firstTouched) {
        // An index outside the list stores nothing and sends no signal.
        if (index < 0 || index >= list.size())
            return false;
        list[index].status = status;
        firstTouched = index;
        return true;
    });
}

void AppState::appendMessage(const ChatMessage& message, const QUuid& sessionId)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype&) {
        list.append(message);
        addId(ids, message.id);
        return true;
    });
}

void AppState::removeMessages(const QUuid& sessionId, qsizetype index, qsizetype count)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        // The start is clamped first and the count is then limited to what remains. With 10
        // entries, index 8 and count 5 remove two; index -2 and count 3 remove entries 0 to 2.
        const qsizetype from = std::clamp<qsizetype>(index, 0, list.size());
        const qsizetype n = std::clamp<qsizetype>(count, 0, list.size() - from);
        if (n == 0)
            return false;
        firstTouched = from;
        // The ids must be read before the entries are removed.
        for (qsizetype i = from; i < from + n; ++i)
            removeId(ids, list.at(i).id);
        list.remove(from, n);
        return true;
    });
}

void AppState::appendMessageBeforeThinking(const ChatMessage& message, const QUuid& sessionId)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        // The usual single thinking entry at the end is found on the first step from the newest
        // end.
        const qsizetype thinking = firstIndexOf(list, thinkingId(), idCount(ids, thinkingId()));
        if (thinking < 0) {
            list.append(message);
        } else {
            list.insert(thinking, message);
            // With the thinking entry at index 11, the message takes 11 and the thinking entry
            // moves to 12, so readers compare from 11.
            firstTouched = thinking;
        }
        addId(ids, message.id);
        return true;
    });
}

void AppState::insertMessage(const ChatMessage& message, const QUuid& sessionId, qsizetype index)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        firstTouched = std::clamp<qsizetype>(index, 0, list.size());
        list.insert(firstTouched, message);
        addId(ids, message.id);
        return true;
    });
}

void AppState::replaceMessage(const QString& messageId, const QUuid& sessionId, const ChatMessage& message)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        const qsizetype index = firstIndexOf(list, messageId, idCount(ids, messageId));
        // Returning true still stores and signals, although no entry was replaced.
        if (index < 0)
            return true;
        firstTouched = index;
        // The old id is uncounted before the entry is overwritten, as the new message may carry a
        // different id.
        removeId(ids, list.at(index).id);
        list[index] = message;
        addId(ids, message.id);
        return true;
    });
}

// Finds the entry, runs `update` on a copy and then stores that copy through editMessages. A
// session or entry that `update` removed is not brought back.
void AppState::updateMessage(const QString& messageId, const QUuid& sessionId, const MessageUpdate& update)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return;
    const auto counts = m_messageIdCounts.constFind(sessionId);
    if (counts == m_messageIdCounts.constEnd())
        return;
    const qsizetype index = firstIndexOf(it->messages, messageId, idCount(*counts, messageId));
    if (index < 0)
        return;
    // `update` works on a copy of the one entry (its fields are shared, not copied), so it
    // runs while the state is whole and may even read it.
    ChatMessage message = it->messages.at(index);
    const quint64 generation = m_messageIdGeneration;
    update(message);
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        qsizetype at = index;
        // If `update` changed transcripts, the saved index may point at another entry, so the id
        // is looked up again with the current counts.
        if (generation != m_messageIdGeneration)
            at = firstIndexOf(list, messageId, idCount(ids, messageId));
        if (at < 0)
            return false;
        firstTouched = at;
        removeId(ids, list.at(at).id);
        // The new id is counted before the message is moved into the list, because the move may
        // leave its id empty.
        addId(ids, message.id);
        list[at] = std::move(message);
        return true;
    });
}

void AppState::updateMessageStatus(const QString& messageId, const QUuid& sessionId, MessageStatus status)
{
    updateMessage(messageId, sessionId, [status](ChatMessage& message) { message.status = status; });
}

void AppState::markPendingAsDelivered(const QUuid& sessionId)
{
    // Only entries after the settled prefix can still wait: an agent's every answer marks
    // the user's messages, and must not walk the whole transcript to do it.
    const auto edits = m_transcriptEdits.constFind(sessionId);
    const qsizetype settled = edits == m_transcriptEdits.constEnd() ? 0 : edits->settledPrefix;
    editMessages(sessionId, [settled](QList<ChatMessage>& list, MessageIdCounts&, qsizetype& firstTouched) {
        // With a settled prefix of 40 and 43 entries, only 40 to 42 are examined.
        for (qsizetype i = std::min(settled, list.size()); i < list.size(); ++i) {
            // Reading through at() does not detach a shared list, so a transcript a reader still
            // holds is copied only when an entry really has to change.
            const ChatMessage& message = list.at(i);
            if (message.isUser() && message.status != MessageStatus::Delivered) {
                list[i].status = MessageStatus::Delivered;
                firstTouched = std::min(firstTouched, i);
            }
        }
        return true;
    });
    const auto stored = m_sessions.constFind(sessionId);
    const auto marked = m_transcriptEdits.find(sessionId);
    if (stored != m_sessions.constEnd() && marked != m_transcriptEdits.end())
        marked->settledPrefix = stored->messages.size();
}

void AppState::showThinking(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype&) {
        // Returning true stores and signals even though the entry was already there.
        if (idCount(ids, thinkingId()) > 0)
            return true;
        list.append(ChatMessage::thinkingIndicator(QDateTime::currentDateTimeUtc()));
        addId(ids, thinkingId());
        return true;
    });
}

void AppState::hideThinking(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        const qsizetype count = idCount(ids, thinkingId());
        if (count == 0)
            return true;
        // The one thinking entry sits last while the agent works: no pass over the list.
        if (count == 1 && !list.isEmpty() && list.constLast().id == thinkingId()) {
            list.removeLast();
            // Set after the removal: with 8 entries the last one goes and 7 is recorded, so no
            // remaining entry is reported as changed.
            firstTouched = list.size();
        } else {
            list.removeIf([](const ChatMessage& message) { return message.id == ChatMessage::thinkingIndicatorId; });
            firstTouched = 0;
        }
        // Every thinking entry is gone at this point, so the whole count is dropped at once.
        ids.remove(thinkingId());
        return true;
    });
}

void AppState::clearMessages(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        firstTouched = 0;
        list.clear();
        ids.clear();
        return true;
    });
}

void AppState::updateSessionMessages(const QUuid& sessionId, const QList<ChatMessage>& messages)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list, MessageIdCounts& ids, qsizetype& firstTouched) {
        firstTouched = 0;
        list = messages;
        // The old counts describe the replaced list, so they are rebuilt from the new one.
        ids = countIds(list);
        return true;
    });
}

QList<QVariantMap> AppState::exportMessagesAsHistory(const QUuid& sessionId) const
{
    QList<QVariantMap> history;
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return history;
    history.reserve(it->messages.size());
    for (const ChatMessage& message : it->messages) {
        // Selects by message type, whereas hideThinking selects by id.
        if (message.type.kind() == MessageType::Kind::Thinking)
            continue;
        history.append(historyDictionary(message));
    }
    return history;
}

std::optional<QVariantMap> AppState::sessionToDictionary(const QUuid& sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    return stateDictionary(*it);
}

void AppState::updateSessionFromRemote(const QUuid& sessionId, const QVariantMap& json)
{
    // Called for its side effect, since updateSession does nothing without a snapshot. Observers
    // of a new session are therefore signalled twice: for the default snapshot and for the applied
    // values.
    session(sessionId);
    updateSession(sessionId, [&](SessionSnapshot& snapshot) { applyRemoteState(snapshot, json); });
}

} // namespace zelvio
