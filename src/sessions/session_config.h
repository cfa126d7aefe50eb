#pragma once

#include "core/agent_provider_type.h"
#include "sessions/tasks/task_date.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <limits>
#include <optional>

namespace zelvio {

// A plain login shell, or a coding agent (which one is SessionConfig::agentProvider).
enum class SessionType { Shell, Agent };

QString toString(SessionType type);
// Only "shell" and "agent": the older stored "claude" is accepted by decoding alone.
template<>
std::optional<SessionType> fromString<SessionType>(QStringView text);

// The saved description of one session: enough to list it, save it and launch it again.
struct SessionConfig {
    QUuid id {};
    QString name {};
    // A file URL.
    QUrl workingDirectory {};
    SessionType type = SessionType::Agent;
    TaskDate createdAt {};
    // The first user message seen; a Claude Code session resumes its agent only with it.
    std::optional<TaskDate> lastActivityAt {};
    std::optional<qint64> sortOrder {};
    // Absent on an agent session means Claude Code.
    std::optional<AgentProviderType> agentProvider {};
    // The agent's own session identifier, kept to resume its conversation.
    std::optional<QString> providerSessionId {};
    std::optional<QUuid> projectId {};

    bool operator==(const SessionConfig&) const = default;

    // The folder as a local path, without a trailing slash (except for "/").
    QString workingDirectoryPath() const { return directoryPath(workingDirectory); }
    static QString directoryPath(const QUrl& url);
    static QUrl directoryUrl(const QString& path);

    QJsonObject toJson() const;
    static std::optional<SessionConfig> fromJson(const QJsonObject& object, QString* error = nullptr);
};

// Ascending sortOrder, an absent order counting as the largest; stable, so equal keys keep
// their stored order.
template<typename Record>
void sortBySortOrder(QList<Record>& records)
{
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.sortOrder.value_or(std::numeric_limits<qint64>::max())
            < b.sortOrder.value_or(std::numeric_limits<qint64>::max());
    });
}

// Records of one project, or (with no project) those outside every project.
template<typename Record>
QList<Record> recordsOfProject(const QList<Record>& records, const std::optional<QUuid>& projectId)
{
    QList<Record> result;
    for (const Record& record : records) {
        if (record.projectId == projectId)
            result.append(record);
    }
    return result;
}

} // namespace zelvio
