/*
 * Fronts a worker object that lives on its own thread and does the socket work, while this object
 * stays on the thread that created it. Requests to the worker (listen, token, answers) go out as
 * queued calls, and its results come back into listenerReady(), listenerFailed(), receive() and
 * the two request handlers. Hook events pass from receive() through a queue to publishPending(),
 * then publish() hands each to the subscribers in order of subscription and to the raw log. Voice
 * and bridge requests run the container's callbacks and go back to their connection through
 * answer().
 */
#include "agents/hooks/agent_hook_server.h"

#include <QJsonDocument>
#include <QMetaObject>

#include "agents/hooks/hook_channel.h"
#include "agents/hooks/hook_connection.h"
#include "agents/hooks/hook_server_worker.h"
#include "core/log_categories.h"
#include "core/raw_event_logger.h"

namespace zelvio {

// The socket path is settled once here, and the thread starts at once, but no listening is asked
// for until start(). That leaves room to call setToken() first.
AgentHookServer::AgentHookServer(const AgentHookServerConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_socketPath(config.socketPath.isEmpty() ? HookChannel::defaultSocketPath() : config.socketPath)
    , m_rawEventLogger(&RawEventLogger::shared())
    , m_worker(new HookServerWorker(this, config.limits, config.readTimeoutMs, config.maxConnections))
{
    // Named before the thread starts, because Qt gives the system thread its name at start.
    m_thread.setObjectName(config.queueLabel);
    m_worker->moveToThread(&m_thread);
    // The worker lives on that thread, so it must be deleted there; Qt still runs deferred
    // deletions while a finished thread winds down.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

AgentHookServer::~AgentHookServer()
{
    // The worker and its connections go with the thread; queued calls from it to this
    // object are dropped with this object.
    m_thread.quit();
    // Blocks until the thread has ended. Destroying a QThread that is still running aborts the
    // program, and m_thread is a member of this object.
    m_thread.wait();
}

void AgentHookServer::start()
{
    if (m_isRunning) {
        qCDebug(lcHookServer) << "Already running";
        return;
    }
    // A start already under way is kept: the container and a provider may both ask.
    if (m_isStarting)
        return;
    // Held until listenerReady() or listenerFailed() clears it, so after a failure start() can be
    // called again.
    m_isStarting = true;
    const QString path = m_socketPath;
    // Queued calls to the worker run in the order they were posted: a token set before start() is
    // in place before listen() runs. The path is copied into the call, so the worker thread does
    // not read this object's member.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path] { worker->listen(path); }, Qt::QueuedConnection);
}

void AgentHookServer::setToken(const QByteArray& token)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, token] { worker->setToken(token); }, Qt::QueuedConnection);
}

void AgentHookServer::listenerReady(const QString& socketPath)
{
    m_isStarting = false;
    m_startError.clear();
    qCInfo(lcHookServer).noquote() << QStringLiteral("Listening on %1").arg(socketPath);
    setIsRunning(true);
}

void AgentHookServer::listenerFailed(const QString& error)
{
    m_isStarting = false;
    m_startError = error;
    qCCritical(lcHookServer).noquote() << QStringLiteral("Could not start the server: %1").arg(error);
    // State and error text are set before startFailed goes out, so a slot that reads isRunning()
    // or startError() sees this failure. On a first start isRunning was already false, and
    // isRunningChanged stays silent.
    setIsRunning(false);
    emit startFailed(error);
}

void AgentHookServer::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

QUuid AgentHookServer::subscribe(QObject* context, HookEventSink sink)
{
    const QUuid id = QUuid::createUuid();
    m_subscribers.insert(id, Subscriber { context, std::move(sink) });
    // The hash has no order of its own; this list keeps the order of subscription that publish()
    // follows. Both must change together.
    m_subscriberOrder.append(id);
    // With a null context nothing ends the subscription by itself, and the caller must keep the id
    // for unsubscribe().
    if (context)
        connect(context, &QObject::destroyed, this, [this, id] { unsubscribe(id); });
    qCDebug(lcHookServer).noquote()
        << QStringLiteral("New subscriber: %1, total: %2").arg(id.toString(QUuid::WithoutBraces).left(8)).arg(m_subscribers.size());
    return id;
}

