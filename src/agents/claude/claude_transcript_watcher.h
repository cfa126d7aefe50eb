#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zelvio {

struct ClaudeTranscriptWatcherConfig {
    int reconnectDelayMs = 100;
    int retryIntervalMs = 500;
    int maxRetryAttempts = 10;
    int maxConsecutiveEmptyReads = 3;
    // Bytes read per turn of the event loop: a large backlog is read in slices so the
    // window never freezes.
    qint64 readSliceBytes = 64 * 1024;
    // A line longer than this (without its end) is dropped whole rather than buffered.
    qint64 maxLineBytes = 64 * 1024 * 1024;
    std::function<QDateTime()> clock;   // empty: the system clock
};

// Follows a Claude Code transcript (JSON lines) while the agent appends to it and reports
// what each new line says. Main thread only. Bytes are buffered until a line is complete,
// so a line or a UTF-8 character split across two reads is decoded whole.
class ClaudeTranscriptWatcher : public QObject {
    Q_OBJECT

public:
    explicit ClaudeTranscriptWatcher(const ClaudeTranscriptWatcherConfig& config = {}, QObject* parent = nullptr);
    ~ClaudeTranscriptWatcher() override;

    // Follows `path` from its current end: only lines appended from now on are reported.
    void start(const QString& path);
    // While waiting for the file to appear: looks again now and every retry interval, up
    // to the last attempt. Does nothing otherwise, so callers may call it at any time.
    void retryWatching(int attempt);
    // Reads whatever was appended since the last read.
    void readNewLines();
    void stop();

    std::optional<QString> transcriptPath() const { return m_transcriptPath; }
    bool isWaitingForFileCreation() const { return m_waitingForFileCreation; }
    QDateTime watchStartTime() const { return m_watchStartTime; }

    // The text and when the agent wrote it, if its line says.
    std::function<void(const QString& text, const std::optional<QDateTime>& writtenAt)> onAssistantMessage;
    std::function<void(const QString& name, const QJsonObject& input, const QString& toolUseId)> onToolUse;
    std::function<void(const QString& text)> onToolResult;
    std::function<void(qint64 input, qint64 output, qint64 cacheRead, qint64 cacheCreate5m, qint64 cacheCreate1h,
                       const std::optional<QString>& model)>
        onUsageUpdate;
    // A refused or interrupted call ends the agent's turn; the call's id when known.
    std::function<void(const QString& text, const std::optional<QString>& toolUseId)> onToolRejected;

private:
    void startWatching(bool fromBeginning);
    void reconnect();
    void checkFileState();
    void closeFile();
    void fileChanged();
    void folderChanged();
    bool isSameFileAsOpen() const;
    void watchFolderWhileWaiting();
    // Splits buffered bytes into complete lines and reports them; false when a callback
    // stopped or restarted the watcher (the rest of the buffer is then stale).
    bool processBuffered();
    QDateTime now() const;

    ClaudeTranscriptWatcherConfig m_config;
    QFile m_file;
    QFileSystemWatcher m_fsWatcher;
    std::optional<QString> m_transcriptPath;
    QDateTime m_watchStartTime;
    bool m_waitingForFileCreation = false;
    int m_consecutiveEmptyReads = 0;
    QByteArray m_pending;
    qsizetype m_scanFrom = 0;
    bool m_skippingLongLine = false;
    bool m_readScheduled = false;
    quint64 m_openDevice = 0;
    quint64 m_openInode = 0;
    quint64 m_generation = 0;   // bumped by every (re)start and stop: stale work checks it
};

} // namespace zelvio
