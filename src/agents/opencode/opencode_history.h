#pragma once

#include "core/agent_history_entry.h"

#include <QJsonArray>
#include <QList>

namespace zelvio {

// The chat history of an agent session, from the messages the agent keeps for it (the list
// GET /session/{id}/message answers). Each user message gives one "user" entry with its
// typed text; each assistant message gives one "assistant" entry per text part and one
// tool entry per tool call that finished or failed, with its input, diff, details and
// success. Text the agent added on its own (synthetic parts) and anything of another shape
// are left out.
QList<AgentHistoryEntry> openCodeHistoryEntries(const QJsonArray& messages);

} // namespace zelvio
