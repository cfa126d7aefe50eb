#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// What an agent reports when its own session starts.
struct AgentStartInfo {
    QString agentSessionId {};
    std::optional<QString> source {};
    std::optional<QString> model {};
    std::optional<QString> transcriptPath {};

    bool operator==(const AgentStartInfo&) const = default;

    QJsonObject toJson() const;
    static std::optional<AgentStartInfo> fromJson(const QJsonObject& object);
};

} // namespace zelvio
