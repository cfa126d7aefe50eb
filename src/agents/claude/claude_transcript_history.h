#pragma once

#include "core/agent_history_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

namespace zelvio {

// The conversation a Claude Code transcript (JSON lines) holds, as the chat rebuilds it when
// the session resumes: the user's own prompts, the agent's replies, and its tool calls with
// their input, result summary, diff and success, oldest first. Reminders, meta lines, command
// echoes, subagent lines and the agent's synthetic filler replies are left out; a call that
// never got its result counts as failed. Pure and thread-safe: runs on a worker.
class ClaudeTranscriptHistory {
public:
    ClaudeTranscriptHistory() = delete;

    // The newest part of a long transcript is enough for the chat.
    static constexpr qint64 readLimit = 8 * 1024 * 1024;

    // `projectDir` decides how files outside the project are named on the cards. Stops early,
    // with what it has, once `cancelled` is set.
    static QList<AgentHistoryEntry> entries(const QByteArray& transcript, const QString& projectDir,
                                            const std::atomic_bool* cancelled = nullptr);

    // Reads at most the last `readLimit` bytes of the file at `path` and parses them; nothing
    // when the file cannot be read. Blocks: call it off the main thread.
    static QList<AgentHistoryEntry> read(const QString& path, const QString& projectDir,
                                         const std::atomic_bool* cancelled = nullptr);
};

} // namespace zelvio
