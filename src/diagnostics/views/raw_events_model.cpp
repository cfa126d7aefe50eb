/*
 * Keeps a filtered list of positions in the logger's records and turns changes of the log or the
 * filter into row signals for a view. The constructor's connection and both filter setters lead to
 * update(), which filters the whole log again and compares the result with the ids shown before.
 * The ids identify a record across changes, while the positions serve to read it and are only good
 * until the log changes.
 */
#include "diagnostics/views/raw_events_model.h"

namespace zelvio {

RawEventsModel::RawEventsModel(RawEventLogger* logger, QObject* parent)
    : QAbstractListModel(parent)
    , m_logger(logger)
{
    if (m_logger) {
        connect(m_logger, &RawEventLogger::eventsChanged, this, &RawEventsModel::update);
        // Filled without row signals, as no view can be attached during construction.
        m_rows = filteredRows();
        for (int row : std::as_const(m_rows))
            m_ids.append(m_logger->events()[row].id);
        m_lastLogSize = m_logger->events().size();
    }
}

QString RawEventsModel::preview(const QString& content)
{
    if (content.size() <= 100)
        return content;
    return content.left(100) + QStringLiteral("...");
}

bool RawEventsModel::matches(const RawEvent& event, std::optional<RawEvent::EventSource> source, const QString& search)
{
    if (source && event.source != *source)
        return false;
    if (search.isEmpty())
        return true;
    return event.type.contains(search, Qt::CaseInsensitive) || event.content.contains(search, Qt::CaseInsensitive);
}

void RawEventsModel::setSourceFilter(std::optional<RawEvent::EventSource> source)
{
    if (m_source == source)
        return;
    m_source = source;
    update();
}

void RawEventsModel::setSearchText(const QString& text)
{
    if (m_search == text)
        return;
    m_search = text;
    update();
}

bool RawEventsModel::isExpanded(const QModelIndex& index) const
{
    // Expansion is stored by record id, not by row, so it stays with its record when rows above
    // are removed.
    return index.isValid() && index.row() < m_ids.size() && m_expanded.contains(m_ids[index.row()]);
}

void RawEventsModel::toggleExpanded(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return;
    const QUuid id = m_ids[index.row()];
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit dataChanged(index, index, { ExpandedRole, Qt::SizeHintRole });
}

int RawEventsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

const RawEvent* RawEventsModel::eventAt(int row) const
{
    // The last test covers a log that has shrunk before update() has renewed the positions. The
    // returned pointer leads into the logger's records, so use it at once and don't store it.
    if (!m_logger || row < 0 || row >= m_rows.size() || m_rows[row] >= m_logger->events().size())
        return nullptr;
    return &m_logger->events()[m_rows[row]];
}

QVariant RawEventsModel::data(const QModelIndex& index, int role) const
{
    const RawEvent* event = eventAt(index.row());
    if (!event)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return event->type;
    case PreviewRole:
        return preview(event->content);
    case ExpandedRole:
        return m_expanded.contains(event->id);
    default:
        return {};
    }
}

QList<int> RawEventsModel::filteredRows() const
{
    QList<int> rows;
    if (!m_logger)
        return rows;
    const auto& events = m_logger->events();
    for (int i = 0; i < events.size(); ++i) {
        if (matches(events[i], m_source, m_search))
            rows.append(i);
    }
    return rows;
}

void RawEventsModel::update()
{
    const QList<int> rows = filteredRows();
    QList<QUuid> ids;
    ids.reserve(rows.size());
    for (int row : rows)
        ids.append(m_logger->events()[row].id);

    // The usual change: records trimmed at the front, new ones appended at the end.
    qsizetype dropped = ids.isEmpty() ? m_ids.size() : m_ids.indexOf(ids.first());
    // Shown A B C D and now C D E gives dropped = 2 and kept = 2: two rows leave the front and E
    // is inserted at row 2. An empty result drops every row; if the new first id was not shown
    // before, dropped is -1 and the model resets.
    bool isTrimAndAppend = dropped >= 0;
    if (isTrimAndAppend && !ids.isEmpty()) {
        const qsizetype kept = m_ids.size() - dropped;
        isTrimAndAppend = kept <= ids.size()
            && std::equal(m_ids.begin() + dropped, m_ids.end(), ids.begin());
    }
    if (!isTrimAndAppend) {
        beginResetModel();
        m_ids = ids;
        m_rows = rows;
        endResetModel();
    } else {
        if (dropped > 0) {
            beginRemoveRows({}, 0, int(dropped) - 1);
            m_ids.remove(0, dropped);
            m_rows.remove(0, dropped);
            endRemoveRows();
        }
        // Needed even when no shown row was dropped: if two hidden records were trimmed, rows at
        // positions 5 and 7 are now at 3 and 5.
        m_rows = rows.mid(0, m_ids.size());   // positions shift when the log trims
        if (ids.size() > m_ids.size()) {
            beginInsertRows({}, int(m_ids.size()), int(ids.size()) - 1);
            m_ids = ids;
            m_rows = rows;
            endInsertRows();
        }
    }
    // Forgets records that left the filtered list, so one hidden by a filter comes back collapsed.
    for (auto it = m_expanded.begin(); it != m_expanded.end();) {
        it = m_ids.contains(*it) ? std::next(it) : m_expanded.erase(it);
    }
    const int size = m_logger ? int(m_logger->events().size()) : 0;
    // Emitted after the row changes, so that a listener that scrolls to the last row finds the new
    // one already in place.
    if (size != m_lastLogSize) {
        m_lastLogSize = size;
        emit logSizeChanged(size);
    }
}

} // namespace zelvio
