/*
 * Sends requests to an agent's local HTTP server and reports each outcome through a completion
 * callback. Every call goes through send, which condenses the finished request into a Reply; the
 * handler then turns that into a value or an OpenCodeHTTPError. Calls that take an id check it
 * first and refuse a bad one without any network traffic. waitForServer repeats a session listing
 * through probe until it succeeds or time runs out. Destroying the client drops its connections
 * and timers, so callbacks still pending are not called.
 */
#include "agents/opencode/opencode_http_client.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace zelvio {

namespace {

constexpr qsizetype quotedBodyCharacters = 300;

// What a failed reply said, short enough for a log line or an error message.
QString replyText(const QByteArray& body)
{
    // simplified() turns line breaks and runs of whitespace into single spaces, so the quoted body
    // stays on one line. The cut comes after that: a longer text becomes 300 characters plus the
    // dots.
    QString text = QString::fromUtf8(body).simplified();
    if (text.size() > quotedBodyCharacters)
        text = text.left(quotedBodyCharacters) + QStringLiteral("...");
    return text;
}

OpenCodeHTTPError error(OpenCodeHTTPError::Kind kind, QString message = {}, int statusCode = 0)
{
    return OpenCodeHTTPError { kind, statusCode, std::move(message) };
}

} // namespace

// What send learned about one request. A statusCode of 0 is the test for having no usable answer,
// and it also covers a reply that timed out after its status had arrived.
struct OpenCodeHTTPClient::Reply {
    int statusCode = 0;         // 0 when no HTTP reply arrived
    QByteArray body;
    QString transportError;     // empty when an HTTP reply arrived
    bool timedOut = false;
    bool requestSent = false;   // the whole request went out before the failure

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }

    // The failure of a reply that is not a 2xx answer.
    OpenCodeHTTPError failure() const
    {
        if (statusCode != 0)
            return error(OpenCodeHTTPError::Kind::serverError, replyText(body), statusCode);
        return error(OpenCodeHTTPError::Kind::transport, transportError);
    }
};

// State of one waitForServer call, shared by its chain of probes and timers through a shared_ptr
// so that it outlives each of them. The clock runs from the start of the wait, so remaining()
// covers requests and pauses alike and can go negative.
struct OpenCodeHTTPClient::WaitState {
    QElapsedTimer clock;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds interval;
    std::chrono::milliseconds probeTimeout;
    Completion<Ok> done;

    std::chrono::milliseconds remaining() const
    {
        return timeout - std::chrono::milliseconds(clock.elapsed());
    }
};

OpenCodeHTTPClient::OpenCodeHTTPClient(const QString& host, int port, QObject* parent)
    : OpenCodeHTTPClient(host, port, OpenCodeHTTPClientConfig {}, parent)
{
}

OpenCodeHTTPClient::OpenCodeHTTPClient(const QString& host, int port, OpenCodeHTTPClientConfig config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    // A child, not a member: QObject's destructor drops our connections before it deletes
    // children, so a reply finishing during teardown never reaches a half-destroyed client.
    , m_network(new QNetworkAccessManager(this))
{
    m_baseURL.setScheme(QStringLiteral("http"));
    m_baseURL.setHost(host);
    m_baseURL.setPort(port);
    // The agent is on this machine: a proxy from the environment must never see its traffic.
    m_network->setProxy(QNetworkProxy::NoProxy);
    // A redirect is not followed: its 3xx status reaches the handler, where isSuccess is false and
    // it is reported as a server error.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

OpenCodeHTTPClient::~OpenCodeHTTPClient() = default;

bool OpenCodeHTTPClient::isValidSessionId(const QString& sessionId)
{
    // The id becomes part of a URL path, so characters such as "/", "." and "%" are refused. \z is
    // stricter than "$", which would also accept a line feed at the end.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,128}\\z"));
    return pattern.match(sessionId).hasMatch();
}

QUrl OpenCodeHTTPClient::urlFor(const QString& path) const
{
    QUrl url = m_baseURL;
    // Takes the path without its leading slash: "session" becomes "/session". setPath encodes a
    // "?", so a query cannot be passed this way.
    url.setPath(QLatin1Char('/') + path);
    return url;
}

void OpenCodeHTTPClient::send(const QByteArray& verb, const QString& path, const QByteArray& body,
                              std::chrono::milliseconds timeout, ReplyHandler handler)
{
    QNetworkRequest request(urlFor(path));
    request.setRawHeader("Accept", "application/json");
    // A null body means no content, an empty one would still get the header. That is why GET calls
    // pass QByteArray() and not an empty literal.
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_network->sendCustomRequest(request, verb, body);

    // Shared by the three lambdas below, which run at different times after send has returned.
    auto outcome = std::make_shared<Reply>();
    connect(reply, &QNetworkReply::requestSent, this, [outcome] { outcome->requestSent = true; });

    // A total deadline for the call: the reply is aborted when it has not finished by then.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [outcome, reply] {
        // Set before abort(), because abort() makes the reply emit finished and the handler below
        // reads the flag.
        outcome->timedOut = true;
        reply->abort();
    });
    deadline->start(qMax<qint64>(timeout.count(), 0));

    connect(reply, &QNetworkReply::finished, this,
            [outcome, reply, timeoutMs = timeout.count(), handler = std::move(handler)] {
        // The reply is still emitting its signal here, so it can only be deleted later, from the
        // event loop.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Tested before the status: an aborted reply may already have a 200 status with only part
        // of its body, and must not pass for a success.
        if (outcome->timedOut) {
            outcome->transportError = QStringLiteral("no reply within %1 ms").arg(timeoutMs);
        } else if (status.isValid()) {
            outcome->statusCode = status.toInt();
            outcome->body = reply->readAll();
        } else {
            outcome->transportError = reply->errorString();
        }
        handler(*outcome);
    });
}

