#pragma once

#include "core/agent_provider_type.h"
#include "core/enum_text.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace zelvio {

// What an agent session is doing.
enum class AgentSessionStatus { Idle, Processing, WaitingPermission, Compacting, Error };

QString toString(AgentSessionStatus status);
template<>
std::optional<AgentSessionStatus> fromString<AgentSessionStatus>(QStringView text);

// One agent session as an agent integration describes it. The owner may change status,
// model and transcriptPath; the rest is fixed when the record is made.
struct AgentSessionInfo {
    QString id {};
    AgentProviderType providerType = AgentProviderType::ClaudeCode;
    std::optional<QString> providerSessionId {};
    QString title {};
    QUrl workingDirectory {};
    QDateTime createdAt {};
    AgentSessionStatus status = AgentSessionStatus::Idle;
    std::optional<QString> model {};
    std::optional<QString> transcriptPath {};

    bool operator==(const AgentSessionInfo&) const = default;

    // "workingDirectory" is the URL's full text and "createdAt" seconds since
    // 2001-01-01 00:00:00 UTC, the form the persisted records use for dates.
    QJsonObject toJson() const;
    static std::optional<AgentSessionInfo> fromJson(const QJsonObject& object);
};

} // namespace zelvio
