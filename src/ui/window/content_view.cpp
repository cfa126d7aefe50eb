/*
 * Lays out the main window's content, a sidebar beside a column with toolbar, title and stacked
 * pages, and keeps it in step with the application. What the window shows is held in
 * WindowNavigationState; its signals and those of AppState and SessionManager lead to
 * refreshDetail, refreshTitle and refreshToolbar, which work out the view afresh from the current
 * state. A new active session also gets its stored tab back and is reported to the
 * ActionDispatcher, unless someone else reports it in the same event loop turn. The refreshes use
 * the widgets without null checks, so buildLayout has to run before them.
 */
#include "ui/window/content_view.h"

#include "ui_base/frame_refresh.h"

#include "core/uuid_text.h"

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/views/device_connection_indicator.h"
#include "companion/views/pairing_sheet_view.h"
#include "companion/websocket_server.h"
#include "ui/settings/settings_detail_view.h"
#include "ui/sheets/new_session_view.h"
#include "ui/sidebar/sidebar_bottom_view.h"
#include "ui/sidebar/session_list_view.h"

#include "core/app_event.h"
#include "dispatch/action_dispatcher.h"
#include "l10n/l10n.h"
#include "sessions/session_manager.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"
#include "ui/settings/desktop_theme.h"
#include "ui/style/symbol_button.h"
#include "ui/style/symbols.h"
#include "ui/style/theme.h"
#include "ui/window/empty_state_view.h"
#include "ui/window/ended_session_view.h"
#include "ui/window/placeholder_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/terminal_container_view.h"
#include "ui/window/window_navigation_state.h"
#include "voice/voice_services_container.h"

#include <QDialog>
#include <QEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvio {

using ui::SymbolButton;

