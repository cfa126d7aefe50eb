#pragma once

#include "agents/opencode/opencode_http_error.h"
#include "agents/opencode/opencode_session_response.h"
#include "core/result.h"

#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QJsonArray;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace zelvio {

struct OpenCodeHTTPClientConfig {
    // Listing and creating sessions.
    std::chrono::milliseconds requestTimeout { 30'000 };
    // Posting a prompt; the asynchronous route answers at once, long before this.
    std::chrono::milliseconds promptTimeout { 60'000 };
    // One probe while waiting for the server. A server that is still starting can accept a
    // connection and never answer it, so each probe is cut short and tried again.
    std::chrono::milliseconds probeTimeout { 3'000 };
};

// The request/response half of the OpenCode agent's local HTTP interface. Lives on the thread
// that creates it and never blocks it: every call returns at once and reports through its
// completion, on that thread, exactly once. Destroying the client drops the calls in flight
// without calling their completions.
class OpenCodeHTTPClient : public QObject {
    Q_OBJECT

public:
    template<typename T>
    using Completion = std::function<void(Result<T, OpenCodeHTTPError>)>;

    OpenCodeHTTPClient(const QString& host, int port, QObject* parent = nullptr);
    OpenCodeHTTPClient(const QString& host, int port, OpenCodeHTTPClientConfig config, QObject* parent = nullptr);
    ~OpenCodeHTTPClient() override;

    QUrl baseURL() const { return m_baseURL; }

    // Agent session ids go into URL paths, so only [A-Za-z0-9_-]{1,128} is accepted.
    static bool isValidSessionId(const QString& sessionId);

    // Succeeds once GET /session answers with a 2xx status; fails with serverNotAvailable when
    // `timeout` has passed, probing every `interval`. Each probe may take `probeTimeout`, by
    // default the config's.
    void waitForServer(std::chrono::milliseconds timeout, std::chrono::milliseconds interval, Completion<Ok> done,
                       std::optional<std::chrono::milliseconds> probeTimeout = std::nullopt);

    void listSessions(Completion<QList<OpenCodeSessionResponse>> done);
    void createSession(Completion<OpenCodeSessionResponse> done);

    // Posts one text prompt into the agent session through the asynchronous prompt route, which
    // answers as soon as the prompt is accepted. `system` is sent only when not empty. When the
    // request went out but no reply came, the failure is deliveryUnknown: the agent may have the
    // prompt, so it must not be typed into the terminal again.
    void sendMessage(const QString& sessionId, const QString& text, const QString& system, Completion<Ok> done);

    // Answers one permission request of the agent: "once", "always" or "reject". Request ids
    // go into the URL path like session ids and are checked the same way.
    void replyToPermission(const QString& requestId, const QString& reply, Completion<Ok> done);

    // The messages of an agent session, oldest first, each {"info": {...}, "parts": [...]} as
    // the agent keeps them.
    void listMessages(const QString& sessionId, Completion<QJsonArray> done);

    // Asks the agent's own screen to show this session. Agents started without their screen
    // (the bare server) refuse it; that failure changes nothing.
    void showSessionOnScreen(const QString& sessionId, Completion<Ok> done);

private:
    struct Reply;
    struct WaitState;
    using ReplyHandler = std::function<void(const Reply&)>;

    QUrl urlFor(const QString& path) const;
    void send(const QByteArray& verb, const QString& path, const QByteArray& body,
              std::chrono::milliseconds timeout, ReplyHandler handler);
    void probe(const std::shared_ptr<WaitState>& state);
    // Reports an id refused for a URL path on the next turn of the event loop.
    template<typename T>
    void refuseId(const QString& id, Completion<T> done);

    QUrl m_baseURL;
    OpenCodeHTTPClientConfig m_config;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace zelvio
