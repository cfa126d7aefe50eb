/*
 * Stores projects and sessions as JSON arrays in the settings, one array under each key. Both
 * kinds go through readList and writeList, which take a decoder that tells readable records from
 * unreadable ones. Nothing is cached: a load reads the settings anew, and a save first reads what
 * is stored, then rewrites the whole array. Changing one record therefore means loading the list,
 * editing it and saving it all.
 */
#include "sessions/session_store.h"

#include "core/log_categories.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>

#include <algorithm>

namespace zelvio {

namespace {

// Only tests whether the record can be read; the decoded value is dropped and loadProjects decodes
// it again.
bool decodesAsProject(const QJsonObject& object, QString* error)
{
    return Project::fromJson(object, error).has_value();
}

bool decodesAsSession(const QJsonObject& object, QString* error)
{
    return SessionConfig::fromJson(object, error).has_value();
}

} // namespace

SessionStore::SessionStore(QString settingsPath) : m_settingsPath(std::move(settingsPath)) { }

std::unique_ptr<QSettings> SessionStore::openSettings() const
{
    // An empty path selects the application's default settings; otherwise the given file is used
    // in INI format.
    if (m_settingsPath.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_settingsPath, QSettings::IniFormat);
}

// Sorts stored records into readable and unreadable ones; isCorrupt means the value as a whole was
// not an array. A null `what` keeps the errors out of the log, as writeList wants for its reading
// back.
SessionStore::StoredList SessionStore::readList(const char* key, const char* what,
                                                const std::function<bool(const QJsonObject&, QString*)>& decodes) const
{
    StoredList list;
    const QVariant stored = openSettings()->value(QLatin1String(key));
    // A key that was never written is an empty list, not a corrupt one.
    if (!stored.isValid())
        return list;
    const QByteArray data = stored.toByteArray();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (!document.isArray()) {
        list.isCorrupt = true;
        // Valid JSON of the wrong shape, such as {"a":1}, has no parse error to report, so it gets
        // its own text.
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                             : QStringLiteral("not a JSON array");
        if (what)
            qCCritical(lcZelvioSession, "Error loading %s: %s", what, qPrintable(reason));
        return list;
    }
    for (const QJsonValue& element : document.array()) {
        // This text stands for elements that are not objects, since the decoder is not called for
        // them; otherwise the decoder can replace it.
        QString error = QStringLiteral("record is not a JSON object");
        if (element.isObject() && decodes(element.toObject(), &error)) {
            list.readable.append(element);
            continue;
        }
        if (what)
            qCCritical(lcZelvioSession, "Error loading %s: %s", what, qPrintable(error));
        list.unreadable.append(element);
    }
    return list;
}

void SessionStore::writeList(const char* key, QJsonArray records,
                             const std::function<bool(const QJsonObject&, QString*)>& decodes) const
{
    // Read back what is stored now so that records we could not read survive the rewrite.
    const StoredList stored = readList(key, nullptr, decodes);
    // Unreadable records move to the end: with A, B, C stored and B unreadable, saving A and C
    // writes A, C, B.
    for (const QJsonValue& raw : stored.unreadable)
        records.append(raw);

    auto settings = openSettings();
    // The copy must be made before the key is overwritten below. A later corrupt value replaces
    // the one kept earlier.
    if (stored.isCorrupt) {
        const QString asideKey = QLatin1String(key) + QLatin1String("Unreadable");
        settings->setValue(asideKey, settings->value(QLatin1String(key)));
        qCCritical(lcZelvioSession, "Unreadable %s kept under %s before saving", key, qPrintable(asideKey));
    }
    settings->setValue(QLatin1String(key), QJsonDocument(records).toJson(QJsonDocument::Compact));
    // setValue() only changes the settings in memory, so the status is meaningful for this write
    // only after sync().
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCCritical(lcZelvioSession, "Error saving %s: the settings file could not be written", key);
}

QList<Project> SessionStore::loadProjects() const
{
    QList<Project> projects;
    // The dereference relies on readList having kept only records that the same fromJson could
    // decode.
    for (const QJsonValue& value : readList(projectsKey, "projects", decodesAsProject).readable)
        projects.append(*Project::fromJson(value.toObject()));
    sortBySortOrder(projects);
    return projects;
}

// The given list replaces all readable projects, so one missing from it is deleted.
void SessionStore::saveProjects(const QList<Project>& projects) const
{
    QJsonArray records;
    for (const Project& project : projects)
        records.append(project.toJson());
    writeList(projectsKey, records, decodesAsProject);
}

// Replaces the project with the same id in its place, or appends it when the id is new.
void SessionStore::saveProject(const Project& project) const
{
    QList<Project> projects = loadProjects();
    const auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == project.id; });
    if (it != projects.end())
        *it = project;
    else
        projects.append(project);
    saveProjects(projects);
}

// Removes the project, then either deletes its sessions or keeps them with projectId cleared, so
// that no readable session refers to a project that is gone.
void SessionStore::deleteProject(const QUuid& projectId, bool deleteSessions) const
{
    QList<Project> projects = loadProjects();
    projects.removeIf([&](const Project& project) { return project.id == projectId; });
    saveProjects(projects);

    QList<SessionConfig> sessions = loadSessions();
    if (deleteSessions) {
        sessions.removeIf([&](const SessionConfig& session) { return session.projectId == projectId; });
    } else {
        for (SessionConfig& session : sessions) {
            if (session.projectId == projectId)
                session.projectId.reset();
        }
    }
    saveSessions(sessions);
}

QList<SessionConfig> SessionStore::loadSessions() const
{
    QList<SessionConfig> sessions;
    for (const QJsonValue& value : readList(sessionsKey, "sessions", decodesAsSession).readable)
        sessions.append(*SessionConfig::fromJson(value.toObject()));
    sortBySortOrder(sessions);
    return sessions;
}

// As with projects, readable sessions left out of the list are deleted, so callers start from
// loadSessions.
void SessionStore::saveSessions(const QList<SessionConfig>& sessions) const
{
    QJsonArray records;
    for (const SessionConfig& session : sessions)
        records.append(session.toJson());
    writeList(sessionsKey, records, decodesAsSession);
}

// The whole record is replaced, not merged: a field the caller has reset, such as
// providerSessionId, is gone from the stored one too.
void SessionStore::saveSession(const SessionConfig& session) const
{
    QList<SessionConfig> sessions = loadSessions();
    const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const SessionConfig& s) { return s.id == session.id; });
    if (it != sessions.end())
        *it = session;
    else
        sessions.append(session);
    saveSessions(sessions);
}

} // namespace zelvio
