/*
 * Runs the companion server's life: it gets a TLS identity, opens the listener, tries again after
 * a failed listen, and shuts everything down. Connections are handled by four owned parts, the
 * registry, the listener, the terminal mirror and the router, which the constructor wires together
 * and to which many methods just pass a call on. start() and stop() share a generation counter and
 * a list of waiting callers, so that a start overtaken by a stop does not listen but still answers
 * its callers. A certificate service has to be set before start(), and advertising needs a
 * listening server.
 */
#include "companion/websocket_server.h"

#include "companion/certificate_service.h"
#include "companion/companion_listener.h"
#include "companion/connection_registry.h"
#include "companion/message_router.h"
#include "companion/pairing_service.h"
#include "companion/terminal_mirror.h"
#include "core/app_event.h"
#include "core/log_categories.h"
#include "platform/dnssd/service_advertiser.h"

#include <QHostInfo>
#include <QTimer>

namespace zelvio {

namespace {

QString hostName()
{
    const QString name = QHostInfo::localHostName();
    return name.isEmpty() ? QStringLiteral("Mac") : name;
}

} // namespace

WebSocketServer::WebSocketServer(WebSocketServerConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // The order matters: later parts take references to earlier ones, and the mirror also works on
    // the listener's I/O context.
    m_registry = std::make_unique<ConnectionRegistry>(m_config);
    m_listener = std::make_unique<CompanionListener>(m_config, *m_registry);
    m_mirror = std::make_unique<TerminalMirror>(*m_registry, m_listener->ioContext(), m_config.terminalFlushInterval);
    m_router = std::make_unique<MessageRouter>(m_config, *m_registry, *m_mirror);

    ConnectionRegistry* registry = m_registry.get();
    connect(registry, &ConnectionRegistry::messageReceived, m_router.get(), &MessageRouter::receive);
    connect(registry, &ConnectionRegistry::connectionGone, m_mirror.get(), &TerminalMirror::removeSubscriptions);
    connect(registry, &ConnectionRegistry::connectionGone, m_listener.get(), &CompanionListener::forgetUnauthenticated);
    // The router is also the context object, so the connection ends with it and the captured
    // pointer is not used after its destruction.
    connect(registry, &ConnectionRegistry::clientConnected, m_router.get(),
            [router = m_router.get()](qint64 count) { router->queueEvent(AppEvent::remoteClientConnected(count)); });
    connect(registry, &ConnectionRegistry::clientDisconnected, m_router.get(),
            [router = m_router.get()](qint64 count) { router->queueEvent(AppEvent::remoteClientDisconnected(count)); });
    connect(registry, &ConnectionRegistry::connectedClientsChanged, this, &WebSocketServer::connectedClientsChanged);
    connect(registry, &ConnectionRegistry::connectedDevicesChanged, this, &WebSocketServer::connectedDevicesChanged);
    connect(registry, &ConnectionRegistry::connectionAuthenticated, this, &WebSocketServer::connectionAuthenticated);
    connect(m_router.get(), &MessageRouter::lastReceivedMessageChanged, this, &WebSocketServer::lastReceivedMessageChanged);
}

WebSocketServer::~WebSocketServer()
{
    // Nothing a socket still reports may reach a part being taken down; the TLS sockets go
    // with the I/O thread the listener joins, the WebSockets then with the registry.
    m_registry->detachSockets();
    m_router.reset();
    m_mirror.reset();
    m_listener.reset();
    m_registry.reset();
}

void WebSocketServer::setPairingService(PairingService* service)
{
    m_pairingService = service;
    m_registry->setPairingService(service);
    m_router->setPairingService(service);
}

void WebSocketServer::setCertificateService(CertificateService* service)
{
    m_certificateService = service;
    m_registry->setCertificateService(service);
    m_router->setCertificateService(service);
    m_listener->setCertificateService(service);
}

void WebSocketServer::setAppState(AppState* state)
{
    m_router->setAppState(state);
}

void WebSocketServer::setRequests(CompanionRequests* requests)
{
    m_router->setRequests(requests);
    m_mirror->setRequests(requests);
}

// Like the getters after it, this keeps no copy here but asks the part that owns the value.
qint64 WebSocketServer::connectedClients() const
{
    return m_registry->connectedClients();
}

QString WebSocketServer::lastReceivedMessage() const
{
    return m_router->lastReceivedMessage();
}

std::optional<QUuid> WebSocketServer::selectedSessionId() const
{
    return m_router->selectedSessionId();
}

QStringList WebSocketServer::connectedDevices() const
{
    return m_registry->connectedDevices();
}

QList<QUuid> WebSocketServer::connectionDeviceIds() const
{
    return m_registry->connectionDeviceIds();
}

quint16 WebSocketServer::serverPort() const
{
    return m_listener->serverPort();
}

const MessageBuffer& WebSocketServer::messageBuffer() const
{
    return m_registry->messageBuffer();
}

ServerKeepAlive& WebSocketServer::keepAlive()
{
    return m_registry->keepAlive();
}

const QSet<ConnectionId>& WebSocketServer::authenticatedConnections() const
{
    return m_registry->authenticatedConnections();
}

const QHash<QString, QSet<ConnectionId>>& WebSocketServer::terminalSubscribers() const
{
    return m_mirror->subscribers();
}

int WebSocketServer::unauthenticatedCount() const
{
    return m_listener->unauthenticatedCount();
}

QString WebSocketServer::terminalKey(const QUuid& sessionId, const QString& slot)
{
    return TerminalMirror::terminalKey(sessionId, slot);
}

void WebSocketServer::broadcast(QVariantMap message)
{
    m_registry->broadcast(std::move(message));
}

void WebSocketServer::sendSessionList()
{
    m_router->sendSessionList();
}

void WebSocketServer::sendTerminalOutput(const QUuid& sessionId, const QString& slot, const QByteArray& data)
{
    m_mirror->sendTerminalOutput(sessionId, slot, data);
}

void WebSocketServer::forceUnsubscribeTerminal(const QUuid& sessionId, const QString& slot)
{
    m_mirror->forceUnsubscribe(sessionId, slot);
}

void WebSocketServer::flushTerminalOutput()
{
    m_mirror->flushTerminalOutput();
}

void WebSocketServer::replyError(const QString& code, const QString& message)
{
    m_router->replyError(code, message);
}

void WebSocketServer::unpairDevice(const QUuid& deviceId)
{
    m_registry->unpairDevice(deviceId);
}

// Connections the registry knows and sockets the listener is still preparing are separate, so both
// are told. Unlike stop(), this does not close the listener.
void WebSocketServer::disconnectAll()
{
    m_registry->disconnectAll();
    m_listener->abortPreparingSockets();
}

void WebSocketServer::setAdvertiser(ServiceAdvertiser* advertiser)
{
    m_advertiser = advertiser;
    if (!m_advertiser)
        return;
    // The advertiser keeps these callbacks and may call them when this server is gone, hence the
    // guarded pointer.
    QPointer<WebSocketServer> self = this;
    m_advertiser->onPublishedChanged = [self](bool published, const QString& description) {
        if (!self || !self->m_pairingService)
            return;
        if (published)
            qCInfo(lcWebSocketServer).noquote() << "DNS-SD service published:" << description;
        self->m_pairingService->setBonjourPublished(published);
    };
    m_advertiser->onUnavailable = [self](const QString& reason) {
        if (!self || !self->m_pairingService)
            return;
        qCInfo(lcWebSocketServer).noquote() << "DNS-SD unavailable, pairing goes by address:" << reason;
        self->m_pairingService->setBonjourUnavailable(true);
    };
}

// Stores the value before the signal, so a slot that asks for it gets the new one, and stays
// silent when nothing changed.
void WebSocketServer::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void WebSocketServer::setIsRetrying(bool retrying)
{
    if (m_isRetrying == retrying)
        return;
    m_isRetrying = retrying;
    emit isRetryingChanged();
}

// Opens the listener, loading or generating the identity first. The callback carries no result: it
// says only that the attempt is over, and the caller has to ask whether the server runs. It may be
// called before start() returns, for instance when the server is already running. Callers that
// arrive during an attempt share its outcome.
void WebSocketServer::start(std::function<void()> done)
{
    qCDebug(lcWebSocketServer) << "start() called; running:" << m_isRunning;
    if (m_isRunning) {
        qCDebug(lcWebSocketServer) << "Already running";
        if (done)
            done();
        return;
    }
    // A second caller waits for the start in progress: it is answered with the listener's
    // outcome, never before the listener exists.
    if (m_isStarting) {
        qCDebug(lcWebSocketServer) << "A start is in progress; waiting for it";
        if (done)
            m_startWaiters.push_back(std::move(done));
        return;
    }
    if (!m_certificateService) {
        qCCritical(lcWebSocketServer) << "Cannot start the server: no certificate service";
        if (done)
            done();
        return;
    }
    m_isStarting = true;
    if (done)
        m_startWaiters.push_back(std::move(done));
    QPointer<WebSocketServer> self = this;
    // stop() raises the counter. If it was 0 here and is 1 when the identity arrives, the answer
    // belongs to a stopped attempt and finish() drops it.
    const quint64 generation = m_startGeneration;
    auto finish = [self, generation](bool listenNow) {
        // A start that stop() ended has answered its callers already.
        if (!self || self->m_startGeneration != generation)
            return;
        if (!listenNow) {
            self->finishStart();
            return;
        }
        self->listen();
    };
    // Runs at once when the identity is loaded without error, else as the callback of
    // loadIdentity(); its outcome is handed to finish() either way.
    auto withIdentity = [self, finish] {
        if (!self || !self->m_certificateService)
            return finish(false);
        if (self->m_certificateService->hasIdentity()) {
            qCDebug(lcWebSocketServer) << "TLS identity available; setting up the listener";
            return finish(true);
        }
        qCDebug(lcWebSocketServer) << "No TLS identity; generating one";
        self->m_certificateService->generateIdentity(QStringLiteral("Zelvio-") + hostName(),
            [self, finish](Result<QByteArray, CertificateError> result) {
                // Only a failed listen is retried; without an identity the attempt just ends and
                // the callers are answered.
                if (!result) {
                    qCCritical(lcWebSocketServer).noquote() << "Could not generate the identity:" << result.error().localizedDescription();
                    return finish(false);
                }
                qCDebug(lcWebSocketServer) << "Identity generated; starting again";
                finish(true);
            });
    };
    // An identity that could not be read is read again: the keyring may be open now.
    if (m_certificateService->isIdentityLoaded() && !m_certificateService->identityError())
        withIdentity();
    else
        m_certificateService->loadIdentity(withIdentity);
}

void WebSocketServer::finishStart()
{
    // Cleared before the callbacks run, so one that calls start() begins a new attempt and is not
    // queued on this one.
    m_isStarting = false;
    // A waiter may start or stop the server again: answer the ones waiting now, once each.
    const std::vector<std::function<void()>> waiters = std::exchange(m_startWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

// Waiters are answered last on both paths, when the running flag, the error text and the retry are
// settled, because they may look at them.
void WebSocketServer::listen()
{
    if (!m_listener->listen()) {
        setIsRunning(false);
        m_registry->keepAlive().stop();
        qCCritical(lcWebSocketServer).noquote() << "Error:" << m_listener->errorString();
        // Set before scheduleRetry(), whose isRetryingChanged signal makes the pairing sheet read
        // it.
        m_listenError = m_listener->errorString();
        scheduleRetry();
        finishStart();
        return;
    }
    m_listenError.clear();
    setIsRunning(true);
    qCInfo(lcWebSocketServer) << "Listening for TLS on port" << m_listener->serverPort();
    finishStart();
}

void WebSocketServer::scheduleRetry()
{
    // A start() made by hand can fail while an earlier retry is still pending; dropping that timer
    // keeps it to one at a time.
    cancelRetryTask();
    setIsRetrying(true);
    qCDebug(lcWebSocketServer) << "Retrying in" << m_config.retryInterval.count() / 1000 << "seconds";
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        // The timer is still emitting, so it is deleted later, not here. The member is emptied
        // before start(), because a listen that fails again can put the next timer there within
        // that call.
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
        setIsRetrying(false);
        qCDebug(lcWebSocketServer) << "Retrying to listen";
        // No callback: success is told by isRunningChanged, and another failed listen schedules
        // the next try.
        start();
    });
    m_retryTimer->start(m_config.retryInterval);
}

void WebSocketServer::cancelRetryTask()
{
    if (m_retryTimer) {
        m_retryTimer->stop();
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
    }
    setIsRetrying(false);
}

void WebSocketServer::stop()
{
    // Raised first, so an identity that arrives from now on no longer opens the listener.
    ++m_startGeneration;
    cancelRetryTask();
    // Closed before the connections are dropped, so no new one is accepted meanwhile.
    m_listener->close();
    const bool hadConnections = m_registry->dropAll();
    m_listener->abortPreparingSockets();
    setIsRunning(false);
    setIsRetrying(false);
    if (m_pairingService)
        m_pairingService->setBonjourPublished(false);
    // One event with a count of 0 stands for all dropped connections; if there were none, nothing
    // is reported.
    if (hadConnections)
        m_router->queueEvent(AppEvent::remoteClientDisconnected(0));
    qCInfo(lcWebSocketServer) << "Stopped";
    // Callers waiting for a start that will not listen now learn that it is over.
    if (m_isStarting)
        finishStart();
}

// Announces the port the listener really has, so it does nothing until the server listens. The
// outcome is not returned; it arrives through the callbacks set in setAdvertiser().
void WebSocketServer::startBonjourAdvertising()
{
    qCDebug(lcWebSocketServer) << "startBonjourAdvertising() called; running:" << m_isRunning;
    if (!m_isRunning || !m_listener->isListening()) {
        qCDebug(lcWebSocketServer) << "Cannot start DNS-SD advertising; running:" << m_isRunning;
        return;
    }
    if (!m_advertiser) {
        // With no advertiser there is no callback to report this, so the pairing service is told
        // here.
        if (m_pairingService)
            m_pairingService->setBonjourUnavailable(true);
        return;
    }
    qCInfo(lcWebSocketServer) << "Starting DNS-SD advertising";
    m_advertiser->publish(hostName(), QString::fromLatin1(PairingService::serviceType),
                          QString::fromLatin1(PairingService::serviceDomain), m_listener->serverPort());
}

void WebSocketServer::stopBonjourAdvertising()
{
    if (m_advertiser)
        m_advertiser->withdraw();
    // Told directly, so the state is right even without an advertiser or before it reports the
    // withdrawal.
    if (m_pairingService)
        m_pairingService->setBonjourPublished(false);
    qCInfo(lcWebSocketServer) << "DNS-SD advertising stopped";
}

} // namespace zelvio
