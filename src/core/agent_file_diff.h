#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// One file the agent changed, with its line counts. `status` is the agent's own word for
// the change and is not interpreted.
struct AgentFileDiff {
    QString path {};
    QString status {};
    qint64 additions = 0;
    qint64 deletions = 0;

    bool operator==(const AgentFileDiff&) const = default;

    QString fileName() const;
    // The path followed by " (+A, -D)", leaving out a count that is not positive and the
    // parentheses when both are left out.
    QString displayDescription() const;

    QJsonObject toJson() const;
    static std::optional<AgentFileDiff> fromJson(const QJsonObject& object);
};

} // namespace zelvio
