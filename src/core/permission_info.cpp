/*
 * Converts a permission request to and from JSON, delegating the nested question to its own type.
 * requestId is not written, so a request read back has none and identity() rests on toolUseId
 * alone.
 */
#include "core/permission_info.h"

#include "core/json_reader.h"

namespace zelvio {

QJsonObject PermissionInfo::toJson() const
{
    QJsonObject object { { QLatin1String("tool"), tool } };
    insertIfPresent(object, QLatin1String("toolUseId"), toolUseId);
    object.insert(QLatin1String("message"), message);
    if (askUserQuestion)
        object.insert(QLatin1String("askUserQuestion"), askUserQuestion->toJson());
    object.insert(QLatin1String("allowAlways"), allowAlways);
    return object;
}

std::optional<PermissionInfo> PermissionInfo::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    PermissionInfo permission;
    permission.tool = reader.string(QLatin1String("tool"));
    permission.toolUseId = reader.optionalString(QLatin1String("toolUseId"));
    permission.message = reader.string(QLatin1String("message"));
    // A value that is not an object skips this block but fails the reader, so the ok() check below
    // still rejects it.
    if (const auto question = reader.optionalObject(QLatin1String("askUserQuestion"))) {
        permission.askUserQuestion = AskUserQuestionData::fromJson(*question);
        if (!permission.askUserQuestion)
            return std::nullopt;
    }
    // A value of another type also yields true here, but ok() then discards the whole record.
    permission.allowAlways = reader.optionalBoolean(QLatin1String("allowAlways")).value_or(true);
    if (!reader.ok())
        return std::nullopt;
    return permission;
}

} // namespace zelvio
