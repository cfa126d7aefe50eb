/*
 * Builds the detail column for one session: status bar, tab bar, tab content with the voice bar,
 * tips page and debug panel. The navigation state holds the selected tab and the tips and debug
 * flags; clicks write to it, and its changed signal runs refresh(), which brings the widgets in
 * line. setSession() moves the connections to the new session, then rebuilds what depends on it.
 * Some widgets outlast a switch: the git panel survives tab changes within its session, and a
 * debug panel with a capture or report is kept aside while another session is shown.
 */
#include "ui/window/session_detail_pane.h"

#include "ui_base/divider.h"
#include "ui_base/frame_refresh.h"

#include "agents/agent_detector.h"
#include "diagnostics/debug_capture.h"
#include "diagnostics/views/debug_panel_view.h"
#include "dispatch/action_dispatcher.h"
#include "git/views/git_diff_split_view.h"
#include "sessions/session_manager.h"
#include "sessions/tasks/task_run_prompt.h"
#include "sessions/tasks/task_store.h"
#include "sessions/views/task_list_view.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"
#include "state/audio_level_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/voice_services_container.h"
#include "ui/session/session_tab_bar.h"
#include "ui/session/status_bar_view.h"
#include "ui/session/voice_control_view.h"
#include "ui/sheets/tips_view.h"
#include "ui/window/agent_pane.h"
#include "ui/window/placeholder_view.h"
#include "ui/window/terminal_container_view.h"
#include "ui/window/window_navigation_state.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace zelvio {

