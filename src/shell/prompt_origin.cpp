/*
 * Holds a set of session ids whose last prompt was spoken and one optional pending prompt,
 * signalling changes to either. Both voice setters end in storeVoiceFlag; takePendingMessageId
 * consumes what setPendingMessage stored.
 */
#include "shell/prompt_origin.h"

#include "core/log_categories.h"
#include "core/uuid_text.h"

namespace zelvio {

PromptOrigin::PromptOrigin(QObject* parent)
    : QObject(parent)
{
}

void PromptOrigin::setLastMessageFromVoice(const QUuid& sessionId, bool fromVoice)
{
    // Logged before the store, because the old value comes from the same set.
    qCDebug(lcPlatformServices, "setLastMessageFromVoice(%d) - antes: %d", int(fromVoice),
            int(isLastMessageFromVoice(sessionId)));
    storeVoiceFlag(sessionId, fromVoice);
}

bool PromptOrigin::isLastMessageFromVoice(const QString& sessionIdText) const
{
    const std::optional<QUuid> id = uuidFromText(sessionIdText);
    return id && isLastMessageFromVoice(*id);
}

void PromptOrigin::resetVoiceFlag(const QString& sessionIdText)
{
    if (const std::optional<QUuid> id = uuidFromText(sessionIdText))
        setLastMessageFromVoice(*id, false);
}

void PromptOrigin::setPendingMessage(const std::optional<PendingMessage>& message, bool fromVoice,
                                     const std::optional<QUuid>& sessionId)
{
    if (message)
        m_pendingMessage = PendingMessage { message->prompt.trimmed(), message->messageId };
    else
        m_pendingMessage.reset();
    // Emitted even when the value stays the same, and before the voice flag is stored.
    emit pendingMessageChanged();
    if (sessionId)
        storeVoiceFlag(*sessionId, fromVoice);
}

std::optional<QString> PromptOrigin::takePendingMessageId(const QString& text)
{
    // A mismatch leaves the prompt pending: " hi " matches "hi", "Hi" does not.
    if (!m_pendingMessage || m_pendingMessage->prompt.trimmed() != text.trimmed())
        return std::nullopt;
    // Copied first, since the reset destroys the stored string.
    const QString id = m_pendingMessage->messageId;
    m_pendingMessage.reset();
    emit pendingMessageChanged();
    return id;
}

void PromptOrigin::storeVoiceFlag(const QUuid& sessionId, bool fromVoice)
{
    // An absent session reads as false, so clearing it again emits nothing.
    if (fromVoice == isLastMessageFromVoice(sessionId))
        return;
    if (fromVoice)
        m_voiceSessions.insert(sessionId);
    else
        m_voiceSessions.remove(sessionId);
    emit voiceFlagsChanged();
}

} // namespace zelvio
