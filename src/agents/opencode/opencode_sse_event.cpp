/*
 * Decodes one stream event into a type name and a properties object, and picks typed details out
 * of those properties on request. fromJson() is strict and fails with a reason, while the
 * accessors return an empty optional when a key they need is missing. No accessor looks at the
 * event's type, so callers have to choose the one that fits it.
 */
#include "agents/opencode/opencode_sse_event.h"

#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zelvio {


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
    // The object is required but may be empty: {"type":"x","properties":{}} is accepted, while the
    // same event without "properties" fails.
    const QJsonValue properties = root.value(QLatin1StringView("properties"));
    if (!properties.isObject())
        return Failure(QStringLiteral("\"properties\" is missing or not an object"));
    return OpenCodeSSEEvent { type.toString(), properties.toObject() };
}

// Looks in three places and takes the first hit: the properties themselves, then "part", then
// "info". It does not fall back to the "id" inside "info", so an event holding only
// {"info":{"id":"a"}} gives no session here, although sessionInfo() returns "a" for it.
std::optional<QString> OpenCodeSSEEvent::sessionID() const
{
    if (auto id = jsonStringMember(properties, QLatin1StringView("sessionID")))
        return id;
    if (auto part = jsonObjectMember(properties, QLatin1StringView("part"))) {
        if (auto id = jsonStringMember(*part, QLatin1StringView("sessionID")))
            return id;
    }
    if (auto info = jsonObjectMember(properties, QLatin1StringView("info")))
        return jsonStringMember(*info, QLatin1StringView("sessionID"));
    return std::nullopt;
}

std::optional<QJsonObject> OpenCodeSSEEvent::part() const
{
    return jsonObjectMember(properties, QLatin1StringView("part"));
}

std::optional<OpenCodeSSEEvent::MessageInfo> OpenCodeSSEEvent::messageInfo() const
{
    const auto info = jsonObjectMember(properties, QLatin1StringView("info"));
    if (!info)
        return std::nullopt;
    auto id = jsonStringMember(*info, QLatin1StringView("id"));
    auto sessionID = jsonStringMember(*info, QLatin1StringView("sessionID"));
    auto role = jsonStringMember(*info, QLatin1StringView("role"));
    // All three are needed; a partly filled "info" counts as no message at all.
    if (!id || !sessionID || !role)
        return std::nullopt;
    return MessageInfo { *id, *sessionID, *role };
}

std::optional<QString> OpenCodeSSEEvent::statusType() const
{
    const auto status = jsonObjectMember(properties, QLatin1StringView("status"));
    if (!status)
        return std::nullopt;
    return jsonStringMember(*status, QLatin1StringView("type"));
}

// Reads the same "info" object as messageInfo() but takes its "id" as the session's. An "info" of
// {"id":"m1","sessionID":"s1","role":"user"} therefore satisfies both methods, and here the id
// would be "m1". Only "id" is required; the other fields stay empty when absent.
std::optional<OpenCodeSSEEvent::SessionInfo> OpenCodeSSEEvent::sessionInfo() const
{
    const auto info = jsonObjectMember(properties, QLatin1StringView("info"));
    if (!info)
        return std::nullopt;
    auto id = jsonStringMember(*info, QLatin1StringView("id"));
    if (!id)
        return std::nullopt;
    return SessionInfo {
        *id,
        jsonStringMember(*info, QLatin1StringView("title")),
        jsonStringMember(*info, QLatin1StringView("directory")),
        jsonStringMember(*info, QLatin1StringView("parentID")),
    };
}

namespace {

// Lenient on purpose of its callers' optional lists: a missing key or a value that is not an array
// gives an empty list, and entries that are not text are skipped, so ["a", 3, "b"] becomes "a",
// "b".
QStringList textList(const QJsonObject& object, QLatin1StringView key)
{
    QStringList texts;
    for (const QJsonValue& value : object.value(key).toArray()) {
        if (value.isString())
            texts.append(value.toString());
    }
    return texts;
}

} // namespace

std::optional<OpenCodePermission> OpenCodeSSEEvent::permission() const
{
    auto id = jsonStringMember(properties, QLatin1StringView("id"));
    auto sessionID = jsonStringMember(properties, QLatin1StringView("sessionID"));
    auto name = jsonStringMember(properties, QLatin1StringView("permission"));
    if (!id || !sessionID || !name)
        return std::nullopt;
    // An empty object stands in for an absent "tool", so the two lookups below need no separate
    // case and simply find nothing.
    const QJsonObject tool = jsonObjectMember(properties, QLatin1StringView("tool")).value_or(QJsonObject());
    // The values are matched by position. The two text lists have the same type, so swapping them
    // would still compile and would exchange their meaning.
    return OpenCodePermission {
        *id,
        *sessionID,
        *name,
        textList(properties, QLatin1StringView("patterns")),
        textList(properties, QLatin1StringView("always")),
        jsonObjectMember(properties, QLatin1StringView("metadata")).value_or(QJsonObject()),
        jsonStringMember(tool, QLatin1StringView("messageID")),
        jsonStringMember(tool, QLatin1StringView("callID")),
    };
}

} // namespace zelvio
