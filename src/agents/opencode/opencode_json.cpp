/*
 * Writes a JSON object as compact UTF-8 text, with nullopt instead of "{}" for an empty one.
 */
#include "agents/opencode/opencode_json.h"

#include <QJsonDocument>

namespace zelvio::opencode_json {

std::optional<QString> jsonString(const QJsonObject& object)
{
    if (object.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace zelvio::opencode_json
