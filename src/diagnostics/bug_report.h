#pragma once

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace zelvio {

class RawEventLogger;
class SessionMachineAdapter;
class VoiceConversationAdapter;

// What a bug report reads: the session's two machines (either adapter may be absent), the
// raw event log, and the start of the capture window. A record belongs to the window when
// its timestamp is at or after the start; without a start every record does.
struct BugReportSources {
    VoiceConversationAdapter* voiceAdapter = nullptr;
    SessionMachineAdapter* sessionAdapter = nullptr;
    std::optional<QUuid> sessionId;
    RawEventLogger* rawEvents = nullptr;
    std::optional<QDateTime> captureStart;
    // Lines about the running system (application, OS and agent versions, the microphone),
    // read when the report is made.
    std::function<QStringList()> environment;
    // Why the microphone does not record, when it does not; the voice line then says so
    // instead of its mute state.
    std::function<std::optional<QString>()> microphoneProblem;
};

// The report as Markdown-like text: title, generation time, duration, the environment, the
// machines' current states, then one timeline of every transition, ignored event and raw event in the window,
// earliest first. Ends with a line feed. The voice controller is created when the session
// has none yet; the session controller is only looked up.
QString generateBugReport(const BugReportSources& sources, const QDateTime& now = QDateTime::currentDateTime());

// Up to three lines: the voice and session machines' transitions and the raw events in the
// capture window ("Voice FSM: 3 transitions", "Session FSM: 2 transitions", "Raw Events: 7").
QStringList captureSummaryLines(const BugReportSources& sources);

// "Zelvio-BugReport-20250301-140207.txt"
QString bugReportFileName(const QDateTime& moment);

} // namespace zelvio
