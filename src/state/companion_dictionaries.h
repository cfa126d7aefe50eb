#pragma once

#include <QString>
#include <QVariantMap>

namespace zelvio {

struct ChatMessage;
struct SessionSnapshot;
class MessageType;

// The untyped dictionaries the companion protocol carries for a session's state and its
// transcript. Every value keeps its own type: flags are bool, counts and line numbers are
// qint64, times are double seconds since 1970; nothing is widened or narrowed on the way.

// "user", "assistant", "thinking", "status", "permission", "info", or "tool:<name>".
QString historyTypeText(const MessageType& type);

// One transcript entry as a history dictionary ("id", "text", "type", "timestamp",
// "is_complete", "status", and "diff_data" / "tool_detail_data" when present).
QVariantMap historyDictionary(const ChatMessage& message);

// The state dictionary of a snapshot, keys in lower snake case.
QVariantMap stateDictionary(const SessionSnapshot& snapshot);

// Applies a state dictionary with camel-case keys: the five flags are true only for a
// real boolean true (a number 1 is not a flag), the current tool only for a non-empty text.
void applyRemoteState(SessionSnapshot& snapshot, const QVariantMap& json);

} // namespace zelvio