namespace {

constexpr const char* showFSMDebugKey = "showFSMDebug";
// Each session's last tab, by session id: switching back to a session (or restarting) shows
// the tab the user left it on.
constexpr const char* sessionTabsGroup = "sessionTabs";

// An empty path selects the application's default store, any other path an INI file there. Callers
// use the object within one statement; its destruction at the end of that statement is what gets a
// new value written out.
std::unique_ptr<QSettings> openSettings(const QString& path)
{
    if (path.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Used both when a tab is saved and when handleActiveSessionChange reads it back, so the two
// cannot disagree on the key. The slash puts each session's entry inside the sessionTabs group.
QString sessionTabKey(const QUuid& sessionId)
{
    return QLatin1String(sessionTabsGroup) + QLatin1Char('/') + upperUuidText(sessionId);
}

} // namespace

// The order of steps matters: navigation state, then the widgets that use it, then the connections
// whose handlers use both, and last a first refresh.
ContentView::ContentView(const ContentViewServices& services, QWidget* parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(900, 600);
    applyAppBackground(this);
    ui::DesktopTheme::instance();

    m_navigation = new WindowNavigationState(this);
    // Loaded before the handler that saves this flag is connected, so reading the setting does not
    // write it straight back.
    m_navigation->setShowFSMDebug(openSettings(services.settingsPath)->value(QLatin1String(showFSMDebugKey), false).toBool());
    buildLayout();

    connect(m_navigation, &WindowNavigationState::showFSMDebugChanged, this, [this](bool show) {
        openSettings(m_services.settingsPath)->setValue(QLatin1String(showFSMDebugKey), show);
    });
    // The tab is stored under the session that is active now. When handleActiveSessionChange
    // restores a tab, the active id has already moved on, so the value lands under the new
    // session's key and leaves the previous session's entry as it was.
    connect(m_navigation, &WindowNavigationState::selectedSessionTabChanged, this, [this] {
        m_navigation->setShowingTips(false);
        if (m_services.appState && m_services.appState->activeSessionId())
            openSettings(m_services.settingsPath)
                ->setValue(sessionTabKey(*m_services.appState->activeSessionId()), toString(m_navigation->selectedSessionTab()));
    });
    connect(m_navigation, &WindowNavigationState::showingAgentChatChanged, this, &ContentView::handleAgentChatChange);
    // Escape closes the settings or the tips as their close button does; while neither shows
    // it is left to the terminal and the voice conversation.
    auto* closeOverlay = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    closeOverlay->setObjectName(QStringLiteral("closeSettingsShortcut"));
    closeOverlay->setContext(Qt::WidgetWithChildrenShortcut);
    // An enabled shortcut would take Escape before the terminal gets it, so it starts disabled and
    // the changed handler below switches it on only while there is something to close.
    closeOverlay->setEnabled(false);
    connect(closeOverlay, &QShortcut::activated, this, [this] {
        // One press closes one thing, the settings before the tips. refreshToolbar picks its close
        // button in the same order.
        if (m_navigation->currentDetailView() == DetailView::Settings)
            m_navigation->setCurrentDetailView(DetailView::Terminal);
        else if (m_navigation->showingTips())
            m_navigation->setShowingTips(false);
    });
    // Navigation changes of different kinds arrive here, so all three refreshes run;
    // refreshToolbar compares a key first and rebuilds nothing when its buttons would stay the
    // same.
    connect(m_navigation, &WindowNavigationState::changed, this, [this, closeOverlay] {
        closeOverlay->setEnabled(m_navigation->currentDetailView() == DetailView::Settings || m_navigation->showingTips());
        refreshDetail();
        refreshTitle();
        refreshToolbar();
    });

    if (AppState* state = m_services.appState) {
        // The signal brings no previous id, so the last one seen is remembered here. Starting from
        // the present selection keeps a signal that merely repeats it from counting as a change.
        m_lastActiveId = state->activeSessionId();
        connect(state, &AppState::activeSessionIdChanged, this, [this] {
            const std::optional<QUuid> current = m_services.appState->activeSessionId();
            const std::optional<QUuid> previous = m_lastActiveId;
            if (current == previous)
                return;
            // Stored before the handler runs: if something it triggers changes the selection
            // again, the nested signal then finds the right previous id.
            m_lastActiveId = current;
            handleActiveSessionChange(previous, current);
        });
        connect(state, &AppState::remoteControlledTerminalsChanged, this, &ContentView::handleRemoteControlChange);
        // While the toolbar key is unchanged, this refresh only asks isRestartAllowed again for
        // the restart button.
        auto* toolbarRefresh = new ui_base::FrameRefresh(this, [this] { refreshToolbar(); });
        connect(state, &AppState::sessionsChanged, toolbarRefresh, &ui_base::FrameRefresh::request);
    }
    if (SessionManager* manager = m_services.sessionManager) {
        // Another session, a close or the quit would drop the git panel's unsaved edits.
        manager->onConfirmLeavingSession = [pane = QPointer<SessionDetailPane>(m_detailPane)](const QUuid& id) {
            return !pane || pane->confirmLeavingSession(id);
        };
        connect(manager, &SessionManager::runningSessionsChanged, this, [this] {
            refreshDetail();
            refreshTitle();
            refreshToolbar();
        });
        // The title takes names and projects from the saved records, see makeTitleData, so saving
        // a session or a project has to refresh it even though the running session is the same.
        connect(manager, &SessionManager::savedSessionsChanged, this, &ContentView::refreshTitle);
        connect(manager, &SessionManager::endedSessionsChanged, this, &ContentView::refreshDetail);
        connect(manager, &SessionManager::savedProjectsChanged, this, &ContentView::refreshTitle);
    }
    // Watches what others publish, so that a change of session they have already reported is not
    // reported a second time; see reportSessionChange.
    if (m_services.actionDispatcher)
        connect(m_services.actionDispatcher, &ActionDispatcher::eventPublished, this, &ContentView::noteEventPublished);

    // The connections cover later changes only, so the state the view starts with is filled in by
    // hand.
    refreshDetail();
    refreshTitle();
    refreshToolbar();
}

ContentView::~ContentView() = default;

void ContentView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Also sent while the constructor builds the view.
    if (event->type() == QEvent::PaletteChange && m_detailPane) {
        // The buttons take their colours from the palette when they are made, and the key holds
        // nothing about colours. An empty key matches no real one, so the refresh is forced to
        // rebuild them.
        m_toolbarKey.clear();
        refreshToolbar();
    }
}

QMessageBox* ContentView::closeConfirmation() const
{
    return m_closeConfirm;
}

QDialog* ContentView::newSessionSheet() const
{
    return m_newSessionSheet;
}

bool ContentView::isShowingNewSession() const
{
    return m_newSessionSheet != nullptr;
}

// Creates two nested stacks. The outer one, m_detailStack, holds the session area and the settings
// page; the inner one, m_sessionStack, holds the empty state, the ended session and the live pane.
// refreshDetail picks the page in both. Without a session manager or a settings service a
// placeholder fills the place, so m_sidebar and m_settingsPage are set either way.
void ContentView::buildLayout()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    row->addWidget(m_splitter);

    if (m_services.sessionManager) {
        auto* list = new sidebar::SessionListView(m_services.sessionManager, m_services.agentDetector, m_splitter);
        list->onSettingsTapped = [this] { settingsTapped(); };
        list->onSessionTapped = [this] { sessionTapped(); };
        list->onNewSession = [this] { requestNewSession(); };
        list->onDispatch = [this](const AppAction& action) {
            if (m_services.actionDispatcher)
                m_services.actionDispatcher->dispatch(action);
        };
        // The sidebar lists the settings categories while the settings show, in step with them.
        connect(list, &sidebar::SessionListView::selectedSettingsCategoryChanged, this,
                [this](SettingsCategory category) { m_navigation->setSelectedSettingsCategory(category); });
        // With the connection above this forms a circle: list to navigation, navigation back to
        // list. It comes to rest only because a setter given the value it already has stays
        // silent, so that must be kept in at least one of them.
        connect(m_navigation, &WindowNavigationState::changed, list, [this, list] {
            const bool settings = m_navigation->currentDetailView() == DetailView::Settings;
            list->setMode(settings ? sidebar::SidebarMode::Settings : sidebar::SidebarMode::Sessions);
            list->setSelectedSettingsCategory(m_navigation->selectedSettingsCategory());
        });
        linkCompanion(list);
        m_sidebar = list;
    } else {
        m_sidebar = new PlaceholderView(QStringLiteral("sessionListPlaceholder"), QStringLiteral("Sessions"), m_splitter);
    }
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(320);
    m_splitter->addWidget(m_sidebar);

