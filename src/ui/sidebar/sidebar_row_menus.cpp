// The project and session row menus of the sidebar, with their dialogs.
#include "ui/sidebar/session_list_view.h"

#include "core/app_event.h"
#include "core/uuid_text.h"
#include "agents/agent_detector.h"
#include "l10n/l10n.h"
#include "sessions/session_manager.h"
#include "state/app_state.h"
#include "ui/sheets/new_session_view.h"
#include "ui/sidebar/custom_icon_cache.h"
#include "ui/sidebar/sidebar_style.h"

#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace zelvio::sidebar {

namespace {

// A copy of the record with that id: saving one replaces the list it came from.
template<typename Record>
std::optional<Record> recordWithId(const QList<Record>& records, const QUuid& id)
{
    // Finding nothing is an ordinary result, since the record may have been deleted while a dialog
    // or an import was under way. The callers then save nothing.
    const auto found = std::find_if(records.cbegin(), records.cend(), [&](const Record& record) { return record.id == id; });
    if (found == records.cend())
        return std::nullopt;
    return *found;
}

QColor menuTint(const QWidget* widget)
{
    return widget->palette().color(QPalette::Text);
}

QAction* addItem(QMenu* menu, const QString& key, const QString& symbolName, const QString& objectName)
{
    // The visible text depends on the language, so the object name is what identifies the entry.
    QAction* action = menu->addAction(symbol(symbolName, menuTint(menu)), L10n::lookup(key));
    action->setObjectName(objectName);
    return action;
}

// Menu and button texts read "&" as a shortcut marker; a name shows it as written.
QString menuText(QString text)
{
    // A project called "R&D" becomes "R&&D" here and is shown as "R&D"; unescaped, the D would
    // turn into a shortcut and the sign would vanish.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QInputDialog* renameDialog(QWidget* parent, const QString& objectName, const QString& titleKey, const QString& current)
{
    // The dialog is handed back unopened so that the caller can connect to it first. It deletes
    // itself when closed, so nobody should keep the pointer beyond that.
    auto* dialog = new QInputDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(L10n::lookup(titleKey));
    dialog->setLabelText(L10n::lookup(QStringLiteral("new_name")));
    dialog->setTextValue(current);
    dialog->setOkButtonText(L10n::lookup(QStringLiteral("rename")));
    dialog->setCancelButtonText(L10n::lookup(QStringLiteral("cancel")));
    return dialog;
}

QMessageBox* confirmation(QWidget* parent, const QString& objectName, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    // This call creates the label that is looked up by name below, so it has to come first. The
    // text format set on the box covers its main text and not this label.
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    // The message may carry a session's name: never read it as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

void SessionListView::announceSessionsUpdated()
{
    // Without a manager or a listener the announcement is dropped; whatever was saved before stays
    // saved.
    if (m_manager && m_manager->onProcessEvent)
        m_manager->onProcessEvent(AppEvent::sessionsUpdated());
}

// --- Projects ---

QMenu* SessionListView::buildProjectMenu(const Project& project, QWidget* parent)
{
    // The menu is built but not shown, and the parent owns it. Its actions run later, when the
    // caller's reference may be gone, so each holds its own copy of the project.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("projectMenu"));
    connect(addItem(menu, QStringLiteral("rename_project"), QStringLiteral("pencil"), QStringLiteral("renameProject")),
            &QAction::triggered, this, [this, project] { renameProject(project); });

    QMenu* colors = menu->addMenu(symbol(QStringLiteral("paintpalette"), menuTint(menu)),
                                  L10n::lookup(QStringLiteral("project_color")));
    colors->setObjectName(QStringLiteral("projectColorMenu"));
    for (const ProjectColor color : allProjectColors) {
        // A swatch alone: the stored colour names are not texts for the user.
        QAction* swatch = colors->addAction(symbol(QStringLiteral("circle.fill"), systemColor(toString(color))), QString());
        swatch->setObjectName(QStringLiteral("color_") + toString(color));
        swatch->setCheckable(true);
        swatch->setChecked(color == project.color);
        connect(swatch, &QAction::triggered, this, [this, project, color] {
            // A click on the colour already in use would write the same record again and refresh
            // the lists for nothing.
            if (color == project.color)
                return;
            Project changed = project;
            changed.color = color;
            saveProject(changed);
        });
    }

    QMenu* icons = menu->addMenu(symbol(QStringLiteral("square.grid.2x2"), menuTint(menu)),
                                 L10n::lookup(QStringLiteral("project_icon")));
    icons->setObjectName(QStringLiteral("projectIconMenu"));
    for (const ProjectIcon icon : allProjectIcons) {
        QAction* entry = icons->addAction(symbol(toString(icon), menuTint(menu)), QString());
        entry->setObjectName(QStringLiteral("icon_") + toString(icon));
        entry->setToolTip(toString(icon));
        entry->setCheckable(true);
        entry->setChecked(icon == project.icon);
        connect(entry, &QAction::triggered, this, [this, project, icon] {
            // The symbol already stored still counts as a change while a custom image covers it:
            // choosing it is a way back from the image to the symbol.
            if (icon == project.icon && !project.customIconPath)
                return;
            Project changed = project;
            changed.icon = icon;
            // The custom file stays on disk: a later import overwrites it.
            changed.customIconPath.reset();
            saveProject(changed);
        });
    }
    icons->addSeparator();
    connect(addItem(icons, QStringLiteral("custom_image"), QStringLiteral("photo"), QStringLiteral("customImage")),
            &QAction::triggered, this, [this, project] { chooseCustomIcon(project); });
    // Offered just while there is an image to remove. The icon field is not touched, so the symbol
    // chosen earlier is still in the record afterwards.
    if (project.customIconPath) {
        connect(addItem(icons, QStringLiteral("remove_custom_image"), QStringLiteral("xmark.circle"),
                        QStringLiteral("removeCustomImage")),
                &QAction::triggered, this, [this, project] {
                    Project changed = project;
                    changed.customIconPath.reset();
                    saveProject(changed);
                });
    }
    menu->addSeparator();
    connect(addItem(menu, QStringLiteral("delete_project"), QStringLiteral("trash"), QStringLiteral("deleteProject")),
            &QAction::triggered, this, [this, project] { confirmDeleteProject(project); });
    return menu;
}

void SessionListView::saveProject(const Project& project)
{
    if (!m_manager)
        return;
    // The order matters: the record is written, the list in memory is replaced by what the store
    // now holds, and then the listeners are told, so they find the new list. Any reference into
    // the old saved list is invalid after the second step.
    m_manager->store().saveProject(project);
    m_manager->setSavedProjects(m_manager->store().loadProjects());
    announceSessionsUpdated();
}

void SessionListView::renameProject(const Project& project)
{
    auto* dialog = renameDialog(this, QStringLiteral("renameProjectDialog"), QStringLiteral("rename_project"), project.name);
    // Emitted when the dialog is accepted, so cancelling changes nothing. An empty name is ignored
    // and the old one stays. The handler takes the id alone, because it looks the record up again.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, id = project.id](const QString& name) {
        if (name.isEmpty() || !m_manager)
            return;
        // The project as it is now, not as it was when the dialog opened. Saving replaces
        // the saved list, so the record is copied out of it first.
        if (std::optional<Project> current = recordWithId(m_manager->savedProjects(), id)) {
            current->name = name;
            saveProject(*current);
        }
    });
    // open() returns at once and the handler above runs later, so nothing after this line could
    // rely on an answer.
    dialog->open();
}

void SessionListView::confirmDeleteProject(const Project& project)
{
    auto* box = confirmation(this, QStringLiteral("deleteProjectDialog"), L10n::lookup(QStringLiteral("delete_project")),
                             L10n::lookup(QStringLiteral("delete_project_confirm")));
    QPushButton* withSessions = box->addButton(L10n::lookup(QStringLiteral("delete_project_and_sessions")),
                                               QMessageBox::DestructiveRole);
    withSessions->setObjectName(QStringLiteral("deleteWithSessions"));
    QPushButton* keepSessions = box->addButton(L10n::lookup(QStringLiteral("delete_project_keep_sessions")),
                                               QMessageBox::DestructiveRole);
    keepSessions->setObjectName(QStringLiteral("deleteKeepSessions"));
    QPushButton* cancel = box->addButton(L10n::lookup(QStringLiteral("cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is the default, so pressing Enter by reflex deletes nothing.
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, project, withSessions, keepSessions](QAbstractButton* button) {
        // The buttons are told apart by pointer, as two of them share the destructive role. Cancel
        // ends here; of the other two, just the one that includes the sessions passes true below.
        if (!m_manager || (button != withSessions && button != keepSessions))
            return;
        m_manager->deleteProject(project, button == withSessions);
    });
    box->open();
}

void SessionListView::chooseCustomIcon(const Project& project)
{
    auto* chooser = new QFileDialog(this);
    chooser->setObjectName(QStringLiteral("projectIconChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    // The last type matches any file, which lets the user pick an image whose ending the others do
    // not cover. Whether it can be used shows when the import runs.
    chooser->setMimeTypeFilters({ QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                  QStringLiteral("image/bmp"), QStringLiteral("image/svg+xml"),
                                  QStringLiteral("application/octet-stream") });
    connect(chooser, &QFileDialog::fileSelected, this,
            [this, id = project.id](const QString& path) { importCustomIcon(id, path); });
    chooser->open();
}

void SessionListView::importCustomIcon(const QUuid& projectId, const QString& imagePath)
{
    // No import starts for an empty path, and customIconImported is not emitted either.
    if (imagePath.isEmpty())
        return;
    // Writing the icon file runs on a worker thread, and the watcher brings the result back to
    // this one. As a child of the view it goes away with it, so a late result does not reach a
    // destroyed view.
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher, projectId] {
        const std::optional<QString> written = watcher->result();
        watcher->deleteLater();
        bool stored = false;
        // Both can have changed during the import: the result is empty if no icon was written, and
        // the project may have been deleted meanwhile. In either case nothing is stored.
        if (written && m_manager) {
            if (std::optional<Project> current = recordWithId(m_manager->savedProjects(), projectId)) {
                current->customIconPath = *written;
                // The same file name is reused for a new image: drop the old decoded one.
                m_icons->forget(*written);
                saveProject(*current);
                stored = true;
            }
        }
        // Sent for failures as well, with false, so a listener waiting for the end of an import is
        // not left hanging.
        emit customIconImported(projectId, stored);
    });
    // The future is set after the handler is connected, so a very quick import cannot finish
    // unnoticed. The worker gets copies of the path, id and folder and does not touch the view,
    // which belongs to the interface thread.
    watcher->setFuture(QtConcurrent::run(
        [imagePath, id = upperUuidText(projectId), folder = m_iconsFolder] { return saveCustomIcon(imagePath, id, folder); }));
}

// --- Sessions ---

QMenu* SessionListView::buildSessionMenu(const SessionConfig& config, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    // Both values are taken once, so the entries describe the session as it was when the menu was
    // built. closeSession() asks again when its entry is chosen.
    const bool running = isRunning(config.id);
    const auto snapshot = snapshotOf(config.id);

    connect(addItem(menu, QStringLiteral("rename_session"), QStringLiteral("pencil"), QStringLiteral("renameSession")),
            &QAction::triggered, this, [this, config] { renameSession(config); });
    connect(addItem(menu, QStringLiteral("duplicate_session"), QStringLiteral("doc.on.doc"),
                    QStringLiteral("duplicateSession")),
            &QAction::triggered, this, [this, config] { duplicateSession(config); });

    QMenu* move = menu->addMenu(symbol(QStringLiteral("folder"), menuTint(menu)),
                                L10n::lookup(QStringLiteral("move_to_project")));
    move->setObjectName(QStringLiteral("moveToProjectMenu"));
    QAction* none = move->addAction(L10n::lookup(QStringLiteral("none")));
    none->setObjectName(QStringLiteral("moveToNone"));
    none->setCheckable(true);
    none->setChecked(!config.projectId);
    // Moving a session changes nothing but its project id; clearing it takes the session out of
    // its project.
    connect(none, &QAction::triggered, this, [this, config] {
        SessionConfig changed = config;
        changed.projectId.reset();
        saveSessionRecord(changed);
    });
    if (m_manager && !m_manager->savedProjects().isEmpty())
        move->addSeparator();
    if (m_manager) {
        for (const Project& project : m_manager->savedProjects()) {
            // The name is shortened before it is escaped. The other way round, the doubled signs
            // would count towards the limit and a cut could split a pair.
            QAction* entry = move->addAction(symbol(QStringLiteral("folder.fill"), systemColor(toString(project.color))),
                                             menuText(cappedName(project.name)));
            entry->setObjectName(QStringLiteral("moveTo_") + upperUuidText(project.id));
            entry->setCheckable(true);
            // A session without a project holds an empty optional, which equals no id, so "none"
            // is then the one entry checked.
            entry->setChecked(config.projectId == project.id);
            // The id is copied because the loop variable refers into the saved list, which saving
            // a session's record or a project may outlive.
            connect(entry, &QAction::triggered, this, [this, config, id = project.id] {
                SessionConfig changed = config;
                changed.projectId = id;
                saveSessionRecord(changed);
            });
        }
    }

    if (running) {
        connect(addItem(menu, QStringLiteral("close_session"), QStringLiteral("xmark.circle"), QStringLiteral("closeSession")),
                &QAction::triggered, this, [this, config] { closeSession(config); });
    }
    menu->addSeparator();
    QAction* restart = addItem(menu, QStringLiteral("restart_session"), QStringLiteral("arrow.counterclockwise"),
                               QStringLiteral("restartSession"));
    // An agent that ended by itself starts again; a running one begins a new conversation.
    const bool ended = !running && m_manager && m_manager->endedSession(config.id);
    // An ended session can restart without a snapshot. A live one must be ready and idle: one that
    // is ready but waits for a permission keeps the entry disabled, because the restart is sent to
    // it as a prompt.
    restart->setEnabled(ended
                        || (snapshot && snapshot->isSessionReady && !snapshot->isProcessing && !snapshot->isCompacting
                            && !snapshot->isWaitingPermission));
    // The choice made while building is kept: an ended session is selected, which starts it again,
    // and a live one is sent "/clear". Both branches are wrapped in AppAction because the
    // conditional needs one common type.
    connect(restart, &QAction::triggered, this, [this, id = config.id, ended] {
        if (onDispatch)
            onDispatch(ended ? AppAction(action::SelectSession { id }) : AppAction(action::SendPrompt { id, QStringLiteral("/clear"), false }));
    });
    connect(addItem(menu, QStringLiteral("delete_session"), QStringLiteral("trash"), QStringLiteral("deleteSession")),
            &QAction::triggered, this, [this, config] { confirmDeleteSession(config); });
    return menu;
}

void SessionListView::saveSessionRecord(const SessionConfig& config)
{
    if (!m_manager)
        return;
    // Same order as in saveProject(): write, reload, announce. The whole record is replaced, so
    // the caller passes a complete one.
    m_manager->store().saveSession(config);
    m_manager->setSavedSessions(m_manager->store().loadSessions());
    announceSessionsUpdated();
}

void SessionListView::renameSession(const SessionConfig& config)
{
    auto* dialog = renameDialog(this, QStringLiteral("renameSessionDialog"), QStringLiteral("rename_session"), config.name);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, id = config.id](const QString& name) {
        if (name.isEmpty() || !m_manager)
            return;
        // Starting from the current record keeps what changed while the dialog was open. If the
        // session was moved to another project meanwhile, the new name does not undo that.
        if (std::optional<SessionConfig> current = recordWithId(m_manager->savedSessions(), id)) {
            current->name = name;
            saveSessionRecord(*current);
        }
    });
    dialog->open();
}

