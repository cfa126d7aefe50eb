#pragma once

#include "companion/server_keep_alive.h"
#include "core/app_action.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace zelvio {

struct AppEvent;

// What phones ask of the application, as the companion server hands it on: one object,
// set once by the container, answers them all. Every request has a default that drops it
// (or answers nothing), so an implementation serves only what it knows. Main thread only;
// called from inside the handling of the phone's message, where the server's replyError()
// answers that phone.
class CompanionRequests {
public:
    struct SessionList {
        QList<QVariantMap> sessions;
        QList<QVariantMap> projects;
        std::optional<QUuid> activeSessionId;
    };

    virtual ~CompanionRequests() = default;

    // Reaches the application a turn after the server saw it happen.
    virtual void processEvent(const AppEvent&) { }
    virtual void dispatch(const AppAction&) { }

    virtual void remotePrompt(const QString& /*text*/, std::optional<QUuid> /*sessionId*/, bool /*isVoice*/,
                              std::optional<QString> /*messageId*/) { }
    virtual SessionList sessionList() { return {}; }
    virtual QList<QVariantMap> history(const QUuid&) { return {}; }
    virtual void selectSession(const QUuid&) { }
    // `toolUseId`: the request the phone answered ("tool_use_id"), when it names one.
    virtual void permissionResponse(bool /*granted*/, bool /*always*/, std::optional<QUuid> /*sessionId*/,
                                    std::optional<QString> /*toolUseId*/) { }
    virtual void cancelExecution(std::optional<QUuid>) { }
    virtual void closeSession(const QUuid&) { }
    virtual void restartSession(const QUuid&) { }
    virtual void deleteSession(const QUuid&) { }

    // The screen to send with the subscription's answer, if any.
    virtual std::optional<QByteArray> terminalSubscribe(const QUuid& /*sessionId*/, const QString& /*slot*/,
                                                        ConnectionId /*subscriber*/, std::optional<qint64> /*cols*/,
                                                        std::optional<qint64> /*rows*/)
    {
        return std::nullopt;
    }
    virtual void terminalUnsubscribe(const QUuid&, const QString&) { }
    virtual void terminalResize(const QUuid&, const QString&, qint64, qint64) { }
    virtual void terminalInput(const QUuid&, const QString&, const QString&) { }
    virtual void terminalClose(const QUuid&, const QString&) { }

    virtual void remoteVoiceActivated() { }
    virtual void remoteHandoffRequest() { }
    virtual void remoteHandoffResponse() { }

    // The one that stands in while none is set: it drops every request.
    static CompanionRequests& none()
    {
        static CompanionRequests nothing;
        return nothing;
    }
};

} // namespace zelvio
