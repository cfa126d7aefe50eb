#include "platform/synced/synced_store.h"

#include "core/log_categories.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace zelvio {

namespace {

enum class FileState { Missing, Empty, Parsed, Unparseable };

struct FileContents {
    FileState state = FileState::Missing;
    QJsonObject values;
};

// Runs on the main thread at start and on the worker afterwards: touches nothing shared.
FileContents readValues(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return { FileState::Unparseable, {} };
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return { FileState::Empty, {} };
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return { FileState::Unparseable, {} };
    return { FileState::Parsed, document.object() };
}

// Keeps an unreadable file next to the original instead of letting the next write replace
// it: it may hold settings someone wants back.
void moveAside(const QString& path)
{
    const QString target =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile::remove(target);
    if (QFile::rename(path, target))
        qCWarning(lcCloudSettings) << "Synced settings file could not be parsed; kept as" << target;
    else
        qCWarning(lcCloudSettings) << "Synced settings file could not be parsed and could not be moved aside:" << path;
}

struct WriteOutcome {
    bool ok = true;
    QString message;
};

WriteOutcome writeValues(const QString& path, const QByteArray& bytes)
{
    if (readValues(path).state == FileState::Unparseable)
        moveAside(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return { false, file.errorString() };
    file.write(bytes);
    if (!file.commit())
        return { false, file.errorString() };
    return {};
}

QStringList changedKeys(const QJsonObject& before, const QJsonObject& after)
{
    QSet<QString> keys;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            keys.insert(it.key());
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (!before.contains(it.key()))
            keys.insert(it.key());
    }
    QStringList sorted(keys.cbegin(), keys.cend());
    sorted.sort();
    return sorted;
}

} // namespace

SyncedStore::SyncedStore(QObject* parent) : SyncedStore(defaultFilePath(), Config {}, parent) { }

SyncedStore::SyncedStore(const QString& filePath, QObject* parent) : SyncedStore(filePath, Config {}, parent) { }

SyncedStore::SyncedStore(const QString& filePath, Config config, QObject* parent)
    : QObject(parent), m_filePath(QFileInfo(filePath).absoluteFilePath()), m_config(config)
{
    // One worker keeps reads and writes of the file in the order they were asked for.
    m_io.setMaxThreadCount(1);
    m_io.setObjectName(QStringLiteral("zelvio-synced")); // names its thread

    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(m_config.reloadDelay);
    connect(&m_reloadTimer, &QTimer::timeout, this, &SyncedStore::reloadFromFile);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &SyncedStore::onFileEvent);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SyncedStore::onFileEvent);

    loadInitialValues();
    watchFile();
}

SyncedStore::~SyncedStore()
{
    m_reloadTimer.stop();
    m_io.waitForDone();
    if (!m_dirty)
        return;
    const WriteOutcome outcome = writeValues(m_filePath, QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!outcome.ok)
        qCWarning(lcCloudSettings) << "Could not write synced settings:" << outcome.message;
}

QString SyncedStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Zelvio/synced.json");
}

QJsonValue SyncedStore::value(const QString& key) const
{
    return m_values.value(key);
}

void SyncedStore::setValue(const QString& key, const QJsonValue& value)
{
    if (value.isUndefined()) {
        removeValue(key);
        return;
    }
    m_values.insert(key, value);
    scheduleFlush();
}

void SyncedStore::removeValue(const QString& key)
{
    m_values.remove(key);
    scheduleFlush();
}

void SyncedStore::synchronize()
{
    if (m_dirty)
        flush();
}

void SyncedStore::loadInitialValues()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder))
        qCWarning(lcCloudSettings) << "Could not create the synced settings folder" << folder;

    FileContents contents = readValues(m_filePath);
    if (contents.state == FileState::Unparseable)
        moveAside(m_filePath);
    m_values = contents.values;
}

void SyncedStore::watchFile()
{
    // An atomic replace puts a new file under the name, which drops the watch on the old
    // one; the folder's watch sees the rename, and every event re-arms the file's watch.
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!m_watcher.directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher.addPath(folder);
    if (!m_watcher.files().contains(m_filePath) && QFileInfo::exists(m_filePath))
        m_watcher.addPath(m_filePath);
}

void SyncedStore::scheduleFlush()
{
    m_dirty = true;
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        if (m_dirty)
            flush();
    });
}

void SyncedStore::flush()
{
    // One write at a time, each with the whole object: a change made while one runs goes
    // out with the next.
    if (m_writeInFlight)
        return;
    m_dirty = false;
    m_writeInFlight = true;
    const QByteArray bytes = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    const QString path = m_filePath;
    m_io.start([this, path, bytes] {
        const WriteOutcome outcome = writeValues(path, bytes);
        QMetaObject::invokeMethod(
            this, [this, outcome] { onWriteFinished(outcome.ok, outcome.message); }, Qt::QueuedConnection);
    });
}

void SyncedStore::onWriteFinished(bool ok, const QString& message)
{
    m_writeInFlight = false;
    watchFile();
    if (!ok) {
        qCWarning(lcCloudSettings) << "Could not write synced settings:" << message;
        emit writeFailed(message);
    }
    if (m_dirty) {
        flush();
        return;
    }
    if (m_reloadAfterWrites) {
        m_reloadAfterWrites = false;
        m_reloadTimer.start();
    }
}

void SyncedStore::onFileEvent()
{
    watchFile();
    m_reloadTimer.start();
}

void SyncedStore::reloadFromFile()
{
    // While our own change is on its way, the file says nothing about others: look again
    // once it has landed.
    if (hasPendingWrites() || m_reloadInFlight) {
        m_reloadAfterWrites = true;
        return;
    }
    m_reloadInFlight = true;
    const QString path = m_filePath;
    m_io.start([this, path] {
        const FileContents contents = readValues(path);
        QMetaObject::invokeMethod(
            this, [this, contents] { applyReloadedValues(int(contents.state), contents.values); },
            Qt::QueuedConnection);
    });
}

void SyncedStore::applyReloadedValues(int state, const QJsonObject& values)
{
    m_reloadInFlight = false;
    if (hasPendingWrites()) {
        m_reloadAfterWrites = true;
        return;
    }
    if (m_reloadAfterWrites) {
        m_reloadAfterWrites = false;
        m_reloadTimer.start();
    }
    // A missing or empty file is most likely one being rewritten in place (removed or
    // truncated, not yet written): its next event brings the contents. Taking it as "every
    // key removed" would report a change that never happened.
    if (FileState(state) == FileState::Missing || FileState(state) == FileState::Empty)
        return;
    if (FileState(state) == FileState::Unparseable) {
        // Perhaps caught half-written by a writer that does not replace atomically; its
        // next event brings the rest. Our next write moves the file aside if it stays so.
        qCWarning(lcCloudSettings) << "Synced settings file changed but could not be parsed; keeping the values in memory";
        return;
    }
    const QStringList keys = changedKeys(m_values, values);
    if (keys.isEmpty())
        return;
    m_values = values;
    emit externalChange(ChangeReason::ServerChange, keys);
}

} // namespace zelvio
