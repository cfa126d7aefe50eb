#pragma once

#include "sessions/project.h"
#include "sessions/session_config.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

class QSettings;

namespace zelvio {

// The saved projects and sessions, each list one JSON array in the application's settings.
// Nothing is kept in memory: every call reads the stored list afresh and every change
// writes the whole list back.
//
// A record that cannot be read is left out of what a load returns, but is never lost: each
// save writes it back exactly as it was found, after the records the application holds.
// Stored data that is not a JSON array at all is copied under "<key>Unreadable" before a
// save replaces it.
//
// Main thread only (the load-change-save sequences must not interleave).
class SessionStore {
public:
    static constexpr const char* sessionsKey = "savedSessions";
    static constexpr const char* projectsKey = "savedProjects";

    // `settingsPath` empty: the application's own settings file.
    explicit SessionStore(QString settingsPath = {});

    // Settings in the same file, for the other keys of the session layer.
    std::unique_ptr<QSettings> openSettings() const;
    QString settingsPath() const { return m_settingsPath; }

    QList<Project> loadProjects() const;
    void saveProjects(const QList<Project>& projects) const;
    void saveProject(const Project& project) const;
    // Removes the project; its sessions are deleted too, or kept outside every project.
    void deleteProject(const QUuid& projectId, bool deleteSessions) const;

    QList<SessionConfig> loadSessions() const;
    void saveSessions(const QList<SessionConfig>& sessions) const;
    void saveSession(const SessionConfig& session) const;

private:
    // The stored array split into what decodes and the raw elements that do not.
    struct StoredList {
        QJsonArray readable;
        QJsonArray unreadable;
        bool isCorrupt = false; // the data is not a JSON array
    };
    // `what` names the list in the error log; nothing is logged without it.
    StoredList readList(const char* key, const char* what,
                        const std::function<bool(const QJsonObject&, QString*)>& decodes) const;
    void writeList(const char* key, QJsonArray records,
                   const std::function<bool(const QJsonObject&, QString*)>& decodes) const;

    QString m_settingsPath;
};

} // namespace zelvio
