/*
 * Builds a plain text bug report from the voice and session state machines and the raw event log,
 * plus a short summary of what has been captured and a file name. The sources are optional, and a
 * missing one just drops its part of the report. Records from all of them are filtered by the
 * capture start, merged into one list and sorted by time, so the timeline shows how the machines
 * and the raw events interleave.
 */
#include "diagnostics/bug_report.h"

#include "core/raw_event_logger.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/text_prefix.h"
#include "statemachines/voice_conversation_adapter.h"

#include <algorithm>

namespace zelvio {

namespace {

struct TimelineEntry {
    QDateTime timestamp;
    QString line;
};

const QString arrow = QStringLiteral(" \u2192 ");

// The start itself belongs to the window and there is no upper end. Without a start every record
// passes.
bool inWindow(const QDateTime& timestamp, const std::optional<QDateTime>& start)
{
    return !start || timestamp >= *start;
}

// Gives null when the adapter or the session id is missing, so callers have to test the result
// before use. The session lookup below works the same way.
VoiceConversationController* voiceController(const BugReportSources& sources)
{
    if (!sources.voiceAdapter || !sources.sessionId)
        return nullptr;
    return sources.voiceAdapter->controller(*sources.sessionId);
}

SessionController* sessionController(const BugReportSources& sources)
{
    if (!sources.sessionAdapter || !sources.sessionId)
        return nullptr;
    return sources.sessionAdapter->existingController(*sources.sessionId);
}

QString muteText(bool muted)
{
    return muted ? QStringLiteral("muted") : QStringLiteral("on");
}

// Works for any record type with a timestamp member, so transitions and raw events are counted by
// the same window rule that the timeline uses.
template<typename Record>
qsizetype countInWindow(const QList<Record>& records, const std::optional<QDateTime>& start)
{
    return std::count_if(records.begin(), records.end(),
                         [&](const Record& record) { return inWindow(record.timestamp, start); });
}

QList<TimelineEntry> collectTimeline(const BugReportSources& sources, VoiceConversationController* voice,
                                     SessionController* session)
{
    const auto& start = sources.captureStart;
    QList<TimelineEntry> entries;
    // All sources go through this one function, which keeps the window rule the same for each of
    // them. The text is built before the check, so records outside the window cost a string but
    // leave no entry.
    auto add = [&](const QDateTime& timestamp, QString line) {
        if (inWindow(timestamp, start))
            entries.append(TimelineEntry { timestamp, std::move(line) });
    };

    if (voice) {
        for (const TransitionRecord& record : voice->transitionHistory()) {
            QString line = QStringLiteral("[VOICE] ") + toString(record.fromState) + arrow + toString(record.toState)
                + QStringLiteral(" [") + record.event.shortName() + QLatin1Char(']');
            if (!record.sideEffects.isEmpty())
                line += QStringLiteral(" fx: ") + joinedShortNames(record.sideEffects);
            add(record.timestamp, line);
        }
        // Ignored events carry the single state they arrived in, since they caused no transition.
        for (const IgnoredEventRecord& record : voice->ignoredEvents())
            add(record.timestamp, QStringLiteral("[VOICE:ignored] [") + toString(record.state) + QStringLiteral("] ")
                    + record.event.shortName());
    }
    if (session) {
        for (const SessionTransitionRecord& record : session->transitionHistory())
            add(record.timestamp, QStringLiteral("[SESSION] ") + toString(record.fromState) + arrow
                    + toString(record.toState) + QStringLiteral(" [") + record.event.shortName() + QLatin1Char(']'));
        for (const SessionIgnoredEventRecord& record : session->ignoredEvents())
            add(record.timestamp, QStringLiteral("[SESSION:ignored] [") + toString(record.state)
                    + QStringLiteral("] ") + record.event.shortName());
    }
    if (sources.rawEvents) {
        for (const RawEvent& event : sources.rawEvents->events()) {
            QString line = QStringLiteral("[RAW:") + RawEvent::toString(event.source) + QStringLiteral("] ") + event.type;
            // The content goes on a line of its own, so one entry can span several lines of the
            // report while still counting as one event.
            if (!event.content.isEmpty())
                line += QStringLiteral("\n    ") + event.content;
            add(event.timestamp, line);
        }
    }
    // The sort is stable, so entries with equal timestamps keep the order in which they were
    // collected: voice transitions, ignored voice events, the same two for the session, then raw
    // events.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.timestamp < b.timestamp; });
    return entries;
}

} // namespace

QString generateBugReport(const BugReportSources& sources, const QDateTime& now)
{
    // Without a capture start the duration is 0 seconds, yet the timeline is then unfiltered,
    // because it reads the optional start and not this fallback.
    const QDateTime start = sources.captureStart.value_or(now);
    // Whole seconds only, so 2999 ms gives 2. A start later than now, as after a clock change,
    // gives 0 instead of a negative duration.
    const qint64 durationSeconds = std::max<qint64>(0, start.msecsTo(now) / 1000);
    VoiceConversationController* voice = voiceController(sources);
    SessionController* session = sessionController(sources);

    QStringList lines {
        QStringLiteral("# Zelvio Bug Report"),
        QStringLiteral("Generated: ") + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
        QStringLiteral("Capture duration: %1s").arg(durationSeconds),
        QString(),
    };
    // An unset callback counts as an empty list, and the section's heading is left out along with
    // its content.
    const QStringList environment = sources.environment ? sources.environment() : QStringList();
    if (!environment.isEmpty())
        lines << QStringLiteral("## Environment") << environment << QString();
    lines << QStringLiteral("## Current State");
    if (voice) {
        // A reported problem replaces the mute state in the line below, since "on" would mislead
        // when the microphone cannot be used.
        const std::optional<QString> micProblem = sources.microphoneProblem ? sources.microphoneProblem() : std::nullopt;
        lines << QStringLiteral("Voice FSM: ") + toString(voice->state()) + QStringLiteral(" | mic: ")
                + (micProblem ? QStringLiteral("unavailable (") + *micProblem + QLatin1Char(')')
                              : muteText(voice->context().isMicMuted))
                + QStringLiteral(" | speaker: ")
                + muteText(voice->context().isSpeakerMuted);
    }
    if (session) {
        const SessionContext& context = session->context();
        QString line = QStringLiteral("Session FSM: ") + toString(session->state());
        if (context.agentSessionId)
            line += QStringLiteral(" | agent: ") + *context.agentSessionId;
        if (context.currentToolName)
            line += QStringLiteral(" | tool: ") + *context.currentToolName;
        if (context.pendingPermissionTool)
            line += QStringLiteral(" | pendingPerm: ") + *context.pendingPermissionTool;
        lines << line;
    }
    lines << QString();

    // Collected before the heading is written because the heading states the number of entries
    // that passed the window.
    const QList<TimelineEntry> timeline = collectTimeline(sources, voice, session);
    lines << QStringLiteral("## Timeline (%1 events)").arg(timeline.size());
    for (const TimelineEntry& entry : timeline)
        lines << QLatin1Char('[') + localTimeOfDay(entry.timestamp) + QStringLiteral("] ") + entry.line;
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

// Counts only what falls in the capture window. Ignored events are not included, so the sum can be
// lower than the number of events in the report's timeline. The line for raw events is present
// even without a log and then shows 0.
QStringList captureSummaryLines(const BugReportSources& sources)
{
    QStringList lines;
    if (VoiceConversationController* voice = voiceController(sources))
        lines << QStringLiteral("Voice FSM: %1 transitions").arg(countInWindow(voice->transitionHistory(), sources.captureStart));
    if (SessionController* session = sessionController(sources))
        lines << QStringLiteral("Session FSM: %1 transitions")
                     .arg(countInWindow(session->transitionHistory(), sources.captureStart));
    const qsizetype raw = sources.rawEvents ? countInWindow(sources.rawEvents->events(), sources.captureStart) : 0;
    lines << QStringLiteral("Raw Events: %1").arg(raw);
    return lines;
}

// Uses local time like the report's own heading, with the fields from year down to second, so
// names sort by that time.
QString bugReportFileName(const QDateTime& moment)
{
    return QStringLiteral("Zelvio-BugReport-") + moment.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".txt");
}

} // namespace zelvio
