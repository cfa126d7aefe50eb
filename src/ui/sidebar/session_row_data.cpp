/*
 * Turns summary records of sessions and projects into the one SidebarRow type that the list shows.
 * A session's colour is settled when its record is built, a project's only when its row is built.
 * Both row builders set `kind`, which tells the rows apart once they are mixed in a list.
 */
#include "ui/sidebar/session_row_data.h"

#include "l10n/l10n.h"
#include "state/session_snapshot.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/sidebar_style.h"

namespace zelvio::sidebar {

SessionRowData SessionRowData::from(const QUuid& id, const QString& name, const QString& path, bool isRunning,
                                    bool isSelected, const SessionSnapshot* snapshot)
{
    // The braces fill the members in declaration order, so swapping the name and path fields in
    // the struct would swap their values without a compile error.
    return { id, name, path, isRunning, isSelected,
             systemColor(snapshot ? snapshot->statusColorName() : QStringLiteral("gray")) };
}

SidebarRow sessionSummaryRow(const SessionRowData& data, bool isDraggable)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::Session;
    row.id = data.id;
    row.name = data.name;
    row.subtitle = data.path;
    row.color = data.statusColor;
    row.isRunning = data.isRunning;
    row.isSelected = data.isSelected;
    row.isDraggable = isDraggable;
    return row;
}

QString projectSessionCountText(int count)
{
    if (count == 1)
        return QStringLiteral("1 ") + L10n::lookup(QStringLiteral("session"));
    // Only the noun is looked up; the count and the space before it are the same in every
    // language.
    return QString::number(count) + QLatin1Char(' ') + L10n::lookup(QStringLiteral("sessions"));
}

SidebarRow projectSummaryRow(const ProjectRowData& data, bool showChevron)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::Project;
    row.id = data.id;
    row.name = data.name;
    row.subtitle = projectSessionCountText(data.sessionCount);
    row.color = projectColorForName(data.color);
    row.iconName = data.icon;
    row.customIconData = data.customIconData;
    row.isRunning = data.hasRunningSessions;
    row.showChevron = showChevron;
    return row;
}

} // namespace zelvio::sidebar
