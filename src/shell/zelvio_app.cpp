/*
 * Builds the application's services and single window, starts the services once the event loop
 * runs, and ends the process in an orderly way. The constructor creates the service containers and
 * their callbacks, start() builds the window and queues launch(), and launch() goes through
 * service start, agent detection and session restore by completion callbacks. The stacked widget
 * holds one root view at a time, and menu commands look it up when they are triggered. Each quit
 * request meets in runQuit(), whose m_isQuitting flag also tells the launch callbacks and the
 * aboutToQuit handler to stand back. Settings are read from QSettings on each call, not cached.
 */
#include "shell/zelvio_app.h"

#include "companion/companion_link.h"
#include "companion/remote_sync_service.h"
#include "shell/companion_wiring.h"
#include "shell/dialog_title_fit.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

#include "agents/hooks/claude_hooks_installer.h"
#include "companion/certificate_service.h"
#include "core/log_categories.h"
#include "core/session_tab.h"
#include "l10n/l10n.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/power/power_management_service.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "shell/app_delegate.h"
#include "shell/bridge_action_handler.h"
#include "shell/root_views.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "ui/settings/desktop_theme.h"
#include "ui/sheets/app_shortcuts.h"
#include "ui/window/content_view.h"
#include "voice/voice_services_container.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace zelvio {

namespace {

// The gap between two checks in runQuit(). With the default wait of 3000 ms this gives about 120
// checks before the quit goes ahead regardless.
constexpr std::chrono::milliseconds quitPollInterval { 25 };

// Drawn in code, so no image file is needed. The circle starts at 4 and is 56 wide, which leaves a
// 4 pixel transparent margin on each side of the 64 pixel square. QPixmap needs a running GUI
// application, so this can't be used for a static initialiser.
QIcon applicationIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2f, 0x6f, 0xeb));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 56, 56);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(36);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Z"));
    return QIcon(pixmap);
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means that
// it exists but belongs to someone else, so it counts as existing. Zero and negative ids are
// refused first because kill() would take them as process groups. A child that has ended but was
// not yet reaped still counts as existing.
bool processExists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace


// The order of construction matters: the platform services take a reference to the shared ones,
// and the companion wiring reads from both. The options are moved into m_options first, so the
// body must read them from there and not from the parameter.
ZelvioApp::ZelvioApp(ZelvioAppOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_appDelegate = std::make_unique<AppDelegate>();
    m_shared = std::make_unique<SharedServices>(m_options.shared);
    m_platform = std::make_unique<PlatformServices>(*m_shared, m_options.platform);
    m_powerService = std::make_unique<PowerManagementService>(m_options.systemBus);
    m_notifier = std::make_unique<DesktopNotifier>(m_options.sessionBus);
    // Without a port m_companion stays null and startCompanionServer stays empty, which
    // startServices() takes as nothing to wait for.
    if (m_options.companionPort)
        buildCompanionLink(*m_options.companionPort);
    m_analytics.initialize();
    m_updater.start();

    // Something else ended the event loop (the desktop session, a signal handler): the
    // running sessions are still stopped and recorded for the next launch.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        // finishQuit() ends the event loop too and so leads here again. The flag is set by then,
        // which keeps the sessions from being stopped a second time.
        if (!m_isQuitting) {
            saveWindowGeometry();
            m_platform->sessionManager()->stopAllSessions();
        }
    });

    // The callback is stored in another object, so it holds a QPointer and turns into a no-op once
    // this object is gone.
    m_platform->onUserNotice = [self = QPointer(this)](const QString& text) {
        if (self)
            self->showProblem(text);
    };
    m_platform->bridgeActions().onShowNotification = [notifier = QPointer(m_notifier.get())](
                                                          const QString& title, const QString& body,
                                                          BridgeActionHandler::NotificationDone done) {
        // The requester still gets its completion call, with an error text, so it is not left
        // waiting for an answer.
        if (!notifier) {
            done(QStringLiteral("no notifier"));
            return;
        }
        notifier->notify(title, body, std::move(done));
    };
}

