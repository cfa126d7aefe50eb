/*
 * Keeps the state of one capture at a time and turns it into a report when it stops. Starting
 * stores the start time and puts the raw event log into capture mode; stopping stores the end
 * time, takes the log out of that mode, and hands the current sources to the report generator and
 * the file writer. The other objects are not owned and may go away first, so both the log and the
 * report sources are reached through helpers that check for that. State changes are announced with
 * changed().
 */
#include "diagnostics/debug_capture.h"

#include "core/raw_event_logger.h"
#include "diagnostics/bug_report_file.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"

#include <QFile>
#include <QSignalBlocker>

namespace zelvio {

DebugCapture::DebugCapture(BugReportSources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_reportFolder(privateBugReportFolder)
{
    m_sources.captureStart.reset();
    // A QPointer turns null when its object is destroyed, while the plain pointers in m_sources do
    // not. The pairs let rawEvents() and sourcesNow() tell which of them may still be used.
    m_voiceAdapter = m_sources.voiceAdapter;
    m_sessionAdapter = m_sources.sessionAdapter;
    m_rawEvents = m_sources.rawEvents;
}

DebugCapture::~DebugCapture()
{
    if (!m_isCapturing)
        return;
    // Nobody can stop this capture any more: it ends with its report, and nothing is told to
    // a panel that is going away with it.
    const QSignalBlocker quiet(this);
    stopCapture();
}

void DebugCapture::setReportFolderProvider(std::function<std::optional<QString>()> provider)
{
    m_reportFolder = std::move(provider);
}

qint64 DebugCapture::durationSeconds(const QDateTime& now) const
{
    if (!m_captureStart)
        return 0;
    const QDateTime end = m_captureEnd.value_or(now);
    // Division drops the fraction: 12900 ms gives 12. The lower bound keeps the result at 0 when
    // the system clock was set back during the capture.
    return std::max<qint64>(0, m_captureStart->msecsTo(end) / 1000);
}

QStringList DebugCapture::summaryLines() const
{
    return captureSummaryLines(sourcesNow());
}

void DebugCapture::panelShown()
{
    if (rawEvents())
        rawEvents()->setIsActive(true);
}

void DebugCapture::panelHidden()
{
    // During a capture the log stays on and in capture mode.
    if (m_isCapturing)
        return;
    if (rawEvents())
        rawEvents()->setIsActive(false);
    emit changed();
}

void DebugCapture::startCapture()
{
    // A report on screen has to be dismissed first, since its duration and summary are computed
    // from the times that a new start would replace.
    if (m_isCapturing || m_showingReport)
        return;
    m_captureStart = QDateTime::currentDateTime();
    m_captureEnd.reset();
    m_isCapturing = true;
    m_showingReport = false;
    m_reportCopied = false;
    if (auto* log = rawEvents()) {
        log->setIsCapturing(true);
        log->setIsActive(true);
    }
    emit changed();
}

void DebugCapture::stopCapture()
{
    if (!m_isCapturing)
        return;
    // Must come first: it sets m_captureEnd, which is dereferenced below as both the report's time
    // and the moment in its file name.
    endCapture();
    const std::optional<QString> folder = m_reportFolder ? m_reportFolder() : std::nullopt;
    const std::optional<QString> path
        = folder ? writeBugReportFile(generateBugReport(sourcesNow(), *m_captureEnd), *folder, *m_captureEnd)
                 : std::nullopt;
    // Without a written file m_showingReport stays false, so the capture has ended but there is no
    // report to show.
    if (path) {
        m_reportPath = path;
        m_showingReport = true;
    }
    emit changed();
}

void DebugCapture::dismissReport()
{
    m_showingReport = false;
    m_reportPath.reset();
    m_reportCopied = false;
    emit changed();
}

std::optional<QString> DebugCapture::reportText() const
{
    if (!m_reportPath)
        return std::nullopt;
    QFile file(*m_reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

void DebugCapture::markReportCopied()
{
    if (m_reportCopied)
        return;
    m_reportCopied = true;
    emit changed();
}

void DebugCapture::endCapture()
{
    m_isCapturing = false;
    m_captureEnd = QDateTime::currentDateTime();
    if (auto* log = rawEvents())
        log->setIsCapturing(false);
}

void DebugCapture::setReportEnvironment(std::function<QStringList()> environment,
                                        std::function<std::optional<QString>()> microphoneProblem)
{
    m_sources.environment = std::move(environment);
    m_sources.microphoneProblem = std::move(microphoneProblem);
}

RawEventLogger* DebugCapture::rawEvents() const
{
    return m_rawEvents ? m_sources.rawEvents : nullptr;
}

BugReportSources DebugCapture::sourcesNow() const
{
    // The changes go into a copy. The start time is filled in here because m_sources never holds
    // one.
    BugReportSources sources = m_sources;
    if (!m_voiceAdapter)
        sources.voiceAdapter = nullptr;
    if (!m_sessionAdapter)
        sources.sessionAdapter = nullptr;
    if (!m_rawEvents)
        sources.rawEvents = nullptr;
    sources.captureStart = m_captureStart;
    return sources;
}

} // namespace zelvio
