#pragma once

#include "core/remote_project.h"
#include "state/chat_message.h"
#include "state/session_snapshot.h"
#include "state/voice_conversation_state.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace zelvio {

// The one observable application state: a snapshot per session (with its transcript), the
// selected session, the mirror of the active session's voice state, the mute and speech
// flags, the number of connected companion devices and the terminals the companion drives.
//
// Main thread only. Every observed field has a change signal. A plain assignment of an
// equal value stores nothing and signals nothing; an operation that stores into a
// collection (one snapshot into `sessions`, one entry of the terminal table) always
// signals, changed or not. Operations on a session without a snapshot do nothing, unless
// they say otherwise.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QHash<QUuid, zelvio::SessionSnapshot> sessions READ sessions WRITE setSessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::optional<QUuid> activeSessionId READ activeSessionId WRITE setActiveSessionId NOTIFY activeSessionIdChanged)
    Q_PROPERTY(QList<zelvio::RemoteProject> projects READ projects WRITE setProjects NOTIFY projectsChanged)
    Q_PROPERTY(bool isLoadingSessions READ isLoadingSessions WRITE setIsLoadingSessions NOTIFY isLoadingSessionsChanged)
    Q_PROPERTY(zelvio::VoiceConversationState voiceFSMState READ voiceFSMState WRITE setVoiceFSMState NOTIFY voiceFSMStateChanged)
    Q_PROPERTY(bool isMicMuted READ isMicMuted WRITE setIsMicMuted NOTIFY isMicMutedChanged)
    Q_PROPERTY(bool isSpeakerMuted READ isSpeakerMuted WRITE setIsSpeakerMuted NOTIFY isSpeakerMutedChanged)
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected WRITE setIsSpeechDetected NOTIFY isSpeechDetectedChanged)
    Q_PROPERTY(qint64 connectedClientCount READ connectedClientCount WRITE setConnectedClientCount NOTIFY connectedClientCountChanged)
    Q_PROPERTY(QHash<QString, bool> remoteControlledTerminals READ remoteControlledTerminals NOTIFY remoteControlledTerminalsChanged)
    Q_PROPERTY(std::optional<zelvio::AppState::TerminalCloseEvent> forcedTerminalClose READ forcedTerminalClose WRITE setForcedTerminalClose NOTIFY forcedTerminalCloseChanged)