void ZelvioApp::showProblem(const QString& text)
{
    // Not modal: the window stays usable, and several problems can be open at once.
    auto* box = new QMessageBox(QMessageBox::Warning, L10n::appName(), text, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("problemNotice"));
    // Nobody keeps a pointer to the box. Without this attribute each closed notice would live on
    // as a child of the window until the window is deleted.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The text comes from other services. As plain text, any markup characters in it are shown
    // literally and not rendered.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Called from the constructor once m_shared and m_platform exist, since the wiring takes its
// dispatcher, state, session and voice services from them.
void ZelvioApp::buildCompanionLink(quint16 port)
{
    WebSocketServerConfig config;
    config.port = port;
    m_companion = std::make_unique<CompanionLink>(config);
    m_shared->setCompanionServices(&m_companion->certificates(), &m_companion->pairing());
    m_platform->setRemoteSyncService(&m_companion->remoteSync());

    CompanionWiring::Services services;
    services.dispatcher = m_platform->actionDispatcher();
    services.appState = m_platform->appState();
    services.sessionManager = m_platform->sessionManager();
    services.webSocketServer = &m_companion->server();
    services.remoteSync = &m_companion->remoteSync();
    services.ttsService = m_shared->ttsService();
    services.voiceManager = m_shared->voiceManager();
    // The two callbacks below may be called after the platform services are destroyed; the
    // QPointer then is null and the message is dropped.
    const QPointer<PlatformServices> platform(m_platform.get());
    services.setPendingMessage = [platform](const QString& text, const QString& id, bool isVoice,
                                            std::optional<QUuid> sessionId) {
        if (platform)
            platform->setPendingMessage(PromptOrigin::PendingMessage { text, id }, isVoice, sessionId);
    };
    services.setLastMessageFromVoice = [platform](const QUuid& sessionId, bool isVoice) {
        if (platform)
            platform->setLastMessageFromVoice(sessionId, isVoice);
    };
    CompanionWiring::install(services, this);

    // Each path either calls `done` itself or hands it to the server's start, because
    // startServices() continues the launch only from that callback.
    startCompanionServer = [link = QPointer<CompanionLink>(m_companion.get())](std::function<void()> done) {
        if (!link) {
            done();
            return;
        }
        // The listener needs the identity, whose key is in the desktop keyring, and a keyring
        // may ask the user first (to unlock it, or to create a wallet). With no phone paired
        // nothing needs it yet: the pairing sheet starts the server when it opens.
        if (link->certificates().trustedDevices().isEmpty()) {
            qCInfo(lcWebSocketServer) << "No phone is paired; the companion server starts when one is";
            done();
            return;
        }
        link->server().start(std::move(done));
    };
}

// The window goes first because its root view was built with references to both containers and the
// companion link. The link follows, as its wiring was given the platform's services, then the
// platform, which was built on the shared services. m_window is a QPointer and owns nothing, so
// the explicit delete is needed; it is null, and the delete does nothing, if start() never ran.
ZelvioApp::~ZelvioApp()
{
    delete m_window;
    m_companion.reset();
    m_platform.reset();
    m_shared.reset();
}

QMainWindow* ZelvioApp::window() const
{
    return m_window.data();
}

bool ZelvioApp::hasCompletedOnboarding() const
{
    return QSettings().value(QLatin1String(hasCompletedOnboardingKey), false).toBool();
}

AppTheme ZelvioApp::appTheme() const
{
    // A stored text that names no known theme falls back to the system theme instead of failing.
    return appThemeFromString(QSettings().value(QLatin1String(appThemeKey)).toString()).value_or(AppTheme::System);
}

// The value has to be stored before applyTheme() is called, because that reads it back through
// appTheme() and takes no argument.
void ZelvioApp::setAppTheme(AppTheme theme)
{
    QSettings().setValue(QLatin1String(appThemeKey), toString(theme));
    applyTheme();
}

SleepPreventionMode ZelvioApp::sleepPreventionMode() const
{
    return sleepPreventionModeFromString(QSettings().value(QLatin1String(sleepPreventionModeKey)).toString())
        .value_or(SleepPreventionMode::Never);
}

// Takes effect at once and is also stored, so that launch() applies the same mode on the next run.
void ZelvioApp::setSleepPreventionMode(SleepPreventionMode mode)
{
    QSettings().setValue(QLatin1String(sleepPreventionModeKey), toString(mode));
    m_powerService->apply(mode);
}

bool ZelvioApp::restoreSessions() const
{
    return QSettings().value(QLatin1String(restoreSessionsKey), false).toBool();
}

bool ZelvioApp::startAtLogin() const
{
    return QSettings().value(QLatin1String(startAtLoginKey), false).toBool();
}

// A second call does nothing while the window exists. The steps depend on each other: the menus
// connect to the root stack made by buildWindow(), and showRootView() comes after them so that its
// change of view reaches the enabled states of their actions.
void ZelvioApp::start()
{
    if (m_window)
        return;
    qApp->installEventFilter(new DialogTitleFit(this));
    buildWindow();
    buildMenus();
    if (m_options.useTrayIcon)
        buildTrayIcon();
    applyTheme();
    showRootView();
    if (!m_options.startHidden)
        m_window->show();
    // Queued for the event loop's next pass, so start() returns and the window can appear before
    // any service is started.
    QTimer::singleShot(0, this, &ZelvioApp::launch);
}

namespace {

// Fits the window into the available part of the screen it is mostly on.
void keepOnScreen(QWidget* window)
{
    // The window's centre decides which screen counts. A centre that lies on no screen, as after a
    // monitor was unplugged, falls back to the primary screen.
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect place = window->geometry();
    // The size is cut down before the moves, so the window can fit at all. On a screen spanning 0
    // to 1919, a window 1100 wide at x 1500 has its right edge at 2599; moving that edge to 1919
    // puts the left one at 820.
    place.setSize(place.size().boundedTo(available.size()));
    if (place.right() > available.right())
        place.moveRight(available.right());
    if (place.bottom() > available.bottom())
        place.moveBottom(available.bottom());
    if (place.left() < available.left())
        place.moveLeft(available.left());
    if (place.top() < available.top())
        place.moveTop(available.top());
    if (place != window->geometry())
        window->setGeometry(place);
}

} // namespace

void ZelvioApp::buildWindow()
{
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setWindowTitle(L10n::appName());
    // The application's icon, not just the window's: the onboarding's welcome page shows it.
    QApplication::setWindowIcon(applicationIcon());
    m_window->setWindowIcon(QApplication::windowIcon());
    const QByteArray geometry = QSettings().value(QLatin1String(windowGeometryKey)).toByteArray();
    // restoreGeometry() returns false for bytes it can't read, so a damaged setting gets the
    // default size just as a missing one does.
    if (geometry.isEmpty() || !m_window->restoreGeometry(geometry))
        m_window->resize(1100, 720);
    // A place saved on a larger screen, or at a smaller scale, would run off this one.
    keepOnScreen(m_window);
    // Sends the window's events through eventFilter(), which waits for the hide event.
    m_window->installEventFilter(this);
    m_rootStack = new QStackedWidget(m_window);
    m_window->setCentralWidget(m_rootStack);
    m_appDelegate->mainWindow = m_window.data();
}

bool ZelvioApp::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window only hides it: its place is kept then, and again at quit.
    if (watched == m_window && event->type() == QEvent::Hide)
        saveWindowGeometry();
    // The event is only observed here; the base class returns false, so the window still handles
    // it.
    return QObject::eventFilter(watched, event);
}

