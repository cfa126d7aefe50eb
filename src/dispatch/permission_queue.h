#pragma once

#include "core/permission_info.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace zelvio {

class AppState;

// The pending permission slot of a session and the first-in, first-out queue behind it,
// both kept in the session's snapshot. Each step reads the snapshot and writes a changed
// copy back (one observed change per write); a session without a snapshot is left alone.
class PermissionQueue {
public:
    enum class Outcome { Taken, Queued, NoSession };

    // Takes the request into the empty slot, or queues it behind the pending one.
    static Outcome takeOrQueue(AppState& state, const QUuid& sessionId, const PermissionInfo& permission);
    // Empties the slot; the queue is not touched.
    static void clearSlot(AppState& state, const QUuid& sessionId);
    // Removes and returns the oldest queued request, if any.
    static std::optional<PermissionInfo> takeNext(AppState& state, const QUuid& sessionId);
    // The identity of the request the slot waits for; none while nothing waits.
    static std::optional<QString> pendingRequestId(const AppState& state, const QUuid& sessionId);
    // Whether an answer bound to `requestId` may be applied: the slot waits for that very
    // request. An answer bound to no request is for whichever waits.
    static bool answerFindsItsRequest(const AppState& state, const QUuid& sessionId,
                                      const std::optional<QString>& requestId);
    // Whether a finished tool is the one the slot waits for: the tool-use identifiers decide
    // when both are known, the tool names otherwise.
    static bool toolFinishedMatchesPending(const AppState& state, const QUuid& sessionId, const QString& toolName,
                                           const std::optional<QString>& toolUseId);
    // The slot keeps its request; the queue, the question and the voice pick are dropped.
    static void resetQueueAndQuestion(AppState& state, const QUuid& sessionId);
};

} // namespace zelvio
