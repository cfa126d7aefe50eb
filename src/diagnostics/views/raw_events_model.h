#pragma once

#include "core/raw_event_logger.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>

#include <optional>

namespace zelvio {

// The raw event log as a list, filtered by source and by a case-insensitive search of type
// and content, oldest first. New records are inserted and trimmed ones removed as rows, so
// the list keeps its scroll position and expanded rows while the log grows.
class RawEventsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { EventRole = Qt::UserRole + 1, ExpandedRole, PreviewRole };

    explicit RawEventsModel(RawEventLogger* logger, QObject* parent = nullptr);

    void setSourceFilter(std::optional<RawEvent::EventSource> source);
    std::optional<RawEvent::EventSource> sourceFilter() const { return m_source; }
    void setSearchText(const QString& text);
    QString searchText() const { return m_search; }

    bool isExpanded(const QModelIndex& index) const;
    void toggleExpanded(const QModelIndex& index);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const RawEvent* eventAt(int row) const;

    // The first 100 characters of `content`, then "..." when there is more.
    static QString preview(const QString& content);
    static bool matches(const RawEvent& event, std::optional<RawEvent::EventSource> source, const QString& search);

signals:
    // The whole log (not the filtered list) changed size.
    void logSizeChanged(int size);

private:
    void update();
    QList<int> filteredRows() const;

    QPointer<RawEventLogger> m_logger;
    std::optional<RawEvent::EventSource> m_source;
    QString m_search;
    QList<QUuid> m_ids;   // the shown records, by id
    QList<int> m_rows;    // their positions in the log
    QSet<QUuid> m_expanded;
    int m_lastLogSize = 0;
};

} // namespace zelvio