// The navigation state, the services and the session may each be null, so the handlers test them
// when they run. The session comes later through setSession(); until then the pane is built for
// none.
SessionDetailPane::SessionDetailPane(const ContentViewServices& services, WindowNavigationState* navigation, QWidget* parent)
    : QWidget(parent), m_services(services), m_navigation(navigation)
{
    setObjectName(QStringLiteral("sessionDetailPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ui_base::divider(this));
    m_statusBar = new SharedStatusBarView(services.appState, std::nullopt, [this] { sendAgentCommand(QStringLiteral("/usage")); }, this);
    if (services.voiceManager)
        m_statusBar->setAudioCapture(services.voiceManager->audioCapture());
    column->addWidget(m_statusBar);
    column->addWidget(ui_base::divider(this));

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // The bar reads and writes the selection through these two callbacks, so the navigation state
    // stays the one place that holds it. Without a navigation state the agent tab counts as
    // selected and a choice is dropped.
    m_tabBar = new SharedSessionTabBar(
        [this] { return m_navigation ? m_navigation->selectedSessionTab() : SessionTab::Agent; },
        [this](SessionTab tab) {
            if (m_navigation)
                m_navigation->setSelectedSessionTab(tab);
        },
        {}, this);
    row->addWidget(m_tabBar);
    row->addWidget(ui_base::divider(this, Qt::Vertical));

    m_body = new QWidget(this);
    m_bodyStack = new QStackedLayout(m_body);
    m_contentColumn = new QWidget(m_body);
    auto* content = new QVBoxLayout(m_contentColumn);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    auto* tabHolder = new QWidget(m_contentColumn);
    m_tabStack = new QStackedLayout(tabHolder);
    m_agentPane = new AgentPane(services, navigation, tabHolder);
    // The agent pane stays in the stack for the life of this pane; the views of the other tabs are
    // added beside it when needed.
    m_tabStack->addWidget(m_agentPane);
    content->addWidget(tabHolder, 1);
    content->addWidget(ui_base::divider(m_contentColumn));
    AudioLevelState* levels = services.audioLevelState ? services.audioLevelState : &AudioLevelState::shared();
    m_voiceBar = new SimplifiedVoiceControlView(services.appState, [this](const AppAction& action) { dispatch(action); },
                                                levels, m_contentColumn);
    content->addWidget(m_voiceBar);
    m_bodyStack->addWidget(m_contentColumn);
    m_tips = new TipsView(m_body);
    m_bodyStack->addWidget(m_tips);
    row->addWidget(m_body, 1);

    m_debugDivider = ui_base::divider(this, Qt::Vertical);
    row->addWidget(m_debugDivider);
    // Holds the session's debug panel, made anew for each session.
    m_debugPanel = new QWidget(this);
    m_debugPanel->setObjectName(QStringLiteral("debugPanel"));
    auto* debugLayout = new QVBoxLayout(m_debugPanel);
    debugLayout->setContentsMargins(0, 0, 0, 0);
    m_debugPanel->setFixedWidth(kDebugPanelWidth);
    row->addWidget(m_debugPanel);
    column->addLayout(row, 1);

    if (m_navigation)
        connect(m_navigation, &WindowNavigationState::changed, this, &SessionDetailPane::refresh);
    if (services.appState) {
        auto* tabBarRefresh = new ui_base::FrameRefresh(this, [this] { refreshTabBar(); });
        connect(services.appState, &AppState::sessionsChanged, tabBarRefresh, &ui_base::FrameRefresh::request);
    }
    if (services.sessionManager) {
        // A capture put aside ends, with its report, when its session stops.
        connect(services.sessionManager, &SessionManager::runningSessionsChanged, this, [this] {
            // Erasing returns the next entry, so the iterator is advanced by hand only for entries
            // that stay. An entry whose panel is already gone is removed too, as deleting null
            // does nothing.
            for (auto it = m_asidePanels.begin(); it != m_asidePanels.end();) {
                if (it.value() && m_services.sessionManager->runningSession(it.key())) {
                    ++it;
                    continue;
                }
                delete it.value();
                it = m_asidePanels.erase(it);
            }
        });
    }
    refresh();
}

void SessionDetailPane::dispatch(const AppAction& action)
{
    if (m_services.actionDispatcher)
        m_services.actionDispatcher->dispatch(action);
}

// Accepts null to show no session. The order matters: m_session is set before the debug panel and
// the tabs are rebuilt, because both read it from there.
void SessionDetailPane::setSession(ZelvioSession* session)
{
    if (m_session == session)
        return;
    // The previous session may live on in the background; without this its signals would go on
    // updating the bars that now show another session.
    for (const auto& connection : m_sessionConnections)
        disconnect(connection);
    m_sessionConnections.clear();
    m_session = session;
    if (session) {
        m_sessionConnections << connect(session, &ZelvioSession::tokenUsageChanged, this,
                                        [this] { m_statusBar->setTokenUsage(m_session ? std::optional(m_session->tokenUsage()) : std::nullopt); });
        m_sessionConnections << connect(session, &ZelvioSession::isGitRepositoryChanged, this, &SessionDetailPane::refreshTabBar);
        m_sessionConnections << connect(session, &ZelvioSession::gitChangesCountChanged, this, &SessionDetailPane::refreshTabBar);
        m_sessionConnections << connect(session->taskStore(), &TaskStore::tasksChanged, this, &SessionDetailPane::refreshTabBar);
    }
    m_statusBar->setTokenUsage(session ? std::optional(session->tokenUsage()) : std::nullopt);
    rebuildDebugPanel();
    refresh();
}

// Replaces the content of the debug panel with a panel for the current session: one put aside
// earlier if there is one, else a new one. Runs on a session change and after a theme change.
void SessionDetailPane::rebuildDebugPanel()
{
    QLayout* layout = m_debugPanel->layout();
    const std::optional<QUuid> sessionId = m_session ? std::optional(m_session->id()) : std::nullopt;
    // Deleting a layout item leaves its widget alive, so the panel is read from the item first and
    // then either put aside or deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        auto* old = qobject_cast<DebugPanelView*>(item->widget());
        delete item;
        // A capture belongs to the session it was started in: it keeps running, with its
        // panel put aside, while another session is shown, and ends with that session.
        if (old && old->sessionId() && old->sessionId() != sessionId
            && (old->capture()->isCapturing() || old->capture()->isShowingReport())) {
            old->hide();
            // Still a child of m_debugPanel, just hidden and out of the layout. It leaves the map
            // when its session is shown again or no longer runs.
            m_asidePanels.insert(*old->sessionId(), old);
            continue;
        }
        delete old;
    }
    if (sessionId) {
        // Taking the entry out of the map hands the panel back to the layout; left in both, it
        // would be deleted with the stopped session while on screen. An absent or already
        // destroyed panel falls through to a new one.
        if (QPointer<DebugPanelView> aside = m_asidePanels.take(*sessionId)) {
            layout->addWidget(aside);
            aside->show();
            return;
        }
    }
    ActionDispatcher* dispatcher = m_services.actionDispatcher;
    auto* voice = dispatcher ? dynamic_cast<VoiceConversationAdapter*>(dispatcher->voiceFSMAdapter()) : nullptr;
    auto* sessions = dispatcher ? dynamic_cast<SessionMachineAdapter*>(dispatcher->sessionFSMAdapter()) : nullptr;
    // The callbacks below capture guarded pointers instead of this pane, so each can tell when the
    // object it uses has been destroyed.
    QPointer<WindowNavigationState> navigation = m_navigation;
    auto* panel = new DebugPanelView(voice, sessions, m_session ? std::optional(m_session->id()) : std::nullopt, [navigation] {
        if (navigation)
            navigation->setShowFSMDebug(false);
    }, nullptr, m_debugPanel);
    QPointer<AgentDetector> detector = m_services.agentDetector;
    QPointer<SharedAudioCapture> capture = m_services.voiceManager ? m_services.voiceManager->audioCapture() : nullptr;
    panel->capture()->setReportEnvironment(
        [detector] {
            QStringList lines {
                QStringLiteral("App: %1 %2").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()),
                QStringLiteral("OS: %1 (%2 %3)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion()),
                QStringLiteral("Qt: %1").arg(QString::fromLatin1(qVersion())),
            };
            if (detector) {
                // One line for each installed agent; one without a known version is listed as
                // "unknown version" and is not left out.
                for (const DetectedAgent& agent : detector->installedAgents())
                    lines << QStringLiteral("Agent %1: %2").arg(toString(agent.type), agent.version.value_or(QStringLiteral("unknown version")));
                if (detector->installedAgents().isEmpty())
                    lines << QStringLiteral("Agents: none found");
            }
            return lines;
        },
        [capture]() -> std::optional<QString> {
            if (!capture)
                return QStringLiteral("no audio capture");
            // While recording there is no message to give. Otherwise the capture's own error text
            // is passed on as it stands.
            if (capture->isRecording())
                return std::nullopt;
            return capture->errorMessage();
        });
    layout->addWidget(panel);
}

void SessionDetailPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !m_debugPanel || m_isDebugRecolourQueued)
        return;
    // The debug cards take their colours when they are made: after a theme change they are
    // made again (once the change has reached every child), unless a capture or its report
    // is on screen.
    m_isDebugRecolourQueued = true;
    // The flag folds several palette changes in one turn into a single rebuild. It is cleared
    // first, so a change that arrives later queues a new one.
    QTimer::singleShot(0, this, [this] {
        m_isDebugRecolourQueued = false;
        QLayoutItem* item = m_debugPanel->layout()->itemAt(0);
        auto* panel = item ? qobject_cast<DebugPanelView*>(item->widget()) : nullptr;
        // Asked when the timer fires and not when the event arrives, since a capture may have
        // started in between and a rebuild would delete it.
        if (!panel || (!panel->capture()->isCapturing() && !panel->capture()->isShowingReport()))
            rebuildDebugPanel();
    });
}

