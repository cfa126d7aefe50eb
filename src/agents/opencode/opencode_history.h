#pragma once

#include <QJsonArray>

namespace zelvio {

// The chat history of an agent session, from the messages the agent keeps for it (the list
// GET /session/{id}/message answers). Each user message gives one "user" entry with its
// typed text; each assistant message gives one "assistant" entry per text part and one
// "tool:<name>" entry per tool call that finished or failed, with its diff and details.
// Entries carry "type", "id", "text", "timestamp" (seconds since 1970) and "is_complete",
// the form the chat reloads a transcript from. Text the agent added on its own (synthetic
// parts) and anything of another shape are left out.
QJsonArray openCodeHistoryEntries(const QJsonArray& messages);

} // namespace zelvio
