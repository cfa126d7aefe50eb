/*
 * Keeps the application's shared state: the sessions with their transcripts, the active session,
 * the voice state and the remote-controlled terminals. The plain setters signal only when the
 * value differs, while session edits end in notifySessionStored(), which signals the list and then
 * the one session. Transcript edits go through editMessages(), which moves the list out, lets a
 * callback change it and puts it back. Button colour, status text and the permission to speak are
 * computed from this state on each call.
 */
#include "shell/state/app_state.h"

#include "core/uuid_text.h"
#include "l10n/l10n.h"
#include "shell/state/companion_dictionaries.h"

#include <algorithm>

namespace zelvio {

// Stamps the event with the current UTC time; the other constructor takes a given time.
AppState::TerminalCloseEvent::TerminalCloseEvent(const QUuid& sessionId, QString slot)
    : TerminalCloseEvent(sessionId, std::move(slot), QDateTime::currentDateTimeUtc())
{
}

AppState::TerminalCloseEvent::TerminalCloseEvent(const QUuid& sessionId, QString slot, QDateTime timestamp)
    : sessionId(sessionId), slot(std::move(slot)), timestamp(std::move(timestamp))
{
}

AppState::AppState(QObject* parent) : QObject(parent) { }

AppState::~AppState() = default;

// Replaces the whole map and emits only the list signal, not sessionChanged for single sessions.
// The active id is left alone, so it may name a session that is no longer there.
void AppState::setSessions(const QHash<QUuid, SessionSnapshot>& sessions)
{
    if (m_sessions == sessions)
        return;
    m_sessions = sessions;
    emit sessionsChanged();
}

// The id is not checked against the sessions. The member changes first, then the signal goes out,
// and the callback runs last with both the old and the new id, so listeners already read the new
// value.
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

// An empty optional clears the event, and that counts as a change with its own signal.
void AppState::setForcedTerminalClose(std::optional<TerminalCloseEvent> event)
{
    if (m_forcedTerminalClose == event)
        return;
    m_forcedTerminalClose = std::move(event);
    emit forcedTerminalCloseChanged();
}

// Empty in two cases: no id is set, or the id has no stored session. Callers need only one test
// for both. The result is a copy, so changing it does not change the state.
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
    // Orders 3, 1, 2 come out as 1, 2, 3. Sessions with equal sortOrder keep the order in which
    // the hash listed them, which QHash does not define.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SessionSnapshot& a, const SessionSnapshot& b) { return a.sortOrder < b.sortOrder; });
    return sorted;
}

// Three gates in turn: the voice state must accept speech, the microphone must be on, and the
// active session must be ready and not compacting. AwaitingPermission passes the first gate, as a
// permission can be answered by voice.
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
    return m_voiceFSMState != VoiceConversationState::Inactive;
}

bool AppState::isVoiceInitializing() const
{
    return m_voiceFSMState == VoiceConversationState::Initializing;
}

// Lists the states that are not ready, so a state added to the enum later counts as ready unless
// it gets a case here.
bool AppState::isVoiceReady() const
{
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

// Muting wins over every voice state: a muted microphone gives gray even while capturing. States
// without a case, such as Speaking or Transcribing, give orange.
QString AppState::buttonColorName() const
{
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
    default:
        return QStringLiteral("orange");
    }
}

// The session's condition comes before the voice state. While the active session is compacting,
// for example, the text says so even if the voice state is Error. Past these checks the session is
// known to be present, ready and not compacting, which the switch relies on.
QString AppState::statusText() const
{
    const std::optional<SessionSnapshot> active = activeSession();
    if (!active)
        return L10n::noSessions();
    if (active->isSessionStarting)
        return L10n::startingSession();
    if (!active->isSessionReady)
        return L10n::sessionEnded();
    if (active->isCompacting)
        return L10n::compactingSession();

    // Shows the running tool's name when there is one and the general processing text otherwise.
    const auto busyText = [&] { return active->currentToolName.value_or(L10n::processing()); };

    switch (m_voiceFSMState) {
    case VoiceConversationState::Inactive:
        if (active->isWaitingPermission)
            return L10n::permissionQuestion();
        if (!active->isProcessing)
            return L10n::ready();
        return busyText();
    case VoiceConversationState::Initializing:
        return L10n::startingSession();
    case VoiceConversationState::Capturing:
    case VoiceConversationState::Transcribing:
        return L10n::listening();
    case VoiceConversationState::WaitingForAgent:
        if (!active->isProcessing)
            return L10n::waiting();
        return busyText();
    case VoiceConversationState::Speaking:
        return L10n::reading();
    case VoiceConversationState::Error:
        return L10n::connectionError();
    case VoiceConversationState::ListeningReady:
    case VoiceConversationState::AwaitingPermission:
        // The order sets the priority: an open permission question, then detected speech, then the
        // microphone. Detected speech therefore still shows as listening when the microphone is
        // muted.
        if (active->isWaitingPermission)
            return L10n::permissionQuestion();
        if (m_isSpeechDetected)
            return L10n::listening();
        if (!m_isMicMuted)
            return L10n::ready();
        return L10n::voiceModePaused();
    }
    // Reached only by a state without a case. The switch has no default, so a compiler that checks
    // enum switches can point out a missing one.
    return QString();
}

