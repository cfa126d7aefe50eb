#pragma once

#include "state/chat_message.h"

#include <QList>
#include <QString>

namespace zelvio {

// What tells, without a pass over a transcript, whether it is the list seen before: its
// storage and length (a new or resized list) and the ids of its two ends (one removed and
// another appended, or the list cleared and filled again). The two ids are held, so their
// texts cannot be freed and made again at the same address meanwhile; an id edited in place
// detaches from the held copy. An entry edited in place in the middle is not seen: whoever
// edits that way must say so otherwise.
class TranscriptShape {
public:
    TranscriptShape() = default;
    explicit TranscriptShape(const QList<ChatMessage>& messages)
        : m_storage(messages.constData()), m_length(messages.size())
    {
        if (messages.isEmpty())
            return;
        m_firstId = messages.constFirst().id;
        m_lastId = messages.constLast().id;
    }

    bool matches(const QList<ChatMessage>& messages) const
    {
        if (messages.size() != m_length)
            return false;
        if (m_length == 0)
            return true;
        return messages.constData() == m_storage && sameText(messages.constFirst().id, m_firstId)
            && sameText(messages.constLast().id, m_lastId);
    }

private:
    static bool sameText(const QString& a, const QString& b)
    {
        return a.size() == b.size() && a.constData() == b.constData();
    }

    const ChatMessage* m_storage = nullptr;
    qsizetype m_length = -1;
    QString m_firstId;
    QString m_lastId;
};

} // namespace zelvio
