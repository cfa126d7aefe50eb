/*
 * Keeps one HTTP request open to the event stream, feeds the arriving bytes to the parser and
 * posts the finished events to the event loop. connectOnce() opens a transfer, handleData()
 * consumes it, and handleCompletion() is the single place that decides between another attempt and
 * giving up; the watchdog gets there too, by aborting the transfer. m_reply marks the current
 * transfer and m_run the current run, and late signals or posted calls that no longer match them
 * are ignored.
 */
#include "agents/opencode/opencode_sse_client.h"

#include "core/log_categories.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace zelvio {

namespace {

// A transfer that never got an HTTP answer has an invalid status and so does not count as a
// success.
bool isSuccessStatus(const QVariant& status)
{
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

} // namespace

OpenCodeSSEClient::OpenCodeSSEClient(const QString& host, int port, QObject* parent)
    : OpenCodeSSEClient(host, port, OpenCodeSSEClientConfig {}, parent)
{
}

OpenCodeSSEClient::OpenCodeSSEClient(const QString& host, int port, OpenCodeSSEClientConfig config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_network(new QNetworkAccessManager(this))
    , m_watchdog(new QTimer(this))
    , m_retryTimer(new QTimer(this))
    , m_parser(config.maxEventBytes)
{
    m_baseURL.setScheme(QStringLiteral("http"));
    m_baseURL.setHost(host);
    m_baseURL.setPort(port);
    // Requests go straight to the host, whatever proxy the application uses elsewhere.
    m_network->setProxy(QNetworkProxy::NoProxy);
    // Redirects are not followed, so a 3xx answer arrives here as a status outside 2xx and counts
    // as a failed attempt.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &OpenCodeSSEClient::handleWatchdog);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_isRunning && !m_isConnected)
            connectOnce();
    });
}

