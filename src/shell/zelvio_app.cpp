#include "shell/zelvio_app.h"

#include "companion/companion_link.h"
#include "companion/remote_sync_service.h"
#include "shell/companion_wiring.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_services_container.h"

#include "agents/hooks/claude_hooks_installer.h"
#include "core/log_categories.h"
#include "l10n/l10n.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/power/power_management_service.h"
#include "sessions/terminal/embedded_terminal_provider.h"
#include "shell/app_delegate.h"
#include "shell/bridge_action_handler.h"
#include "shell/root_views.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "voice/voice_services_container.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace zelvio {

namespace {

constexpr std::chrono::milliseconds quitPollInterval { 25 };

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

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1e, 0x1e, 0x20);
    const QColor text(0xe8, 0xe8, 0xea);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xeb));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x84));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x84));
    return palette;
}

bool processExists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace


ZelvioApp::ZelvioApp(ZelvioAppOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_appDelegate = std::make_unique<AppDelegate>();
    m_shared = std::make_unique<SharedServices>(m_options.shared);
    m_platform = std::make_unique<PlatformServices>(*m_shared, m_options.platform);
    m_powerService = std::make_unique<PowerManagementService>(m_options.systemBus);
    m_notifier = std::make_unique<DesktopNotifier>(m_options.sessionBus);
    if (m_options.companionPort)
        buildCompanionLink(*m_options.companionPort);
    m_analytics.initialize();
    m_updater.start();

    // Something else ended the event loop (the desktop session, a signal handler): the
    // running sessions are still stopped and recorded for the next launch.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_isQuitting)
            m_platform->sessionManager()->stopAllSessions();
    });

    m_platform->bridgeActions().onShowNotification = [notifier = QPointer(m_notifier.get())](
                                                          const QString& title, const QString& body,
                                                          BridgeActionHandler::NotificationDone done) {
        if (!notifier) {
            done(QStringLiteral("no notifier"));
            return;
        }
        notifier->notify(title, body, std::move(done));
    };
}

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

    startCompanionServer = [link = QPointer<CompanionLink>(m_companion.get())](std::function<void()> done) {
        if (!link) {
            done();
            return;
        }
        link->server().start(std::move(done));
    };
}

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
    return appThemeFromString(QSettings().value(QLatin1String(appThemeKey)).toString()).value_or(AppTheme::System);
}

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

void ZelvioApp::start()
{
    if (m_window)
        return;
    buildWindow();
    buildMenus();
    if (m_options.useTrayIcon)
        buildTrayIcon();
    applyTheme();
    showRootView();
    if (!m_options.startHidden)
        m_window->show();
    QTimer::singleShot(0, this, &ZelvioApp::launch);
}

void ZelvioApp::buildWindow()
{
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setWindowTitle(L10n::appName());
    m_window->setWindowIcon(applicationIcon());
    m_window->resize(1100, 720);
    m_rootStack = new QStackedWidget(m_window);
    m_window->setCentralWidget(m_rootStack);
}

void ZelvioApp::buildMenus()
{
    QMenuBar* bar = m_window->menuBar();
    // No command opens a second window: the File menu has only Quit.
    QMenu* file = bar->addMenu(tr("&File"));
    QAction* quit = file->addAction(L10n::quitConfirmQuit());
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &ZelvioApp::requestQuit);

    QMenu* window = bar->addMenu(tr("&Window"));
    QAction* next = window->addAction(L10n::nextSession());
    next->setObjectName(QStringLiteral("next_session"));
    next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    connect(next, &QAction::triggered, this, [this] { selectAdjacentSession(true); });
    QAction* previous = window->addAction(L10n::previousSession());
    previous->setObjectName(QStringLiteral("previous_session"));
    previous->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab));
    connect(previous, &QAction::triggered, this, [this] { selectAdjacentSession(false); });
    window->addSeparator();
    QAction* close = window->addAction(L10n::closeSession());
    close->setObjectName(QStringLiteral("close_session"));
    // Ctrl+Q quits on this desktop; closing a session takes the terminal's close-tab key.
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    connect(close, &QAction::triggered, this, &ZelvioApp::closeCurrentSession);
}

void ZelvioApp::buildTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayIcon = new QSystemTrayIcon(applicationIcon(), this);
    m_trayIcon->setToolTip(L10n::appName());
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
    m_showOnboarding = false;
    // Replaced after the completion action has returned: the onboarding view is its caller.
    QTimer::singleShot(0, this, &ZelvioApp::showRootView);
}

void ZelvioApp::applyTheme()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    switch (appTheme()) {
    case AppTheme::System:
        QApplication::setPalette(application->style()->standardPalette());
        break;
    case AppTheme::Light:
        QApplication::setPalette(application->style()->standardPalette());
        break;
    case AppTheme::Dark:
        QApplication::setPalette(darkPalette());
        break;
    }
}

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
        qCInfo(lcMacServices, "Services started");
        emit self->servicesStarted();
        done();
    };
    if (startCompanionServer)
        startCompanionServer(std::move(started));
    else
        started();
}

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
    const bool hasVisibleWindow = m_window && m_window->isVisible() && !m_window->isMinimized();
    if (m_window && m_window->isMinimized())
        m_window->showNormal();
    m_appDelegate->reopenWindows(hasVisibleWindow);
}

void ZelvioApp::requestQuit()
{
    if (m_isQuitting)
        return;
    // The sessions and their terminals' programs, taken before they are stopped.
    QList<QPointer<ZelvioSession>> sessions;
    QList<pid_t> programs;
    for (ZelvioSession* session : m_platform->sessionManager()->runningSessions()) {
        sessions.append(session);
        if (auto* terminal = dynamic_cast<EmbeddedTerminalProvider*>(session->terminalProvider()))
            programs.append(terminal->pty().childPid());
    }
    if (!m_appDelegate->sessionManager) {
        m_appDelegate->sessionManager = m_platform->sessionManager();
        m_appDelegate->appState = m_platform->appState();
    }
    if (m_appDelegate->confirmQuit() == AppDelegate::TerminateReply::TerminateCancel)
        return;
    m_isQuitting = true;
    if (WindowCloseProxy* proxy = m_appDelegate->windowCloseProxy())
        proxy->setClosingAllowed(true);

    // Bounded wait for every stopped session to be gone and its program to have ended.
    const auto deadline = std::chrono::steady_clock::now() + m_options.terminalStopWait;
    auto* poll = new QTimer(this);
    poll->setInterval(quitPollInterval);
    const auto check = [this, poll, sessions, programs, deadline] {
        const bool sessionsGone = std::all_of(sessions.cbegin(), sessions.cend(), [](const auto& s) { return s.isNull(); });
        const bool programsEnded = std::none_of(programs.cbegin(), programs.cend(), processExists);
        if (!(sessionsGone && programsEnded) && std::chrono::steady_clock::now() < deadline)
            return;
        if (!(sessionsGone && programsEnded))
            qCWarning(lcMacServices, "Quit: sessions still ending after the wait; quitting anyway");
        poll->stop();
        poll->deleteLater();
        finishQuit();
    };
    connect(poll, &QTimer::timeout, this, check);
    poll->start();
}

void ZelvioApp::finishQuit()
{
    if (VoiceServicesContainer* voice = m_shared->voiceManager())
        voice->stopAll(true);
    m_powerService->releaseAssertion();
    qCInfo(lcMacServices, "Quit: services stopped");
    emit quitFinished();
    if (m_options.exitApplication)
        m_options.exitApplication(0);
    else
        QCoreApplication::exit(0);
}

} // namespace zelvio