// Also called after a removal, so a listener to sessionChanged must expect that the id can no
// longer be found.
void AppState::notifySessionStored(const QUuid& id)
{
    emit sessionsChanged();
    emit sessionChanged(id);
}

void AppState::upsertSession(const SessionSnapshot& snapshot)
{
    m_sessions.insert(snapshot.id, snapshot);
    notifySessionStored(snapshot.id);
}

// More than a lookup: an unknown id gets a new, stored session, and both signals go out. The
// caller receives a copy, so edits have to go through updateSession() to reach the stored session.
SessionSnapshot AppState::session(const QUuid& id)
{
    const auto it = m_sessions.constFind(id);
    if (it != m_sessions.constEnd())
        return *it;
    SessionSnapshot created(id);
    upsertSession(created);
    return created;
}

// The signals go out while the id may still be the active one; activeSession() is already empty at
// that point. The active id is cleared afterwards with its own signal. An unknown id signals too.
void AppState::removeSession(const QUuid& id)
{
    m_sessions.remove(id);
    notifySessionStored(id);
    if (m_activeSessionId == id)
        setActiveSessionId(std::nullopt);
}

// An unknown id is ignored and `update` is not called. Otherwise both signals follow, whether or
// not `update` changed something.
void AppState::updateSession(const QUuid& id, const SessionUpdate& update)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    // The snapshot is moved out and back so that its transcript is not shared while
    // `update` edits it: an append to a 10,000-entry transcript must not copy it.
    SessionSnapshot snapshot = std::move(*it);
    // Until the snapshot is stored again, the map holds only its moved-from remains, so `update`
    // must work on its argument and not read this session through the state. If `update` removes
    // the session, the insert below brings it back.
    update(snapshot);
    // `update` may have stored or removed sessions itself; look the slot up again.
    m_sessions.insert(id, std::move(snapshot));
    notifySessionStored(id);
}

// The slot is part of the key, so two terminals of one session are tracked separately.
QString AppState::remoteTerminalKey(const QUuid& sessionId, const QString& slot)
{
    return upperUuidText(sessionId) + QLatin1Char(':') + slot;
}

bool AppState::isTerminalRemoteControlled(const QUuid& sessionId, const QString& slot) const
{
    return m_remoteControlledTerminals.value(remoteTerminalKey(sessionId, slot), false);
}

// Releasing a terminal erases its entry, so the map holds only controlled ones and a missing key
// reads as false. The signal goes out on each call, even when nothing changed.
void AppState::setTerminalRemoteControlled(const QUuid& sessionId, const QString& slot, bool controlled)
{
    const QString key = remoteTerminalKey(sessionId, slot);
    if (controlled)
        m_remoteControlledTerminals.insert(key, true);
    else
        m_remoteControlledTerminals.remove(key);
    emit remoteControlledTerminalsChanged();
}

namespace {

// A template, so that message ids and the thinking indicator's constant can both be compared
// without converting them first. Returns the first match from the front, or -1.
template<typename Text>
qsizetype indexOfMessage(const QList<ChatMessage>& messages, const Text& id)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

// An unknown session and one without messages both give an empty list.
QList<ChatMessage> AppState::messages(const QUuid& sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return {};
    return it->messages;
}

bool AppState::containsMessage(const QString& messageId, const QUuid& sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return false;
    // Newest first: the entry asked about is nearly always a recent one.
    const QList<ChatMessage>& list = it->messages;
    // The index type is signed, so the loop ends below zero and an empty list, starting at -1, is
    // skipped.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).id == messageId)
            return true;
    }
    return false;
}

