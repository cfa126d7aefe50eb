#pragma once

#include "agents/hooks/claude_hooks_installer.h"
#include "core/agent_permission_mode.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelvio {

class AgentDetector;
class CloudSettingsService;

inline constexpr const char* agentPermissionModeKey = "agentPermissionMode";

// The stored mode: "acceptEdits" and "bypassPermissions" are theirs, every other text Default.
AgentPermissionMode storedAgentPermissionMode();

// The agent page: the agent programs found, a new search, the permission mode Claude Code
// sessions start with, and the co-authorship line of agent commits.
class AgentSettingsView : public QWidget {
    Q_OBJECT
public:
    // `installerConfig`: where the user-wide agent settings live (empty: the home folder).
    AgentSettingsView(AgentDetector* agentDetector, CloudSettingsService* cloudSettings,
                      ClaudeHooksInstallerConfig installerConfig = {}, QWidget* parent = nullptr);

    QWidget* agentRows() const { return m_agentRows; }
    QPushButton* searchButton() const { return m_searchButton; }
    QButtonGroup* permissionModes() const { return m_permissionModes; }
    QLabel* permissionDescription() const { return m_permissionDescription; }
    QCheckBox* coAuthorshipToggle() const { return m_coAuthorship; }
    // Says when the user-wide settings file cannot be read and was left as it is.
    QLabel* settingsFileProblem() const { return m_settingsFileProblem; }

    static QString permissionModeDescription(AgentPermissionMode mode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshAgents();
    void refreshPermissionMode();
    void refreshCoAuthorship();
    void coAuthorshipChanged();

    QPointer<AgentDetector> m_detector;
    QPointer<CloudSettingsService> m_cloud;
    ClaudeHooksInstallerConfig m_installerConfig;

    QWidget* m_agentRows = nullptr;
    QVBoxLayout* m_agentRowsLayout = nullptr;
    QPushButton* m_searchButton = nullptr;
    QButtonGroup* m_permissionModes = nullptr;
    QLabel* m_permissionDescription = nullptr;
    QCheckBox* m_coAuthorship = nullptr;
    QLabel* m_settingsFileProblem = nullptr;
};

} // namespace zelvio
