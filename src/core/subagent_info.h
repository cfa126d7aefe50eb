#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// A subagent the agent started; `id` is the identifier a later subagentFinished names.
struct SubagentInfo {
    QString id {};
    QString type {};

    bool operator==(const SubagentInfo&) const = default;

    QJsonObject toJson() const;
    static std::optional<SubagentInfo> fromJson(const QJsonObject& object);
};

} // namespace zelvio
