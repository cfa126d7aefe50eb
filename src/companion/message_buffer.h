#pragma once

#include <QList>
#include <QVariantMap>

namespace zelvio {

// Numbers the Mac's outgoing messages and keeps the last ones for a phone that lost some.
// One counter serves every phone and type; neither counter nor buffer is ever reset.
class MessageBuffer {
public:
    struct Entry {
        quint64 seq = 0;
        QVariantMap message;
    };

    explicit MessageBuffer(int maxSize = 100) : m_maxSize(maxSize) { }

    // Stamps "seq" on the message (replacing any) and keeps it unless skipBuffer is set.
    quint64 add(QVariantMap& message, bool skipBuffer);
    // The kept messages with a greater "seq", oldest first.
    QList<QVariantMap> messages(quint64 after) const;

    quint64 nextSequenceNumber() const { return m_nextSequenceNumber; }
    const QList<Entry>& buffer() const { return m_buffer; }
    int maxSize() const { return m_maxSize; }

private:
    QList<Entry> m_buffer;
    int m_maxSize = 100;
    quint64 m_nextSequenceNumber = 1;
};

} // namespace zelvio
