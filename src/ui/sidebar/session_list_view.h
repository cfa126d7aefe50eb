#pragma once

#include "core/app_action.h"
#include "core/settings_category.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace zelvio {
class AgentDetector;
class SessionManager;
struct Project;
struct SessionConfig;
struct SessionSnapshot;
}

namespace zelvio::sidebar {

class CustomIconCache;
class SidebarBottomView;
class SidebarListModel;

enum class SidebarMode { Sessions, Settings };

// The sidebar column: the saved projects and the sessions outside any project, one project's
// sessions once the user drills into it, or the settings categories. Rows carry the project
// and session menus; projects and a project's sessions reorder by drag and drop. Every change
// goes through the session manager and its store; requests to the agent go out through
// `onDispatch`.
class SessionListView : public QWidget {
    Q_OBJECT
public:
    SessionListView(SessionManager* sessionManager, AgentDetector* detector, QWidget* parent = nullptr);
    ~SessionListView() override;

    // Set by the window.
    std::function<void()> onSettingsTapped;
    std::function<void()> onSessionTapped;
    std::function<void()> onNewSession;
    std::function<void(const AppAction&)> onDispatch;

    void setMode(SidebarMode mode);
    SidebarMode mode() const { return m_mode; }
    void setSelectedSettingsCategory(SettingsCategory category);
    SettingsCategory selectedSettingsCategory() const { return m_category; }

    SidebarBottomView* footer() const { return m_footer; }
    QListView* listView() const { return m_list; }
    SidebarListModel* model() const { return m_model; }
    QString title() const;
    std::optional<QUuid> selection() const { return m_selection; }

    // What a click on a row does (also the keyboard's selection moves).
    void selectRow(const std::optional<QUuid>& id);
    // Opens the row's project or session, as a click on it does.
    void openRow(const QModelIndex& index);
    void goBack();
    void showNewProjectDialog();
    // The row menus, built for the given record (the window shows them on right click).
    QMenu* buildProjectMenu(const Project& project, QWidget* parent);
    QMenu* buildSessionMenu(const SessionConfig& config, QWidget* parent);
    // Where a custom project icon is written; the data folder by default.
    void setProjectIconsFolder(const QString& folder) { m_iconsFolder = folder; }
    // Imports an image file as the project's custom icon, off the window's thread.
    void importCustomIcon(const QUuid& projectId, const QString& imagePath);

signals:
    void selectedSettingsCategoryChanged(zelvio::SettingsCategory category);
    // A custom icon import finished (stored or not).
    void customIconImported(const QUuid& projectId, bool stored);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The header's symbols are tinted from the palette: drawn again when it changes.
    void tintSymbols();
    void rebuild();
    void followActiveSession();
    bool moveRows(int from, int count, int to);
    void showContextMenu(const QPoint& position);
    std::optional<QUuid> activeSessionId() const;
    std::optional<SessionSnapshot> snapshotOf(const QUuid& id) const;
    bool isRunning(const QUuid& id) const;
    std::optional<Project> openProject() const;

    // Project row actions.
    void saveProject(const Project& project);
    void renameProject(const Project& project);
    void confirmDeleteProject(const Project& project);
    void chooseCustomIcon(const Project& project);
    // Session row actions.
    void saveSessionRecord(const SessionConfig& config);
    void renameSession(const SessionConfig& config);
    void closeSession(const SessionConfig& config);
    void confirmDeleteSession(const SessionConfig& config);
    void duplicateSession(const SessionConfig& config);
    void announceSessionsUpdated();

    QPointer<SessionManager> m_manager;
    QPointer<AgentDetector> m_detector;
    SidebarMode m_mode = SidebarMode::Sessions;
    SettingsCategory m_category = SettingsCategory::General;
    std::optional<QUuid> m_selection;
    std::optional<QUuid> m_lastActiveId;
    QString m_iconsFolder;
    bool m_applyingSelection = false;

    QToolButton* m_backButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_plusButton = nullptr;
    QPointer<QMenu> m_plusMenu;
    QAction* m_newSessionAction = nullptr;
    QAction* m_newProjectAction = nullptr;
    QListView* m_list = nullptr;
    SidebarListModel* m_model = nullptr;
    CustomIconCache* m_icons = nullptr;
    SidebarBottomView* m_footer = nullptr;
};

} // namespace zelvio::sidebar
