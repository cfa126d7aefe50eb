#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Exact-kind readers for OpenCode's JSON: a member of the wrong kind counts as missing, so
// a step that needs it does nothing instead of acting on a coerced value.
namespace zelvio::opencode_json {

std::optional<QString> text(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> object(const QJsonObject& object, QLatin1StringView key);

// A number that is an exact signed 64-bit integer (3 or 3.0, not 3.5 or 1e30).
std::optional<qint64> integer(const QJsonValue& value);

// Compact JSON text of a non-empty object; nothing for an empty one.
std::optional<QString> jsonString(const QJsonObject& object);

} // namespace zelvio::opencode_json
