/*
 * Tails a transcript file and turns what is appended into callbacks. A change signal leads to a
 * check that the path still names the open file, then to a slice being read, split into complete
 * lines, parsed and reported. When the file is missing the object waits, woken by a folder watch
 * or by the retry timer; when it was replaced or shortened it reopens the path after a delay and
 * reads from the start. A generation counter, raised on each stop, reconnect and opening, lets
 * delayed work and a running report loop notice that they are out of date.
 */
#include "agents/claude/claude_transcript_watcher.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include "agents/claude/transcript_line_parser.h"
#include "core/log_categories.h"
#include "core/overloaded.h"

namespace zelvio {

ClaudeTranscriptWatcher::ClaudeTranscriptWatcher(const ClaudeTranscriptWatcherConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
{
    m_watchStartTime = now();
    connect(&m_fsWatcher, &QFileSystemWatcher::fileChanged, this, &ClaudeTranscriptWatcher::fileChanged);
    connect(&m_fsWatcher, &QFileSystemWatcher::directoryChanged, this, &ClaudeTranscriptWatcher::folderChanged);
}

// Timers still pending use this object as their context, so they do not fire once it is gone.
ClaudeTranscriptWatcher::~ClaudeTranscriptWatcher()
{
    closeFile();
}

QDateTime ClaudeTranscriptWatcher::now() const
{
    return m_config.clock ? m_config.clock() : QDateTime::currentDateTimeUtc();
}

void ClaudeTranscriptWatcher::start(const QString& path)
{
    // Stopping first raises the generation, so a reconnect or retry delayed for the previous path
    // does nothing when its timer fires.
    stop();
    m_transcriptPath = path;
    m_waitingForFileCreation = false;
    m_consecutiveEmptyReads = 0;
    startWatching(false);
}

void ClaudeTranscriptWatcher::stop()
{
    ++m_generation;
    closeFile();
    if (!m_fsWatcher.files().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.files());
    if (!m_fsWatcher.directories().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.directories());
    m_transcriptPath.reset();
    m_consecutiveEmptyReads = 0;
    qCInfo(lcTranscriptWatcher) << "Stopped";
}

// Drops all state tied to the open file. A half line left in m_pending would otherwise be glued to
// the first line of the next file.
void ClaudeTranscriptWatcher::closeFile()
{
    if (m_file.isOpen())
        m_file.close();
    m_pending.clear();
    m_scanFrom = 0;
    m_skippingLongLine = false;
    m_openDevice = 0;
    m_openInode = 0;
}

void ClaudeTranscriptWatcher::startWatching(bool fromBeginning)
{
    if (!m_transcriptPath) {
        qCDebug(lcTranscriptWatcher) << "No transcript path configured";
        return;
    }
    const QString path = *m_transcriptPath;
    if (!QFileInfo::exists(path)) {
        m_waitingForFileCreation = true;
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("File does not exist yet, waiting for UserPromptSubmit to retry: %1").arg(path);
        watchFolderWhileWaiting();
        return;
    }

    m_waitingForFileCreation = false;
    ++m_generation;
    closeFile();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCCritical(lcTranscriptWatcher).noquote() << QStringLiteral("Could not open: %1").arg(path);
        return;
    }
    // Taken from the open handle rather than the path, so it describes the file being read even if
    // the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(m_file.handle(), &info) == 0) {
        m_openDevice = info.st_dev;
        m_openInode = info.st_ino;
    }

    // From the end, the start time moves to now. From the beginning it is kept, and the parser
    // uses it to drop lines stamped before the watch began.
    if (!fromBeginning) {
        m_file.seek(m_file.size());
        m_watchStartTime = now();
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("Watching from the end, timestamp: %1").arg(m_watchStartTime.toString(Qt::ISODateWithMs));
    } else {
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("Reconnecting (file was replaced), watchStartTime kept: %1")
                   .arg(m_watchStartTime.toString(Qt::ISODateWithMs));
    }

    if (!m_fsWatcher.directories().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.directories());
    // addPath() does nothing for a path already watched, so an old entry, which may belong to a
    // replaced file, has to go first.
    if (!m_fsWatcher.files().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.files());
    m_fsWatcher.addPath(path);
    qCInfo(lcTranscriptWatcher).noquote() << QStringLiteral("Watching: %1").arg(path);

    // What the file already holds is read at once rather than at the agent's next write.
    if (fromBeginning && m_file.size() > 0 && !m_readScheduled) {
        // The flag keeps at most one such read queued. The zero timer lets the caller finish
        // before callbacks run.
        m_readScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_readScheduled = false;
            readNewLines();
        });
    }
}