ZelvioSession* SessionDetailPane::session() const
{
    return m_session;
}

// True only for a session the application state knows, that is ready and has nothing under way. A
// ready session that waits for a permission, for example, gives false.
bool SessionDetailPane::isRestartAllowed() const
{
    if (!m_session || !m_services.appState)
        return false;
    const auto it = m_services.appState->sessions().constFind(m_session->id());
    if (it == m_services.appState->sessions().cend())
        return false;
    return it->isSessionReady && !it->isProcessing && !it->isCompacting && !it->isWaitingPermission;
}

// Sends the task's prompt to the session shown, sets up the watch that clears the running mark
// after the turn, and switches to the agent tab. The switch removes the task list, so the list
// must not call this directly from its click.
void SessionDetailPane::runTask(const TaskItem& task)
{
    if (!m_session)
        return;
    const QUuid id = m_session->id();
    TaskStore* store = m_session->taskStore();
    // The qualifier is needed: inside the class, plain runTask means this method and hides the
    // free function. The id is captured by value, so the prompt goes to this session whatever
    // m_session is by then.
    zelvio::runTask(*store, task, [this, id](const QString& prompt) {
        dispatch(action::SendPrompt { id, prompt, false });
    });
    endTaskRunWithItsTurn(m_services.appState, id, store, task.id);
    if (m_navigation)
        m_navigation->setSelectedSessionTab(SessionTab::Agent);
}

