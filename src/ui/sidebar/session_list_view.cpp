/*
 * Shows projects and sessions, or the settings categories, in one list with a header and a footer.
 * Changes in the manager, the app state, the mode or the category end in rebuild(), which makes
 * all rows anew and then puts the highlight back from m_selection. Input runs the other way: a
 * click, Return or Space goes through openRow() to selectRow(), which asks the manager to open a
 * project or a session. m_applyingSelection separates the two directions, so a highlight set by
 * rebuild() is not taken for a user's choice. The manager may be null, and the list then stays
 * without rows.
 */
#include "ui/sidebar/session_list_view.h"

#include "ui_base/frame_refresh.h"

#include "agents/agent_detector.h"
#include "core/path_text.h"
#include "l10n/l10n.h"
#include "sessions/session_manager.h"
#include "state/app_state.h"
#include "ui/sidebar/custom_icon_cache.h"
#include "ui/sidebar/session_row_data.h"
#include "ui/sidebar/settings_category_row.h"
#include "ui/sidebar/sidebar_bottom_view.h"
#include "ui/sidebar/sidebar_list_model.h"
#include "ui/sidebar/sidebar_row_delegate.h"
#include "ui/sidebar/sidebar_style.h"
#include "ui_base/divider.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio::sidebar {

// Uses both buttons and both menu actions, so all four must exist before the first call. The icons
// hold a fixed colour and have to be made again after a palette change.
void SessionListView::tintSymbols()
{
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.7f);
    m_backButton->setIcon(symbol(QStringLiteral("chevron.left"), secondary));
    m_plusButton->setIcon(symbol(QStringLiteral("plus"), secondary));
    m_newSessionAction->setIcon(symbol(QStringLiteral("terminal"), secondary));
    m_newProjectAction->setIcon(symbol(QStringLiteral("folder.badge.plus"), secondary));
}

// Settings rows are left out because the selection model's currentChanged handler already chooses
// them, and the row that says the list is empty has nothing to open.
void SessionListView::openRow(const QModelIndex& index)
{
    if (m_applyingSelection || !index.isValid())
        return;
    const auto kind = SidebarRow::Kind(index.data(SidebarListModel::KindRole).toInt());
    if (kind == SidebarRow::Kind::Settings || kind == SidebarRow::Kind::Empty)
        return;
    selectRow(index.data(SidebarListModel::IdRole).toUuid());
}

bool SessionListView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_list && watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Space is handled here and swallowed, so the list view does not apply its own meaning to
        // it. With a modifier held it passes through.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            openRow(m_list->currentIndex());
            return true;
        }
    }
    // The right button only asks for the row's menu: a press that reached the list would
    // select the row first, opening the project or starting the session under it.
    if (m_list && watched == m_list->viewport()) {
        // Swallowing the press does not stop the menu: the context menu request arrives as an
        // event of its own.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                return true;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Of the four items that tintSymbols() needs, m_newProjectAction is the last the constructor
    // creates, so once it is set the others are too.
    if (event->type() != QEvent::PaletteChange || !m_newProjectAction)
        return;
    tintSymbols();
    // The rows' colours are the palette's light or dark values.
    rebuild();
}

