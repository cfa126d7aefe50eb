#include "diagnostics/debug_capture.h"

#include "core/raw_event_logger.h"
#include "diagnostics/bug_report_file.h"

#include <QFile>

namespace zelvio {

DebugCapture::DebugCapture(BugReportSources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_reportFolder(privateBugReportFolder)
{
    m_sources.captureStart.reset();
}

DebugCapture::~DebugCapture() = default;

void DebugCapture::setReportFolderProvider(std::function<std::optional<QString>()> provider)
{
    m_reportFolder = std::move(provider);
}

qint64 DebugCapture::durationSeconds(const QDateTime& now) const
{
    if (!m_captureStart)
        return 0;
    const QDateTime end = m_captureEnd.value_or(now);
    return std::max<qint64>(0, m_captureStart->msecsTo(end) / 1000);
}

QStringList DebugCapture::summaryLines() const
{
    return captureSummaryLines(sourcesNow());
}

void DebugCapture::panelShown()
{
    if (m_sources.rawEvents)
        m_sources.rawEvents->setIsActive(true);
}

void DebugCapture::panelHidden()
{
    // A capture nobody can stop any more would keep the log in capture mode for good.
    if (m_isCapturing)
        endCapture();
    if (m_sources.rawEvents)
        m_sources.rawEvents->setIsActive(false);
    emit changed();
}

void DebugCapture::startCapture()
{
    if (m_isCapturing || m_showingReport)
        return;
    m_captureStart = QDateTime::currentDateTime();
    m_captureEnd.reset();
    m_isCapturing = true;
    m_showingReport = false;
    m_reportCopied = false;
    if (auto* log = m_sources.rawEvents) {
        log->setIsCapturing(true);
        log->setIsActive(true);
    }
    emit changed();
}

void DebugCapture::stopCapture()
{
    if (!m_isCapturing)
        return;
    endCapture();
    const std::optional<QString> folder = m_reportFolder ? m_reportFolder() : std::nullopt;
    const std::optional<QString> path
        = folder ? writeBugReportFile(generateBugReport(sourcesNow(), *m_captureEnd), *folder, *m_captureEnd)
                 : std::nullopt;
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
    if (auto* log = m_sources.rawEvents)
        log->setIsCapturing(false);
}

void DebugCapture::setReportEnvironment(std::function<QStringList()> environment,
                                        std::function<std::optional<QString>()> microphoneProblem)
{
    m_sources.environment = std::move(environment);
    m_sources.microphoneProblem = std::move(microphoneProblem);
}

BugReportSources DebugCapture::sourcesNow() const
{
    BugReportSources sources = m_sources;
    sources.captureStart = m_captureStart;
    return sources;
}

} // namespace zelvio
