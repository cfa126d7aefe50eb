/*
 * Checks the plain data behind the sidebar rows without showing a view: the status colour taken
 * from a session snapshot, the wording of session counts, row equality, and the cap on shown
 * names, which the list model applies.
 */
#include "l10n/l10n.h"
#include "state/session_snapshot.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/session_row_data.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_style.h"

#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::sidebar;

namespace {

TEST(SessionRowData, StatusColourComesFromTheSnapshotOrIsGray)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(SessionRowData::from(id, "n", "p", true, false, nullptr).statusColor, systemColor("gray"));
    SessionSnapshot closing(id);
    // Closing and running are both set and red is expected, so closing outranks running.
    closing.isClosing = true;
    closing.isRunning = true;
    EXPECT_EQ(SessionRowData::from(id, "n", "p", true, false, &closing).statusColor, systemColor("red"));
    SessionSnapshot starting(id);
    starting.isSessionStarting = true;
    starting.isProcessing = true;
    EXPECT_EQ(SessionRowData::from(id, "n", "p", true, false, &starting).statusColor, systemColor("blue"));
}

TEST(ProjectSummaryRow, CountTextAndEquality)
{
    EXPECT_EQ(projectSessionCountText(1), "1 " + L10n::lookup("session"));
    EXPECT_EQ(projectSessionCountText(0), "0 " + L10n::lookup("sessions"));
    ProjectRowData first { QUuid::createUuid(), "p", "blue", "folder.fill", std::nullopt, 2, false };
    ProjectRowData second = first;
    // The two rows now differ in nothing but the icon bytes, so equality has to compare them or a
    // new icon would pass as no change.
    second.customIconData = QByteArray("png");
    EXPECT_NE(first, second);
}

TEST(ProjectSummaryRow, LongNamesAreCappedWithTheWholeNameInTheTooltip)
{
    SidebarListModel model;
    SidebarRow row;
    row.kind = SidebarRow::Kind::Session;
    row.name = QString(200, QLatin1Char('n'));
    model.setRows({ row });
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString().size(), maxShownNameLength);
    // The tooltip only has to begin with the 200 characters; more text may follow.
    EXPECT_TRUE(model.index(0).data(Qt::ToolTipRole).toString().startsWith(row.name));
}

} // namespace
