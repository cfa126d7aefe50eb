/*
 * Translates companion message types to their wire texts and back, and supplies the application
 * version and the types exempt from replay. One array indexed by the enum's numeric value serves
 * both directions: toString() reads it directly, and parsing uses a hash filled from it. The hash,
 * the version and the type set are local statics, built on first use and kept unchanged.
 */
#include "companion/ws_protocol.h"

#include <QCoreApplication>
#include <QHash>
#include <array>

namespace zelvio {

namespace {

// Entry i must be the text of enumerator i, from "auth_status" at 0 to "hello" at 65. A new type
// needs the same position in both lists, ahead of Unknown, and a higher count. Too many texts fail
// to compile, but too few leave null pointers at the end.
constexpr std::array<const char*, wsProtocolMessageTypeCount> wireTexts {
    "auth_status", "pairing_verify", "pairing_status", "pairing_started", "pairing_success",
    "pairing_failed", "unpair_request", "unpaired", "user_message", "user_message_ack",
    "cancel_execution", "user_cancelled", "get_sessions", "sessions", "sessions_updated",
    "select_session", "session_selected", "session_changed", "session_starting", "session_started",
    "session_ended", "session_closed", "close_session", "restart_session", "delete_session",
    "session_history", "fsm_state", "voice_state", "session_state", "processing_started",
    "processing_finished", "response", "claude_response", "status", "error", "permission_prompt",
    "permission_response", "permission_result", "ask_user_question_answer", "tool_started",
    "tool_finished", "files_modified", "subagent_started", "subagent_finished", "compacting_started",
    "compacting_finished", "tts_speaking_changed", "terminal_user_input", "terminal_output",
    "terminal_subscribe", "terminal_unsubscribe", "terminal_subscribed", "terminal_unsubscribed",
    "terminal_resize", "terminal_force_unsubscribe", "terminal_close", "terminal_closed",
    "remote_client_connected", "remote_client_disconnected", "hook_event", "ping", "pong", "resync",
    "resync_complete", "ack", "hello",
};

const QHash<QString, WSProtocolMessageType>& typesByText()
{
    static const QHash<QString, WSProtocolMessageType> table = [] {
        QHash<QString, WSProtocolMessageType> result;
        for (int i = 0; i < wsProtocolMessageTypeCount; ++i)
            result.insert(QString::fromLatin1(wireTexts[size_t(i)]), WSProtocolMessageType(i));
        return result;
    }();
    return table;
}

} // namespace

QString toString(WSProtocolMessageType type)
{
    const int index = int(type);
    // Unknown has the value 66, equal to the count, so this check covers it as well as numbers
    // cast from outside the enum.
    if (index < 0 || index >= wsProtocolMessageTypeCount)
        return QStringLiteral("unknown");
    return QString::fromLatin1(wireTexts[size_t(index)]);
}

WSProtocolMessageType wsProtocolMessageTypeFromString(const QString& text)
{
    return typesByText().value(text, WSProtocolMessageType::Unknown);
}

QString WSProtocol::appVersion()
{
    // The version is fixed by the first call, so the application must have set it by then; a later
    // change is not picked up.
    static const QString version = [] {
        const QString text = QCoreApplication::applicationVersion();
        return text.isEmpty() ? QStringLiteral("0.0.0") : text;
    }();
    return version;
}

const QSet<QString>& WSProtocol::unbufferedTypes()
{
    // These are wire texts, not enumerators, so a spelling changed in wireTexts has to be changed
    // here too.
    static const QSet<QString> types {
        QStringLiteral("pong"), QStringLiteral("ping"), QStringLiteral("ack"),
        QStringLiteral("terminal_output"), QStringLiteral("terminal_subscribe"),
        QStringLiteral("terminal_unsubscribe"), QStringLiteral("terminal_subscribed"),
        QStringLiteral("terminal_unsubscribed"), QStringLiteral("terminal_resize"),
        QStringLiteral("terminal_force_unsubscribe"), QStringLiteral("hello"),
    };
    return types;
}

QString messageTypeText(const QVariantMap& message)
{
    const QVariant type = message.value(QStringLiteral("type"));
    // toString() would also convert other kinds of value, turning the number 5 into "5", so the
    // stored type is checked first.
    if (type.typeId() != QMetaType::QString)
        return {};
    return type.toString();
}

} // namespace zelvio
