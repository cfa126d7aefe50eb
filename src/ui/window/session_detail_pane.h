#pragma once

#include "core/app_action.h"
#include "core/session_tab.h"
#include "sessions/tasks/task_item.h"
#include "ui/window/content_view_services.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QStackedLayout;
class QVariantAnimation;

namespace zelvio {

class AgentPane;
class AppState;
class TaskStore;
class DebugPanelView;
class GitDiffSplitView;
class SharedSessionTabBar;
class SharedStatusBarView;
class SimplifiedVoiceControlView;
class TipsView;
class WindowNavigationState;
class ZelvioSession;

// The active session's area: the status bar with token usage, the vertical tab bar, the
// tab's content (agent, shell, tasks, git), the voice control bar on the agent tab, the
// tips page in place of the content on request and the debug panel at the right edge.
//
// The pane outlives the sessions it shows: the window hands it the active session as that
// changes, so the agent pane's terminals are never rebuilt on a switch.
class SessionDetailPane : public QWidget {
    Q_OBJECT

public:
    SessionDetailPane(const ContentViewServices& services, WindowNavigationState* navigation, QWidget* parent = nullptr);

    void setSession(ZelvioSession* session);
    ZelvioSession* session() const;

    // Hands a task to the agent: marks it running, sends its prompt and shows the agent tab.
    void runTask(const TaskItem& task);
    // "/usage" or "/clear" to the session's agent.
    void sendAgentCommand(const QString& command);
    // Stops the companion shell and returns to the agent tab.
    void closeShellTab();
    // Asked before the window stops showing `sessionId` (another session, its close, the
    // quit): true when its git panel holds no unsaved editor edits or the user lets them go,
    // and they are dropped then; false when the user stays with them.
    bool confirmLeavingSession(const QUuid& sessionId);
    // Ready, idle and not waiting: the restart button may send "/clear".
    bool isRestartAllowed() const;

    SharedStatusBarView* statusBar() const { return m_statusBar; }
    SharedSessionTabBar* tabBar() const { return m_tabBar; }
    SimplifiedVoiceControlView* voiceBar() const { return m_voiceBar; }
    AgentPane* agentPane() const { return m_agentPane; }
    TipsView* tipsView() const { return m_tips; }
    // The content of the current tab other than the agent's; null on the agent tab.
    QWidget* tabContent() const { return m_tabContent; }
    QWidget* debugPanel() const { return m_debugPanel; }
    // The panel for the current session, inside debugPanel().
    void rebuildDebugPanel();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshTabBar();
    void refreshTabContent();
    void dispatch(const AppAction& action);
    void showDebugPanel(bool show);
    // Deletes the current tab's content, except the git panel, which keeps its editor's
    // edits while the user visits the session's other tabs.
    void dropTabContent();
    void dropGitPanel();

    static constexpr int kDebugPanelWidth = 320;

    ContentViewServices m_services;
    QPointer<WindowNavigationState> m_navigation;
    QPointer<ZelvioSession> m_session;
    QList<QMetaObject::Connection> m_sessionConnections;
    SharedStatusBarView* m_statusBar = nullptr;
    SharedSessionTabBar* m_tabBar = nullptr;
    QWidget* m_body = nullptr;
    QStackedLayout* m_bodyStack = nullptr;
    QWidget* m_contentColumn = nullptr;
    QStackedLayout* m_tabStack = nullptr;
    AgentPane* m_agentPane = nullptr;
    QPointer<QWidget> m_tabContent;
    std::optional<SessionTab> m_tabContentTab;
    QPointer<ZelvioSession> m_tabContentSession;
    QPointer<GitDiffSplitView> m_gitPanel;
    QPointer<ZelvioSession> m_gitPanelSession;
    QWidget* m_voiceDivider = nullptr;
    SimplifiedVoiceControlView* m_voiceBar = nullptr;
    TipsView* m_tips = nullptr;
    QWidget* m_debugDivider = nullptr;
    QWidget* m_debugPanel = nullptr;
    // Panels whose capture or report outlives a switch to another session, by session.
    QHash<QUuid, QPointer<DebugPanelView>> m_asidePanels;
    bool m_isDebugRecolourQueued = false;
    std::optional<bool> m_debugShown;
    QPointer<QVariantAnimation> m_debugSlide;
};

// Clears the running mark of a task handed to the agent of `sessionId` once the agent's turn
// that took it has ended, or the session went.
void endTaskRunWithItsTurn(AppState* state, const QUuid& sessionId, TaskStore* store, const QUuid& taskId);

} // namespace zelvio