// Clears the running mark of a task once the session's turn is over. For updates that read idle,
// processing, processing, idle, the first is ignored, the next two set the started flag, and the
// last one clears the mark and ends the watch.
void endTaskRunWithItsTurn(AppState* state, const QUuid& sessionId, TaskStore* store, const QUuid& taskId)
{
    if (!state || !store)
        return;
    // Lives with the store; goes once the turn that ran the task has ended.
    auto* watch = new QObject(store);
    auto started = std::make_shared<bool>(false);
    QObject::connect(state, &AppState::sessionsChanged, watch, [state, sessionId, store, taskId, watch, started] {
        const auto it = state->sessions().constFind(sessionId);
        const bool processing = it != state->sessions().cend() && it->isProcessing;
        if (processing) {
            *started = true;
            return;
        }
        // Not processing and not yet started means the prompt has still to be picked up, so the
        // watch goes on. A session missing from the state will not start any more and is treated
        // as ended.
        if (!*started && it != state->sessions().cend())
            return;
        // The turn ended (or the session went): a task still marked running is no longer
        // worked on. A status the agent set meanwhile has cleared the mark already.
        const QList<TaskItem>& tasks = store->tasks();
        const auto task = std::find_if(tasks.begin(), tasks.end(), [&](const TaskItem& item) { return item.id == taskId; });
        if (task != tasks.end() && task->isRunning)
            store->setRunning(taskId, false);
        watch->deleteLater();
        // deleteLater() waits for the event loop; cutting the connection now keeps a further
        // sessionsChanged from running the handler again before that.
        QObject::disconnect(state, nullptr, watch, nullptr);
    });
}

void SessionDetailPane::sendAgentCommand(const QString& command)
{
    if (!m_session)
        return;
    dispatch(action::SendPrompt { m_session->id(), command, false });
}

// Ends the shell of the session shown and returns to the agent tab. Without a running shell just
// the tab changes.
void SessionDetailPane::closeShellTab()
{
    ZelvioSession* running = (m_session && m_services.sessionManager) ? m_services.sessionManager->runningSession(m_session->id()) : nullptr;
    if (running && running->shellSession()) {
        // The shell tab's host hands the terminal back before the shell goes.
        if (m_tabContentTab == SessionTab::Shell && m_tabContent) {
            delete m_tabContent;
            // Forgetting the tab makes the next refreshTabContent() build a new view instead of
            // taking the deleted one for current.
            m_tabContentTab.reset();
        }
        // Stopped while the session still holds it; clearing the reference first would leave
        // nothing to call stop() on.
        running->shellSession()->stop();
        running->setShellSession(nullptr);
    }
    if (m_navigation)
        m_navigation->setSelectedSessionTab(SessionTab::Agent);
}