SessionListView::SessionListView(SessionManager* sessionManager, AgentDetector* detector, QWidget* parent)
    : QWidget(parent)
    , m_manager(sessionManager)
    , m_detector(detector)
    , m_iconsFolder(projectIconsFolder())
{
    setObjectName(QStringLiteral("sessionListView"));
    setMinimumWidth(200);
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
    connect(m_backButton, &QToolButton::clicked, this, &SessionListView::goBack);
    m_titleLabel = new QLabel(header);
    m_titleLabel->setObjectName(QStringLiteral("sidebarTitle"));
    // A project name is user text; as plain text, markup characters in it are shown as typed.
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont headline = m_titleLabel->font();
    headline.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(headline);
    m_backButton->setFont(headline);
    m_plusButton = new QToolButton(header);
    m_plusButton->setObjectName(QStringLiteral("plusButton"));
    m_plusButton->setAutoRaise(true);
    auto* plusMenu = new QMenu(m_plusButton);
    QAction* newSession = plusMenu->addAction(L10n::lookup(QStringLiteral("new_session")));
    m_newSessionAction = newSession;
    newSession->setObjectName(QStringLiteral("menuNewSession"));
    // The callback is tested when the action runs, not when it is connected, so the host may set
    // it after construction.
    connect(newSession, &QAction::triggered, this, [this] {
        if (onNewSession)
            onNewSession();
    });
    QAction* newProject = plusMenu->addAction(L10n::lookup(QStringLiteral("new_project")));
    m_newProjectAction = newProject;
    newProject->setObjectName(QStringLiteral("menuNewProject"));
    connect(newProject, &QAction::triggered, this, &SessionListView::showNewProjectDialog);
    m_plusMenu = plusMenu;
    // Comes after the last of the buttons and actions it tints has been created.
    tintSymbols();
    // The menu is opened by hand rather than attached, so the button shows no menu arrow.
    connect(m_plusButton, &QToolButton::clicked, this, [this] {
        // Inside a project the button only starts a new session; at the top it opens its menu.
        if (m_manager && m_manager->selectedProjectId()) {
            if (onNewSession)
                onNewSession();
        } else if (m_plusMenu) {
            // Opens the menu with its corner at the button's lower left, the point (0, height) in
            // the button's own coordinates.
            m_plusMenu->popup(m_plusButton->mapToGlobal(QPoint(0, m_plusButton->height())));
        }
    });
    headerLayout->addWidget(m_backButton);
    headerLayout->addWidget(m_titleLabel);
    headerLayout->addStretch();
    headerLayout->addWidget(m_plusButton);
    root->addWidget(header);
    root->addWidget(ui_base::divider(this));

    // The model is given this cache, so the cache has to be created first.
    m_icons = new CustomIconCache(96, this);
    m_model = new SidebarListModel(m_icons, this);
    // A drop in the list does not reorder the model by itself; it is passed to moveRows(), which
    // has the manager change the stored order.
    m_model->onMoveRows = [this](int from, int count, int to) { return moveRows(from, count, to); };
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SidebarRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDragEnabled(true);
    m_list->setDropIndicatorShown(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(false);
    // Makes the list emit customContextMenuRequested, from which showContextMenu() builds a menu
    // for the row under the pointer.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListView::customContextMenuRequested, this, &SessionListView::showContextMenu);
    // Moving the current row (the arrow keys, or the press that starts a drag) opens a
    // settings page at most; a project or session is opened, and a stopped session started,
    // only by a click released on its row, Return or Space.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_applyingSelection || !current.isValid())
                    return;
                if (SidebarRow::Kind(current.data(SidebarListModel::KindRole).toInt()) == SidebarRow::Kind::Settings)
                    setSelectedSettingsCategory(SettingsCategory(current.data(SidebarListModel::CategoryRole).toInt()));
            });
    connect(m_list, &QListView::clicked, this, &SessionListView::openRow);
    connect(m_list, &QListView::activated, this, &SessionListView::openRow);
    // The filter sits on two objects because key presses go to the list itself, while mouse
    // presses go to its viewport.
    m_list->installEventFilter(this);
    root->addWidget(m_list, 1);
    root->addWidget(ui_base::divider(this));

    m_footer = new SidebarBottomView(this);
    m_footer->onSettingsTapped = [this] {
        if (onSettingsTapped)
            onSettingsTapped();
    };
    m_footer->onShowDeviceSettings = [this] {
        // The category is set first, so the settings are already on Devices when the host is told
        // to show them.
        setSelectedSettingsCategory(SettingsCategory::Devices);
        if (onSettingsTapped)
            onSettingsTapped();
    };
    root->addWidget(m_footer);

    if (m_manager) {
        connect(m_manager, &SessionManager::savedProjectsChanged, this, &SessionListView::rebuild);
        connect(m_manager, &SessionManager::savedSessionsChanged, this, &SessionListView::rebuild);
        connect(m_manager, &SessionManager::runningSessionsChanged, this, &SessionListView::rebuild);
        connect(m_manager, &SessionManager::selectedProjectIdChanged, this, &SessionListView::rebuild);
        if (AppState* state = m_manager->appState()) {
            // Every event of an agent stores its session: rebuilt once a frame at most.
            auto* refresh = new ui_base::FrameRefresh(this, [this] { rebuild(); });
            connect(state, &AppState::sessionsChanged, refresh, &ui_base::FrameRefresh::request);
            connect(state, &AppState::activeSessionIdChanged, this, &SessionListView::followActiveSession);
        }
    }
    // Records the session that is active at the start, so followActiveSession() reacts only to a
    // later change of it.
    m_lastActiveId = activeSessionId();
    rebuild();
}

