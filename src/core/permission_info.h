#pragma once

#include "core/ask_user_question_data.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// One permission request of an agent. A multiple-choice question of the agent comes the
// same way, with askUserQuestion present.
struct PermissionInfo {
    QString tool {};
    std::optional<QString> toolUseId {};
    QString message {};
    std::optional<AskUserQuestionData> askUserQuestion {};
    bool allowAlways = true;
    // The agent's own identifier of the request, where it has one apart from the tool call.
    std::optional<QString> requestId {};

    bool operator==(const PermissionInfo&) const = default;

    // What answers to this request name: the tool-use id, else the agent's request id.
    std::optional<QString> identity() const { return toolUseId ? toolUseId : requestId; }

    // Keys are the field names; a missing or null "allowAlways" reads as true.
    QJsonObject toJson() const;
    static std::optional<PermissionInfo> fromJson(const QJsonObject& object);
};

} // namespace zelvio