void AgentHookServer::unsubscribe(const QUuid& id)
{
    // An unknown id is ignored. This is normal: a subscriber may unsubscribe itself, and the
    // destroyed signal of its context then asks again with the same id.
    if (!m_subscribers.remove(id))
        return;
    m_subscriberOrder.removeOne(id);
    qCDebug(lcHookServer).noquote() << QStringLiteral("Subscriber %1 removed").arg(id.toString(QUuid::WithoutBraces).left(8));
}

void AgentHookServer::receive(ClaudeEvent event, QJsonObject rawEvent, QString zelvioSessionId)
{
    m_received.push_back({ std::move(event), std::move(rawEvent), std::move(zelvioSessionId) });
    // One queued call serves the whole burst: ten events received before the event loop turns give
    // ten queue entries and a single publishPending().
    if (m_isPublishScheduled)
        return;
    m_isPublishScheduled = true;
    QMetaObject::invokeMethod(this, &AgentHookServer::publishPending, Qt::QueuedConnection);
}

void AgentHookServer::publishPending()
{
    // Cleared before the loop, so an event received while a sink runs schedules its own call. If
    // this loop drains that event first, the later call finds the queue empty and ends.
    m_isPublishScheduled = false;
    QPointer<AgentHookServer> self(this);
    for (int published = 0; !m_received.empty(); ++published) {
        // Checked while events remain: 70 waiting events go out as 32, 32 and 6 over three calls,
        // and exactly 32 need no second call.
        if (published == maxEventsPerTurn) {
            m_isPublishScheduled = true;
            QMetaObject::invokeMethod(this, &AgentHookServer::publishPending, Qt::QueuedConnection);
            return;
        }
        // Taken off the queue before publishing, so a nested publishPending() started from a sink
        // cannot deliver the same event twice.
        const ReceivedEvent next = std::move(m_received.front());
        m_received.pop_front();
        publish(next.event, next.rawEvent, next.zelvioSessionId);
        if (!self)
            return;   // a subscriber destroyed the server
    }
}

void AgentHookServer::publish(const ClaudeEvent& event, const QJsonObject& rawEvent, const QString& zelvioSessionId)
{
    // Stored before the sinks run, so lastEvent() already gives this event when they ask.
    m_lastEvent = event;
    emit lastEventChanged();

    // A sink may subscribe or unsubscribe while it runs: walk a copy.
    const QList<QUuid> order = m_subscriberOrder;
    for (const QUuid& id : order) {
        // Looked up again for each id: a subscriber removed by an earlier sink is skipped for this
        // same event, while one added meanwhile is absent from the copied order and starts with
        // the next event.
        const auto it = m_subscribers.constFind(id);
        if (it == m_subscribers.constEnd() || !it->sink)
            continue;
        // Called through a copy, since a sink that unsubscribes itself destroys the stored
        // function while it is still running.
        const HookEventSink sink = it->sink;
        sink(event, zelvioSessionId);
    }

    // The JSON text is built just when the log is active, as indenting every event would be wasted
    // work otherwise.
    if (m_rawEventLogger && m_rawEventLogger->isActive()) {
        QString content = QString::fromUtf8(QJsonDocument(rawEvent).toJson(QJsonDocument::Indented));
        if (rawEvent.isEmpty())
            content = QStringLiteral("session_id: ") + event.session_id + QStringLiteral("\ncwd: ") + event.cwd;
        m_rawEventLogger->log(RawEvent::EventSource::claudeCode, event.hook_event_name, content);
    }

    qCDebug(lcHookServer).noquote() << QStringLiteral("%1 | session=%2 | cwd=%3")
                                           .arg(event.hook_event_name, event.session_id.left(8), event.cwd);
    if (event.tool_name)
        qCDebug(lcHookServer).noquote() << QStringLiteral("  tool=%1").arg(*event.tool_name);
}

void AgentHookServer::answer(const QPointer<HookConnection>& connection, int status, const QByteArray& body)
{
    const QByteArray bytes = HookConnection::jsonAnswer(status, body);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, connection, bytes] { worker->answer(connection, bytes); },
                              Qt::QueuedConnection);
}

