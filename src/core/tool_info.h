#pragma once

#include "core/agent_diff_data.h"
#include "core/tool_detail_data.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// One tool call of an agent, as tool events carry it.
struct ToolInfo {
    QString name {};
    std::optional<QString> input {};
    std::optional<QString> toolUseId {};
    std::optional<AgentDiffData> diffData {};
    std::optional<ToolDetailData> toolDetailData {};

    bool operator==(const ToolInfo&) const = default;

    QJsonObject toJson() const;
    static std::optional<ToolInfo> fromJson(const QJsonObject& object);

    // The name to show a person: an MCP tool ("mcp__<server>__<tool>") by its own words
    // ("mcp__zelvio__create_task": "Create task"); any other name as it is.
    static QString readableName(const QString& name);
};

} // namespace zelvio