SessionListView::~SessionListView() = default;

void SessionListView::setMode(SidebarMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    rebuild();
}

// Choosing the current category again ends here, so listeners hear only real changes. The rebuild
// is needed because the mark of the chosen category is part of the row data.
void SessionListView::setSelectedSettingsCategory(SettingsCategory category)
{
    if (m_category == category)
        return;
    m_category = category;
    emit selectedSettingsCategoryChanged(category);
    rebuild();
}

std::optional<QUuid> SessionListView::activeSessionId() const
{
    if (!m_manager || !m_manager->appState())
        return std::nullopt;
    return m_manager->appState()->activeSessionId();
}

// Returns a copy, so the result stays valid when the app state's sessions change later. An id
// without a live session gives none.
std::optional<SessionSnapshot> SessionListView::snapshotOf(const QUuid& id) const
{
    if (!m_manager || !m_manager->appState())
        return std::nullopt;
    const auto& sessions = m_manager->appState()->sessions();
    const auto found = sessions.constFind(id);
    if (found == sessions.constEnd())
        return std::nullopt;
    return *found;
}

bool SessionListView::isRunning(const QUuid& id) const
{
    return m_manager && m_manager->runningSession(id);
}

// Looks the project up by its id on each call, so a rename shows at the next use. The result is
// none both when no project is selected and when the selected id matches no saved one.
std::optional<Project> SessionListView::openProject() const
{
    if (!m_manager || !m_manager->selectedProjectId())
        return std::nullopt;
    for (const Project& project : m_manager->savedProjects()) {
        if (project.id == *m_manager->selectedProjectId())
            return project;
    }
    return std::nullopt;
}

// The settings mode goes first: a project that is still selected underneath does not show in the
// title.
QString SessionListView::title() const
{
    if (m_mode == SidebarMode::Settings)
        return L10n::lookup(QStringLiteral("options"));
    if (const auto project = openProject())
        return project->name;
    return L10n::lookup(QStringLiteral("sessions"));
}