OpenCodeSSEClient::~OpenCodeSSEClient()
{
    if (m_reply) {
        // The signals are cut before abort(), because abort() can emit finished() at once and
        // would run handleCompletion() on an object already being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void OpenCodeSSEClient::start()
{
    if (m_isRunning)
        return;
    m_isRunning = true;
    m_connectionAttempts = 0;
    // A failed() still queued from the previous run no longer matches and is dropped.
    ++m_run;
    connectOnce();
}

void OpenCodeSSEClient::disconnect()
{
    const bool hadTransfer = !m_reply.isNull();
    m_isRunning = false;
    m_isConnected = false;
    m_connectionAttempts = 0;
    // Voids event batches and a failed() that are already posted but not yet run.
    ++m_run;
    m_watchdog->stop();
    m_retryTimer->stop();
    if (QNetworkReply* reply = m_reply) {
        // With the reply detached, handleCompletion() will not run for it, so everything that
        // method would do, including deleteLater(), has to happen here.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_parser.reset();
    if (hadTransfer)
        qCInfo(lcOpenCodeSSE) << "Connection cancelled";
}

void OpenCodeSSEClient::connectOnce()
{
    // Counted before the request goes out, so the number includes the attempt in progress: the
    // first one logs as 1/10 with the default configuration.
    ++m_connectionAttempts;
    m_isConnected = false;
    m_watchdogFired = false;
    // A block cut off by the lost connection must not swallow the first block of the new one.
    m_parser.reset();

    QUrl url = m_baseURL;
    url.setPath(QStringLiteral("/event"));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Zero turns off Qt's own transfer timeout, since a healthy stream may stay quiet for long.
    // Only the watchdog limits the wait, and only until the first data.
    request.setTransferTimeout(0);

    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { handleData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleCompletion(reply); });

    qCDebug(lcOpenCodeSSE).noquote() << QStringLiteral("Connecting to %1 (attempt %2/%3)")
                                            .arg(url.toString())
                                            .arg(m_connectionAttempts)
                                            .arg(m_config.maxConnectionAttempts);
    m_watchdog->start(m_config.connectionTimeout);
}

void OpenCodeSSEClient::handleData(QNetworkReply* reply)
{
    if (reply != m_reply)
        return;
    // Read before the status check, so the body of an error page is drained instead of piling up
    // in the reply.
    const QByteArray chunk = reply->readAll();
    // An error page is not the stream: it neither counts as data nor resets the attempts, so
    // a server that keeps answering 503 still ends in failed().
    if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
        return;
    if (!m_isConnected) {
        m_isConnected = true;
        m_connectionAttempts = 0;
        m_watchdog->stop();
        qCInfo(lcOpenCodeSSE) << "Connection established";
    }
    QList<OpenCodeSSEEvent> events = m_parser.feed(chunk);
    if (!events.isEmpty())
        deliver(std::move(events));
}

void OpenCodeSSEClient::handleWatchdog()
{
    if (m_isConnected || !m_reply)
        return;
    // Set before abort(), which can run handleCompletion() before it returns; that method needs
    // the flag to report the timeout instead of the error text of a cancelled request.
    m_watchdogFired = true;
    m_reply->abort();
}

void OpenCodeSSEClient::handleCompletion(QNetworkReply* reply)
{
    // Deletion is deferred because this runs inside the reply's own signal and the reply is still
    // read below.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    m_watchdog->stop();
    const bool wasConnected = m_isConnected;
    m_isConnected = false;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString problem;
    // The order matters: an abort by the watchdog and an HTTP error status also set an error on
    // the reply, so the more exact causes are tested first. A stream the server simply ended
    // leaves the problem empty.
    if (m_watchdogFired)
        problem = QStringLiteral("no data for %1 ms").arg(m_config.connectionTimeout.count());
    else if (status.isValid() && !isSuccessStatus(status))
        problem = QStringLiteral("HTTP %1").arg(status.toInt());
    else if (reply->error() != QNetworkReply::NoError)
        problem = reply->errorString();

    if (!problem.isEmpty())
        qCCritical(lcOpenCodeSSE).noquote() << "Connection error:" << problem;
    else if (wasConnected)
        qCInfo(lcOpenCodeSSE) << "Connection closed";

    if (!m_isRunning)
        return;
    // With the default limit of 10, the tenth failure in a row finds the count at 10 and gives up.
    // A transfer that brought data had set the count to 0, so its loss always leads to a retry
    // when the limit is positive.
    if (m_connectionAttempts < m_config.maxConnectionAttempts) {
        m_retryTimer->start(m_config.retryDelay);
        return;
    }
    qCCritical(lcOpenCodeSSE).noquote()
        << QStringLiteral("Maximum number of attempts reached (%1)").arg(m_config.maxConnectionAttempts);
    m_isRunning = false;
    const QString reason = QStringLiteral("No event stream after %1 attempts (last: %2)")
                               .arg(m_config.maxConnectionAttempts)
                               .arg(problem.isEmpty() ? QStringLiteral("connection closed") : problem);
    // m_run is not raised here, so batches posted earlier still go out ahead of failed(). A
    // start() or disconnect() before the posted call runs changes m_run and suppresses the signal.
    const quint64 run = m_run;
    QMetaObject::invokeMethod(this, [this, run, reason] {
        if (run == m_run)
            emit failed(reason);
    }, Qt::QueuedConnection);
}

void OpenCodeSSEClient::deliver(QList<OpenCodeSSEEvent> events)
{
    const quint64 run = m_run;
    QMetaObject::invokeMethod(this, [this, run, events = std::move(events)] {
        // Becomes null if a receiver deletes the client. The loop must test it before m_run, which
        // is a member of the deleted object.
        QPointer<OpenCodeSSEClient> self(this);
        for (const OpenCodeSSEEvent& event : events) {
            // A receiver may stop the stream or delete the client in the middle of a batch.
            if (!self || run != m_run)
                return;
            emit eventReceived(event);
        }
    }, Qt::QueuedConnection);
}

} // namespace zelvio
