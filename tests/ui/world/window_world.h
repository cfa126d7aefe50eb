#pragma once

// A small, real application for the window's tests, preview and benchmark: application
// state, dispatcher and session manager with real terminals running /bin/sh, in a private
// settings file. Dispatched requests are written to `log`.

#include "core/app_event.h"
#include "dispatch/action_dispatcher.h"
#include "sessions/session_config.h"
#include "sessions/session_manager.h"
#include "state/app_state.h"
#include "state/audio_level_state.h"
#include "ui/window/content_view_services.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace zelvio::test {

class WindowWorld {
public:
    WindowWorld();
    ~WindowWorld();

    ContentViewServices services();

    // Saves a shell session record (and its project, when named) without starting it.
    SessionConfig saveSession(const QString& name, const std::optional<QUuid>& projectId = std::nullopt,
                              SessionType type = SessionType::Shell);
    Project saveProject(const QString& name, ProjectColor color, ProjectIcon icon);
    // Launches a saved session (it becomes the active one); its shell starts a moment later.
    ZelvioSession* launch(const SessionConfig& config);
    void setSnapshot(const QUuid& id, const std::function<void(SessionSnapshot&)>& update);

    QString folder() const { return m_dir.path(); }

    QTemporaryDir m_dir;
    AppState state;
    AudioLevelState levels;
    std::unique_ptr<ActionDispatcher> dispatcher;
    std::unique_ptr<SessionManager> manager;
    // "sendPrompt:<text>", "respond:<granted>:<always>", "answer:<index>", "cancel",
    // "event:sessionChanged:<previous name>><name>", "event:sessionsUpdated".
    QStringList log;
    QStringList forcedUnsubscribes;

private:
    QString nameOf(const std::optional<QUuid>& id) const;
};

} // namespace zelvio::test
