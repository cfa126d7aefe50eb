/*
 * Numbers outgoing maps and replays the latest ones on request; a message added with skipBuffer
 * still uses up a number, so the kept sequence can have gaps.
 */
#include "companion/message_buffer.h"

namespace zelvio {

quint64 MessageBuffer::add(QVariantMap& message, bool skipBuffer)
{
    const quint64 seq = m_nextSequenceNumber++;
    message.insert(QStringLiteral("seq"), QVariant::fromValue<quint64>(seq));
    if (skipBuffer)
        return seq;
    m_buffer.append(Entry { seq, message });
    // At the default limit of 100, a 101st entry pushes out the oldest.
    if (m_buffer.size() > m_maxSize)
        m_buffer.remove(0, m_buffer.size() - m_maxSize);
    return seq;
}

QList<QVariantMap> MessageBuffer::messages(quint64 after) const
{
    QList<QVariantMap> result;
    for (const Entry& entry : m_buffer) {
        if (entry.seq > after)
            result.append(entry.message);
    }
    return result;
}

} // namespace zelvio
