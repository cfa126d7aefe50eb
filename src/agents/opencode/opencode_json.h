#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// OpenCode's JSON members are read with core's exact-kind readers (core/json_reader.h).
namespace zelvio::opencode_json {

// Compact JSON text of a non-empty object; nothing for an empty one.
std::optional<QString> jsonString(const QJsonObject& object);

} // namespace zelvio::opencode_json
