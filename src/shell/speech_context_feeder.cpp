/*
 * Turns changes of the active session or the session list into one list of names for the callback.
 * update() compares the folder and session names with those last sent, then lists the folder on a
 * worker thread. The result returns through a future watcher, where a generation number decides
 * whether it is still current.
 */
#include "shell/speech_context_feeder.h"

#include "state/app_state.h"

#include <QDirIterator>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zelvio {

SpeechContextFeeder::SpeechContextFeeder(AppState* appState, std::function<void(const QStringList&)> onNames,
                                         QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_onNames(std::move(onNames))
{
    connect(m_appState, &AppState::activeSessionIdChanged, this, &SpeechContextFeeder::update);
    connect(m_appState, &AppState::sessionsChanged, this, &SpeechContextFeeder::update);
    // Sends the names for the state as it is now, without waiting for a first change.
    update();
}

QStringList SpeechContextFeeder::folderEntryNames(const QString& folder, int limit)
{
    QStringList names;
    if (folder.isEmpty())
        return names;
    // A huge folder is read only as far as the limit.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // The limit applies before the sort, so the disk's order decides which entries are kept. With
    // a limit of 2 and entries read as c, a, b, the result is a, c.
    while (names.size() < limit && entries.hasNext()) {
        entries.next();
        names.append(entries.fileName());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void SpeechContextFeeder::update()
{
    // Stays empty when no session is active or its id is not in the map; the listing is then empty
    // too and only session names are sent.
    QString folder;
    if (const std::optional<QUuid> activeId = m_appState->activeSessionId()) {
        const auto found = m_appState->sessions().constFind(*activeId);
        if (found != m_appState->sessions().constEnd())
            folder = found->path;
    }
    QStringList sessionNames;
    for (const SessionSnapshot& snapshot : m_appState->sessions()) {
        if (!snapshot.name.isEmpty())
            sessionNames.append(snapshot.name);
    }
    // The hash has no fixed order, so without sorting an unchanged set of names could look like a
    // change.
    sessionNames.sort();
    sessionNames.removeDuplicates();
    // Session snapshots change all the time; the names and the folder seldom do.
    if (m_hasSent && folder == m_folder && sessionNames == m_sessionNames)
        return;
    m_hasSent = true;
    m_folder = folder;
    m_sessionNames = sessionNames;
    // If update 1 is still reading when update 2 starts, the member becomes 2, and the first
    // result fails the comparison below.
    const quint64 generation = ++m_generation;

    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher, generation, sessionNames] {
        watcher->deleteLater();
        if (generation != m_generation || !m_onNames)
            return;
        m_onNames(watcher->result() + sessionNames);
    });
    // Set after connecting, so the finished signal cannot be missed. The worker gets its own copy
    // of the folder and touches no member.
    watcher->setFuture(QtConcurrent::run([folder] { return folderEntryNames(folder); }));
}

} // namespace zelvio
