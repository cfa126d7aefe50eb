#pragma once

#include "core/protocols/weak_service.h"
#include "sessions/session_manager_wiring.h"
#include "sessions/session_scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio {

class AppState;
class TTSServiceProtocol;
class ZelvioSession;
struct AppEvent;

// An OpenCode agent takes its tools through its own configuration, not the folder's Claude
// Code files.
bool isOpenCodeSession(const SessionConfig& config);

// Makes the session object of a saved record: its agent's files, port and executable, its
// agent provider and the callbacks that tie both to the application; then starts its program
// a moment later. What happens to the session afterwards is its owner's business, told
// through the callbacks below.
//
// Main thread only; delayed work holds the launcher and its sessions weakly.
class SessionLauncher : public QObject {
    Q_OBJECT

public:
    // `wiring` and `config` must outlive the launcher.
    SessionLauncher(const SessionManagerWiring& wiring, const SessionManagerConfig& config, QObject* parent = nullptr);

    void setAppState(AppState* state);
    void setTtsService(TTSServiceProtocol* service);
    void setHookToken(const QByteArray& token) { m_hookToken = token; }
    void setScheduler(ScheduleFunction scheduler) { m_schedule = std::move(scheduler); }
    // The settings file the sessions read their agent's permission mode from.
    void setSettingsPath(const QString& path) { m_settingsPath = path; }

    // The session's program ended by itself while it ran.
    std::function<void(const QUuid&)> onSessionClosed;
    // The session's program could not be started.
    std::function<void(const QUuid&, const QString& reason)> onStartFailed;
    // An event the session's agent provider reported.
    std::function<void(const AppEvent&)> onProviderEvent;
    // An OpenCode agent named its own session.
    std::function<void(const QUuid&, const QString& providerSessionId)> onProviderSessionIdUpdated;

    // The session object of `config`, with its provider, owned by `parent`; not started.
    ZelvioSession* makeSession(const SessionConfig& config, QObject* parent);
    // Starts the session's program after the start delay.
    void scheduleStart(ZelvioSession* session);

    qint64 nextOpenCodePort() const { return m_nextOpenCodePort; }
    // The next free port from nextOpenCodePort upward; none when no port up to 65535 is free.
    std::optional<qint64> nextAvailableOpenCodePort();
    static bool isPortAvailable(qint64 port);

private:
    void processEvent(const AppEvent& event) const;
    void createProvider(ZelvioSession* session, const SessionConfig& config);

    const SessionManagerWiring& m_wiring;
    const SessionManagerConfig& m_config;
    qint64 m_nextOpenCodePort;
    QPointer<AppState> m_appState;
    WeakService<TTSServiceProtocol> m_ttsService;
    QByteArray m_hookToken;
    QString m_settingsPath;
    ScheduleFunction m_schedule = timerScheduler();
};

} // namespace zelvio
