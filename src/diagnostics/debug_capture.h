#pragma once

#include "diagnostics/bug_report.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace zelvio {

// The debug panel's capture, apart from its widgets: a time window the user opens, fills by
// reproducing a problem and closes, which then becomes a bug report file. It also switches
// the raw event log on while the panel is shown and into capture mode (more records kept)
// while a capture runs. Main thread only.
class DebugCapture : public QObject {
    Q_OBJECT

public:
    // `sources.captureStart` is ignored: the capture sets it.
    explicit DebugCapture(BugReportSources sources, QObject* parent = nullptr);
    ~DebugCapture() override;

    // Where reports go; the private folder by default. Returning nothing makes every stop
    // fail to write, as when the folder cannot be had.
    void setReportFolderProvider(std::function<std::optional<QString>()> provider);
    // What the report says about the running system and the microphone (see BugReportSources).
    void setReportEnvironment(std::function<QStringList()> environment,
                              std::function<std::optional<QString>()> microphoneProblem);

    bool isCapturing() const { return m_isCapturing; }
    std::optional<QDateTime> captureStartDate() const { return m_captureStart; }
    // Set when the capture stops, so the shown duration stops with it.
    std::optional<QDateTime> captureEndDate() const { return m_captureEnd; }
    bool isShowingReport() const { return m_showingReport; }
    std::optional<QString> reportPath() const { return m_reportPath; }
    bool isReportCopied() const { return m_reportCopied; }

    // Whole seconds from the start to the end of the capture (to `now` while it runs).
    qint64 durationSeconds(const QDateTime& now = QDateTime::currentDateTime()) const;
    QStringList summaryLines() const;

    // The panel came on screen / left it. A running capture goes on while the panel is away
    // (hidden, the window minimised or in the tray): it ends only when the user stops it, or,
    // when the capture itself goes away, with its report written.
    void panelShown();
    void panelHidden();

    void startCapture();
    // Builds and writes the report; the report box shows only when the file was written.
    void stopCapture();
    void dismissReport();
    // The written report's text, or nothing when it can no longer be read.
    std::optional<QString> reportText() const;
    // The report was put on the clipboard.
    void markReportCopied();

signals:
    void changed();

private:
    void endCapture();
    BugReportSources sourcesNow() const;
    // The raw event log, while it is there.
    RawEventLogger* rawEvents() const;

    BugReportSources m_sources;
    // Whether the sources are still there when a report is made.
    QPointer<QObject> m_voiceAdapter;
    QPointer<QObject> m_sessionAdapter;
    QPointer<QObject> m_rawEvents;
    std::function<std::optional<QString>()> m_reportFolder;
    bool m_isCapturing = false;
    std::optional<QDateTime> m_captureStart;
    std::optional<QDateTime> m_captureEnd;
    bool m_showingReport = false;
    std::optional<QString> m_reportPath;
    bool m_reportCopied = false;
};

} // namespace zelvio
