#pragma once

#include "core/tool_info.h"

#include <QDateTime>
#include <QString>

namespace zelvio {

// One entry of a conversation as the agent itself recorded it, read back when a session
// resumes: a prompt, a reply, or a tool call with what it did. Made off the main thread by
// the providers and handed to the chat whole, so nothing is parsed twice.
struct AgentHistoryEntry {
    enum class Kind { User, Assistant, Tool };

    Kind kind = Kind::Assistant;
    // The agent's own identifier of the entry; for a tool call its tool-use id.
    QString id {};
    // The prompt or the reply; for a tool call the card's text (name and short detail).
    QString text {};
    QDateTime timestamp {};
    // Tool calls only: the call as the live tool events carry it, and whether it succeeded.
    ToolInfo tool {};
    bool succeeded = true;

    bool operator==(const AgentHistoryEntry&) const = default;
};

} // namespace zelvio
