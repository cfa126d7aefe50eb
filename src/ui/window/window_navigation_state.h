#pragma once

#include "core/session_tab.h"
#include "core/settings_category.h"

#include <QObject>

namespace zelvio {

// What the detail column shows: the session area or a settings page.
enum class DetailView { Terminal, Settings };

// The main window's navigation state, shared by the toolbar, the session detail pane and the
// agent pane. Each setter signals only on a change, except the focus trigger, whose every
// flip is one request. `showFSMDebug` is stored in the settings at once by its owner.
class WindowNavigationState : public QObject {
    Q_OBJECT

public:
    explicit WindowNavigationState(QObject* parent = nullptr) : QObject(parent) { }

    DetailView currentDetailView() const { return m_detailView; }
    SessionTab selectedSessionTab() const { return m_tab; }
    SettingsCategory selectedSettingsCategory() const { return m_category; }
    bool showingTips() const { return m_showingTips; }
    bool showingAgentChat() const { return m_showingAgentChat; }
    bool isTerminalTransitioning() const { return m_isTerminalTransitioning; }
    bool showFSMDebug() const { return m_showFSMDebug; }
    bool terminalFocusTrigger() const { return m_focusTrigger; }

    void setCurrentDetailView(DetailView view) { assign(m_detailView, view); }
    void setSelectedSessionTab(SessionTab tab)
    {
        if (m_tab == tab)
            return;
        m_tab = tab;
        emit selectedSessionTabChanged();
        emit changed();
    }
    void setSelectedSettingsCategory(SettingsCategory category) { assign(m_category, category); }
    void setShowingTips(bool showing) { assign(m_showingTips, showing); }
    void setShowingAgentChat(bool showing)
    {
        if (m_showingAgentChat == showing)
            return;
        m_showingAgentChat = showing;
        emit showingAgentChatChanged(showing);
        emit changed();
    }
    void setIsTerminalTransitioning(bool transitioning) { assign(m_isTerminalTransitioning, transitioning); }
    void setShowFSMDebug(bool show)
    {
        if (m_showFSMDebug == show)
            return;
        m_showFSMDebug = show;
        emit showFSMDebugChanged(show);
        emit changed();
    }
    void flipTerminalFocusTrigger()
    {
        m_focusTrigger = !m_focusTrigger;
        emit changed();
    }

signals:
    // Any field changed.
    void changed();
    void selectedSessionTabChanged();
    void showingAgentChatChanged(bool showing);
    void showFSMDebugChanged(bool show);

private:
    template<typename T>
    void assign(T& field, T value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    DetailView m_detailView = DetailView::Terminal;
    SessionTab m_tab = SessionTab::Agent;
    SettingsCategory m_category = SettingsCategory::General;
    bool m_showingTips = false;
    bool m_showingAgentChat = false;
    bool m_isTerminalTransitioning = false;
    bool m_showFSMDebug = false;
    bool m_focusTrigger = false;
};

} // namespace zelvio
