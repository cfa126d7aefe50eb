/*
 * Builds a session snapshot from its identity fields and derives from its flags whether the
 * session is ready and idle and which colour its row gets.
 */
#include "state/session_snapshot.h"

namespace zelvio {

SessionSnapshot::SessionSnapshot(const QUuid& id, QString name, QString path, bool isRunning, QString type,
                                 std::optional<QUuid> projectId)
    : id(id)
    , name(std::move(name))
    , path(std::move(path))
    , isRunning(isRunning)
    , sessionType(std::move(type))
    , projectId(std::move(projectId))
{
}

bool SessionSnapshot::canSpeak() const
{
    return isSessionReady && !isProcessing && !isCompacting && !isWaitingPermission;
}

// The order of the tests is the priority, as several flags may be set at once: a running session
// that is compacting while it waits for permission gives purple, not orange.
QString SessionSnapshot::statusColorName() const
{
    if (isClosing)
        return QStringLiteral("red");
    if (isSessionStarting)
        return QStringLiteral("blue");
    if (!isRunning && !isSessionReady)
        return QStringLiteral("gray");
    if (isCompacting)
        return QStringLiteral("purple");
    if (isWaitingPermission)
        return QStringLiteral("orange");
    if (isProcessing)
        return QStringLiteral("blue");
    return QStringLiteral("green");
}

} // namespace zelvio
