/*
 * Feeds SharedSessionListView with hand-made SessionListData and checks the rows, title and
 * selection it derives, without a session manager behind it. A test changes the fixture's data,
 * hands it over again with setData and reads the model back. What the user picks comes out through
 * the two callbacks, which the fixture records in order, so a test can also tell that nothing was
 * reported. The view does not alter the data itself: going into or out of a project happens only
 * when the next setData says so.
 */
#include "l10n/l10n.h"
#include "state/session_snapshot.h"
#include "test_support.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/session_row_data.h"
#include "ui/sidebar/settings_category_row.h"
#include "ui/sidebar/shared_session_list_view.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_style.h"

#include <QListView>

#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::sidebar;

namespace {

RemoteProject projectNamed(const QString& name)
{
    RemoteProject project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.color = QStringLiteral("blue");
    project.icon = QStringLiteral("folder.fill");
    return project;
}

// Each call makes a new id, so two entries with the same name still count as different sessions.
SessionListEntry sessionNamed(const QString& name, std::optional<QUuid> projectId, bool running = false)
{
    return { QUuid::createUuid(), name, QStringLiteral("~/src"), projectId, running, QStringLiteral("green") };
}

class SharedSessionListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = projectNamed(QStringLiteral("A"));
        b = projectNamed(QStringLiteral("B"));
        a1 = sessionNamed(QStringLiteral("a1"), a.id);
        x = sessionNamed(QStringLiteral("x"), std::nullopt);
        b1 = sessionNamed(QStringLiteral("b1"), b.id, true);
        // One session per project plus one without a project; the two empty optionals mean that no
        // project is open and no session is active.
        data = { { a, b }, { a1, x, b1 }, std::nullopt, std::nullopt };
        // The callbacks are in place before the first setData, so a report made while the data is
        // loaded would be recorded too.
        view.onSelectProject = [this](std::optional<QUuid> id) { projectCalls << id; };
        view.onSelectSession = [this](const QUuid& id) { sessionCalls << id; };
        view.setData(data);
    }

    // Flattens each row to "name/subtitle" with a trailing star when it runs, so that one
    // comparison covers text, order and state. A running session b1 in ~/src would read
    // "b1/~/src*".
    QStringList rows() const
    {
        QStringList names;
        for (const SidebarRow& row : view.model()->rows())
            names << row.name + QLatin1Char('/') + row.subtitle + (row.isRunning ? "*" : "");
        return names;
    }

    RemoteProject a, b;
    SessionListEntry a1, x, b1;
    SessionListData data;
    SharedSessionListView view;
    QList<std::optional<QUuid>> projectCalls;
    QList<QUuid> sessionCalls;
};

TEST_F(SharedSessionListTest, TopLevelListsProjectsWithCountsThenUnassignedSessions)
{
    // B carries the star because its session b1 runs: a project row shows as running on behalf of
    // its sessions. The unassigned x shows its folder where projects show their count.
    EXPECT_EQ(rows(), (QStringList { "A/" + projectSessionCountText(1), "B/" + projectSessionCountText(1) + "*",
                                     "x/~/src" }));
    view.select(a.id);
    EXPECT_EQ(projectCalls, (QList<std::optional<QUuid>> { a.id }));
    view.select(x.id);
    EXPECT_EQ(sessionCalls, (QList<QUuid> { x.id }));

    // Sessions of a project that is not listed show nowhere, not even with the unassigned ones.
    data.projects = { a };
    // The session b1 still names project B, which has just left the list.
    data.sessions = { a1, b1 };
    view.setData(data);
    EXPECT_EQ(rows(), (QStringList { "A/" + projectSessionCountText(1) }));
    data.projects = {};
    view.setData(data);
    // An empty list is not zero rows but one placeholder row; its subtitle is empty, hence the
    // bare slash at the end.
    EXPECT_EQ(rows(), (QStringList { L10n::lookup(QStringLiteral("no_sessions")) + "/" }));
}

TEST_F(SharedSessionListTest, InsideAProjectTheTitleIsItsNameAndBackLeaves)
{
    data.selectedProjectId = a.id;
    view.setData(data);
    EXPECT_EQ(view.headerTitle(), QStringLiteral("A"));
    EXPECT_EQ(rows(), (QStringList { "a1/~/src" }));
    view.goBack();
    // Leaving is reported as a selection of no project, through the same callback that reports
    // entering one.
    EXPECT_EQ(projectCalls, (QList<std::optional<QUuid>> { std::nullopt }));

    // An id that matches no project: the title falls back to the general one and the list shows
    // its placeholder.
    data.selectedProjectId = QUuid::createUuid();
    view.setData(data);
    EXPECT_EQ(view.headerTitle(), L10n::lookup(QStringLiteral("sessions")));
    EXPECT_EQ(rows(), (QStringList { L10n::lookup(QStringLiteral("no_sessions")) + "/" }));
}

TEST_F(SharedSessionListTest, TheSelectionFollowsTheActiveSession)
{
    data.activeSessionId = x.id;
    view.setData(data);
    EXPECT_EQ(view.selection(), x.id);
    // A selection that arrives with the data is reported like a click, so the owner of the
    // callback must cope with hearing about the session it has just made active.
    EXPECT_EQ(sessionCalls, (QList<QUuid> { x.id }));
    const int row = view.model()->rowOf(x.id);
    EXPECT_TRUE(view.model()->rows().at(row).isSelected);
    data.activeSessionId.reset();
    view.setData(data);
    EXPECT_FALSE(view.selection());
    // Still the one call from before: clearing the selection reports nothing.
    EXPECT_EQ(sessionCalls.size(), 1);
}

TEST_F(SharedSessionListTest, SettingsModeListsTheCategoriesAndWritesTheBinding)
{
    view.setMode(SidebarMode::Settings);
    EXPECT_EQ(view.headerTitle(), L10n::lookup(QStringLiteral("options")));
    ASSERT_EQ(view.model()->rowCount(), 5);
    EXPECT_EQ(view.model()->rows().at(2).category, SettingsCategory::Devices);
    auto* list = view.findChild<QListView*>();
    auto* devices = qobject_cast<SettingsCategoryRow*>(list->indexWidget(view.model()->index(2)));
    ASSERT_NE(devices, nullptr) << "the row is drawn by the category row view";
    EXPECT_FALSE(devices->isSelected());
    // Moving the list's current index is what picks a category; no click is needed, and the
    // project and session callbacks stay silent.
    list->setCurrentIndex(view.model()->index(2));
    EXPECT_EQ(view.selectedSettingsCategory(), SettingsCategory::Devices);
    EXPECT_TRUE(devices->isSelected());
    EXPECT_TRUE(projectCalls.isEmpty());
    EXPECT_TRUE(sessionCalls.isEmpty());
}

TEST(SessionRowData, StatusColourComesFromTheSnapshotOrIsGray)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(SessionRowData::from(id, "n", "p", true, false, nullptr).statusColor, systemColor("gray"));
    SessionSnapshot closing(id);
    // With both flags set the colour must come from closing, not from running.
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
    // Only the icon bytes differ here, so equality must look at them for a row to be redrawn with
    // its new icon.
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
    // The cap applies to the display text alone; the model keeps the whole name for the tooltip.
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString().size(), maxShownNameLength);
    EXPECT_TRUE(model.index(0).data(Qt::ToolTipRole).toString().startsWith(row.name));
}

} // namespace