void ZelvioApp::saveWindowGeometry()
{
    // The window is absent before start(), and the aboutToQuit handler may call this that early.
    if (m_window)
        QSettings().setValue(QLatin1String(windowGeometryKey), m_window->saveGeometry());
}

// Needs buildWindow() to have run. The handlers ask contentView() at the moment of the trigger and
// never capture a view, because showRootView() replaces the view when the onboarding ends.
void ZelvioApp::buildMenus()
{
    QMenuBar* bar = m_window->menuBar();
    // No command opens a second window: sessions, settings and the about box live in this one.
    QMenu* file = bar->addMenu(tr("&File"));
    QAction* newSession = file->addAction(L10n::lookup(QStringLiteral("new_session")) + QStringLiteral("\u2026"));
    newSession->setObjectName(QStringLiteral("new_session"));
    newSession->setShortcut(shortcuts::newSession());
    connect(newSession, &QAction::triggered, this, [this] {
        if (ContentView* content = contentView())
            content->requestNewSession();
    });
    QAction* settings = file->addAction(L10n::lookup(QStringLiteral("settings")) + QStringLiteral("\u2026"));
    settings->setObjectName(QStringLiteral("settings"));
    settings->setShortcut(shortcuts::settings());
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] {
        if (ContentView* content = contentView())
            content->settingsTapped();
    });
    // Both need the main view; the onboarding has neither. They follow the root view as it
    // changes, so their keys work before the menu was ever opened.
    auto followRootView = [this, newSession, settings] {
        newSession->setEnabled(contentView() != nullptr);
        settings->setEnabled(contentView() != nullptr);
    };
    connect(m_rootStack, &QStackedWidget::currentChanged, this, followRootView);
    // No change signal has arrived yet and the stack is still empty, so this first call disables
    // both actions until a main view is shown.
    followRootView();
    file->addSeparator();
    QAction* quit = file->addAction(L10n::quitConfirmQuit());
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &ZelvioApp::requestQuit);

    QMenu* window = bar->addMenu(tr("&Window"));
    // Next, Previous and Close Session are not tied to the root view. They stay enabled, and their
    // handlers return without effect when no session fits.
    QAction* next = window->addAction(L10n::nextSession());
    next->setObjectName(QStringLiteral("next_session"));
    next->setShortcut(shortcuts::nextSession());
    connect(next, &QAction::triggered, this, [this] { selectAdjacentSession(true); });
    QAction* previous = window->addAction(L10n::previousSession());
    previous->setObjectName(QStringLiteral("previous_session"));
    previous->setShortcuts(shortcuts::previousSessionChords());
    connect(previous, &QAction::triggered, this, [this] { selectAdjacentSession(false); });
    window->addSeparator();
    // The active session's tabs, its chat or terminal face and voice mode, each by key; they
    // need the main view, as New Session does.
    QList<QAction*> sessionCommands;
    for (qsizetype i = 0; i < qsizetype(allSessionTabs.size()); ++i) {
        const SessionTab tab = allSessionTabs.at(i);
        QAction* show = window->addAction(sessionTabLabel(tab));
        show->setObjectName(QStringLiteral("show_tab_") + toString(tab));
        // The key follows the tab's position in allSessionTabs, so reordering that list also moves
        // the shortcuts.
        show->setShortcut(shortcuts::sessionTab(int(i)));
        connect(show, &QAction::triggered, this, [this, tab] {
            if (ContentView* content = contentView())
                content->showSessionTab(tab);
        });
        sessionCommands << show;
    }
    QAction* chat = window->addAction(L10n::lookup(QStringLiteral("menu_toggle_agent_chat")));
    chat->setObjectName(QStringLiteral("toggle_agent_chat"));
    chat->setShortcut(shortcuts::toggleAgentChat());
    connect(chat, &QAction::triggered, this, [this] {
        if (ContentView* content = contentView())
            content->toggleAgentChat();
    });
    QAction* voice = window->addAction(L10n::lookup(QStringLiteral("voice_mode")));
    voice->setObjectName(QStringLiteral("toggle_voice_mode"));
    voice->setShortcut(shortcuts::toggleVoiceMode());
    connect(voice, &QAction::triggered, this, [this] {
        if (ContentView* content = contentView())
            content->toggleVoiceMode();
    });
    QAction* sidebar = window->addAction(L10n::lookup(QStringLiteral("menu_focus_sidebar")));
    sidebar->setObjectName(QStringLiteral("focus_sidebar"));
    sidebar->setShortcut(shortcuts::focusSidebar());
    connect(sidebar, &QAction::triggered, this, [this] {
        if (ContentView* content = contentView())
            content->focusSidebar();
    });
    sessionCommands << chat << voice << sidebar;
    auto followRootViewInWindow = [this, sessionCommands] {
        for (QAction* action : sessionCommands)
            action->setEnabled(contentView() != nullptr);
    };
    connect(m_rootStack, &QStackedWidget::currentChanged, this, followRootViewInWindow);
    followRootViewInWindow();
    window->addSeparator();
    QAction* close = window->addAction(L10n::closeSession());
    close->setObjectName(QStringLiteral("close_session"));
    close->setShortcut(shortcuts::closeSession());
    connect(close, &QAction::triggered, this, &ZelvioApp::closeCurrentSession);

    QMenu* help = bar->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("About %1").arg(L10n::appName()));
    about->setObjectName(QStringLiteral("about"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &ZelvioApp::showAbout);
}

