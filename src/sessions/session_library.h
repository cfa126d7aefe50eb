#pragma once

#include "sessions/project.h"
#include "sessions/session_config.h"
#include "sessions/session_store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <optional>

namespace zelvio {

// The user's projects and saved session records, kept in step with the store, the project
// selected in the sidebar, and the agent transcripts the records lead to.
//
// Every change is written to the store at once and the lists are read back from it. Main
// thread only.
class SessionLibrary : public QObject {
    Q_OBJECT

public:
    // `homeDir` empty: the user's home folder (agents keep their transcripts below it).
    explicit SessionLibrary(SessionStore store, QString homeDir = {}, QObject* parent = nullptr);

    void setClock(std::function<TaskDate()> clock) { m_clock = std::move(clock); }
    const SessionStore& store() const { return m_store; }

    const QList<Project>& savedProjects() const { return m_savedProjects; }
    void setSavedProjects(const QList<Project>& projects);
    const QList<SessionConfig>& savedSessions() const { return m_savedSessions; }
    void setSavedSessions(const QList<SessionConfig>& sessions);
    std::optional<SessionConfig> savedSession(const QUuid& id) const;
    std::optional<QUuid> selectedProjectId() const { return m_selectedProjectId; }
    void setSelectedProjectId(std::optional<QUuid> id);

    Project createProject(const QString& name, std::optional<ProjectColor> color);
    void deleteProject(const Project& project, bool deleteSessions);
    void moveProjects(const QList<int>& from, int to);
    // Reloads the saved sessions, renumbering them when their orders are not all distinct.
    void loadSessions();
    void moveSessions(const QList<int>& from, int to, const QUuid& projectId);

    // Saves a new record after all the others; the record as saved.
    SessionConfig addSession(const SessionConfig& config);
    // Deletes the record and the agent transcript it leads to.
    void deleteSession(const SessionConfig& config);
    // Stamps the record's first activity; a record that has one keeps it.
    void markFirstActivity(const QUuid& id);
    void updateProviderSessionId(const QUuid& id, const QString& providerSessionId);
    // Deletes the agent transcript of the session and makes its saved record forget the agent
    // session, so that its next start begins a new conversation.
    void clearAgentSession(const SessionConfig& config);

    // The transcript file an agent session named when it started.
    void noteReportedTranscript(const QUuid& id, const QString& path) { m_reportedTranscripts.insert(id, path); }
    void deleteAgentTranscript(const SessionConfig& config);
    // The folder agents keep their transcripts in.
    QString transcriptsRoot() const;

signals:
    void savedProjectsChanged();
    void savedSessionsChanged();
    void selectedProjectIdChanged();

private:
    std::optional<QString> transcriptPathFor(const SessionConfig& config) const;

    SessionStore m_store;
    QString m_homeDir;
    std::function<TaskDate()> m_clock = &TaskDate::now;
    QList<Project> m_savedProjects;
    QList<SessionConfig> m_savedSessions;
    std::optional<QUuid> m_selectedProjectId;
    // The transcript file each agent session reported when it started, by session.
    QHash<QUuid, QString> m_reportedTranscripts;
};

// Moves the elements at `from` to before position `to` (counted before the move), keeping
// their order. Positions out of range are ignored.
template<typename T>
void moveElements(QList<T>& list, const QList<int>& from, int to)
{
    QList<int> positions;
    for (const int position : from) {
        if (position >= 0 && position < list.size() && !positions.contains(position))
            positions.append(position);
    }
    std::sort(positions.begin(), positions.end());
    QList<T> moved;
    int destination = std::clamp(to, 0, int(list.size()));
    for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
        moved.prepend(list.takeAt(*it));
        if (*it < destination)
            --destination;
    }
    for (int i = 0; i < moved.size(); ++i)
        list.insert(destination + i, moved.at(i));
}

} // namespace zelvio
