#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace zelvio {

class AppState;

// Tells the recogniser which names the user is likely to say: the top-level entries of the
// active session's project folder and the names of all sessions. It follows the active
// session and the session list; the folder is read off the main thread, and a listing that
// finishes after the active session changed again is dropped. Main thread.
class SpeechContextFeeder : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxFolderEntries = 500;

    SpeechContextFeeder(AppState* appState, std::function<void(const QStringList& names)> onNames,
                        QObject* parent = nullptr);

    // Names of the entries directly in `folder`: no hidden entries, no symbolic links (the
    // names of a project's own files only), at most `limit`, sorted. Reads the disk.
    static QStringList folderEntryNames(const QString& folder, int limit = kMaxFolderEntries);

private:
    void update();

    AppState* m_appState = nullptr;
    std::function<void(const QStringList&)> m_onNames;
    QString m_folder;
    QStringList m_sessionNames;
    quint64 m_generation = 0;
    bool m_hasSent = false;
};

} // namespace zelvio
