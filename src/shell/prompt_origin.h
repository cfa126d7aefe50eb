#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace zelvio {

// The two facts the agents' hooks ask about a prompt the application sent: whether it was
// spoken (so the agent answers for the ear), and which message identifier the application
// gave it (so the chat entry already shown is matched to the agent's report of it).
//
// The voice flag is one-shot and kept per session: a spoken prompt to one session never makes
// another session's prompt count as spoken. At most one prompt waits to be matched; a new one
// replaces it. Main thread only.
class PromptOrigin : public QObject {
    Q_OBJECT

public:
    struct PendingMessage {
        QString prompt;     // trimmed
        QString messageId;  // upper-case UUID text
        bool operator==(const PendingMessage&) const = default;
    };

    explicit PromptOrigin(QObject* parent = nullptr);

    bool isLastMessageFromVoice(const QUuid& sessionId) const { return m_voiceSessions.contains(sessionId); }
    // Logs the change at debug level; notifies only when the value changed.
    void setLastMessageFromVoice(const QUuid& sessionId, bool fromVoice);
    // The hook server's question about the session named in a hook's environment (its UUID
    // text): false for a text that names no session.
    bool isLastMessageFromVoice(const QString& sessionIdText) const;
    void resetVoiceFlag(const QString& sessionIdText);

    const std::optional<PendingMessage>& pendingMessage() const { return m_pendingMessage; }
    // Stores the prompt trimmed, or clears the pending prompt; then the session's voice flag
    // (when a session is given), without a log line.
    void setPendingMessage(const std::optional<PendingMessage>& message, bool fromVoice,
                           const std::optional<QUuid>& sessionId);
    // The pending prompt's identifier when its text equals `text` once both are trimmed of
    // white space; a match clears the pending prompt.
    std::optional<QString> takePendingMessageId(const QString& text);

signals:
    void voiceFlagsChanged();
    void pendingMessageChanged();

private:
    void storeVoiceFlag(const QUuid& sessionId, bool fromVoice);

    QSet<QUuid> m_voiceSessions;
    std::optional<PendingMessage> m_pendingMessage;
};

} // namespace zelvio