// The iterator is used again after `edit` returns, so `edit` must not add or remove sessions;
// updateSession() looks its slot up again and allows that. An unknown session is ignored and
// `edit` does not run.
void AppState::editMessages(const QUuid& sessionId, const std::function<bool(QList<ChatMessage>&)>& edit)
{
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    // Moved out for the edit (see updateSession) and only stored back, with its signal,
    // when the edit says it changed something.
    QList<ChatMessage> list = std::move(it->messages);
    // The list goes back whatever `edit` returns, because it was moved out and the session would
    // otherwise lose its transcript. The result only decides whether the signals go out.
    const bool store = edit(list);
    it->messages = std::move(list);
    if (store)
        notifySessionStored(sessionId);
}

void AppState::appendMessage(const ChatMessage& message, const QUuid& sessionId)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list) {
        list.append(message);
        return true;
    });
}

// Keeps the indicator behind the new message: with A and the indicator at index 1, inserting B
// gives A, B, indicator. Without an indicator this is a plain append.
void AppState::appendMessageBeforeThinking(const ChatMessage& message, const QUuid& sessionId)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list) {
        const qsizetype thinking = indexOfMessage(list, ChatMessage::thinkingIndicatorId);
        if (thinking < 0)
            list.append(message);
        else
            list.insert(thinking, message);
        return true;
    });
}

// A missing id leaves the list as it is, but the signals still go out, unlike in updateMessage().
void AppState::replaceMessage(const QString& messageId, const QUuid& sessionId, const ChatMessage& message)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list) {
        const qsizetype index = indexOfMessage(list, messageId);
        if (index >= 0)
            list[index] = message;
        return true;
    });
}

// The message is edited in place, and the reference is valid only during the call. A missing id
// means no call and no signal.
void AppState::updateMessage(const QString& messageId, const QUuid& sessionId, const MessageUpdate& update)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list) {
        const qsizetype index = indexOfMessage(list, messageId);
        if (index < 0)
            return false;
        update(list[index]);
        return true;
    });
}

void AppState::updateMessageStatus(const QString& messageId, const QUuid& sessionId, MessageStatus status)
{
    updateMessage(messageId, sessionId, [status](ChatMessage& message) { message.status = status; });
}

// Reads through at() and writes through operator[], so a list shared with a copy elsewhere is
// detached only once a message really changes. Every user message not yet delivered is marked,
// whichever status it had.
void AppState::markPendingAsDelivered(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const ChatMessage& message = list.at(i);
            if (message.isUser() && message.status != MessageStatus::Delivered)
                list[i].status = MessageStatus::Delivered;
        }
        return true;
    });
}

// Adds the indicator only if none is there, so repeated calls do not stack it.
void AppState::showThinking(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list) {
        if (indexOfMessage(list, ChatMessage::thinkingIndicatorId) < 0)
            list.append(ChatMessage::thinkingIndicator(QDateTime::currentDateTimeUtc()));
        return true;
    });
}

void AppState::hideThinking(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list) {
        list.removeIf([](const ChatMessage& message) { return message.id == ChatMessage::thinkingIndicatorId; });
        return true;
    });
}

void AppState::clearMessages(const QUuid& sessionId)
{
    editMessages(sessionId, [](QList<ChatMessage>& list) {
        list.clear();
        return true;
    });
}

// Replaces the whole transcript, including a thinking indicator that the new list does not
// contain.
void AppState::updateSessionMessages(const QUuid& sessionId, const QList<ChatMessage>& messages)
{
    editMessages(sessionId, [&](QList<ChatMessage>& list) {
        list = messages;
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
        // The indicator is display state and not part of the conversation: three messages, one of
        // them an indicator, give two entries. The space reserved above is therefore an upper
        // bound.
        if (message.type.kind() == MessageType::Kind::Thinking)
            continue;
        history.append(historyDictionary(message));
    }
    return history;
}

// The empty optional means that the session is unknown, which an empty map could not tell apart
// from a session without values.
std::optional<QVariantMap> AppState::sessionToDictionary(const QUuid& sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    return stateDictionary(*it);
}

void AppState::updateSessionFromRemote(const QUuid& sessionId, const QVariantMap& json)
{
    // Called for its side effect: it creates a missing session, which updateSession() would
    // otherwise ignore. A new session thus signals twice, first when created and again with the
    // remote values applied.
    session(sessionId);
    updateSession(sessionId, [&](SessionSnapshot& snapshot) { applyRemoteState(snapshot, json); });
}

} // namespace zelvio