public:
    // A forced close of one terminal slot ("agent" or "shell") of a session.
    struct TerminalCloseEvent {
        QUuid sessionId;
        QString slot;
        QDateTime timestamp;

        TerminalCloseEvent() = default;
        // Stamped with the current time.
        TerminalCloseEvent(const QUuid& sessionId, QString slot);
        TerminalCloseEvent(const QUuid& sessionId, QString slot, QDateTime timestamp);

        bool operator==(const TerminalCloseEvent&) const = default;
    };

    using SessionUpdate = std::function<void(SessionSnapshot&)>;
    using MessageUpdate = std::function<void(ChatMessage&)>;

    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // Called after `activeSessionId` changed, with the previous and the new value.
    std::function<void(std::optional<QUuid> previous, std::optional<QUuid> current)> onActiveSessionChanged;

    // Observed fields.
    const QHash<QUuid, SessionSnapshot>& sessions() const { return m_sessions; }
    void setSessions(const QHash<QUuid, SessionSnapshot>& sessions);
    // Counts the stores of sessions: a new value with every sessionsChanged, so an observer
    // can tell that it has already seen the newest sessions.
    quint64 sessionsRevision() const { return m_sessionsRevision; }
    std::optional<QUuid> activeSessionId() const { return m_activeSessionId; }
    void setActiveSessionId(std::optional<QUuid> id);
    const QList<RemoteProject>& projects() const { return m_projects; }
    void setProjects(const QList<RemoteProject>& projects);
    bool isLoadingSessions() const { return m_isLoadingSessions; }
    void setIsLoadingSessions(bool loading);
    VoiceConversationState voiceFSMState() const { return m_voiceFSMState; }
    void setVoiceFSMState(VoiceConversationState state);
    bool isMicMuted() const { return m_isMicMuted; }
    void setIsMicMuted(bool muted);
    bool isSpeakerMuted() const { return m_isSpeakerMuted; }
    void setIsSpeakerMuted(bool muted);
    bool isSpeechDetected() const { return m_isSpeechDetected; }
    void setIsSpeechDetected(bool detected);
    qint64 connectedClientCount() const { return m_connectedClientCount; }
    void setConnectedClientCount(qint64 count);
    const QHash<QString, bool>& remoteControlledTerminals() const { return m_remoteControlledTerminals; }
    std::optional<TerminalCloseEvent> forcedTerminalClose() const { return m_forcedTerminalClose; }
    void setForcedTerminalClose(std::optional<TerminalCloseEvent> event);

    // Derived values, computed on every read. They change whenever one of the fields they
    // read signals.
    std::optional<SessionSnapshot> activeSession() const;
    // Ascending sortOrder; equal orders come in no defined order.
    QList<SessionSnapshot> sortedSessions() const;
    bool canSpeak() const;
    bool isVoiceModeActive() const;
    bool isVoiceInitializing() const;
    bool isVoiceReady() const;
    bool isVoiceSpeaking() const;
    // The voice button's colour: "gray", "green", "blue" or "orange".
    QString buttonColorName() const;

    // Sessions.
    // Stores the snapshot under its id, replacing any previous one.
    void upsertSession(const SessionSnapshot& snapshot);
    // The session's snapshot; a missing one is created with the defaults and stored first.
    SessionSnapshot session(const QUuid& id);
    // Removes the snapshot (signalling even when there was none) and clears the selection
    // when it named this session.
    void removeSession(const QUuid& id);
    // Applies `update` to the session's snapshot and stores it back, signalling even when
    // nothing changed. Without a snapshot, `update` is not called. `update` must not read
    // this session back from the state while it runs. It may replace, grow, shrink, clear
    // or refill `messages`; entries are not edited in place while the list keeps its storage,
    // length and ends, as neither the id counts nor the readers that follow the transcript's
    // changes would see it (entries are edited through the transcript operations below).
    void updateSession(const QUuid& id, const SessionUpdate& update);

    // Terminals driven by the companion, keyed "<UPPER-CASE UUID>:<slot>".
    bool isTerminalRemoteControlled(const QUuid& sessionId, const QString& slot) const;
    void setTerminalRemoteControlled(const QUuid& sessionId, const QString& slot, bool controlled);
    static QString remoteTerminalKey(const QUuid& sessionId, const QString& slot);

    // Transcript operations. Message ids compare as texts; "first" means the oldest entry
    // with that id. Each session keeps a count of its ids, so `containsMessage` and the
    // look-ups of an absent or unique id or of the trailing thinking entry cost the same
    // whatever the transcript's length.
    QList<ChatMessage> messages(const QUuid& sessionId) const;
    bool containsMessage(const QString& messageId, const QUuid& sessionId) const;
    void appendMessage(const ChatMessage& message, const QUuid& sessionId);
    // Inserts just before the thinking entry, so that it stays last; appends without one.
    void appendMessageBeforeThinking(const ChatMessage& message, const QUuid& sessionId);
    // Inserts at `index` (clamped to the list).
    void insertMessage(const ChatMessage& message, const QUuid& sessionId, qsizetype index);
    // Replaces the first entry with that id; the list is unchanged when none has it.
    void replaceMessage(const QString& messageId, const QUuid& sessionId, const ChatMessage& message);
    // Stores and signals only when an entry with that id exists.
    void updateMessage(const QString& messageId, const QUuid& sessionId, const MessageUpdate& update);
    void updateMessageStatus(const QString& messageId, const QUuid& sessionId, MessageStatus status);
    // Every user entry that is not Delivered becomes Delivered.
    void markPendingAsDelivered(const QUuid& sessionId);
    // Appends the thinking entry unless the transcript already holds one.
    void showThinking(const QUuid& sessionId);
    // Removes every thinking entry.
    void hideThinking(const QUuid& sessionId);
    void clearMessages(const QUuid& sessionId);
    // Removes `count` entries from `index` on (clamped to the list); costs what it removes,
    // where a shortening through updateSession recounts every id.
    void removeMessages(const QUuid& sessionId, qsizetype index, qsizetype count);
    // Replaces the whole transcript (a history being loaded).
    void updateSessionMessages(const QUuid& sessionId, const QList<ChatMessage>& messages);
    // Sets the status of the entry at `index` alone (an older entry with its id keeps its own).
    void updateMessageStatusAt(const QUuid& sessionId, qsizetype index, MessageStatus status);

    // The oldest index of the session's transcript that a store after the sessions revision
    // `since` changed; absent when none did. 0 when that is no longer known: the snapshot was
    // replaced whole, or the edits remembered do not reach back that far. A reader that keeps
    // its own copy of a transcript compares only from there, whatever the transcript's length.
    std::optional<qsizetype> firstMessageChangedSince(const QUuid& sessionId, quint64 since) const;

    // The companion's forms. The history is one dictionary per transcript entry, thinking
    // entries left out; the state dictionary is absent without a snapshot.
    QList<QVariantMap> exportMessagesAsHistory(const QUuid& sessionId) const;
    std::optional<QVariantMap> sessionToDictionary(const QUuid& sessionId) const;
    // Sets the five flags and the current tool from a dictionary with camel-case keys;
    // creates a default snapshot first when the session has none.
    void updateSessionFromRemote(const QUuid& sessionId, const QVariantMap& json);