    auto* detail = new QWidget(m_splitter);
    detail->setObjectName(QStringLiteral("detailColumn"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(detail);
    toolbar->setObjectName(QStringLiteral("windowToolbar"));
    toolbar->setFixedHeight(44);
    auto* toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(12, 4, 12, 4);
    toolbarRow->setSpacing(6);
    // Equal stretch on both sides of the title keeps it centred; the buttons sit in the right
    // half, so a fixed-width spacer on the left balances them.
    auto* leftBalance = new QWidget(toolbar);
    leftBalance->setObjectName(QStringLiteral("toolbarBalance"));
    toolbarRow->addWidget(leftBalance);
    toolbarRow->addStretch(1);
    // Holds two alternatives, the plain label and the session title view that refreshTitle adds
    // when needed. The one that is hidden takes no room in the layout.
    m_titleHolder = new QHBoxLayout;
    m_plainTitle = new QLabel(toolbar);
    m_plainTitle->setObjectName(QStringLiteral("plainTitle"));
    m_plainTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_plainTitle->font();
    titleFont.setWeight(QFont::Medium);
    m_plainTitle->setFont(titleFont);
    m_titleHolder->addWidget(m_plainTitle);
    toolbarRow->addLayout(m_titleHolder);
    toolbarRow->addStretch(1);
    m_buttonsHolder = new QHBoxLayout;
    m_buttonsHolder->setSpacing(4);
    toolbarRow->addLayout(m_buttonsHolder);
    column->addWidget(toolbar);

    auto* stackHolder = new QWidget(detail);
    m_detailStack = new QStackedLayout(stackHolder);
    m_sessionArea = new QWidget(stackHolder);
    m_sessionStack = new QStackedLayout(m_sessionArea);
    m_emptyState = new EmptyStateView([this] { requestNewSession(); }, m_sessionArea);
    m_sessionStack->addWidget(m_emptyState);
    m_endedSession = new EndedSessionView([this](const QUuid& shown) { restartEndedSession(shown); }, m_sessionArea);
    m_sessionStack->addWidget(m_endedSession);
    // The pane works on the same navigation object as this view, so a tab chosen in the toolbar or
    // by showSessionTab reaches it without a call from here.
    m_detailPane = new SessionDetailPane(m_services, m_navigation, m_sessionArea);
    m_sessionStack->addWidget(m_detailPane);
    m_detailStack->addWidget(m_sessionArea);
    if (m_services.settings) {
        auto* settings = new SettingsDetailView(*m_services.settings, m_navigation->selectedSettingsCategory(), stackHolder);
        settings->setObjectName(QStringLiteral("settingsDetail"));
        // The changed signal also fires for tabs, tips and the like; the comparison keeps those
        // from setting the page's category again.
        connect(m_navigation, &WindowNavigationState::changed, settings, [this, settings] {
            if (settings->category() != m_navigation->selectedSettingsCategory())
                settings->setCategory(m_navigation->selectedSettingsCategory());
        });
        m_settingsPage = settings;
    } else {
        m_settingsPage = new PlaceholderView(QStringLiteral("settingsDetailPlaceholder"), L10n::lookup(QStringLiteral("settings")), stackHolder);
    }
    m_detailStack->addWidget(m_settingsPage);
    column->addWidget(stackHolder, 1);

    m_splitter->addWidget(detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The starting width of 240 lies within the sidebar's limits of 200 to 320. With stretch
    // factors 0 and 1, further width goes to the detail column: a window made 100 pixels wider
    // leaves the sidebar at its width.
    m_splitter->setSizes({ 240, 900 });
}

// A value implies that m_services.sessionManager is not null. activeSession, refreshTitle and the
// toolbar's close action rely on this and use the manager without checking it again.
std::optional<QUuid> ContentView::activeSessionId() const
{
    if (!m_services.sessionManager || !m_services.sessionManager->appState())
        return std::nullopt;
    return m_services.sessionManager->appState()->activeSessionId();
}

// Null both when nothing is selected and when the selected session is not running; refreshDetail
// tells the two apart by looking at the id as well.
ZelvioSession* ContentView::activeSession() const
{
    const std::optional<QUuid> id = activeSessionId();
    return id ? m_services.sessionManager->runningSession(*id) : nullptr;
}

// Puts the connection indicator into the sidebar's footer and ties the footer to pairing and the
// device settings. All three companion services are needed; if one is missing the footer stays as
// it was.
void ContentView::linkCompanion(sidebar::SessionListView* list)
{
    WebSocketServer* server = m_services.webSocketServer;
    CertificateService* certificates = m_services.certificateService;
    PairingService* pairing = m_services.pairingService;
    if (!server || !certificates || !pairing)
        return;
    sidebar::SidebarBottomView* footer = list->footer();
    // Reads the services anew at each call instead of keeping a state. Once either of them is gone
    // the result is that of no clients, no devices and no trusted device.
    auto stateNow = [server = QPointer(server), certificates = QPointer(certificates)] {
        if (!server || !certificates)
            return deviceConnectionState(0, {}, false);
        return deviceConnectionState(server->connectedClients(), server->connectedDevices(),
                                     !certificates->trustedDevices().isEmpty());
    };
    auto* indicator = new DeviceConnectionIndicator(stateNow(), QStringLiteral("iphone"), [footer = QPointer(footer)] {
        if (footer)
            footer->indicatorTapped();
    });
    indicator->setIconPainter([](const QString& icon, const QColor& color, int size) {
        return ui::Symbols::pixmap(icon, color, size);
    });
    footer->setDeviceIndicator(indicator);
    // The indicator is captured as a raw pointer. It is also the receiver in the connections
    // below, so they end with it and the pointer is not used after its destruction.
    auto refresh = [indicator, stateNow] { indicator->setState(stateNow()); };
    connect(server, &WebSocketServer::connectedClientsChanged, indicator, refresh);
    connect(server, &WebSocketServer::connectedDevicesChanged, indicator, refresh);
    connect(certificates, &CertificateService::trustedDevicesChanged, indicator, refresh);
    footer->hasTrustedDevices = [certificates = QPointer(certificates)] {
        return certificates && !certificates->trustedDevices().isEmpty();
    };
    footer->onShowPairingSheet = [this] { openPairingSheet(); };
    footer->onShowDeviceSettings = [this] {
        // Chosen before the settings open, so the page and the sidebar are already on the devices
        // when they appear.
        m_navigation->setSelectedSettingsCategory(SettingsCategory::Devices);
        settingsTapped();
    };
}

void ContentView::openPairingSheet()
{
    WebSocketServer* server = m_services.webSocketServer;
    CertificateService* certificates = m_services.certificateService;
    PairingService* pairing = m_services.pairingService;
    if (!server || !certificates || !pairing)
        return;
    auto* sheet = new PairingSheetView(*pairing, *server, *certificates, this);
    // open() returns at once, so the sheet outlives this function and has to delete itself when it
    // is closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ContentView::settingsTapped()
{
    m_navigation->setCurrentDetailView(DetailView::Settings);
}

// Does nothing without a session in the pane, or for the Git tab when the session is no git
// repository; settings that are open then stay open. Otherwise the settings and the tips are put
// away first, since they would cover the chosen tab.
void ContentView::showSessionTab(SessionTab tab)
{
    ZelvioSession* session = m_detailPane->session();
    if (!session || (tab == SessionTab::Git && !session->isGitRepository()))
        return;
    m_navigation->setCurrentDetailView(DetailView::Terminal);
    m_navigation->setShowingTips(false);
    m_navigation->setSelectedSessionTab(tab);
}

// Flips the stored chat flag whichever tab is showing. Called from the shell tab while the flag is
// on, it leads to the agent tab with the chat off.
void ContentView::toggleAgentChat()
{
    if (!m_detailPane->session())
        return;
    m_navigation->setCurrentDetailView(DetailView::Terminal);
    m_navigation->setShowingTips(false);
    m_navigation->setSelectedSessionTab(SessionTab::Agent);
    m_navigation->setShowingAgentChat(!m_navigation->showingAgentChat());
}

void ContentView::toggleVoiceMode()
{
    if (m_services.actionDispatcher)
        m_services.actionDispatcher->dispatch(action::ToggleVoiceMode {});
}

void ContentView::focusSidebar()
{
    auto* list = qobject_cast<sidebar::SessionListView*>(m_sidebar);
    // The list inside the sidebar takes the focus, so the arrow keys work in it right away; the
    // placeholder used without a session manager takes it itself. The cast gives both branches one
    // type.
    QWidget* target = list ? static_cast<QWidget*>(list->listView()) : m_sidebar;
    target->setFocus(Qt::ShortcutFocusReason);
}

// Needs no change of selection: a tap on the session that is already active still leaves the
// settings and asks for the terminal focus, though handleActiveSessionChange does not run for it.
void ContentView::sessionTapped()
{
    m_navigation->setCurrentDetailView(DetailView::Terminal);
    m_navigation->flipTerminalFocusTrigger();
}

void ContentView::requestNewSession()
{
    if (m_newSessionSheet)
        return;
    // The sheet answers long after this function has returned, so its callback checks through the
    // QPointer that the manager still exists. The project is the one selected at the moment of
    // opening.
    QPointer<SessionManager> manager = m_services.sessionManager;
    const std::optional<QUuid> project = manager ? manager->selectedProjectId() : std::nullopt;
    auto* sheet = new NewSessionView(m_services.agentDetector, project, [manager](const SessionConfig& config) {
        if (manager)
            manager->createSession(config);
    }, {}, this);
    sheet->setObjectName(QStringLiteral("newSessionSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_newSessionSheet = sheet;
    sheet->open();
}

// Has three outcomes. A null session, one that no longer runs or one already closing is ignored;
// one that is processing is asked about first; any other is stopped at once.
void ContentView::requestCloseSession(ZelvioSession* session)
{
    if (!session)
        return;
    AppState* state = m_services.appState;
    // The default iterator only fills the expression when there is no state; hasSnapshot tests the
    // state first, so that iterator is neither compared nor read.
    const auto it = state ? state->sessions().constFind(session->id()) : QHash<QUuid, SessionSnapshot>::const_iterator();
    const bool hasSnapshot = state && it != state->sessions().cend();
    // A session already on its way out: a second request (a double click) changes nothing.
    if (!session->isRunning() || (hasSnapshot && it->isClosing))
        return;
    if (hasSnapshot && it->isProcessing) {
        // The id is kept rather than the pointer, because the session may end while the question
        // is open. It is set before the check for an open box, so a box already showing applies to
        // the latest request.
        m_sessionIdToClose = session->id();
        if (m_closeConfirm)
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, L10n::closeSession(), L10n::closeSessionProcessingConfirm(),
                                    QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("closeSessionConfirmation"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* destroy = box->addButton(L10n::closeSession(), QMessageBox::DestructiveRole);
        destroy->setObjectName(QStringLiteral("confirmCloseButton"));
        // Cancel needs no handler: the id left in m_sessionIdToClose is overwritten by the next
        // question.
        QPushButton* cancel = box->addButton(L10n::cancel(), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelCloseButton"));
        connect(destroy, &QPushButton::clicked, this, &ContentView::confirmCloseSession);
        m_closeConfirm = box;
        box->open();
        return;
    }
    if (m_services.sessionManager)
        m_services.sessionManager->stopSession(session);
}

// Looks the session up again by id, since it may have ended while the box was open; in that case
// there is nothing to stop and only the stored id is cleared.
void ContentView::confirmCloseSession()
{
    if (m_sessionIdToClose && m_services.sessionManager) {
        if (ZelvioSession* session = m_services.sessionManager->runningSession(*m_sessionIdToClose))
            m_services.sessionManager->stopSession(session);
    }
    m_sessionIdToClose.reset();
}

// Starts from the running session's configuration, lets the saved record override it, then adds
// the project's details. With no project id, no manager or no matching project, the project fields
// keep their defaults.
SessionTitleData ContentView::makeTitleData(const ZelvioSession& session) const
{
    SessionTitleData data;
    data.id = session.id();
    data.name = session.config().name;
    std::optional<QUuid> projectId = session.config().projectId;
    // A rename or a move saves the record, not the running session: the saved record names it.
    if (m_services.sessionManager) {
        for (const SessionConfig& saved : m_services.sessionManager->savedSessions()) {
            if (saved.id == session.id()) {
                data.name = saved.name;
                // Taken over even when it is empty, so a session moved out of its project stops
                // showing the old one.
                projectId = saved.projectId;
                break;
            }
        }
    }
    if (!projectId || !m_services.sessionManager)
        return data;
    for (const Project& project : m_services.sessionManager->savedProjects()) {
        if (project.id != *projectId)
            continue;
        data.projectId = project.id;
        data.projectName = project.name;
        data.projectIconName = toString(project.icon);
        data.projectColorHex = displayColorHex(project.color);
        // The file is read on each call, and refreshTitle calls this for every running session. A
        // file that cannot be opened leaves the icon data at its default and the rest of the
        // project intact.
        if (project.customIconPath) {
            QFile file(*project.customIconPath);
            if (file.open(QIODevice::ReadOnly))
                data.projectCustomIconData = file.readAll();
        }
        break;
    }
    return data;
}

void ContentView::handleActiveSessionChange(std::optional<QUuid> previous, std::optional<QUuid> current)
{
    if (m_services.voiceManager)
        m_services.voiceManager->clearLastTranscription();
    // Without a current session the detail view and the tab stay as they are: open settings remain
    // open, and refreshDetail puts the empty state behind them.
    if (current) {
        m_navigation->setCurrentDetailView(DetailView::Terminal);
        const QString stored = openSettings(m_services.settingsPath)->value(sessionTabKey(*current)).toString();
        // A session without a stored tab yields an empty string here, and text that fromString
        // does not accept gives the agent tab.
        m_navigation->setSelectedSessionTab(fromString<SessionTab>(stored).value_or(SessionTab::Agent));
        m_navigation->setShowingTips(false);
    }
    // Called outright, because the setters above may have changed nothing: two sessions that both
    // show the agent tab differ only in their id.
    refreshDetail();
    refreshTitle();
    refreshToolbar();
    // Comes last, so whoever handles the event finds the view already showing the new session.
    reportSessionChange(previous, current);
}

// Losing the selection is announced at once as SessionsUpdated, a session without a saved record
// is not announced, and a saved one is announced as SessionChanged from a zero timer.
void ContentView::reportSessionChange(std::optional<QUuid> previous, std::optional<QUuid> current)
{
    if (!m_services.actionDispatcher)
        return;
    QPointer<ActionDispatcher> dispatcher = m_services.actionDispatcher;
    if (!current) {
        dispatcher->processEvent(AppEvent { std::nullopt, event::SessionsUpdated {} });
        return;
    }
    bool isSaved = false;
    if (m_services.sessionManager) {
        for (const SessionConfig& saved : m_services.sessionManager->savedSessions())
            isSaved = isSaved || saved.id == *current;
    }
    if (!isSaved)
        return;
    // Whoever changed the selection may report the change itself right after: wait for the
    // end of this turn and report only when nobody did.
    if (m_pendingReport && !m_pendingReport->reportedElsewhere) {
        // A second change in the same turn sends the first one now, so none is lost and the order
        // holds. With A to B and then B to C, B is sent here with A as its previous id, and C
        // follows from its own timer. The copy is needed because handlers of the event may alter
        // m_pendingReport.
        const PendingReport earlier = *m_pendingReport;
        // Keeps noteEventPublished from taking this view's own event for somebody else's report.
        m_isReporting = true;
        dispatcher->processEvent(AppEvent { earlier.current, event::SessionChanged { earlier.previous } });
        m_isReporting = false;
    }
    m_pendingReport = PendingReport { previous, current, false };
    QTimer::singleShot(0, this, [this, dispatcher, previous, current] {
        // Each timer settles only the report it was started for. In the example above, B's timer
        // finds C pending and leaves it to C's timer.
        if (!m_pendingReport || m_pendingReport->current != current || m_pendingReport->previous != previous)
            return;
        const bool elsewhere = m_pendingReport->reportedElsewhere;
        // Cleared before the event is sent, so a report that a handler starts during the sending
        // is not wiped afterwards.
        m_pendingReport.reset();
        if (elsewhere || !dispatcher)
            return;
        m_isReporting = true;
        dispatcher->processEvent(AppEvent { current, event::SessionChanged { previous } });
        m_isReporting = false;
    });
}

// Marks the waiting report as done when another party publishes SessionChanged for the same
// session. Only the new id is compared; a different previous id still counts as the same report.
void ContentView::noteEventPublished(const AppEvent& published)
{
    if (m_isReporting || !m_pendingReport)
        return;
    const auto* changed = std::get_if<event::SessionChanged>(&published.type);
    if (changed && published.sessionId == m_pendingReport->current)
        m_pendingReport->reportedElsewhere = true;
}

// Switches from the terminal to the chat once the active session's agent terminal is controlled
// remotely. The end of that control switches nothing back.
void ContentView::handleRemoteControlChange()
{
    const std::optional<QUuid> active = activeSessionId();
    if (!active || !m_services.appState)
        return;
    if (m_services.appState->isTerminalRemoteControlled(*active, QStringLiteral("agent")) && !m_navigation->showingAgentChat())
        m_navigation->setShowingAgentChat(true);
}

// Leaving the chat takes a remotely controlled terminal back. If the remote side stayed
// subscribed, the next remoteControlledTerminalsChanged would make handleRemoteControlChange show
// the chat again.
void ContentView::handleAgentChatChange(bool showing)
{
    if (showing)
        return;
    const std::optional<QUuid> active = activeSessionId();
    if (!active || !m_services.appState || !m_services.appState->isTerminalRemoteControlled(*active, QStringLiteral("agent")))
        return;
    // Set before the unsubscribe call, so whatever that call triggers already sees the transition.
    m_navigation->setIsTerminalTransitioning(true);
    if (m_services.forceUnsubscribeTerminal)
        m_services.forceUnsubscribeTerminal(*active, QStringLiteral("agent"));
    // A fixed pause: the phone sends no answer to wait for.
    QTimer::singleShot(500, this, [this] { m_navigation->setIsTerminalTransitioning(false); });
}

void ContentView::refreshDetail()
{
    const bool settings = m_navigation->currentDetailView() == DetailView::Settings;
    m_detailStack->setCurrentWidget(settings ? m_settingsPage : m_sessionArea);
    ZelvioSession* session = activeSession();
    // Runs for null too, so the pane does not hold on to a session that has stopped.
    m_detailPane->setSession(session);
    const std::optional<QUuid> active = activeSessionId();
    // Looked up only when the selected session is not running. Once it has been restarted, the
    // running session wins and the ended page gives way to the pane.
    const auto ended = !session && active && m_services.sessionManager ? m_services.sessionManager->endedSession(*active)
                                                                       : std::nullopt;
    if (ended)
        m_endedSession->setEnded(*active, ended->name, ended->exitCode, ended->lastLines);
    m_sessionStack->setCurrentWidget(session ? static_cast<QWidget*>(m_detailPane)
                                     : ended ? static_cast<QWidget*>(m_endedSession)
                                             : static_cast<QWidget*>(m_emptyState));
}

void ContentView::restartEndedSession(const QUuid& sessionId)
{
    if (!m_services.actionDispatcher)
        return;
    // Selecting a saved session that does not run starts it again.
    m_services.actionDispatcher->dispatch(action::SelectSession { sessionId });
}

// isVisible is also false while the window itself is hidden, so the missing title view serves as a
// second sign that the label is the title in use. While a session title stands in its place the
// result is empty.
QString ContentView::plainTitle() const
{
    return m_plainTitle->isVisible() || !m_titleView ? m_plainTitle->text() : QString();
}

// Shows the plain label for the settings or when no session runs, and the session title view
// otherwise. An existing title view is updated in place, so it is not replaced at each refresh.
void ContentView::refreshTitle()
{
    ZelvioSession* session = activeSession();
    const bool settings = m_navigation->currentDetailView() == DetailView::Settings;
    if (settings || !session) {
        m_plainTitle->setText(settings ? L10n::settings() : QString());
        m_plainTitle->show();
        if (m_titleView) {
            m_titleView->hide();
            // This can run from inside one of the title view's own callbacks, so it is not deleted
            // on the spot. It is hidden because it lives on until the event loop runs, and the
            // pointer is cleared so the next session gets a new view.
            m_titleView->deleteLater();
            m_titleView = nullptr;
        }
        return;
    }
    m_plainTitle->hide();
    const SessionTitleData current = makeTitleData(*session);
    QList<SessionTitleData> others;
    for (ZelvioSession* running : m_services.sessionManager->runningSessions()) {
        if (running->id() != session->id())
            others.append(makeTitleData(*running));
    }
    if (m_titleView) {
        m_titleView->setSessions(current, others);
        return;
    }
    QPointer<ContentView> self = this;
    m_titleView = new SharedSessionTitleView(
        current, others,
        [self](const QUuid& id) {
            if (self && self->m_services.sessionManager)
                self->m_services.sessionManager->setActiveSessionId(id);
        },
        [self](const QUuid& id) {
            if (!self || !self->m_services.sessionManager)
                return;
            // Goes through requestCloseSession and not straight to the manager, so a session that
            // is processing still brings up the question.
            if (ZelvioSession* running = self->m_services.sessionManager->runningSession(id))
                self->requestCloseSession(running);
        },
        this);
    m_titleHolder->addWidget(m_titleView);
}

QList<QWidget*> ContentView::toolbarButtons() const
{
    return m_toolbarButtons;
}

// Rebuilds the buttons only when one of the values that decide the set has changed. Anything else
// a button comes to depend on must go into the key or be updated on the short path, as the restart
// button is; otherwise it would go stale.
void ContentView::refreshToolbar()
{
    ZelvioSession* session = activeSession();
    // Switching the chat on, for example, turns the last field from 0 to 1, so the key differs and
    // the chat button is made again with its other icon.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(int(m_navigation->currentDetailView()))
                            .arg(m_navigation->showingTips())
                            .arg(session ? session->id().toString() : QString())
                            .arg(int(m_navigation->selectedSessionTab()))
                            .arg(m_navigation->showingAgentChat());
    if (key == m_toolbarKey) {
        for (QWidget* button : m_toolbarButtons) {
            if (button->objectName() == QLatin1String("restartButton"))
                button->setEnabled(m_detailPane->isRestartAllowed());
        }
        return;
    }
    m_toolbarKey = key;
    // A keyboard user who pressed a toolbar button keeps the focus in the toolbar: on the
    // button of the same name when the new set has one, else on its first button.
    struct KeepToolbarFocus {
        // The work sits in a destructor because the function returns from several places and the
        // new buttons must exist first. Locals are destroyed in reverse order, so tabOrder below
        // sets the tab chain before this moves the focus.
        ContentView* view;
        bool hadFocus = false;
        QString name;
        ~KeepToolbarFocus()
        {
            if (!hadFocus || view->m_toolbarButtons.isEmpty())
                return;
            QWidget* target = view->m_toolbarButtons.constFirst();
            for (QWidget* button : std::as_const(view->m_toolbarButtons)) {
                if (button->objectName() == name)
                    target = button;
            }
            target->setFocus(Qt::TabFocusReason);
        }
    } keepFocus { this };
    // Tab reaches the toolbar's buttons after the sidebar and before the session pane, whose
    // terminal keeps Tab for its shell.
    struct ToolbarTabOrder {
        ContentView* view;
        ~ToolbarTabOrder()
        {
            // Read on leaving the function, when the old buttons are already gone. Each button is
            // placed behind the one before it, which gives the earlier widget, the buttons from
            // left to right, then the pane.
            QWidget* previous = view->m_detailPane->previousInFocusChain();
            for (QWidget* button : std::as_const(view->m_toolbarButtons)) {
                QWidget::setTabOrder(previous, button);
                previous = button;
            }
        }
    } tabOrder { this };
    // The focus has to be noted before the buttons are deleted, as it is lost with them.
    for (QWidget* button : std::as_const(m_toolbarButtons)) {
        if (button->hasFocus()) {
            keepFocus.hadFocus = true;
            keepFocus.name = button->objectName();
        }
    }
    // Deleting at once is possible because a click only queues its action, see below; run
    // directly, an action could delete the button whose signal is still being handled.
    qDeleteAll(m_toolbarButtons);
    m_toolbarButtons.clear();
    const QPalette pal = palette();
    // The order of the calls is the order on screen and in the tab chain. The object name matters
    // too: the short path finds the restart button by it, and the focus returns to the button that
    // bears the same one.
    auto add = [&](const QString& name, const QString& symbol, const QString& tooltip, std::function<void()> action) {
        auto* button = new SymbolButton(symbol, 28, 16, this);
        button->setObjectName(name);
        button->setForeground(ui::Theme::secondary(pal));
        button->setHoverBackground(ui::Theme::withOpacity(ui::Theme::primary(pal), 0.08));
        button->setToolTip(tooltip);
        // The queued call carries its own copy of the action, because the connection that holds
        // the original ends when the button is deleted.
        connect(button, &QAbstractButton::clicked, this, [self = QPointer(this), action = std::move(action)] {
            // Deferred: the action may rebuild the toolbar that holds this button.
            QMetaObject::invokeMethod(self, [self, action] {
                if (self)
                    action();
            }, Qt::QueuedConnection);
        });
        m_buttonsHolder->addWidget(button);
        m_toolbarButtons.append(button);
        return button;
    };

    if (m_navigation->currentDetailView() == DetailView::Settings) {
        add(QStringLiteral("closeSettingsButton"), QStringLiteral("xmark.circle"), L10n::close(),
            [this] { m_navigation->setCurrentDetailView(DetailView::Terminal); });
        return;
    }
    if (m_navigation->showingTips()) {
        add(QStringLiteral("closeTipsButton"), QStringLiteral("xmark.circle.fill"), L10n::close(),
            [this] { m_navigation->setShowingTips(false); });
        return;
    }
    // Without a running session the toolbar stays empty.
    if (!session)
        return;
    // The actions run later than the click, so they keep the id and look the session up again
    // instead of holding a pointer that may have gone stale.
    const QUuid id = session->id();
    switch (m_navigation->selectedSessionTab()) {
    case SessionTab::Agent: {
        const bool chat = m_navigation->showingAgentChat();
        // Icon and tooltip show where a click leads, not what is showing: the terminal symbol
        // appears while the chat is on.
        add(QStringLiteral("chatToggleButton"), chat ? QStringLiteral("apple.terminal") : QStringLiteral("bubble.left.and.bubble.right"),
            chat ? L10n::agentTerminal() : L10n::lookup(QStringLiteral("show_chat")),
            [this] { m_navigation->setShowingAgentChat(!m_navigation->showingAgentChat()); });
        // Restarting here means sending the command /clear to the agent; the session is not
        // stopped.
        SymbolButton* restart = add(QStringLiteral("restartButton"), QStringLiteral("arrow.counterclockwise"),
                                    L10n::lookup(QStringLiteral("restart_session")),
                                    [this] { m_detailPane->sendAgentCommand(QStringLiteral("/clear")); });
        // The short path sets this only on later refreshes, so a new button needs it now.
        restart->setEnabled(m_detailPane->isRestartAllowed());
        add(QStringLiteral("closeSessionButton"), QStringLiteral("xmark.circle"), L10n::closeSessionHelp(), [this, id] {
            if (ZelvioSession* running = m_services.sessionManager->runningSession(id))
                requestCloseSession(running);
        });
        break;
    }
    case SessionTab::Shell:
        add(QStringLiteral("closeShellButton"), QStringLiteral("xmark.circle.fill"), L10n::close(),
            [this] { m_detailPane->closeShellTab(); });
        break;
    // Closing either of these two only goes back to the agent tab, whereas the shell's button
    // calls closeShellTab on the pane.
    case SessionTab::Tasks:
    case SessionTab::Git:
        add(QStringLiteral("closeTabButton"), QStringLiteral("xmark.circle.fill"), L10n::close(),
            [this] { m_navigation->setSelectedSessionTab(SessionTab::Agent); });
        break;
    }
}

} // namespace zelvio
