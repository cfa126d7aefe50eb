/*
 * Shows a SessionListData value as a sidebar of projects and sessions, or shows the settings
 * categories instead. It edits no session or project itself: choices go out through callbacks such
 * as onSelectProject, and new state comes in through setData. Changes of data, mode, category or
 * plus button visibility end in rebuild, which derives the header and the rows afresh from the
 * stored members. While rebuild restores the list's current row, m_applyingSelection keeps that
 * from being taken for a user's choice.
 */
#include "ui/sidebar/shared_session_list_view.h"

#include "l10n/l10n.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/session_row_data.h"
#include "ui/sidebar/settings_category_row.h"
#include "ui/sidebar/sidebar_bottom_view.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_row_delegate.h"
#include "ui/sidebar/sidebar_style.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio::sidebar {

namespace {

// Maps a status colour name from the data to a colour. A name outside the five listed, such as
// "purple", becomes gray instead of being passed on to systemColor.
QColor entryColor(const QString& name)
{
    static const QStringList known { "green", "blue", "orange", "red", "yellow" };
    return systemColor(known.contains(name) ? name : QStringLiteral("gray"));
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

void SharedSessionListView::tintSymbols()
{
    // The colour is fixed into the icons when they are made, so both are made again after a
    // palette change.
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.7f);
    m_backButton->setIcon(symbol(QStringLiteral("chevron.left"), secondary));
    m_plusButton->setIcon(symbol(QStringLiteral("plus"), secondary));
}

void SharedSessionListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Testing m_plusButton covers both buttons, because the constructor creates it after
    // m_backButton. A palette event that arrives before then must not reach tintSymbols, which
    // uses both pointers unchecked.
    if (event->type() == QEvent::PaletteChange && m_plusButton)
        tintSymbols();
}

SharedSessionListView::SharedSessionListView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sharedSessionListView"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 10);
    m_backButton = new QToolButton(header);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setAutoRaise(true);
    m_backButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_backButton, &QToolButton::clicked, this, &SharedSessionListView::goBack);
    m_titleLabel = new QLabel(header);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_plusButton = new QToolButton(header);
    m_plusButton->setObjectName(QStringLiteral("plusButton"));
    m_plusButton->setAutoRaise(true);
    tintSymbols();
    // The callback is looked up at click time, so the owner may set or replace it after
    // construction.
    connect(m_plusButton, &QToolButton::clicked, this, [this] {
        if (onNewSession)
            onNewSession();
    });
    headerLayout->addWidget(m_backButton);
    headerLayout->addWidget(m_titleLabel);
    headerLayout->addStretch();
    headerLayout->addWidget(m_plusButton);
    root->addWidget(header);
    root->addWidget(divider(this));

    m_model = new SidebarListModel(nullptr, this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SidebarRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    // This must come after setModel, which gives the view a new selection model; an earlier
    // connection would stay with the old one. Listening to the current row rather than to clicks
    // means that keyboard moves select too.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (m_applyingSelection || !current.isValid())
            return;
        const auto kind = SidebarRow::Kind(current.data(SidebarListModel::KindRole).toInt());
        if (kind == SidebarRow::Kind::Settings)
            setSelectedSettingsCategory(SettingsCategory(current.data(SidebarListModel::CategoryRole).toInt()));
        else if (kind != SidebarRow::Kind::Empty)
            select(current.data(SidebarListModel::IdRole).toUuid());
    });
    root->addWidget(m_list, 1);
    root->addWidget(divider(this));

    m_footer = new SidebarBottomView(this);
    m_footer->setDeviceIndicator(nullptr);
    m_footer->deviceIndicator()->hide();
    m_footer->onSettingsTapped = [this] {
        if (onSettingsTapped)
            onSettingsTapped();
    };
    root->addWidget(m_footer);
    // The first rebuild has to come last, since it uses the header widgets, the model, the list
    // and the footer.
    rebuild();
}

void SharedSessionListView::setData(const SessionListData& data)
{
    // The old active id is copied before m_data is overwritten, since the comparison below needs
    // it. If the active session goes from A to B while C is selected, select(B) runs; if it stays
    // A, C remains selected. A nested setData from a callback with the same active id finds no
    // change, so the calls do not repeat endlessly.
    const std::optional<QUuid> previousActive = m_data.activeSessionId;
    m_data = data;
    rebuild();
    // The highlighted row follows the active session; the selection rule then runs for it.
    if (data.activeSessionId != previousActive && data.activeSessionId != m_selection)
        select(data.activeSessionId);
}

void SharedSessionListView::setMode(SidebarMode mode)
{
    m_mode = mode;
    rebuild();
}

void SharedSessionListView::setShowNewSessionButton(bool show)
{
    m_showNewSessionButton = show;
    rebuild();
}

void SharedSessionListView::setSelectedSettingsCategory(SettingsCategory category)
{
    if (m_category == category)
        return;
    // The new category is stored before the signal goes out, so a slot that asks this view for it
    // gets the new value. The early return above keeps the signal to real changes.
    m_category = category;
    emit selectedSettingsCategoryChanged(category);
    rebuild();
}

