#pragma once

#include "core/result.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace zelvio {

// A permission request of the agent ("permission.asked"): which permission a tool call needs
// ("bash", "edit", "webfetch", ...), what it would touch, and what "always" would allow from
// then on. It is answered by its id.
struct OpenCodePermission {
    QString id;
    QString sessionID;
    QString permission;
    QStringList patterns;
    QStringList always;
    QJsonObject metadata;
    std::optional<QString> messageID;
    std::optional<QString> callID;
};

// One event of the agent's event stream: a type name and a free-form property object. The
// accessors below read the members the provider acts on; each is computed on every call and
// gives nothing when a member is missing or of another kind.
struct OpenCodeSSEEvent {
    QString type;
    QJsonObject properties;

    struct MessageInfo {
        QString id;
        QString sessionID;
        QString role;
    };

    struct SessionInfo {
        QString id;
        std::optional<QString> title;
        std::optional<QString> directory;
        std::optional<QString> parentID;
    };

    // The JSON text of one "data: " line: an object with "type" (text) and "properties"
    // (an object, possibly empty); other members are ignored.
    static Result<OpenCodeSSEEvent, QString> fromJson(QByteArrayView json);

    // "sessionID", else "part"."sessionID", else "info"."sessionID".
    std::optional<QString> sessionID() const;
    std::optional<QJsonObject> part() const;
    std::optional<MessageInfo> messageInfo() const;
    // "status"."type"
    std::optional<QString> statusType() const;
    std::optional<SessionInfo> sessionInfo() const;
    // The properties of "permission.asked": "id", "sessionID" and "permission" (texts) are
    // required; "patterns" and "always" (lists of texts), "metadata" (an object) and
    // "tool" {"messageID", "callID"} are read when present.
    std::optional<OpenCodePermission> permission() const;
};

} // namespace zelvio