void OpenCodeHTTPClient::waitForServer(std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                                       Completion<Ok> done, std::optional<std::chrono::milliseconds> probeTimeout)
{
    auto state = std::make_shared<WaitState>();
    state->clock.start();
    state->timeout = timeout;
    state->interval = qMax(interval, std::chrono::milliseconds(0));
    // A limit for a single probe, separate from the total timeout, so that one hanging request
    // does not use up the whole wait.
    state->probeTimeout = probeTimeout.value_or(m_config.probeTimeout);
    state->done = std::move(done);
    // Even an immediate failure is reported from the event loop, never from inside the call.
    QTimer::singleShot(0, this, [this, state] { probe(state); });
}

void OpenCodeHTTPClient::probe(const std::shared_ptr<WaitState>& state)
{
    const auto remaining = state->remaining();
    if (remaining <= std::chrono::milliseconds(0)) {
        state->done(Failure(error(OpenCodeHTTPError::Kind::serverNotAvailable)));
        return;
    }
    // The last probe is cut to the time left: with a 5000 ms timeout and a 2000 ms probe limit, a
    // probe starting at 4500 ms gets 500 ms. Any 2xx answer counts as ready; the body is not
    // looked at.
    send("GET", QStringLiteral("session"), QByteArray(), qMin(remaining, state->probeTimeout),
         [this, state](const Reply& reply) {
        if (reply.isSuccess()) {
            state->done(Ok {});
            return;
        }
        // Failed probes are expected while the agent starts; they are retried silently.
        if (state->remaining() <= std::chrono::milliseconds(0)) {
            state->done(Failure(error(OpenCodeHTTPError::Kind::serverNotAvailable)));
            return;
        }
        // The pause is not shortened to the time left, so the failure may come up to about one
        // interval after the timeout. The check at the top of probe then ends the wait without
        // another request.
        QTimer::singleShot(state->interval, this, [this, state] { probe(state); });
    });
}

void OpenCodeHTTPClient::listSessions(Completion<QList<OpenCodeSessionResponse>> done)
{
    send("GET", QStringLiteral("session"), QByteArray(), m_config.requestTimeout,
         [done = std::move(done)](const Reply& reply) {
        if (!reply.isSuccess()) {
            done(Failure(reply.failure()));
            return;
        }
        auto sessions = decodeOpenCodeSessionList(reply.body);
        // A 2xx status alone is not enough: a body that does not decode is reported as
        // invalidResponse with the decoder's reason.
        if (!sessions.ok()) {
            done(Failure(error(OpenCodeHTTPError::Kind::invalidResponse, sessions.error())));
            return;
        }
        done(std::move(sessions).value());
    });
}

void OpenCodeHTTPClient::createSession(Completion<OpenCodeSessionResponse> done)
{
    // Sends an empty JSON object rather than no body, so the request also carries the JSON content
    // type.
    send("POST", QStringLiteral("session"), QByteArrayLiteral("{}"), m_config.requestTimeout,
         [done = std::move(done)](const Reply& reply) {
        if (!reply.isSuccess()) {
            done(Failure(reply.failure()));
            return;
        }
        auto session = OpenCodeSessionResponse::fromJsonBytes(reply.body);
        if (!session.ok()) {
            done(Failure(error(OpenCodeHTTPError::Kind::invalidResponse, session.error())));
            return;
        }
        done(std::move(session).value());
    });
}

