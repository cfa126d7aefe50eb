/*
 * Keeps raw agent events in memory, oldest first, and turns them into text for export. Logging
 * clips the type and content, appends the record and then trims the front of the list to a limit
 * that depends on the capturing flag. Changes to the list are announced by eventsChanged, which
 * carries no data, so listeners read events() again.
 */
#include "core/raw_event_logger.h"

#include <QStringList>

namespace zelvio {

QString RawEvent::toString(EventSource source)
{
    switch (source) {
    case EventSource::claudeCode:
        return QStringLiteral("Claude");
    case EventSource::openCode:
        return QStringLiteral("OpenCode");
    case EventSource::system:
        return QStringLiteral("System");
    }
    return QStringLiteral("System");
}

std::optional<RawEvent::EventSource> RawEvent::sourceFromString(const QString& text)
{
    // Compares through toString(), so both directions share one spelling; the match is exact and
    // "claude" finds nothing.
    for (auto source : { EventSource::claudeCode, EventSource::openCode, EventSource::system }) {
        if (toString(source) == text)
            return source;
    }
    return std::nullopt;
}

RawEventLogger::RawEventLogger(QObject* parent)
    : QObject(parent)
{
}

RawEventLogger& RawEventLogger::shared()
{
    static RawEventLogger* instance = new RawEventLogger;   // lives until the process ends
    return *instance;
}

void RawEventLogger::setIsActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    emit isActiveChanged();
}

void RawEventLogger::setIsCapturing(bool capturing)
{
    if (m_isCapturing == capturing)
        return;
    m_isCapturing = capturing;
    emit isCapturingChanged();
}

void RawEventLogger::log(RawEvent::EventSource source, const QString& type, const QString& content)
{
    m_events.append(RawEvent { QUuid::createUuid(), QDateTime::currentDateTime(), source, clipped(type, maxTypeLength),
                               clipped(content, maxContentLength) });
    emit eventsChanged();

    // Trimming only here: switching a capture off keeps what it gathered until the next event.
    const int limit = maxEvents();
    // With 5000 events kept from a capture that is now off, the next one makes 5001 against a
    // limit of 200, and the oldest 4801 go.
    if (m_events.size() <= limit)
        return;
    m_events.remove(0, m_events.size() - limit);
    emit eventsChanged();
}

QString RawEventLogger::clipped(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // Lengths count UTF-16 units. With a limit of 256 and a surrogate pair starting at index 255,
    // 255 units are kept. The note is added on top, so a clipped text can end up longer than the
    // limit.
    qsizetype keep = limit;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;   // never split a character in two
    return text.left(keep) + QStringLiteral("\n[... %1 more characters not kept]").arg(text.size() - keep);
}

void RawEventLogger::clear()
{
    m_events.clear();
    emit eventsChanged();
}

QString RawEventLogger::exportText() const
{
    QStringList parts;
    parts.reserve(m_events.size());
    for (const RawEvent& event : m_events)
        parts.append(formatEvent(event));
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

QString RawEventLogger::formatEvent(const RawEvent& event)
{
    // Local time of day only; the date is not exported.
    const QString time = event.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    return QStringLiteral("[") + time + QStringLiteral("] [") + RawEvent::toString(event.source)
        + QStringLiteral("] ") + event.type + QLatin1Char('\n') + event.content;
}

} // namespace zelvio