void SessionListView::closeSession(const SessionConfig& config)
{
    // Shared by the direct and the confirmed way. The session is looked up by id when this runs,
    // not captured, because it may end by itself while the question is on screen; then there is
    // nothing to stop.
    auto stop = [this, id = config.id] {
        if (!m_manager)
            return;
        if (ZelvioSession* session = m_manager->runningSession(id))
            m_manager->stopSession(session);
    };
    const auto snapshot = snapshotOf(config.id);
    // The question is asked just while the agent is working. An idle session, or one without a
    // snapshot, is closed at once.
    if (!snapshot || !snapshot->isProcessing) {
        stop();
        return;
    }
    auto* box = confirmation(this, QStringLiteral("closeSessionDialog"), L10n::lookup(QStringLiteral("close_session")),
                             L10n::lookup(QStringLiteral("close_session_processing_confirm")));
    QPushButton* confirm = box->addButton(L10n::lookup(QStringLiteral("close_session")), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(L10n::lookup(QStringLiteral("cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    // With the view as context the connection ends when the view is destroyed, so the captured
    // stop function is not called on a dead view.
    connect(box, &QMessageBox::buttonClicked, this, [confirm, stop](QAbstractButton* button) {
        if (button == confirm)
            stop();
    });
    box->open();
}

void SessionListView::confirmDeleteSession(const SessionConfig& config)
{
    auto* box = confirmation(this, QStringLiteral("deleteSessionDialog"), L10n::lookup(QStringLiteral("delete_session")),
                             L10n::deleteSessionConfirmNamed(config.name));
    QPushButton* confirm = box->addButton(L10n::lookup(QStringLiteral("delete")), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirm"));
    QPushButton* cancel = box->addButton(L10n::lookup(QStringLiteral("cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, config](QAbstractButton* button) {
        // The handler holds its own copy of the session, since the caller's reference need not
        // last until the answer. The manager is checked now because it may have gone while the box
        // was open.
        if (button == confirm && m_manager)
            m_manager->deleteSession(config);
    });
    box->open();
}

void SessionListView::duplicateSession(const SessionConfig& config)
{
    // Nothing is copied yet: the preset fills in the new session sheet, and a session is created
    // when the sheet calls back with the finished record. Name, folder and provider come from the
    // preset, while the project is passed to the sheet separately.
    NewSessionPreset preset;
    preset.sessionName = L10n::duplicateSessionName(config.name);
    preset.directory = config.workingDirectoryPath();
    // A session that names no provider is offered as Claude Code.
    preset.provider = config.agentProvider.value_or(AgentProviderType::ClaudeCode);
    // The callback holds a guarded pointer to the manager instead of the view, so if the manager
    // is gone by the time the sheet is accepted, no session is created.
    QPointer<SessionManager> manager = m_manager;
    auto* sheet = new NewSessionView(m_detector, config.projectId, [manager](const SessionConfig& created) {
        if (manager)
            manager->createSession(created);
    }, preset, this);
    sheet->setObjectName(QStringLiteral("duplicateSessionSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace zelvio::sidebar