// Makes the whole list from the current state, so it can be called at any time and as often as
// needed; callers need not say what changed. The header and footer are set first, as they are
// shared by both modes.
void SessionListView::rebuild()
{
    if (!m_manager)
        return;
    const bool settings = m_mode == SidebarMode::Settings;
    const bool insideProject = !settings && m_manager->selectedProjectId().has_value();
    const QString shownTitle = cappedName(title());
    m_backButton->setVisible(insideProject);
    // A button reads "&" as a shortcut marker; the name shows it as written.
    m_backButton->setText(QString(shownTitle).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The visible text may be shortened by cappedName(), so the tooltip carries the full title.
    m_backButton->setToolTip(title());
    m_titleLabel->setVisible(!insideProject);
    m_titleLabel->setText(shownTitle);
    m_titleLabel->setToolTip(title());
    m_plusButton->setVisible(!settings);
    // Inside a project the button only starts a session; at the top it offers session or project.
    m_plusButton->setToolTip(insideProject ? L10n::lookup(QStringLiteral("new_session")) : QString());
    m_footer->setSettingsMode(settings);

    QList<SidebarRow> rows;
    if (settings) {
        for (const SettingsCategory category : visibleSettingsCategories) {
            SidebarRow row;
            row.kind = SidebarRow::Kind::Settings;
            row.name = settingsCategoryTitle(category);
            row.iconName = settingsCategoryIcon(category);
            row.category = category;
            // In settings mode the highlight travels in the row itself; the method returns before
            // the part that works with m_selection.
            row.isSelected = category == m_category;
            rows.append(row);
        }
        m_model->setRows(rows);
        showSettingsCategoryRows(m_list);
        // The order of the categories is fixed. The session branch switches dragging on again,
        // since the same list view serves both modes.
        m_list->setDragEnabled(false);
        return;
    }

    const std::optional<QUuid> active = activeSessionId();
    const QList<SessionConfig>& sessions = m_manager->savedSessions();
    auto sessionRow = [&](const SessionConfig& config, bool draggable) {
        // The snapshot is a local copy that lives until the row is made, so the pointer passed to
        // from() is valid for the whole call. A session unknown to the app state passes null.
        const auto snapshot = snapshotOf(config.id);
        return sessionSummaryRow(SessionRowData::from(config.id, config.name, tildePath(config.workingDirectoryPath()),
                                                      isRunning(config.id), active == config.id,
                                                      snapshot ? &*snapshot : nullptr),
                                 draggable);
    };

    const auto project = openProject();
    if (project) {
        for (const SessionConfig& config : recordsOfProject(sessions, project->id))
            rows.append(sessionRow(config, true));
    } else {
        for (const Project& saved : m_manager->savedProjects()) {
            // The project's own sessions give both the count in the subtitle and the running mark.
            // A project without sessions is never marked as running.
            const QList<SessionConfig> own = recordsOfProject(sessions, saved.id);
            SidebarRow row;
            row.kind = SidebarRow::Kind::Project;
            row.id = saved.id;
            row.name = saved.name;
            row.subtitle = L10n::sessionCount(own.size());
            row.color = systemColor(toString(saved.color));
            row.iconName = toString(saved.icon);
            row.customIconPath = saved.customIconPath;
            row.isRunning = std::any_of(own.cbegin(), own.cend(), [&](const SessionConfig& c) { return isRunning(c.id); });
            row.showChevron = true;
            row.isDraggable = true;
            rows.append(row);
        }
        // Only sessions without a project follow the projects; one whose project id names no
        // saved project belongs to no list.
        for (const SessionConfig& config : sessions) {
            // These rows cannot be dragged, because at the top level moveRows() reorders projects
            // only.
            if (!config.projectId)
                rows.append(sessionRow(config, false));
        }
    }
    // A placeholder row keeps the list from being blank. It has its own kind, so openRow() and
    // showContextMenu() pass over it.
    if (rows.isEmpty()) {
        SidebarRow empty;
        empty.kind = SidebarRow::Kind::Empty;
        empty.name = L10n::lookup(QStringLiteral("no_sessions"));
        rows.append(empty);
    }
    m_model->setRows(rows);
    m_list->setDragEnabled(true);

    // The highlighted row follows `selection` without running the selection rule again.
    m_applyingSelection = true;
    // A selected id need not be on show: after a project is opened, m_selection still holds the
    // project's id, but the list now has only its sessions. The highlight is then cleared while
    // m_selection is kept.
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (row >= 0) {
        m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(m_model->index(row));
    } else
        m_list->selectionModel()->clear();
    // The selection model emits its signals during the calls above, so the flag can be dropped
    // right after them.
    m_applyingSelection = false;
}

// Tells a change of the active session from a mere repeat. On a repeat only the rows are
// refreshed, so a project the user has opened in the meantime stays open.
void SessionListView::followActiveSession()
{
    const std::optional<QUuid> active = activeSessionId();
    if (active == m_lastActiveId) {
        rebuild();
        return;
    }
    m_lastActiveId = active;
    // Set before the project is switched, because that switch can trigger a rebuild through the
    // manager's signal, which already has to highlight the new session.
    m_selection = active;
    // A session made active elsewhere (Ctrl+Tab, a phone) may live in another project than
    // the one open here: the list opens its project so its row shows.
    if (active && m_manager && m_mode == SidebarMode::Sessions) {
        for (const SessionConfig& config : m_manager->savedSessions()) {
            // A session without a project compares as an empty id. If it becomes active while a
            // project is open, the list goes back to the top level, where that session has its
            // row.
            if (config.id == *active && config.projectId != m_manager->selectedProjectId()) {
                m_manager->setSelectedProjectId(config.projectId);
                break;
            }
        }
    }
    // Also covers a session in the project already open, where no switch takes place but the
    // highlight has to move.
    rebuild();
}

// The id may name a project or a session. Projects are looked through only while none is open, as
// their rows exist only at the top level; opening one ends the method without touching any
// session.
void SessionListView::selectRow(const std::optional<QUuid>& id)
{
    m_selection = id;
    if (!id || !m_manager || m_mode == SidebarMode::Settings)
        return;
    if (!openProject()) {
        for (const Project& project : m_manager->savedProjects()) {
            if (project.id == *id) {
                m_manager->setSelectedProjectId(project.id);
                return;
            }
        }
    }
    for (const SessionConfig& config : m_manager->savedSessions()) {
        if (config.id != *id)
            continue;
        // A tap on the session that is already active neither opens it again nor calls
        // onSessionTapped.
        if (activeSessionId() == config.id)
            return;
        m_manager->openSession(config, false);
        if (onSessionTapped)
            onSessionTapped();
        return;
    }
}

// The selection is dropped first, so no row is highlighted when the top level appears. The direct
// rebuild() means the refresh does not depend on a signal from the manager.
void SessionListView::goBack()
{
    m_selection = std::nullopt;
    if (m_manager)
        m_manager->setSelectedProjectId(std::nullopt);
    rebuild();
}

void SessionListView::showNewProjectDialog()
{
    // Allocated on the heap because open() returns at once; the dialog deletes itself when it is
    // closed, and the name arrives later through textValueSelected, which a cancelled dialog does
    // not emit.
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("newProjectDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(L10n::lookup(QStringLiteral("new_project")));
    dialog->setLabelText(L10n::lookup(QStringLiteral("enter_project_name")));
    dialog->setTextValue(QString());
    // QInputDialog offers no way to set a placeholder, so its own line edit is looked up by type.
    if (auto* field = dialog->findChild<QLineEdit*>())
        field->setPlaceholderText(L10n::projectName());
    dialog->setOkButtonText(L10n::lookup(QStringLiteral("create")));
    dialog->setCancelButtonText(L10n::lookup(QStringLiteral("cancel")));
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString& text) {
        // Spaces and tabs at either end are dropped; line breaks are kept.
        qsizetype start = 0;
        qsizetype end = text.size();
        auto blank = [&](qsizetype at) { return text.at(at) == QLatin1Char(' ') || text.at(at) == QLatin1Char('\t'); };
        while (start < end && blank(start))
            ++start;
        while (end > start && blank(end - 1))
            --end;
        // For a space, a tab, "Demo" and a space, start stops at 2 and end at 6, which leaves
        // "Demo". When there is nothing but blanks, start reaches end, the name is empty and no
        // project is created.
        const QString name = text.mid(start, end - start);
        if (!name.isEmpty() && m_manager)
            m_manager->createProject(name);
    });
    dialog->open();
}