// Safe to repeat: each step compares with what is shown or sets the same values again. The tab
// content is kept up to date even while the tips page covers it.
void SessionDetailPane::refresh()
{
    if (!m_navigation)
        return;
    m_bodyStack->setCurrentWidget(m_navigation->showingTips() ? static_cast<QWidget*>(m_tips) : m_contentColumn);
    showDebugPanel(m_navigation->showFSMDebug());
    refreshTabContent();
    refreshTabBar();
}

// m_debugShown is empty until the first call, which sets the visibility without a slide, so the
// window does not open with a moving panel. Later calls with an unchanged value return early, as
// refresh() runs for navigation changes that have nothing to do with the panel.
void SessionDetailPane::showDebugPanel(bool show)
{
    if (m_debugShown == show)
        return;
    const bool first = !m_debugShown.has_value();
    m_debugShown = show;
    // Stopping a slide midway does not emit finished, so the panel keeps its current width and the
    // new slide can go on from there.
    if (m_debugSlide)
        m_debugSlide->stop();
    if (first) {
        m_debugDivider->setVisible(show);
        m_debugPanel->setVisible(show);
        return;
    }
    // The panel slides in from the trailing edge and back out, in 0.2 s.
    m_debugDivider->setVisible(true);
    m_debugPanel->setVisible(true);
    auto* slide = new QVariantAnimation(this);
    slide->setDuration(200);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    // A width below the full one means a slide was cut short: a panel caught at half width while
    // closing opens again from that half. Otherwise the slide starts at 0 to open or at the full
    // width to close.
    slide->setStartValue(m_debugPanel->maximumWidth() < kDebugPanelWidth && m_debugPanel->isVisible() ? m_debugPanel->maximumWidth()
                                                                                                       : (show ? 0 : kDebugPanelWidth));
    slide->setEndValue(show ? kDebugPanelWidth : 0);
    connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& width) {
        m_debugPanel->setFixedWidth(width.toInt());
    });
    connect(slide, &QVariantAnimation::finished, this, [this, show] {
        // The full width is put back after closing too, when the panel is hidden, so the next
        // opening is not mistaken for an interrupted slide.
        m_debugPanel->setFixedWidth(kDebugPanelWidth);
        m_debugPanel->setVisible(show);
        m_debugDivider->setVisible(show);
    });
    m_debugSlide = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Hands the bar a complete set of inputs each time instead of single changes. Without a session no
// tab is hidden and no badge is set.
void SessionDetailPane::refreshTabBar()
{
    SharedSessionTabBar::Inputs inputs;
    if (m_session) {
        if (!m_session->isGitRepository())
            inputs.hiddenTabs.insert(SessionTab::Git);
        inputs.badgeCounts.insert(SessionTab::Tasks, m_session->taskStore()->pendingCount());
        inputs.badgeCounts.insert(SessionTab::Git, m_session->gitChangesCount());
    }
    QPointer<WindowNavigationState> navigation = m_navigation;
    // Flips the flag in the navigation state and touches no widget; the panel and the button
    // follow through refresh().
    inputs.onDebugTapped = [navigation] {
        if (navigation)
            navigation->setShowFSMDebug(!navigation->showFSMDebug());
    };
    inputs.isDebugActive = m_navigation && m_navigation->showFSMDebug();
    inputs.onTipsTapped = [navigation] {
        if (navigation)
            navigation->setShowingTips(!navigation->showingTips());
    };
    inputs.isTipsActive = m_navigation && m_navigation->showingTips();
    m_tabBar->setInputs(std::move(inputs));
}

