#include "agents/opencode/opencode_sse_event.h"

#include "agents/opencode/opencode_json.h"

#include <QJsonDocument>

namespace zelvio {

using opencode_json::object;
using opencode_json::text;

Result<OpenCodeSSEEvent, QString> OpenCodeSSEEvent::fromJson(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(parseError.errorString());
    if (!document.isObject())
        return Failure(QStringLiteral("event is not a JSON object"));
    const QJsonObject root = document.object();
    const QJsonValue type = root.value(QLatin1StringView("type"));
    if (!type.isString())
        return Failure(QStringLiteral("\"type\" is missing or not text"));
    const QJsonValue properties = root.value(QLatin1StringView("properties"));
    if (!properties.isObject())
        return Failure(QStringLiteral("\"properties\" is missing or not an object"));
    return OpenCodeSSEEvent { type.toString(), properties.toObject() };
}

std::optional<QString> OpenCodeSSEEvent::sessionID() const
{
    if (auto id = text(properties, QLatin1StringView("sessionID")))
        return id;
    if (auto part = object(properties, QLatin1StringView("part"))) {
        if (auto id = text(*part, QLatin1StringView("sessionID")))
            return id;
    }
    if (auto info = object(properties, QLatin1StringView("info")))
        return text(*info, QLatin1StringView("sessionID"));
    return std::nullopt;
}

std::optional<QJsonObject> OpenCodeSSEEvent::part() const
{
    return object(properties, QLatin1StringView("part"));
}

std::optional<OpenCodeSSEEvent::MessageInfo> OpenCodeSSEEvent::messageInfo() const
{
    const auto info = object(properties, QLatin1StringView("info"));
    if (!info)
        return std::nullopt;
    auto id = text(*info, QLatin1StringView("id"));
    auto sessionID = text(*info, QLatin1StringView("sessionID"));
    auto role = text(*info, QLatin1StringView("role"));
    if (!id || !sessionID || !role)
        return std::nullopt;
    return MessageInfo { *id, *sessionID, *role };
}

std::optional<QString> OpenCodeSSEEvent::statusType() const
{
    const auto status = object(properties, QLatin1StringView("status"));
    if (!status)
        return std::nullopt;
    return text(*status, QLatin1StringView("type"));
}

std::optional<OpenCodeSSEEvent::SessionInfo> OpenCodeSSEEvent::sessionInfo() const
{
    const auto info = object(properties, QLatin1StringView("info"));
    if (!info)
        return std::nullopt;
    auto id = text(*info, QLatin1StringView("id"));
    if (!id)
        return std::nullopt;
    return SessionInfo {
        *id,
        text(*info, QLatin1StringView("title")),
        text(*info, QLatin1StringView("directory")),
        text(*info, QLatin1StringView("parentID")),
    };
}

std::optional<OpenCodePermission> OpenCodeSSEEvent::permission() const
{
    auto id = text(properties, QLatin1StringView("id"));
    auto type = text(properties, QLatin1StringView("type"));
    auto sessionID = text(properties, QLatin1StringView("sessionID"));
    auto title = text(properties, QLatin1StringView("title"));
    if (!id || !type || !sessionID || !title)
        return std::nullopt;
    return OpenCodePermission {
        *id,
        *type,
        *sessionID,
        text(properties, QLatin1StringView("messageID")),
        text(properties, QLatin1StringView("callID")),
        *title,
        text(properties, QLatin1StringView("pattern")),
        object(properties, QLatin1StringView("metadata")).value_or(QJsonObject()),
    };
}

} // namespace zelvio
