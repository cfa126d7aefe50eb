/*
 * Turns the JSON of one hook call into a ClaudeEvent, or into an error text that names what was
 * wrong. decode() parses the bytes and hands the top-level object to fromJsonObject(), which reads
 * the three required texts first, then the optional texts from a table, then the members of other
 * kinds. The small read functions each accept one kind of value and readOptional() applies them.
 * The first member that fails ends the decoding, so a half-filled event is not returned.
 */
#include "agents/hooks/claude_event.h"

#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace zelvio {

namespace {

// Example: a "message" holding 5 gives: member "message" is not text.
QString wrongKind(const QString& key, const char* expected)
{
    return QStringLiteral("member \"%1\" is not %2").arg(key, QLatin1String(expected));
}

// Reads one optional member into `out`. False (with `error` set) when the member holds a
// value of another kind than `read` accepts.
template<typename T, typename Read>
bool readOptional(const QJsonObject& object, const QString& key, std::optional<T>& out, QString& error, const char* kind, Read read)
{
    const auto it = object.constFind(key);
    // Absent and null are both a success that leaves `out` unset, so consumers cannot tell them
    // apart.
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        return true;
    // An empty result from `read` means the wrong kind; `out` then stays as it was and `error` is
    // written.
    std::optional<T> value = read(*it);
    if (!value) {
        error = wrongKind(key, kind);
        return false;
    }
    out = std::move(value);
    return true;
}

std::optional<QString> readText(const QJsonValue& value)
{
    // The kind is checked first because toString() gives an empty text for other kinds, and a
    // number would pass as an empty message.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> readBool(const QJsonValue& value)
{
    // Without this check toBool() would turn a text such as "true" into false.
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QJsonObject> readObject(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// A tool's answer: built-in tools give an object, an MCP tool gives its content blocks as an
// array (other tools may give plain text). Only an object is read further; any other kind
// is still a finished call, never a reason to drop the event.
std::optional<QJsonObject> readResponse(const QJsonValue& value)
{
    // An array or a text becomes an empty object, so tool_response is set and still shows that the
    // tool answered. This function does not report a wrong kind; a null answer is handled earlier,
    // in readOptional(), and leaves the member unset.
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

const QStringList& ClaudeEvent::hookNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList names = {
        QStringLiteral("Stop"), QStringLiteral("Notification"), QStringLiteral("PostToolUse"),
        QStringLiteral("PostToolUseFailure"), QStringLiteral("PermissionRequest"),
        QStringLiteral("UserPromptSubmit"), QStringLiteral("SessionStart"), QStringLiteral("SessionEnd"),
        QStringLiteral("PreToolUse"), QStringLiteral("PreCompact"), QStringLiteral("SubagentStart"),
        QStringLiteral("SubagentStop"), QStringLiteral("StopFailure"),
    };
    return names;
}

Result<ClaudeEvent, QString> ClaudeEvent::decode(QByteArrayView json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(parseError.errorString());
    // A top-level array is valid JSON and passes the parser, so it has to be turned away here.
    if (!document.isObject())
        return Failure(QStringLiteral("the document is not a JSON object"));
    return fromJsonObject(document.object());
}

Result<ClaudeEvent, QString> ClaudeEvent::fromJsonObject(const QJsonObject& object)
{
    ClaudeEvent event;
    // Returns the error, so an empty result means success.
    const auto required = [&](const char* key, QString& out) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        // A missing key reads as an undefined value, so this one check covers missing, null and
        // wrong kinds. An empty text is accepted.
        if (!value.isString())
            return QStringLiteral("required member \"%1\" is missing or not text").arg(QLatin1String(key));
        out = value.toString();
        return std::nullopt;
    };
    // Checked in this order: if both session_id and cwd are missing, the error names session_id.
    for (auto [key, field] : { std::pair { "session_id", &event.session_id }, std::pair { "cwd", &event.cwd },
                               std::pair { "hook_event_name", &event.hook_event_name } }) {
        if (auto error = required(key, *field))
            return Failure(*error);
    }

    QString error;
    // Pairs each key with the address of its field in the local event. A new optional text needs
    // its field in the struct and a row here; without the row its key is silently ignored.
    const std::pair<const char*, std::optional<QString>*> texts[] = {
        { "transcript_path", &event.transcript_path },
        { "permission_mode", &event.permission_mode },
        { "notification_type", &event.notification_type },
        { "message", &event.message },
        { "tool_name", &event.tool_name },
        { "tool_use_id", &event.tool_use_id },
        { "prompt", &event.prompt },
        { "agent_id", &event.agent_id },
        { "agent_transcript_path", &event.agent_transcript_path },
        { "source", &event.source },
        { "model", &event.model },
        { "agent_type", &event.agent_type },
        { "reason", &event.reason },
        { "trigger", &event.trigger },
        { "custom_instructions", &event.custom_instructions },
    };
    for (const auto& [key, field] : texts) {
        if (!readOptional(object, QLatin1String(key), *field, error, "text", readText))
            return Failure(error);
    }
    // The chain stops at the first failure, so `error` describes that member and the ones after it
    // are not read.
    if (!readOptional(object, QStringLiteral("stop_hook_active"), event.stop_hook_active, error, "a Boolean", readBool)
        || !readOptional(object, QStringLiteral("tool_input"), event.tool_input, error, "an object", readObject)
        || !readOptional(object, QStringLiteral("tool_response"), event.tool_response, error, "a JSON value", readResponse)
        || !readOptional(object, QStringLiteral("permission_suggestions"), event.permission_suggestions, error,
                         "a list of objects", zelvio::jsonObjectList))
        return Failure(error);
    return event;
}

} // namespace zelvio
