#pragma once

#include "core/remote_project.h"
#include "core/settings_category.h"
#include "ui/sidebar/session_list_view.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QListView;
class QToolButton;

namespace zelvio::sidebar {

class SidebarBottomView;
class SidebarListModel;

// A session as the shared list shows it: the fields of the companion link's session record.
struct SessionListEntry {
    QUuid id;
    QString name;
    QString path;
    std::optional<QUuid> projectId;
    bool isRunning = false;
    // "green", "blue", "orange", "red", "yellow"; anything else is gray.
    QString statusColor;

    bool operator==(const SessionListEntry&) const = default;
};

struct SessionListData {
    QList<RemoteProject> projects;
    QList<SessionListEntry> sessions;
    std::optional<QUuid> activeSessionId;
    std::optional<QUuid> selectedProjectId;
};

// The sidebar driven by plain data and callbacks only: projects and sessions, one project's
// sessions, or the settings categories. It holds no service; its owner answers the
// callbacks and hands in new data.
class SharedSessionListView : public QWidget {
    Q_OBJECT
public:
    explicit SharedSessionListView(QWidget* parent = nullptr);

    std::function<void(std::optional<QUuid>)> onSelectProject;
    std::function<void(const QUuid&)> onSelectSession;
    std::function<void()> onSettingsTapped;
    std::function<void()> onNewSession;
    std::function<void()> onDeviceIndicatorTapped;

    void setData(const SessionListData& data);
    const SessionListData& data() const { return m_data; }
    void setMode(SidebarMode mode);
    void setShowNewSessionButton(bool show);
    void setSelectedSettingsCategory(SettingsCategory category);
    SettingsCategory selectedSettingsCategory() const { return m_category; }
    // The companion link's indicator; none hides it.
    void setDeviceIndicator(QWidget* indicator);

    QString headerTitle() const;
    std::optional<QUuid> selection() const { return m_selection; }
    void select(const std::optional<QUuid>& id);
    void goBack();
    SidebarListModel* model() const { return m_model; }
    SidebarBottomView* footer() const { return m_footer; }

signals:
    void selectedSettingsCategoryChanged(zelvio::SettingsCategory category);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The header's symbols are tinted from the palette: drawn again when it changes.
    void tintSymbols();
    void rebuild();

    SessionListData m_data;
    SidebarMode m_mode = SidebarMode::Sessions;
    SettingsCategory m_category = SettingsCategory::General;
    bool m_showNewSessionButton = true;
    std::optional<QUuid> m_selection;
    bool m_applyingSelection = false;

    QToolButton* m_backButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_plusButton = nullptr;
    QListView* m_list = nullptr;
    SidebarListModel* m_model = nullptr;
    SidebarBottomView* m_footer = nullptr;
};

} // namespace zelvio::sidebar