void ClaudeTranscriptWatcher::watchFolderWhileWaiting()
{
    // The agent creates its transcript when the first prompt is submitted; a watch on the
    // folder notices that without polling (when the folder exists at all).
    if (!m_fsWatcher.files().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.files());
    const QString folder = QFileInfo(*m_transcriptPath).absolutePath();
    // If the folder does not exist either, it is left to retryWatching() to find the file.
    if (QFileInfo(folder).isDir() && !m_fsWatcher.directories().contains(folder))
        m_fsWatcher.addPath(folder);
}

bool ClaudeTranscriptWatcher::isSameFileAsOpen() const
{
    if (!m_file.isOpen() || !m_transcriptPath)
        return false;
    struct stat opened {};
    // A deleted file stays readable through its handle, but its link count is 0.
    if (::fstat(m_file.handle(), &opened) != 0 || opened.st_nlink == 0)
        return false;
    struct stat current {};
    if (::stat(QFile::encodeName(*m_transcriptPath).constData(), &current) != 0)
        return false;
    // Inode numbers are unique only within one file system, so the device is compared too. A file
    // renamed onto the path has another inode and counts as different.
    return current.st_dev == m_openDevice && current.st_ino == m_openInode;
}

void ClaudeTranscriptWatcher::fileChanged()
{
    if (!m_file.isOpen())
        return;
    if (!isSameFileAsOpen()) {
        qCDebug(lcTranscriptWatcher) << "File changed structurally (delete/rename/link), reconnecting...";
        reconnect();
        return;
    }
    readNewLines();
}

void ClaudeTranscriptWatcher::folderChanged()
{
    // The signal comes for a change to any entry in the folder, so the file itself is looked for.
    if (!m_waitingForFileCreation || !m_transcriptPath || !QFileInfo::exists(*m_transcriptPath))
        return;
    qCDebug(lcTranscriptWatcher) << "File created, reading from the start";
    startWatching(true);
}

void ClaudeTranscriptWatcher::reconnect()
{
    ++m_generation;
    closeFile();
    if (!m_fsWatcher.files().isEmpty())
        m_fsWatcher.removePaths(m_fsWatcher.files());
    // Captured after the increment: a start or stop during the delay changes the counter and
    // cancels this reopening. If the path is missing when the delay ends, startWatching() goes
    // back to waiting.
    const quint64 generation = m_generation;
    QTimer::singleShot(m_config.reconnectDelayMs, this, [this, generation] {
        if (generation == m_generation)
            startWatching(true);
    });
}

void ClaudeTranscriptWatcher::retryWatching(int attempt)
{
    if (!m_waitingForFileCreation || !m_transcriptPath) {
        qCDebug(lcTranscriptWatcher) << "retryWatching ignored (not waiting or no path)";
        return;
    }
    if (QFileInfo::exists(*m_transcriptPath)) {
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("File found after retry (attempt %1), reading from the start").arg(attempt);
        m_waitingForFileCreation = false;
        startWatching(true);
        return;
    }
    // With the defaults and a first call with attempt 1, that one looks at once and attempt 10 is
    // the last, so there are nine waits of 500 ms, 4.5 s in all. The folder watch stays on after
    // that.
    if (attempt < m_config.maxRetryAttempts) {
        qCDebug(lcTranscriptWatcher).noquote()
            << QStringLiteral("File does not exist yet, retrying in %1s... (attempt %2/%3)")
                   .arg(QString::number(m_config.retryIntervalMs / 1000.0), QString::number(attempt),
                        QString::number(m_config.maxRetryAttempts));
        // If the folder watch finds the file first, opening it raises the generation and ends this
        // chain.
        const quint64 generation = m_generation;
        QTimer::singleShot(m_config.retryIntervalMs, this, [this, attempt, generation] {
            if (generation == m_generation)
                retryWatching(attempt + 1);
        });
        return;
    }
    qCDebug(lcTranscriptWatcher).noquote()
        << QStringLiteral("File not found after %1 attempts").arg(m_config.maxRetryAttempts);
}

void ClaudeTranscriptWatcher::readNewLines()
{
    if (!m_file.isOpen()) {
        qCDebug(lcTranscriptWatcher) << "readNewLines called without an open file";
        return;
    }
    const QByteArray bytes = m_file.read(m_config.readSliceBytes);
    if (bytes.isEmpty()) {
        ++m_consecutiveEmptyReads;
        qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("No new data (%1/%2)")
                                                      .arg(m_consecutiveEmptyReads)
                                                      .arg(m_config.maxConsecutiveEmptyReads);
        // A file cut short in place keeps its inode, so fileChanged() sees nothing odd and reads
        // just come back empty; the count is what leads to the size check.
        if (m_consecutiveEmptyReads >= m_config.maxConsecutiveEmptyReads) {
            qCDebug(lcTranscriptWatcher) << "Too many empty reads, checking the file...";
            checkFileState();
        }
        return;
    }
    m_consecutiveEmptyReads = 0;
    qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("New data: %1 bytes").arg(bytes.size());
    m_pending += bytes;
    // On false a callback may even have deleted this object, so no member may be touched.
    if (!processBuffered())
        return;

    // More than one slice waiting: read the rest in later turns so the window stays live.
    if (m_file.isOpen() && m_file.pos() < m_file.size() && !m_readScheduled) {
        m_readScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_readScheduled = false;
            readNewLines();
        });
    }
}