// Returns null before the window is built, while the stack is empty and while the onboarding
// shows, so callers have to check the result.
ContentView* ZelvioApp::contentView() const
{
    return m_rootStack ? qobject_cast<ContentView*>(m_rootStack->currentWidget()) : nullptr;
}

void ZelvioApp::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About %1").arg(L10n::appName()),
                                QStringLiteral("%1 %2").arg(L10n::appName(), QCoreApplication::applicationVersion()),
                                QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(L10n::lookup(QStringLiteral("onboarding_subtitle")));
    box->setIconPixmap(applicationIcon().pixmap(64, 64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() makes the box modal to the window only and returns at once, unlike exec(), which
    // would run a nested event loop here.
    box->open();
}

void ZelvioApp::buildTrayIcon()
{
    // m_trayIcon stays null on a desktop without a tray, so users of trayIcon() must expect that.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayIcon = new QSystemTrayIcon(applicationIcon(), this);
    m_trayIcon->setToolTip(L10n::appName());
    // The tray icon doesn't take ownership of its context menu, so the window is made its parent
    // to have it deleted.
    auto* menu = new QMenu(m_window);
    connect(menu->addAction(L10n::appName()), &QAction::triggered, this, &ZelvioApp::reopen);
    menu->addSeparator();
    connect(menu->addAction(L10n::quitConfirmQuit()), &QAction::triggered, this, &ZelvioApp::requestQuit);
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            reopen();
    });
    m_trayIcon->show();
}

