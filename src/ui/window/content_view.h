#pragma once

#include "core/session_tab.h"
#include "ui/session/session_title_view.h"
#include "ui/window/content_view_services.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QSplitter;
class QStackedLayout;

namespace zelvio {

namespace sidebar {
class SessionListView;
}

class EmptyStateView;
class EndedSessionView;
class SessionDetailPane;
class WindowNavigationState;
class ZelvioSession;
struct AppEvent;

// The root view of the main window: the sidebar beside the detail column, which shows the
// active session's detail pane (or the empty state when none runs) with a settings page
// over it on request. Above the detail column a toolbar row holds the session title with
// its switcher and the session's buttons.
//
// It owns the window's navigation state, protects closing a busy session with a
// confirmation, and when the active session changes resets the navigation and reports the
// change to the dispatcher exactly once, whichever part of the application made it.
class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(const ContentViewServices& services, QWidget* parent = nullptr);
    ~ContentView() override;

    WindowNavigationState* navigation() const { return m_navigation; }
    SessionDetailPane* detailPane() const { return m_detailPane; }
    EmptyStateView* emptyState() const { return m_emptyState; }
    EndedSessionView* endedSession() const { return m_endedSession; }
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* settingsPage() const { return m_settingsPage; }
    SharedSessionTitleView* titleView() const { return m_titleView; }
    // The text of the title while no session title shows ("" or the settings word).
    QString plainTitle() const;
    // The session buttons of the toolbar, left to right.
    QList<QWidget*> toolbarButtons() const;
    // The close confirmation while it is up, else null.
    QMessageBox* closeConfirmation() const;
    // The new-session sheet while it is up, else null.
    QDialog* newSessionSheet() const;
    bool isShowingNewSession() const;

    // What the sidebar reports.
    void settingsTapped();
    void sessionTapped();
    void requestNewSession();
    // The companion link's pairing sheet (nothing without the link).
    void openPairingSheet();

    // The window's keyboard commands for the active session: show one of its tabs (a tab
    // the session hides stays hidden), switch the agent tab between chat and terminal, turn
    // voice mode on or off, and move the keyboard focus out of a terminal to the sidebar.
    void showSessionTab(SessionTab tab);
    void toggleAgentChat();
    void toggleVoiceMode();
    void focusSidebar();

    void requestCloseSession(ZelvioSession* session);
    void confirmCloseSession();
    std::optional<QUuid> sessionIdToClose() const { return m_sessionIdToClose; }
    SessionTitleData makeTitleData(const ZelvioSession& session) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildLayout();
    void linkCompanion(sidebar::SessionListView* list);
    void handleActiveSessionChange(std::optional<QUuid> previous, std::optional<QUuid> current);
    void reportSessionChange(std::optional<QUuid> previous, std::optional<QUuid> current);
    void noteEventPublished(const AppEvent& event);
    void handleRemoteControlChange();
    void handleAgentChatChange(bool showing);
    void refreshDetail();
    void restartEndedSession(const QUuid& sessionId);
    void refreshTitle();
    void refreshToolbar();
    std::optional<QUuid> activeSessionId() const;
    ZelvioSession* activeSession() const;

    ContentViewServices m_services;
    WindowNavigationState* m_navigation = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebar = nullptr;
    QStackedLayout* m_detailStack = nullptr;
    QWidget* m_sessionArea = nullptr;
    QStackedLayout* m_sessionStack = nullptr;
    EmptyStateView* m_emptyState = nullptr;
    EndedSessionView* m_endedSession = nullptr;
    SessionDetailPane* m_detailPane = nullptr;
    QWidget* m_settingsPage = nullptr;
    QHBoxLayout* m_titleHolder = nullptr;
    SharedSessionTitleView* m_titleView = nullptr;
    QLabel* m_plainTitle = nullptr;
    QHBoxLayout* m_buttonsHolder = nullptr;
    QList<QWidget*> m_toolbarButtons;
    // What the buttons were built for; the same shape only updates them.
    QString m_toolbarKey;
    QPointer<QMessageBox> m_closeConfirm;
    QPointer<QDialog> m_newSessionSheet;
    std::optional<QUuid> m_sessionIdToClose;
    std::optional<QUuid> m_lastActiveId;
    // A session change waiting to be reported at the end of this turn, unless someone else
    // reports the same change first.
    struct PendingReport {
        std::optional<QUuid> previous;
        std::optional<QUuid> current;
        bool reportedElsewhere = false;
    };
    std::optional<PendingReport> m_pendingReport;
    bool m_isReporting = false;
};

} // namespace zelvio