bool ClaudeTranscriptWatcher::processBuffered()
{
    const quint64 generation = m_generation;
    QPointer<ClaudeTranscriptWatcher> self(this);
    // The pointer is tested first because a callback may delete the watcher, and m_generation is
    // then gone.
    const auto stillCurrent = [&] { return self && generation == m_generation; };

    qsizetype lineStart = 0;
    qsizetype newline;
    // Bytes before m_scanFrom are known to hold no newline, so a long line is not searched again
    // with each slice. With "ab" pending and "c\nde" added, the search starts at 2, finds the
    // newline at 3 and takes "abc" as the line; "de" stays, with m_scanFrom at 2.
    while ((newline = m_pending.indexOf('\n', std::max(m_scanFrom, lineStart))) >= 0) {
        const QByteArrayView line(m_pending.constData() + lineStart, newline - lineStart);
        lineStart = newline + 1;
        if (m_skippingLongLine) {
            m_skippingLongLine = false;   // the end of an over-long line: drop it whole
            continue;
        }
        if (line.isEmpty())
            continue;
        const QList<TranscriptReport> reports = TranscriptLineParser::parse(line, m_watchStartTime);
        for (const TranscriptReport& report : reports) {
            std::visit(zelvio::Overloaded {
                           [&](const TranscriptAssistantText& r) {
                               if (onAssistantMessage)
                                   onAssistantMessage(r.text, r.writtenAt);
                           },
                           [&](const TranscriptToolUse& r) {
                               if (onToolUse)
                                   onToolUse(r.name, r.input, r.id);
                           },
                           [&](const TranscriptToolResult& r) {
                               if (onToolResult)
                                   onToolResult(r.text);
                           },
                           [&](const TranscriptToolRejected& r) {
                               if (onToolRejected)
                                   onToolRejected(r.text, r.toolUseId);
                           },
                           [&](const TranscriptUsage& r) {
                               if (onUsageUpdate)
                                   onUsageUpdate(r.inputTokens, r.outputTokens, r.cacheReadTokens, r.cacheCreate5mTokens,
                                                 r.cacheCreate1hTokens, r.model);
                           },
                       },
                       report);
            // Checked after each report, as any callback may have cleared m_pending and made
            // lineStart meaningless.
            if (!stillCurrent())
                return false;
        }
    }
    m_pending.remove(0, lineStart);
    m_scanFrom = m_pending.size();
    // While skipping, the buffer is emptied after each slice, so the rest of an over-long line
    // does not pile up in memory until its newline turns up.
    if (m_skippingLongLine || m_pending.size() > m_config.maxLineBytes) {
        if (!m_skippingLongLine)
            qCCritical(lcTranscriptWatcher) << "Dropping a transcript line longer than" << m_config.maxLineBytes << "bytes";
        m_skippingLongLine = true;
        m_pending.clear();
        m_scanFrom = 0;
    }
    return true;
}

void ClaudeTranscriptWatcher::checkFileState()
{
    if (!m_transcriptPath || !m_file.isOpen()) {
        qCDebug(lcTranscriptWatcher) << "No path or open file to check";
        return;
    }
    const QFileInfo info(*m_transcriptPath);
    if (!info.exists()) {
        qCDebug(lcTranscriptWatcher) << "File does not exist, waiting for it to be created again...";
        m_waitingForFileCreation = true;
        m_consecutiveEmptyReads = 0;
        watchFolderWhileWaiting();
        return;
    }
    const qint64 size = info.size();
    const qint64 cursor = m_file.pos();
    qCDebug(lcTranscriptWatcher).noquote() << QStringLiteral("State: cursor=%1, fileSize=%2").arg(cursor).arg(size);
    // For example a cursor at 5000 in a file now 1200 bytes long: it was shortened, and reading on
    // from there would find nothing.
    if (size < cursor) {
        qCDebug(lcTranscriptWatcher) << "Cursor beyond the end of the file, reconnecting...";
        m_consecutiveEmptyReads = 0;
        reconnect();
        return;
    }
    if (size == cursor) {
        m_consecutiveEmptyReads = 0;
        qCDebug(lcTranscriptWatcher) << "Cursor at the end of the file, as expected";
    }
}

} // namespace zelvio