void ZelvioApp::showRootView()
{
    // The choice is made once per process, when the root view first appears.
    if (!m_showOnboarding)
        m_showOnboarding = !hasCompletedOnboarding();
    // removeWidget() only takes the view out of the stack and doesn't delete it. The deletion is
    // deferred, so handlers of the old view that are still pending on the call stack can finish.
    while (m_rootStack->count() > 0) {
        QWidget* old = m_rootStack->widget(0);
        m_rootStack->removeWidget(old);
        old->deleteLater();
    }
    QWidget* view = *m_showOnboarding
        ? makeOnboardingView(*m_shared, *m_platform, [self = QPointer(this)] {
              if (self)
                  self->completeOnboarding();
          }, m_rootStack)
        : makeContentView(*m_shared, *m_platform,
                          RootViewLinks { m_companion.get(),
                                          [self = QPointer(this)](SleepPreventionMode mode) {
                                              if (self)
                                                  self->setSleepPreventionMode(mode);
                                          },
                                          // The theme is the one setting the window holds.
                                          [self = QPointer(this)] {
                                              if (self)
                                                  self->applyTheme();
                                          } },
                          m_rootStack);
    m_rootStack->addWidget(view);
    m_rootStack->setCurrentWidget(view);
}

void ZelvioApp::completeOnboarding()
{
    QSettings().setValue(QLatin1String(hasCompletedOnboardingKey), true);
    // showRootView() consults the stored setting only while m_showOnboarding is empty, so the
    // member must be changed as well or the onboarding would be shown again.
    m_showOnboarding = false;
    // Replaced after the completion action has returned: the onboarding view is its caller.
    QTimer::singleShot(0, this, &ZelvioApp::showRootView);
}