// Turns a dragged block into a list of row numbers: from 2 and count 3 give 2, 3, 4. The result
// tells the model whether the move was accepted.
bool SessionListView::moveRows(int from, int count, int to)
{
    if (!m_manager)
        return false;
    QList<int> offsets;
    for (int i = 0; i < count; ++i)
        offsets.append(from + i);
    if (const auto project = openProject()) {
        // Inside a project the rows are that project's sessions alone, so the numbers count within
        // the project and its id has to go with them.
        m_manager->moveSessions(offsets, to, project->id);
        return true;
    }
    const int projectCount = int(m_manager->savedProjects().size());
    // Sessions without a project are listed below the projects, so a drop among them is pulled
    // back to the end of the projects: with 3 projects, a drop at row 5 becomes 3.
    m_manager->moveProjects(offsets, std::clamp(to, 0, projectCount));
    return true;
}

// The position is in the viewport's coordinates, both for finding the row and for placing the
// menu. The record is looked up again by the row's id, so a row whose project or session is no
// longer saved gets no menu.
void SessionListView::showContextMenu(const QPoint& position)
{
    if (!m_manager)
        return;
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    const auto kind = SidebarRow::Kind(index.data(SidebarListModel::KindRole).toInt());
    const QUuid id = index.data(SidebarListModel::IdRole).toUuid();
    QMenu* menu = nullptr;
    if (kind == SidebarRow::Kind::Project) {
        for (const Project& project : m_manager->savedProjects()) {
            if (project.id == id)
                menu = buildProjectMenu(project, this);
        }
    } else if (kind == SidebarRow::Kind::Session) {
        for (const SessionConfig& config : m_manager->savedSessions()) {
            if (config.id == id)
                menu = buildSessionMenu(config, this);
        }
    }
    if (!menu)
        return;
    // Each request builds a new menu and popup() does not wait, so the menu has to delete itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

} // namespace zelvio::sidebar
