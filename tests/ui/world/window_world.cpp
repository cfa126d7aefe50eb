/*
 * Joins a dispatcher, a session manager and an app state into a working setup for window tests,
 * with settings and home folder under one directory of its own. Events from the manager go into
 * the dispatcher, and the prompts, answers and events that come out are written to a single log,
 * so a test can check their order. The helpers write sessions and projects to the store and then
 * bring the manager's lists up to date. What services() returns points into this object, which
 * must outlive its users.
 */
#include "window_world.h"

#include "sessions/terminal/embedded_terminal_provider.h"

#include <QDir>

namespace zelvio::test {

WindowWorld::WindowWorld()
{
    qputenv("SHELL", "/bin/sh");
    levels.setThrottleInterval(std::chrono::milliseconds(0));
    dispatcher = std::make_unique<ActionDispatcher>(state, ActionDispatcher::AdapterFactory {});
    // The callbacks capture this object, so it has to stay at one address while the dispatcher
    // lives. Flags are logged as 1 or 0: a spoken "hi" gives sendPrompt:hi:1.
    dispatcher->onSendPrompt = [this](const QUuid&, const QString& text, bool isVoice) {
        log << QStringLiteral("sendPrompt:%1:%2").arg(text).arg(isVoice);
    };
    dispatcher->onRespondPermission = [this](const QUuid&, bool granted, bool always) {
        log << QStringLiteral("respond:%1:%2").arg(granted).arg(always);
    };
    dispatcher->onAnswerAskUserQuestion = [this](const QUuid&, qint64 index, bool) {
        log << QStringLiteral("answer:%1").arg(index);
    };
    dispatcher->onCancelExecution = [this](const QUuid&) { log << QStringLiteral("cancel"); };
    // nameOf() reads the manager's saved sessions, so no session change may be published before
    // the manager is made further down.
    QObject::connect(dispatcher.get(), &ActionDispatcher::eventPublished, dispatcher.get(), [this](const AppEvent& event) {
        if (const auto* changed = std::get_if<event::SessionChanged>(&event.type))
            log << QStringLiteral("event:sessionChanged:%1>%2").arg(nameOf(changed->previousSessionId), nameOf(event.sessionId));
        else if (std::holds_alternative<event::SessionsUpdated>(event.type))
            log << QStringLiteral("event:sessionsUpdated");
    });

    SessionManagerConfig config;
    // Keeps sessions away from the user's real home directory.
    config.homeDir = m_dir.filePath(QStringLiteral("home"));
    // Zero delays keep tests from waiting for the pauses around starting and unregistering a
    // session.
    config.startDelay = std::chrono::milliseconds(0);
    config.unregisterDelay = std::chrono::milliseconds(0);
    QDir().mkpath(config.homeDir);
    manager = std::make_unique<SessionManager>(SessionStore(m_dir.filePath(QStringLiteral("settings.ini"))), config);
    manager->setAppState(&state);
    manager->terminalFactory = [] { return std::make_unique<EmbeddedTerminalProvider>(); };
    manager->onProcessEvent = [this](const AppEvent& event) { dispatcher->processEvent(event); };
}

WindowWorld::~WindowWorld()
{
    // Sessions are stopped and the manager destroyed while the state, the dispatcher and the log
    // still exist, because the manager's callback and state pointer reach into them.
    manager->stopAllSessions();
    manager.reset();
}

// Gives log lines a readable name in place of a random id: "none" for no id, and "?" for an id
// that is not among the saved sessions.
QString WindowWorld::nameOf(const std::optional<QUuid>& id) const
{
    if (!id)
        return QStringLiteral("none");
    for (const SessionConfig& config : manager->savedSessions()) {
        if (config.id == *id)
            return config.name;
    }
    return QStringLiteral("?");
}

ContentViewServices WindowWorld::services()
{
    ContentViewServices services;
    services.appState = &state;
    services.actionDispatcher = dispatcher.get();
    services.sessionManager = manager.get();
    services.audioLevelState = &levels;
    services.settingsPath = m_dir.filePath(QStringLiteral("window.ini"));
    // Records the request as name:slot instead of acting on it.
    services.forceUnsubscribeTerminal = [this](const QUuid& id, const QString& slot) {
        forcedUnsubscribes << nameOf(id) + QLatin1Char(':') + slot;
    };
    return services;
}

SessionConfig WindowWorld::saveSession(const QString& name, const std::optional<QUuid>& projectId, SessionType type)
{
    SessionConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.type = type;
    config.workingDirectory = SessionConfig::directoryUrl(m_dir.path());
    config.createdAt = TaskDate::now();
    config.projectId = projectId;
    // The count of saved sessions puts the new one last: with two saved it gets 2. This relies on
    // the reload below, without which the next session would get the same number.
    config.sortOrder = manager->savedSessions().size();
    manager->store().saveSession(config);
    manager->loadSessions();
    return config;
}

Project WindowWorld::saveProject(const QString& name, ProjectColor color, ProjectIcon icon)
{
    Project project = manager->createProject(name, color);
    // The icon is set on a local copy after creation, so the project has to be saved again and the
    // manager's list replaced from the store.
    project.icon = icon;
    manager->store().saveProject(project);
    manager->setSavedProjects(manager->store().loadProjects());
    return project;
}

// The session stays with the manager; the pointer returned is only borrowed and must not be
// deleted.
ZelvioSession* WindowWorld::launch(const SessionConfig& config)
{
    manager->launchSession(config, false);
    return manager->runningSession(config.id);
}

// Writes straight to the app state, so a test can show a condition such as processing without a
// real agent causing it.
void WindowWorld::setSnapshot(const QUuid& id, const std::function<void(SessionSnapshot&)>& update)
{
    state.updateSession(id, update);
}

} // namespace zelvio::test
