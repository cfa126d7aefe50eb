#pragma once

#include <QList>
#include <QString>

namespace zelvio {

class SessionController;
class VoiceConversationController;

// The ignored events of one state and event, counted.
struct GroupedIgnoredEvent {
    QString key;     // state + "|" + event
    QString state;
    QString event;
    int count = 1;

    bool operator==(const GroupedIgnoredEvent&) const = default;
};

// A controller as Markdown-like text for a bug report or a chat: state, context, then every
// recorded transition and ignored event, oldest first. Lines joined by "\n", no final one.
QString sessionDumpText(const SessionController& controller);
QString voiceDumpText(const VoiceConversationController& controller);

// Ignored events grouped by state and event short name, the largest count first; equal
// counts keep the order in which their group first appeared.
QList<GroupedIgnoredEvent> groupedIgnoredEvents(const SessionController& controller);
QList<GroupedIgnoredEvent> groupedIgnoredEvents(const VoiceConversationController& controller);

} // namespace zelvio
