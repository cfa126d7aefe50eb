/*
 * Turns a byte stream that arrives in arbitrary chunks into decoded events. feed() appends to one
 * buffer, cuts it at blank lines and hands the bytes between them to parseBlock(); the unfinished
 * rest waits for the next call. The search position and the discard flag carry over between calls,
 * so chunks must come in stream order, and reset() belongs between two streams.
 */
#include "agents/opencode/opencode_sse_parser.h"

#include "core/log_categories.h"

namespace zelvio {

namespace {

constexpr QByteArrayView separator("\n\n");
constexpr QByteArrayView dataPrefix("data: ");
constexpr qsizetype loggedJsonCharacters = 500;

} // namespace

OpenCodeSSEParser::OpenCodeSSEParser(qsizetype maxEventBytes)
    : m_maxEventBytes(qMax<qsizetype>(maxEventBytes, 1))
{
}

void OpenCodeSSEParser::reset()
{
    m_buffer.clear();
    m_searchFrom = 0;
    m_isDiscarding = false;
}

QList<OpenCodeSSEEvent> OpenCodeSSEParser::feed(QByteArrayView chunk)
{
    QList<OpenCodeSSEEvent> events;
    m_buffer.append(chunk);

    // Finished blocks are removed together after the loop, so the bytes behind them are shifted
    // once per chunk and not once per event.
    qsizetype blockStart = 0;
    for (;;) {
        const qsizetype end = m_buffer.indexOf(separator, qMax(m_searchFrom, blockStart));
        if (end < 0)
            break;
        if (m_isDiscarding) {
            // The tail of an oversized block: nothing in it can be trusted as a whole event.
            m_isDiscarding = false;
        } else if (auto event = parseBlock(QByteArrayView(m_buffer).sliced(blockStart, end - blockStart))) {
            events.append(std::move(*event));
        }
        blockStart = end + separator.size();
        m_searchFrom = blockStart;
    }
    m_buffer.remove(0, blockStart);
    // The last byte may be the first half of a separator split across chunks.
    m_searchFrom = qMax<qsizetype>(m_buffer.size() - 1, 0);

    // Checked after the cutting, so a block whose separator is already in the buffer is parsed
    // even when it exceeds the limit.
    if (m_buffer.size() > m_maxEventBytes) {
        if (!m_isDiscarding)
            qCWarning(lcOpenCodeSSE).noquote() << "Dropped an event that is too large (over" << m_maxEventBytes << "bytes)";
        m_isDiscarding = true;
        // When "a\n" is dropped here and "\n" arrives next, the kept newline completes the
        // separator that ends the discarding.
        const bool mayStartSeparator = m_buffer.endsWith('\n');
        m_buffer.clear();
        if (mayStartSeparator)
            m_buffer.append('\n');
        m_searchFrom = 0;
    }
    return events;
}

std::optional<OpenCodeSSEEvent> OpenCodeSSEParser::parseBlock(QByteArrayView block)
{
    qsizetype lineStart = 0;
    while (lineStart <= block.size()) {
        qsizetype lineEnd = block.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = block.size();
        const QByteArrayView line = block.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.startsWith(dataPrefix))
            continue;
        const QByteArrayView json = line.sliced(dataPrefix.size());
        auto event = OpenCodeSSEEvent::fromJson(json);
        if (event.ok()) {
            qCDebug(lcOpenCodeSSE).noquote() << "Event:" << event->type;
            return std::move(event).value();
        }
        qCCritical(lcOpenCodeSSE).noquote() << "Could not parse the event:" << event.error();
        qCDebug(lcOpenCodeSSE).noquote() << "JSON:" << QString::fromUtf8(json).left(loggedJsonCharacters);
    }
    return std::nullopt;
}

} // namespace zelvio
