#include "shell/single_instance.h"

#include "agents/hooks/hook_channel.h"
#include "core/log_categories.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace zelvio {

namespace {

const QByteArray activateRequest = QByteArrayLiteral("activate\n");

// The user on the other end of a connected local socket.
bool isPeerThisUser(qintptr descriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    return HookChannel::privateFolder() + QStringLiteral("/instance");
}

zelvio::Result<zelvio::Ok, QString> SingleInstance::checkPlace() const
{
    auto folder = HookChannel::openPrivateFolder(QFileInfo(m_socketPath).absolutePath());
    if (!folder)
        return zelvio::Failure(folder.error());
    ::close(folder.value());
    return HookChannel::checkOwnSocket(m_socketPath);
}

bool SingleInstance::activateRunningInstance(int timeoutMs)
{
    // Only our own instance is asked: another user's listener must not make us end.
    if (!checkPlace())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!isPeerThisUser(socket.socketDescriptor())) {
        qCWarning(lcPlatformServices, "The program on %s is not this user's; not asking it", qPrintable(m_socketPath));
        return false;
    }
    socket.write(activateRequest);
    socket.waitForBytesWritten(timeoutMs);
    // The running instance answers once it has taken the request.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    // The checked folder is never a link, so nothing outside it is created or narrowed; the
    // folder keeps others out, so the socket needs no mode of its own.
    if (const auto place = checkPlace(); !place) {
        qCWarning(lcPlatformServices, "Single-instance socket unavailable: %s", qPrintable(place.error()));
        return false;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
    }
    if (m_server->listen(m_socketPath))
        return true;
    // Nobody answered on it (activateRunningInstance came first): a socket file left behind.
    QLocalServer::removeServer(m_socketPath);
    if (m_server->listen(m_socketPath))
        return true;
    qCWarning(lcPlatformServices, "Single-instance socket unavailable: %s", qPrintable(m_server->errorString()));
    return false;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::handleConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!isPeerThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray request = socket->readAll();
            if (!request.startsWith(activateRequest.trimmed()))
                return;
            socket->write("ok\n");
            socket->flush();
            if (onActivationRequested)
                onActivationRequested();
        });
    }
}

} // namespace zelvio
