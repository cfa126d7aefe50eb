/*
 * Edits the project and session records and finds the agent transcript that belongs to a record.
 * Adding, changing or deleting a record writes to the store, loads the list again and passes it to
 * a setter, which signals only when the list differs. The two moves work the other way round: they
 * renumber a copy in memory, publish it and then save it. The setters themselves write nothing to
 * the store. Removing a transcript needs the record's agent session id and the path noted for the
 * session, so both are given up only after the transcript has been dealt with.
 */
#include "sessions/session_library.h"

#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "sessions/agent_session_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <limits>

namespace zelvio {

namespace {

// The folder itself or something inside it, after symbolic links are resolved.
bool isInside(const QString& path, const QString& root)
{
    // The added slash keeps a sibling with a longer name out: with root "/a/projects",
    // "/a/projects/x" is inside and "/a/projects-old/x" is not. An empty root must be refused,
    // since every absolute path starts with the slash that would be left.
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

} // namespace

SessionLibrary::SessionLibrary(SessionStore store, QString homeDir, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_homeDir(std::move(homeDir))
{
    // Assigned without the setter, as nothing can be connected to this object's signals while it
    // is being constructed.
    m_savedProjects = m_store.loadProjects();
    loadSessions();
}

void SessionLibrary::setSavedProjects(const QList<Project>& projects)
{
    // Callers reload after each write, so this comparison keeps an unchanged list from waking the
    // listeners.
    if (m_savedProjects == projects)
        return;
    m_savedProjects = projects;
    emit savedProjectsChanged();
}

void SessionLibrary::setSavedSessions(const QList<SessionConfig>& sessions)
{
    if (m_savedSessions == sessions)
        return;
    m_savedSessions = sessions;
    emit savedSessionsChanged();
}

// Returns a copy, which stays valid when a later reload replaces the list.
std::optional<SessionConfig> SessionLibrary::savedSession(const QUuid& id) const
{
    const auto saved = std::find_if(m_savedSessions.cbegin(), m_savedSessions.cend(),
                                    [&](const SessionConfig& config) { return config.id == id; });
    if (saved == m_savedSessions.cend())
        return std::nullopt;
    return *saved;
}

void SessionLibrary::setSelectedProjectId(std::optional<QUuid> id)
{
    if (m_selectedProjectId == id)
        return;
    m_selectedProjectId = id;
    emit selectedProjectIdChanged();
}

Project SessionLibrary::createProject(const QString& name, std::optional<ProjectColor> color)
{
    if (!color) {
        // One entry per project, so a colour used by several projects appears several times.
        QList<ProjectColor> used;
        for (const Project& project : m_savedProjects)
            used.append(project.color);
        color = nextAvailableProjectColor(used);
    }
    Project project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.createdAt = m_clock();
    project.color = *color;
    project.icon = ProjectIcon::Folder;
    m_store.saveProject(project);
    setSavedProjects(m_store.loadProjects());
    return project;
}

void SessionLibrary::deleteProject(const Project& project, bool deleteSessions)
{
    if (project.customIconPath)
        QFile::remove(*project.customIconPath);
    m_store.deleteProject(project.id, deleteSessions);
    setSavedProjects(m_store.loadProjects());
    // Sessions are reloaded whatever `deleteSessions` says, because the store call is told about
    // them as well as the project.
    setSavedSessions(m_store.loadSessions());
    if (m_selectedProjectId == project.id)
        setSelectedProjectId(std::nullopt);
}

void SessionLibrary::moveProjects(const QList<int>& from, int to)
{
    QList<Project> projects = m_savedProjects;
    // With projects A, B, C, moving position 0 to 2 gives B, A, C: taking A out shifts the
    // destination from 2 to 1. The loop below then numbers them 0, 1, 2.
    moveElements(projects, from, to);
    for (int i = 0; i < projects.size(); ++i)
        projects[i].sortOrder = i;
    setSavedProjects(projects);
    m_store.saveProjects(m_savedProjects);
}

void SessionLibrary::loadSessions()
{
    QList<SessionConfig> sessions = m_store.loadSessions();
    QSet<qint64> orders;
    // A record without an order counts as the largest number, so two such records collide. Orders
    // 0, 1, none, none give three distinct values for four sessions, and all are renumbered 0 to
    // 3. A single record without an order is left as it is.
    for (const SessionConfig& session : sessions)
        orders.insert(session.sortOrder.value_or(std::numeric_limits<qint64>::max()));
    if (orders.size() != sessions.size()) {
        // Numbers follow the order in which the store returned the records, and are saved so that
        // the next load finds them distinct.
        for (int i = 0; i < sessions.size(); ++i)
            sessions[i].sortOrder = i;
        m_store.saveSessions(sessions);
    }
    setSavedSessions(sessions);
}

// `from` and `to` count positions within the project's own sessions, not within the whole list.
void SessionLibrary::moveSessions(const QList<int>& from, int to, const QUuid& projectId)
{
    QList<SessionConfig> group;
    QList<SessionConfig> others;
    for (const SessionConfig& session : m_savedSessions)
        (session.projectId == projectId ? group : others).append(session);
    moveElements(group, from, to);
    // The project's sessions end up behind all the others, while the order inside every other
    // project stays the same. From A1, B1, A2, B2, moving position 0 of project A to 2 gives B1,
    // B2, A2, A1, numbered 0 to 3.
    QList<SessionConfig> sessions = others + group;
    for (int i = 0; i < sessions.size(); ++i)
        sessions[i].sortOrder = i;
    setSavedSessions(sessions);
    m_store.saveSessions(m_savedSessions);
}

SessionConfig SessionLibrary::addSession(const SessionConfig& config)
{
    SessionConfig copy = config;
    copy.sortOrder = m_savedSessions.size();
    m_store.saveSession(copy);
    setSavedSessions(m_store.loadSessions());
    // Handed back with its new order, so that the caller launches the same record that was saved.
    return copy;
}

void SessionLibrary::deleteSession(const SessionConfig& config)
{
    // Must come before the reported path is forgotten at the end, because the search for the
    // transcript tries that path first.
    deleteAgentTranscript(config);
    QList<SessionConfig> sessions = m_store.loadSessions();
    sessions.removeIf([&](const SessionConfig& saved) { return saved.id == config.id; });
    m_store.saveSessions(sessions);
    setSavedSessions(m_store.loadSessions());
    m_reportedTranscripts.remove(config.id);
}

void SessionLibrary::clearAgentSession(const SessionConfig& config)
{
    // The saved record may know the agent session better than the caller's copy.
    const std::optional<SessionConfig> saved = savedSession(config.id);
    SessionConfig current = saved.value_or(config);
    // The saved identifier wins. The caller's is used only where the record has none, so the
    // transcript of a session whose identifier never reached the store can still be looked for.
    if (!current.providerSessionId)
        current.providerSessionId = config.providerSessionId;
    deleteAgentTranscript(current);
    m_reportedTranscripts.remove(config.id);
    // Without a saved record nothing is written; otherwise clearing a session would add it to the
    // store.
    if (saved && current.providerSessionId) {
        current.providerSessionId.reset();
        m_store.saveSession(current);
        setSavedSessions(m_store.loadSessions());
    }
}

void SessionLibrary::markFirstActivity(const QUuid& id)
{
    const std::optional<SessionConfig> saved = savedSession(id);
    if (!saved) {
        qCDebug(lcSessionManager, "markActivityForSession: no config for session.id %s", qPrintable(upperUuidText(id)));
        return;
    }
    // Every user message of a running session leads here, so this return also limits the store to
    // one write per session.
    if (saved->lastActivityAt) {
        qCDebug(lcSessionManager, "markActivityForSession: session already has activity: %s",
                qPrintable(saved->lastActivityAt->toDateTime().toString(Qt::ISODate)));
        return;
    }
    SessionConfig updated = *saved;
    updated.lastActivityAt = m_clock();
    m_store.saveSession(updated);
    setSavedSessions(m_store.loadSessions());
    qCDebug(lcSessionManager, "Marked activity for session: %s", qPrintable(updated.name));
}

void SessionLibrary::updateProviderSessionId(const QUuid& id, const QString& providerSessionId)
{
    // The identifier later becomes a file name in transcriptPathFor, so it is checked before it is
    // saved and again before a deletion.
    if (!isAcceptableAgentSessionId(providerSessionId)) {
        qCWarning(lcSessionManager, "Refused to save an agent session id that is not plain text");
        return;
    }
    const std::optional<SessionConfig> saved = savedSession(id);
    if (!saved) {
        qCDebug(lcSessionManager, "No config to update providerSessionId for: %s", qPrintable(upperUuidText(id)));
        return;
    }
    SessionConfig updated = *saved;
    updated.providerSessionId = providerSessionId;
    m_store.saveSession(updated);
    setSavedSessions(m_store.loadSessions());
    qCDebug(lcSessionManager, "Updated providerSessionId for %s: %s", qPrintable(updated.name),
            qPrintable(providerSessionId));
}

QString SessionLibrary::transcriptsRoot() const
{
    const QString home = m_homeDir.isEmpty() ? QDir::homePath() : m_homeDir;
    return home + QStringLiteral("/.claude/projects");
}

// `config.providerSessionId` must be set; deleteAgentTranscript checks that first. The reported
// path is tried first, then the folder derived from the working directory, then every folder below
// the root.
std::optional<QString> SessionLibrary::transcriptPathFor(const SessionConfig& config) const
{
    const QString agentSessionId = *config.providerSessionId;
    const QString fileName = agentSessionId + QStringLiteral(".jsonl");
    const QString root = QFileInfo(transcriptsRoot()).canonicalFilePath();
    // The canonical path is empty when the folder does not exist, and then there is no transcript
    // to find.
    if (root.isEmpty())
        return std::nullopt;
    // Only a regular file named after the agent session, in a folder below the root, is
    // ever removed: the reported path comes from outside and the folder may hold links.
    const auto acceptable = [&](const QString& path) -> std::optional<QString> {
        const QFileInfo info(path);
        // isFile() follows links and is true for a link to a file, so links need their own test.
        if (info.fileName() != fileName || info.isSymLink() || !info.isFile())
            return std::nullopt;
        // The folder is resolved before the comparison, so a linked folder that leads out of the
        // root is refused. A file lying directly in the root is refused too.
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (folder == root || !isInside(folder, root))
            return std::nullopt;
        return folder + QLatin1Char('/') + fileName;
    };

    // A path reported for an earlier agent session has a different file name, fails the check and
    // leaves the search to the steps below.
    if (const auto reported = m_reportedTranscripts.constFind(config.id); reported != m_reportedTranscripts.cend()) {
        if (const auto path = acceptable(*reported))
            return path;
    }
    // For example, "/home/me/app" becomes "-home-me-app".
    QString folderName = config.workingDirectoryPath();
    folderName.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (const auto path = acceptable(root + QLatin1Char('/') + folderName + QLatin1Char('/') + fileName))
        return path;
    // The agent names its folders after the project path with more than the slashes
    // replaced; the session identifier is unique, so look for it in each of them.
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        if (const auto path = acceptable(root + QLatin1Char('/') + folder + QLatin1Char('/') + fileName))
            return path;
    }
    return std::nullopt;
}

void SessionLibrary::deleteAgentTranscript(const SessionConfig& config)
{
    if (!config.providerSessionId) {
        qCDebug(lcSessionManager, "No providerSessionId: the Claude transcript cannot be deleted");
        return;
    }
    if (!isAcceptableAgentSessionId(*config.providerSessionId)) {
        qCWarning(lcSessionManager, "Not deleting a transcript for an agent session id that is not plain text");
        return;
    }
    const auto path = transcriptPathFor(config);
    if (!path)
        return;
    QFile file(*path);
    // A failed removal is only logged; deleteSession and clearAgentSession still go on to change
    // the record.
    if (file.remove())
        qCInfo(lcSessionManager, "Claude session file deleted: %s", qPrintable(QFileInfo(*path).fileName()));
    else
        qCCritical(lcSessionManager, "Could not delete the session file: %s", qPrintable(file.errorString()));
}

} // namespace zelvio
