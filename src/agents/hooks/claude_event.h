#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/result.h"

namespace zelvio {

// One Claude Code hook event, as the notify hook script posts it. Field names are the JSON
// keys. Tool payloads stay untyped JSON: consumers read each member's kind themselves
// (integers keep their integer kind: QJsonValue::toVariant() gives qlonglong for them).
struct ClaudeEvent {
    QString session_id;
    QString cwd;
    QString hook_event_name;
    std::optional<QString> transcript_path;
    std::optional<QString> permission_mode;
    std::optional<QString> notification_type;
    std::optional<QString> message;
    std::optional<QString> tool_name;
    std::optional<QJsonObject> tool_input;
    // An object for built-in tools; an empty object when the tool answered with another kind
    // (an MCP tool's array of content blocks).
    std::optional<QJsonObject> tool_response;
    std::optional<QString> tool_use_id;
    std::optional<QString> prompt;
    std::optional<bool> stop_hook_active;
    std::optional<QString> agent_id;
    std::optional<QString> agent_transcript_path;
    std::optional<QString> source;
    std::optional<QString> model;
    std::optional<QString> agent_type;
    std::optional<QString> reason;
    std::optional<QString> trigger;
    std::optional<QString> custom_instructions;
    std::optional<QList<QJsonObject>> permission_suggestions;

    // The hook names the installed hooks fire for, in registration order. Any other name
    // still decodes; consumers ignore names they do not know.
    static const QStringList& hookNames();

    // Decodes one JSON document. Fails as a whole when the top level is not an object, a
    // required text is missing or not text, or an optional member holds the wrong kind
    // (null counts as absent). Unknown keys are ignored; nothing is trimmed or defaulted.
    static zelvio::Result<ClaudeEvent, QString> decode(QByteArrayView json);
    static zelvio::Result<ClaudeEvent, QString> fromJsonObject(const QJsonObject& object);
};

} // namespace zelvio