void ZelvioApp::applyTheme()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    ui::DesktopTheme::instance().setAppTheme(appTheme());
}

// Runs once per process. The rest is a chain of callbacks, each holding a QPointer because the
// application object may be destroyed while a step is pending.
void ZelvioApp::launch()
{
    if (m_isLaunchStarted)
        return;
    m_isLaunchStarted = true;
    m_appDelegate->sessionManager = m_platform->sessionManager();
    m_appDelegate->appState = m_platform->appState();
    m_appDelegate->installWindowCloseProxy();
    m_powerService->apply(sleepPreventionMode());

    const QPointer<ZelvioApp> self(this);
    startServices([self] {
        if (!self)
            return;
        // Sessions are restored once the agents are known, so each gets its program's path.
        self->m_platform->agentDetector()->detectAgents([self] {
            // Restoring during a quit would start sessions that runQuit() has not collected and
            // would not wait for. In that case launchFinished is never emitted.
            if (!self || self->m_isQuitting)
                return;
            if (self->restoreSessions())
                self->m_platform->sessionManager()->restoreSessions();
            self->m_isLaunchFinished = true;
            emit self->launchFinished();
        });
    });
}

void ZelvioApp::startServices(std::function<void()> done)
{
    m_platform->hooksInstaller().setCoAuthorshipDisabled(m_shared->cloudSettings().disableCoAuthorship());
    m_platform->agentHookServer()->start();
    const QPointer<ZelvioApp> self(this);
    auto started = [self, done = std::move(done)] {
        if (!self)
            return;
        qCInfo(lcPlatformServices, "Services started");
        emit self->servicesStarted();
        done();
    };
    if (startCompanionServer)
        startCompanionServer(std::move(started));
    else
        started();
}

// Steps through the running sessions in list order and wraps at both ends. With three sessions,
// forward from index 2 gives 3 % 3 = 0, and back from index 0 gives (0 - 1 + 3) % 3 = 2; adding
// the count avoids a negative remainder. Nothing changes with fewer than two sessions or when the
// active one is not running.
void ZelvioApp::selectAdjacentSession(bool forward)
{
    SessionManager* manager = m_platform->sessionManager();
    const QList<ZelvioSession*>& running = manager->runningSessions();
    const qsizetype count = running.size();
    if (count < 2)
        return;
    AppState* state = manager->appState();
    if (!state || !state->activeSessionId())
        return;
    const QUuid active = *state->activeSessionId();
    const auto found = std::find_if(running.cbegin(), running.cend(), [&](const ZelvioSession* s) { return s->id() == active; });
    if (found == running.cend())
        return;
    const qsizetype index = found - running.cbegin();
    const qsizetype next = forward ? (index + 1) % count : (index - 1 + count) % count;
    manager->setActiveSessionId(running.at(next)->id());
}

void ZelvioApp::closeCurrentSession()
{
    SessionManager* manager = m_platform->sessionManager();
    AppState* state = manager->appState();
    if (!state || !state->activeSessionId())
        return;
    if (ZelvioSession* session = manager->runningSession(*state->activeSessionId()))
        manager->stopSession(session);
}

void ZelvioApp::reopen()
{
    // Qt reports a minimised window as visible, so it has to be excluded separately for a tray
    // click to bring it back.
    const bool hasVisibleWindow = m_window && m_window->isVisible() && !m_window->isMinimized();
    m_appDelegate->reopenWindows(hasVisibleWindow);
}

void ZelvioApp::requestQuit()
{
    runQuit(true);
}