// Brings the tab stack in line with the selected tab and the session. The git panel is kept for
// the session when its tab is left; the other views are deleted and made anew.
void SessionDetailPane::refreshTabContent()
{
    const SessionTab tab = m_navigation ? m_navigation->selectedSessionTab() : SessionTab::Agent;
    m_voiceBar->setVisible(tab == SessionTab::Agent);
    // Done before the early returns below, so a panel of another or destroyed session goes even
    // when the agent tab is selected.
    if (m_gitPanel && (!m_gitPanelSession || m_gitPanelSession != m_session))
        dropGitPanel();
    if (tab == SessionTab::Agent) {
        dropTabContent();
        m_tabContentTab.reset();
        m_tabStack->setCurrentWidget(m_agentPane);
        return;
    }
    // Same tab and same session: the view stays, with its state. Rebuilding here would reset it at
    // every navigation change, such as opening the tips.
    if (m_tabContent && m_tabContentTab == tab && m_tabContentSession == m_session)
        return;
    dropTabContent();
    m_tabContentTab = tab;
    m_tabContentSession = m_session;
    // The panel is still in the stack from its first showing, so it is brought to the front and
    // not added again.
    if (tab == SessionTab::Git && m_gitPanel) {
        m_tabContent = m_gitPanel.data();
        m_tabStack->setCurrentWidget(m_gitPanel);
        return;
    }
    QWidget* holder = m_agentPane->parentWidget();
    QWidget* view = nullptr;
    if (!m_session) {
        view = new PlaceholderView(QStringLiteral("noSessionContent"), QString(), holder);
    } else if (tab == SessionTab::Tasks) {
        QPointer<SessionDetailPane> self = this;
        view = new TaskListView(m_session->taskStore(), [self](const TaskItem& task) {
            // Deferred: switching to the agent tab removes the list that reported the click.
            QMetaObject::invokeMethod(self, [self, task] {
                if (self)
                    self->runTask(task);
            }, Qt::QueuedConnection);
        }, holder);
    } else if (tab == SessionTab::Git) {
        QPointer<SessionDetailPane> self = this;
        QPointer<ZelvioSession> session = m_session.data();
        auto* panel = new GitDiffSplitView(m_session->config().workingDirectoryPath(), [self] {
            if (self && self->m_navigation)
                self->m_navigation->setSelectedSessionTab(SessionTab::Agent);
        }, [session](int) {
            // The session counts its changes itself; a load is the moment to count again.
            if (session)
                session->refreshGitStatus();
        }, holder);
        panel->setObjectName(QStringLiteral("gitChangesPanel"));
        // Remembered apart from m_tabContent, so that dropTabContent() can tell this panel from
        // the views it deletes.
        m_gitPanel = panel;
        m_gitPanelSession = m_session;
        view = panel;
    } else {
        view = new ShellTerminalView(m_session, holder);
    }
    m_tabContent = view;
    m_tabStack->addWidget(view);
    m_tabStack->setCurrentWidget(view);
}

void SessionDetailPane::dropTabContent()
{
    // Leaving the git tab only lets go of the pointer; the panel itself stays until
    // dropGitPanel().
    if (m_tabContent && m_tabContent != m_gitPanel)
        delete m_tabContent;
    m_tabContent = nullptr;
}

void SessionDetailPane::dropGitPanel()
{
    // Both pointers may name the same widget, so the tab content is cleared before the panel is
    // deleted.
    if (m_tabContent == m_gitPanel)
        m_tabContent = nullptr;
    delete m_gitPanel;
    m_gitPanelSession = nullptr;
}

// Asks the git panel whether its session may be left. True lets the caller go on; false means the
// user declined and the panel stays as it was. With no panel, or one of another session, there is
// nothing to ask.
bool SessionDetailPane::confirmLeavingSession(const QUuid& sessionId)
{
    if (!m_gitPanel || !m_gitPanelSession || m_gitPanelSession->id() != sessionId)
        return true;
    if (!m_gitPanel->confirmLeaving())
        return false;
    // Let go at once: a later question on the same way out (the quit after a close) must
    // not ask again. The tab is filled again once the caller has moved on, unless that was
    // the session's stop (no new panel for a session on its way out).
    dropGitPanel();
    // The tab no longer has content; without this reset the deferred refresh could take the git
    // tab as already filled.
    m_tabContentTab.reset();
    QTimer::singleShot(0, this, [this] {
        // With no session left the refresh still runs and shows the empty placeholder on tabs
        // other than the agent's.
        if (!m_session || m_session->isRunning())
            refreshTabContent();
    });
    return true;
}

} // namespace zelvio
