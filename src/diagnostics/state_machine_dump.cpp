/*
 * Turns the recorded history of the session and voice controllers into text, and counts their
 * ignored events by state and event. The two dump functions build a list of lines and join them at
 * the end, which is why no line feed follows the last one. The line, section and grouping helpers
 * are templates, because the two controllers keep different record types whose fields share the
 * same names. The controllers are read through const references and stay unchanged.
 */
#include "diagnostics/state_machine_dump.h"

#include "statemachines/session_controller.h"
#include "statemachines/text_prefix.h"
#include "statemachines/voice_conversation_controller.h"
#include "statemachines/voice_conversation_state_traits.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace zelvio {

namespace {

QString bracketedTime(const QDateTime& moment)
{
    return QLatin1Char('[') + localTimeOfDay(moment) + QStringLiteral("] ");
}

// Fits any record with timestamp, fromState, event and toState. With states named A and B and an
// event named go, the line reads "[time] A --[go]--> B".
template<typename Record>
QString transitionLine(const Record& record)
{
    return bracketedTime(record.timestamp) + toString(record.fromState) + QStringLiteral(" --[")
        + record.event.shortName() + QStringLiteral("]--> ") + toString(record.toState);
}

// An ignored event caused no change, so there is one state, in brackets of its own: "[time] [A]
// go".
template<typename Record>
QString ignoredLine(const Record& record)
{
    return bracketedTime(record.timestamp) + QLatin1Char('[') + toString(record.state) + QStringLiteral("] ")
        + record.event.shortName();
}

template<typename Record>
void appendIgnoredSection(QStringList& lines, const QList<Record>& ignored)
{
    if (ignored.isEmpty())
        return;
    // The empty string becomes a blank line before the heading once the lines are joined. With
    // nothing ignored, neither is added.
    lines << QString() << QStringLiteral("### Ignored (%1)").arg(ignored.size());
    for (const Record& record : ignored)
        lines << ignoredLine(record);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Goes through the records once, and the hash remembers at which position in the list each key's
// group sits. Ignored events A|x, B|y, B|y, C|z first give the groups A|x 1, B|y 2, C|z 1, and
// after sorting B|y, A|x, C|z.
template<typename Record>
QList<GroupedIgnoredEvent> group(const QList<Record>& ignored)
{
    QList<GroupedIgnoredEvent> groups;
    QHash<QString, qsizetype> indexByKey;
    for (const Record& record : ignored) {
        const QString state = toString(record.state);
        const QString event = record.event.shortName();
        const QString key = state + QLatin1Char('|') + event;
        if (auto found = indexByKey.constFind(key); found != indexByKey.constEnd()) {
            ++groups[*found].count;
            continue;
        }
        // The size before the append is the index the new group will get, so this line must stay
        // ahead of the append. Stored indexes hold because the list only grows until the sort,
        // after which the hash is no longer read.
        indexByKey.insert(key, groups.size());
        groups.append(GroupedIgnoredEvent { key, state, event, 1 });
    }
    // A stable sort is needed for groups with equal counts to stay in order of first appearance.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const GroupedIgnoredEvent& a, const GroupedIgnoredEvent& b) { return a.count > b.count; });
    return groups;
}

} // namespace

QString sessionDumpText(const SessionController& controller)
{
    QStringList lines { QStringLiteral("## Session FSM"), QStringLiteral("State: ") + toString(controller.state()) };
    const SessionContext& context = controller.context();
    // The tool and permission lines are left out when the context has no value for them, so a
    // reader of the dump cannot count on a fixed number of lines.
    if (context.currentToolName)
        lines << QStringLiteral("Tool: ") + *context.currentToolName;
    if (context.pendingPermissionTool)
        lines << QStringLiteral("PendingPermission: ") + *context.pendingPermissionTool;

    const auto& history = controller.transitionHistory();
    if (!history.isEmpty()) {
        lines << QString() << QStringLiteral("### Transitions (%1)").arg(history.size());
        for (const SessionTransitionRecord& record : history)
            lines << transitionLine(record);
    }
    appendIgnoredSection(lines, controller.ignoredEvents());
    return lines.join(QLatin1Char('\n'));
}

QString voiceDumpText(const VoiceConversationController& controller)
{
    const VoiceConversationState state = controller.state();
    const VoiceContext& context = controller.context();
    // These five lines are always there. VAD reads true when the state counts as active and not as
    // paused, so a paused state shows false.
    QStringList lines {
        QStringLiteral("## Voice FSM"),
        QStringLiteral("State: ") + toString(state),
        QStringLiteral("VAD: ") + flag(isVADActive(state) && !isVADPaused(state)),
        QStringLiteral("MicMuted: ") + flag(context.isMicMuted),
        QStringLiteral("SpkMuted: ") + flag(context.isSpeakerMuted),
    };

    const auto& history = controller.transitionHistory();
    if (!history.isEmpty()) {
        lines << QString() << QStringLiteral("### Transitions (%1)").arg(history.size());
        for (const TransitionRecord& record : history) {
            QString line = transitionLine(record);
            // Side effects are added to the end of the shared transition line, as " [fx: ...]"; a
            // transition without any keeps the plain form.
            if (!record.sideEffects.isEmpty())
                line += QStringLiteral(" [fx: ") + joinedShortNames(record.sideEffects) + QLatin1Char(']');
            lines << line;
        }
    }
    appendIgnoredSection(lines, controller.ignoredEvents());
    return lines.join(QLatin1Char('\n'));
}

QList<GroupedIgnoredEvent> groupedIgnoredEvents(const SessionController& controller)
{
    return group(controller.ignoredEvents());
}

QList<GroupedIgnoredEvent> groupedIgnoredEvents(const VoiceConversationController& controller)
{
    return group(controller.ignoredEvents());
}

} // namespace zelvio