void ZelvioApp::quitWithoutAsking()
{
    runQuit(false);
}

// Any cancelled question returns before m_isQuitting is set, so the application carries on and a
// later quit starts afresh. After that flag is set there is no way back: the timer leads to
// finishQuit() even if some program never ends.
void ZelvioApp::runQuit(bool askWhenBusy)
{
    if (m_isQuitting)
        return;
    // The sessions and their terminals' programs, taken before they are stopped.
    QList<QPointer<ZelvioSession>> sessions;
    QList<pid_t> programs;
    for (ZelvioSession* session : m_platform->sessionManager()->runningSessions()) {
        sessions.append(session);
        // Only sessions with an embedded terminal contribute a process id; the others are waited
        // for by their object alone.
        if (auto* terminal = dynamic_cast<EmbeddedTerminalProvider*>(session->terminalProvider()))
            programs.append(terminal->pty().childPid());
    }
    // launch() normally hands these to the delegate. A quit requested before it ran still needs
    // them for the question below.
    if (!m_appDelegate->sessionManager) {
        m_appDelegate->sessionManager = m_platform->sessionManager();
        m_appDelegate->appState = m_platform->appState();
    }
    if (askWhenBusy) {
        // Unsaved editor edits are asked about first; Cancel keeps the app and the edits.
        for (const QPointer<ZelvioSession>& session : std::as_const(sessions)) {
            if (session && !m_platform->sessionManager()->confirmLeavingSession(session->id()))
                return;
        }
        // As with the quit question further down, another quit may have gone through while the
        // editor questions were open.
        if (m_isQuitting)
            return;
        if (m_appDelegate->confirmQuit() == AppDelegate::TerminateReply::TerminateCancel)
            return;
        // The question's own event loop may have run a quit that did not ask.
        if (m_isQuitting)
            return;
    } else {
        m_platform->sessionManager()->stopAllSessions();
    }
    m_isQuitting = true;
    if (WindowCloseProxy* proxy = m_appDelegate->windowCloseProxy())
        proxy->setClosingAllowed(true);

    // Bounded wait for every stopped session to be gone and its program to have ended.
    const auto deadline = std::chrono::steady_clock::now() + m_options.terminalStopWait;
    auto* poll = new QTimer(this);
    poll->setInterval(quitPollInterval);
    const auto check = [this, poll, sessions, programs, deadline] {
        // A session's QPointer becomes null when the object is deleted, which is how its end is
        // noticed. With no sessions both conditions hold at once and the quit completes on the
        // first tick.
        const bool sessionsGone = std::all_of(sessions.cbegin(), sessions.cend(), [](const auto& s) { return s.isNull(); });
        const bool programsEnded = std::none_of(programs.cbegin(), programs.cend(), processExists);
        if (!(sessionsGone && programsEnded) && std::chrono::steady_clock::now() < deadline)
            return;
        if (!(sessionsGone && programsEnded))
            qCWarning(lcPlatformServices, "Quit: sessions still ending after the wait; quitting anyway");
        poll->stop();
        // This runs inside the timer's own signal, so deleting the timer directly would destroy
        // the sender while it is still emitting.
        poll->deleteLater();
        finishQuit();
    };
    connect(poll, &QTimer::timeout, this, check);
    poll->start();
}

// The last step, reached only from the poll in runQuit(). The signal is emitted before the exit
// call, so its receivers are told while the event loop and the services still exist.
void ZelvioApp::finishQuit()
{
    saveWindowGeometry();
    if (VoiceServicesContainer* voice = m_shared->voiceManager())
        voice->stopAll(true);
    m_powerService->releaseAssertion();
    qCInfo(lcPlatformServices, "Quit: services stopped");
    emit quitFinished();
    // A supplied function replaces the normal exit entirely, so ending the event loop is then up
    // to it.
    if (m_options.exitApplication)
        m_options.exitApplication(0);
    else
        QCoreApplication::exit(0);
}

} // namespace zelvio
