#pragma once

#include "agents/opencode/opencode_sse_event.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace zelvio {

// Cuts the agent's server-sent event stream into events. Bytes are buffered as received and
// blocks are cut at the blank line ("\n\n") before any text is decoded, so a chunk boundary
// inside a line or inside a UTF-8 character never loses an event. A block grows without a
// separator only up to `maxEventBytes`; past that it is dropped up to the next separator, so a
// peer that never ends a block cannot make us hold unbounded memory.
class OpenCodeSSEParser {
public:
    static constexpr qsizetype defaultMaxEventBytes = 32 * 1024 * 1024;

    explicit OpenCodeSSEParser(qsizetype maxEventBytes = defaultMaxEventBytes);

    // Takes one received chunk and gives the events of the blocks it completed, in order.
    QList<OpenCodeSSEEvent> feed(QByteArrayView chunk);
    void reset();

    qsizetype bufferedBytes() const { return m_buffer.size(); }
    bool isDiscarding() const { return m_isDiscarding; }

    // One block: the first "data: " line (exactly that prefix) that decodes as an event wins;
    // other lines are ignored and data lines are never joined.
    static std::optional<OpenCodeSSEEvent> parseBlock(QByteArrayView block);

private:
    QByteArray m_buffer;
    qsizetype m_searchFrom = 0;
    qsizetype m_maxEventBytes;
    bool m_isDiscarding = false;
};

} // namespace zelvio
