#pragma once

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <chrono>

namespace zelvio {

// A small key-value store of settings that follow the user: one JSON object in a file
// ($XDG_CONFIG_HOME/Zelvio/synced.json by default). Whatever syncs that file between
// machines, or another process of ours, may rewrite it at any time; the store watches it
// and reports changes that did not come from itself as external changes.
//
// Lives on the main thread. Reads come from memory; writes go to the file on a worker,
// whole and atomically, in order. A file that cannot be parsed is moved aside before
// anything overwrites it, so its contents are never silently lost.
class SyncedStore : public QObject {
    Q_OBJECT

public:
    // Why values changed, with the numbers the synced-settings layer reports.
    enum class ChangeReason {
        ServerChange = 0,
        InitialSyncChange = 1,
        QuotaViolationChange = 2,
        AccountChange = 3,
    };
    Q_ENUM(ChangeReason)

    struct Config {
        // How long the store lets a burst of file events settle before it reads the file.
        std::chrono::milliseconds reloadDelay { 50 };
    };

    explicit SyncedStore(QObject* parent = nullptr);
    explicit SyncedStore(const QString& filePath, QObject* parent = nullptr);
    SyncedStore(const QString& filePath, Config config, QObject* parent = nullptr);
    // Writes what is still pending and waits for it.
    ~SyncedStore() override;

    // GenericConfigLocation + "/Zelvio/synced.json".
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    // Undefined when the key is absent.
    QJsonValue value(const QString& key) const;
    bool contains(const QString& key) const { return m_values.contains(key); }
    QJsonObject values() const { return m_values; }

    void setValue(const QString& key, const QJsonValue& value);
    void removeValue(const QString& key);

    // Starts writing pending changes now instead of on the next turn of the event loop.
    void synchronize();

    // True while a write is queued or running.
    bool hasPendingWrites() const { return m_dirty || m_writeInFlight; }

signals:
    // Values changed by someone else; `changedKeys` lists every key whose value differs
    // (added, changed or removed), sorted.
    void externalChange(zelvio::SyncedStore::ChangeReason reason, const QStringList& changedKeys);
    // A write to the file failed; the values stay in memory and go out with the next write.
    void writeFailed(const QString& message);

private:
    void loadInitialValues();
    void watchFile();
    void scheduleFlush();
    void flush();
    void onWriteFinished(bool ok, const QString& message);
    void onFileEvent();
    void reloadFromFile();
    void applyReloadedValues(int fileState, const QJsonObject& values);

    QString m_filePath;
    Config m_config;
    QJsonObject m_values;
    bool m_dirty = false;
    bool m_flushScheduled = false;
    bool m_writeInFlight = false;
    bool m_reloadAfterWrites = false;
    bool m_reloadInFlight = false;
    QFileSystemWatcher m_watcher;
    QTimer m_reloadTimer;
    QThreadPool m_io;
};

} // namespace zelvio