signals:
    void sessionsChanged();
    // Also emitted, right after sessionsChanged, when a single session was stored or removed.
    void sessionChanged(const QUuid& sessionId);
    void activeSessionIdChanged();
    void projectsChanged();
    void isLoadingSessionsChanged();
    void voiceFSMStateChanged();
    void isMicMutedChanged();
    void isSpeakerMutedChanged();
    void isSpeechDetectedChanged();
    void connectedClientCountChanged();
    void remoteControlledTerminalsChanged();
    void forcedTerminalCloseChanged();

private:
    // How many entries of one transcript carry each id; ids no entry carries are absent.
    using MessageIdCounts = QHash<QString, qsizetype>;

    // Edits the transcript in place and stores the snapshot back when `edit` returns true.
    // `edit` keeps the id counts in step with every entry it adds, removes or re-identifies,
    // and lowers `firstTouched` (the list's length when it is called) to the oldest index it
    // changed.
    void editMessages(const QUuid& sessionId,
                      const std::function<bool(QList<ChatMessage>&, MessageIdCounts&, qsizetype& firstTouched)>& edit);
    // Which transcript entries the stores of one session changed, for firstMessageChangedSince.
    struct TranscriptEdits {
        // Every store after this sessions revision is in `edits`.
        quint64 knownAfter = 0;
        // The revision each store got and the oldest index it changed, oldest first.
        QList<std::pair<quint64, qsizetype>> edits;
        // No entry before this index is a user message waiting to be marked delivered.
        qsizetype settledPrefix = 0;
    };
    static constexpr qsizetype maxRememberedEdits = 64;
    // Called just before the store is announced.
    void noteTranscriptEdit(const QUuid& sessionId, qsizetype firstIndex);
    // The snapshot was stored whole: what changed in it is not known.
    void forgetTranscriptEdits(const QUuid& sessionId);
    void countMessageIds(const QUuid& sessionId);
    void notifySessionStored(const QUuid& id);

    QHash<QUuid, SessionSnapshot> m_sessions;
    // One entry per stored snapshot, under the same key.
    QHash<QUuid, MessageIdCounts> m_messageIdCounts;
    QHash<QUuid, TranscriptEdits> m_transcriptEdits;
    // Advanced by every change of the id counts, so that updateSession notices an `update`
    // that reached back into the transcript operations.
    quint64 m_messageIdGeneration = 0;
    quint64 m_sessionsRevision = 0;
    std::optional<QUuid> m_activeSessionId;
    QList<RemoteProject> m_projects;
    bool m_isLoadingSessions = false;
    VoiceConversationState m_voiceFSMState = VoiceConversationState::Inactive;
    bool m_isMicMuted = false;
    bool m_isSpeakerMuted = false;
    bool m_isSpeechDetected = false;
    qint64 m_connectedClientCount = 0;
    QHash<QString, bool> m_remoteControlledTerminals;
    std::optional<TerminalCloseEvent> m_forcedTerminalClose;
};

} // namespace zelvio