void SharedSessionListView::setDeviceIndicator(QWidget* indicator)
{
    m_footer->setDeviceIndicator(indicator);
    if (!indicator)
        m_footer->deviceIndicator()->hide();
    m_footer->onShowPairingSheet = [this] {
        if (onDeviceIndicatorTapped)
            onDeviceIndicatorTapped();
    };
}

// Settings mode wins over an open project. A selected project id that is missing from the project
// list falls through to the general sessions title.
QString SharedSessionListView::headerTitle() const
{
    if (m_mode == SidebarMode::Settings)
        return L10n::lookup(QStringLiteral("options"));
    if (m_data.selectedProjectId) {
        for (const RemoteProject& project : m_data.projects) {
            if (project.id == *m_data.selectedProjectId)
                return project.name;
        }
    }
    return L10n::lookup(QStringLiteral("sessions"));
}

void SharedSessionListView::select(const std::optional<QUuid>& id)
{
    // The id is stored before the early return, so a null id clears the selection, and a choice
    // made in settings mode is remembered without any callback.
    m_selection = id;
    if (!id || m_mode == SidebarMode::Settings)
        return;
    // Project rows are listed only at the top level, so project ids are tried only there. Inside a
    // project the id is looked up among the sessions alone. An id found nowhere stays selected but
    // triggers no callback.
    if (!m_data.selectedProjectId) {
        for (const RemoteProject& project : m_data.projects) {
            if (project.id == *id) {
                if (onSelectProject)
                    onSelectProject(id);
                return;
            }
        }
    }
    for (const SessionListEntry& session : m_data.sessions) {
        if (session.id == *id) {
            if (onSelectSession)
                onSelectSession(*id);
            return;
        }
    }
}

// Only asks the owner to leave the project: the view stays inside it until setData brings data
// without a selected project.
void SharedSessionListView::goBack()
{
    if (onSelectProject)
        onSelectProject(std::nullopt);
}

void SharedSessionListView::rebuild()
{
    const bool settings = m_mode == SidebarMode::Settings;
    // Settings mode hides the back button but leaves selectedProjectId alone, so returning to the
    // sessions mode shows the same project again.
    const bool insideProject = !settings && m_data.selectedProjectId.has_value();
    const QString title = headerTitle();
    m_backButton->setVisible(insideProject);
    // A button reads a single "&" as a shortcut mark, so "R&D" is set as "R&&D" to show as
    // written. The name is capped first, so the added characters neither count towards the cap nor
    // get cut apart.
    m_backButton->setText(cappedName(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_titleLabel->setVisible(!insideProject);
    m_titleLabel->setText(cappedName(title));
    m_titleLabel->setToolTip(title);
    m_plusButton->setVisible(!settings && m_showNewSessionButton);
    m_footer->setSettingsMode(settings);

    QList<SidebarRow> rows;
    if (settings) {
        for (const SettingsCategory category : visibleSettingsCategories) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::Settings;
            row.name = settingsCategoryTitle(category);
            row.iconName = settingsCategoryIcon(category);
            row.category = category;
            row.isSelected = category == m_category;
            rows.append(row);
        }
        // The rows must be in the model before the widgets are made, because
        // showSettingsCategoryRows reads each row's category and selected state from it.
        m_model->setRows(rows);
        showSettingsCategoryRows(m_list);
        return;
    }
    // The selected mark follows the active session, not m_selection; without an active session no
    // row is marked.
    auto sessionRow = [this](const SessionListEntry& entry) {
        return sessionSummaryRow({ entry.id, entry.name, entry.path, entry.isRunning,
                                   entry.id == m_data.activeSessionId, entryColor(entry.statusColor) });
    };
    if (insideProject) {
        for (const SessionListEntry& entry : m_data.sessions) {
            // Two empty optionals would compare equal, but insideProject guarantees a selected id,
            // so sessions without a project never match here.
            if (entry.projectId == m_data.selectedProjectId)
                rows.append(sessionRow(entry));
        }
    } else {
        for (const RemoteProject& project : m_data.projects) {
            // Each project scans the whole session list: three matching sessions with one running
            // give a count of 3 and a running mark.
            int count = 0;
            bool running = false;
            for (const SessionListEntry& entry : m_data.sessions) {
                if (entry.projectId == project.id) {
                    ++count;
                    running = running || entry.isRunning;
                }
            }
            rows.append(projectSummaryRow(ProjectRowData::from(project, count, running), true));
        }
        // Only sessions without a project follow the projects; one whose project is not
        // listed belongs to no list.
        for (const SessionListEntry& entry : m_data.sessions) {
            if (!entry.projectId)
                rows.append(sessionRow(entry));
        }
    }
    // The placeholder also appears inside a project without sessions; at the top level a single
    // project is enough to prevent it.
    if (rows.isEmpty()) {
        SidebarRow empty;
        empty.kind = SidebarRow::Kind::Empty;
        empty.name = L10n::lookup(QStringLiteral("no_sessions"));
        rows.append(empty);
    }
    m_model->setRows(rows);
    m_applyingSelection = true;
    // A selected id without a row leaves the list with no current row, but m_selection is kept, so
    // a later rebuild that lists the id highlights it again.
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (row >= 0)
        m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_applyingSelection = false;
}

} // namespace zelvio::sidebar