template<typename T>
void OpenCodeHTTPClient::refuseId(const QString& id, Completion<T> done)
{
    // Reported on the next turn of the event loop, like every other outcome.
    QTimer::singleShot(0, this, [id = id.left(64), done = std::move(done)] {
        done(Failure(error(OpenCodeHTTPError::Kind::invalidSessionId, id)));
    });
}

void OpenCodeHTTPClient::sendMessage(const QString& sessionId, const QString& text, const QString& system,
                                     Completion<Ok> done)
{
    // Checked before the path is built, because the id is inserted into it unescaped.
    if (!isValidSessionId(sessionId)) {
        refuseId(sessionId, std::move(done));
        return;
    }

    QJsonObject textPart;
    textPart.insert(QStringLiteral("type"), QStringLiteral("text"));
    textPart.insert(QStringLiteral("text"), text);
    QJsonObject body;
    body.insert(QStringLiteral("parts"), QJsonArray { textPart });
    // An empty system text leaves the member out instead of sending an empty string.
    if (!system.isEmpty())
        body.insert(QStringLiteral("system"), system);

    send("POST", QStringLiteral("session/%1/prompt_async").arg(sessionId),
         QJsonDocument(body).toJson(QJsonDocument::Compact), m_config.promptTimeout,
         [done = std::move(done)](const Reply& reply) {
        if (reply.isSuccess()) {
            done(Ok {});
            return;
        }
        // The whole request went out but no answer came back, for example on a timeout, so the
        // agent may have accepted the prompt. Sending it again could deliver it twice. A refused
        // connection never sets requestSent and stays a plain transport failure.
        if (reply.statusCode == 0 && reply.requestSent) {
            done(Failure(error(OpenCodeHTTPError::Kind::deliveryUnknown, reply.transportError)));
            return;
        }
        done(Failure(reply.failure()));
    });
}

void OpenCodeHTTPClient::replyToPermission(const QString& requestId, const QString& reply, Completion<Ok> done)
{
    // Permission request ids must meet the same pattern as session ids, as they also go into the
    // path.
    if (!isValidSessionId(requestId)) {
        refuseId(requestId, std::move(done));
        return;
    }
    const QJsonObject body { { QStringLiteral("reply"), reply } };
    send("POST", QStringLiteral("permission/%1/reply").arg(requestId), QJsonDocument(body).toJson(QJsonDocument::Compact),
         m_config.requestTimeout, [done = std::move(done)](const Reply& reply) {
        if (reply.isSuccess()) {
            done(Ok {});
            return;
        }
        OpenCodeHTTPError failure = reply.failure();
        // Only an answer from the server counts as a failed permission reply; without one the kind
        // stays transport. The status code and the quoted body are kept either way.
        if (reply.statusCode != 0)
            failure.kind = OpenCodeHTTPError::Kind::permissionReplyFailed;
        done(Failure(failure));
    });
}

void OpenCodeHTTPClient::listMessages(const QString& sessionId, Completion<QJsonArray> done)
{
    if (!isValidSessionId(sessionId)) {
        refuseId(sessionId, std::move(done));
        return;
    }
    send("GET", QStringLiteral("session/%1/message").arg(sessionId), QByteArray(), m_config.requestTimeout,
         [done = std::move(done)](const Reply& reply) {
        if (!reply.isSuccess()) {
            done(Failure(reply.failure()));
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
        // Only the outer array is checked here; the shape of each message is left to the caller.
        if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
            done(Failure(error(OpenCodeHTTPError::Kind::invalidResponse, QStringLiteral("the message list is not a JSON array"))));
            return;
        }
        done(document.array());
    });
}

void OpenCodeHTTPClient::showSessionOnScreen(const QString& sessionId, Completion<Ok> done)
{
    // The id travels in the body here, not in the path, but is held to the same pattern.
    if (!isValidSessionId(sessionId)) {
        refuseId(sessionId, std::move(done));
        return;
    }
    const QJsonObject body { { QStringLiteral("sessionID"), sessionId } };
    send("POST", QStringLiteral("tui/select-session"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         m_config.requestTimeout, [done = std::move(done)](const Reply& reply) {
        if (reply.isSuccess())
            done(Ok {});
        else
            done(Failure(reply.failure()));
    });
}

} // namespace zelvio
