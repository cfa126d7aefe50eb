#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// An error of an agent integration, with a code text such as "SESSION_NOT_FOUND" or
// "PROVIDER_NOT_READY".
struct AgentError {
    QString code {};
    QString message {};
    std::optional<QString> details {};

    bool operator==(const AgentError&) const = default;

    QJsonObject toJson() const;
    static std::optional<AgentError> fromJson(const QJsonObject& object);
};

} // namespace zelvio
