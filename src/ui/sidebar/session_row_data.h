#pragma once

#include "ui/sidebar/sidebar_list_model.h"

#include <QColor>
#include <QString>
#include <QUuid>

namespace zelvio {
struct RemoteProject;
struct SessionSnapshot;
}

namespace zelvio::sidebar {

struct ProjectRowData;

// What a session summary row shows.
struct SessionRowData {
    QUuid id;
    QString name;
    QString path;
    bool isRunning = false;
    bool isSelected = false;
    QColor statusColor;

    bool operator==(const SessionRowData&) const = default;

    // The snapshot's status colour, gray without a snapshot.
    static SessionRowData from(const QUuid& id, const QString& name, const QString& path, bool isRunning,
                               bool isSelected, const SessionSnapshot* snapshot);
};

// The list rows of the two summary records.
SidebarRow sessionSummaryRow(const SessionRowData& data, bool isDraggable = false);
SidebarRow projectSummaryRow(const ProjectRowData& data, bool showChevron);
// "1 session", "0 sessions": the count, a space and the singular or plural word.
QString projectSessionCountText(int count);

} // namespace zelvio::sidebar
