#pragma once

#include "core/agent_diff_data.h"
#include "core/ask_user_question_data.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// Readers of the untyped parts of a Claude Code hook event ("tool_input", "tool_response").
// Every lookup is by exact key; an entry of an unexpected kind counts as absent. Pure.
class ClaudeHookPayload {
public:
    ClaudeHookPayload() = delete;

    // The input as compact JSON text; nothing without an input.
    static std::optional<QString> toolInputText(const std::optional<QJsonObject>& input);

    // What the permission card says: the agent's own message when it sent one, else a
    // sentence built from the tool and its input.
    static QString permissionPrompt(const QString& toolName, const std::optional<QJsonObject>& input,
                                    const std::optional<QString>& message);

    // The questions of an "AskUserQuestion" call; questions without a text or without any
    // labelled option are left out, and nothing remains when none is left.
    static std::optional<AskUserQuestionData> questionSet(const std::optional<QJsonObject>& input);

    // The file edit of an "Edit" or "Write" call from the "structuredPatch" of its response;
    // nothing for other tools or when the response carries no usable hunk.
    static std::optional<AgentDiffData> editDiff(const QString& toolName, const std::optional<QJsonObject>& input,
                                                 const std::optional<QJsonObject>& response);
};

} // namespace zelvio