void AgentHookServer::handleVoiceModeRequest(const QPointer<HookConnection>& connection, const QString& zelvioSessionId)
{
    // Read before the reset below, which would otherwise clear the flag before it reaches the
    // answer. Without a callback the answer is false.
    const bool isVoice = isVoiceModeActive ? isVoiceModeActive(zelvioSessionId) : false;
    qCDebug(lcHookServer).noquote() << QStringLiteral("GET /voice-mode - isVoice: %1").arg(isVoice ? 1 : 0);
    // One spoken prompt gets one positive answer: the flag is cleared whatever it held.
    if (onResetVoiceModeFlag)
        onResetVoiceModeFlag(zelvioSessionId);
    QString language = onGetSelectedLanguage ? onGetSelectedLanguage() : QString();
    if (language.isEmpty())
        language = QStringLiteral("en");

    QJsonObject body;
    body.insert(QStringLiteral("isVoiceMode"), isVoice);
    // Both members are present in either case; without voice mode the context is an empty text.
    body.insert(QStringLiteral("context"), isVoice ? voiceInstructions(languageName(language)) : QString());
    answer(connection, 200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void AgentHookServer::handleMCPAction(const QPointer<HookConnection>& connection, const QJsonObject& request)
{
    if (!onMCPAction) {
        // The request still gets an answer, with the error in the body and status 200.
        answer(connection, 200, QByteArrayLiteral("{\"error\":\"no handler\"}"));
        return;
    }
    // Shared by all copies of the reply function, which a handler may keep and call later. The
    // first call sends the answer; further calls, or one made after the server is gone, do
    // nothing.
    auto replied = std::make_shared<bool>(false);
    QPointer<AgentHookServer> self(this);
    onMCPAction(request, [self, connection, replied](const QJsonObject& reply) {
        if (*replied || !self)
            return;
        *replied = true;
        self->answer(connection, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
    });
}

// The name is inserted as given, so it must keep the same rule about characters as the text around
// it; the names from languageName() do.
QString AgentHookServer::voiceInstructions(const QString& languageName)
{
    // The voice-context hook script cuts this text at its first double quote and passes
    // its JSON escapes through: keep it free of double quotes, slashes and backslashes.
    return QStringLiteral("The user is speaking to you and will hear your response read aloud.\n\nRespond in ")
        + languageName
        + QStringLiteral(" using natural, conversational language as if talking directly to the user. "
                         "Keep your responses concise and easy to follow when heard. "
                         "Use short sentences and a friendly, direct tone.\n\n"
                         "When performing tasks, briefly explain what you are doing and guide the user through "
                         "important steps as you go.");
}

QString AgentHookServer::languageName(const QString& code)
{
    static const QHash<QString, QString> names = {
        { QStringLiteral("es"), QStringLiteral("Spanish") },    { QStringLiteral("en"), QStringLiteral("English") },
        { QStringLiteral("fr"), QStringLiteral("French") },     { QStringLiteral("de"), QStringLiteral("German") },
        { QStringLiteral("it"), QStringLiteral("Italian") },    { QStringLiteral("pt"), QStringLiteral("Portuguese") },
        { QStringLiteral("zh"), QStringLiteral("Chinese") },    { QStringLiteral("ja"), QStringLiteral("Japanese") },
        { QStringLiteral("ko"), QStringLiteral("Korean") },     { QStringLiteral("ru"), QStringLiteral("Russian") },
        { QStringLiteral("ar"), QStringLiteral("Arabic") },     { QStringLiteral("hi"), QStringLiteral("Hindi") },
        { QStringLiteral("nl"), QStringLiteral("Dutch") },      { QStringLiteral("pl"), QStringLiteral("Polish") },
        { QStringLiteral("tr"), QStringLiteral("Turkish") },
    };
    // Cuts at the first hyphen: "pt-BR" gives "pt", then "Portuguese". The lookup is exact, so
    // "PT" or "pt_BR" falls back to "English".
    const QString base = code.section(QLatin1Char('-'), 0, 0);
    return names.value(base, QStringLiteral("English"));
}

} // namespace zelvio
