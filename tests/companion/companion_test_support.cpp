/*
 * Gives the companion tests a scripted phone and a real server to connect it to. PhoneClient runs
 * a Node script as a child process: commands go to its standard input as one JSON object per line,
 * and events come back the same way. Each event is filed twice: waits take events out of
 * m_pending, while eventsNamed() and messagesOfType() look through m_all, which is never trimmed.
 * CompanionServerHarness builds the services, starts the server and can pair a phone through such
 * a client. LockedKeyring is a file-backed secret store whose reads can be made to fail.
 */
#include "companion_test_support.h"

#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QTimer>

namespace zelvio::test {

// Runs the openssl tool to write a self-signed P-256 certificate and its key into folder. The name
// serves as file prefix and common name, so a repeated name in one folder writes to the same
// files. If the certificate cannot be read back, der stays empty and the paths are still returned.
ClientCertificate makeClientCertificate(const QString& folder, const QString& name)
{
    ClientCertificate result { folder + u'/' + name + QStringLiteral("-cert.pem"), folder + u'/' + name + QStringLiteral("-key.pem"), {} };
    QProcess openssl;
    // The -nodes option leaves the key unencrypted, so the client can load it without a
    // passphrase.
    openssl.start(QStringLiteral("openssl"), { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                               QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                                               QStringLiteral("-keyout"), result.keyPath, QStringLiteral("-out"), result.certPath,
                                               QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name });
    EXPECT_TRUE(openssl.waitForFinished(20000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile file(result.certPath);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (!certificates.isEmpty())
            result.der = certificates.first().toDer();
    }
    return result;
}

QJsonObject message(const QString& type, const QJsonObject& fields)
{
    QJsonObject result = fields;
    // Inserted after the fields are copied, so the type argument wins over a "type" among the
    // fields.
    result.insert(QStringLiteral("type"), type);
    return result;
}

PhoneClient::PhoneClient()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELVIO_NODE_MODULES"), QStringLiteral(ZELVIO_SOURCE_DIR "/node_modules"));
    m_process.setProcessEnvironment(environment);
    // Errors from the script go straight to the test's own error output, which leaves standard
    // output to the event lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the process starts, so no early output is missed.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(QStringLiteral("node"), { QStringLiteral(ZELVIO_SOURCE_DIR "/tests/companion/client/phone.mjs") });
    EXPECT_TRUE(m_process.waitForStarted(10000));
}

PhoneClient::~PhoneClient()
{
    // End of input is the script's cue to finish. If it has not exited within 3 seconds it is
    // killed, and the second wait lets QProcess see the exit before it is destroyed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void PhoneClient::command(const QJsonObject& command)
{
    // Compact JSON holds no raw line breaks, as those inside strings are escaped, so the newline
    // reliably ends the command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void PhoneClient::readLines()
{
    // A read may stop in the middle of a line, so the remainder is kept for the next one. For
    // example, one full line followed by {"ev gives one event and leaves {"ev in m_partial.
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        // A line that is not a JSON object becomes an empty object; it is still recorded but has
        // no event name to match.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        m_pending.append(event);
        m_all.append(event);
    }
}

// Only sends the request and returns; use isOpen() or another wait to learn the outcome. With a
// null certificate the phone presents none. The certificate travels as file paths, so the files
// must still exist when the script opens them.
void PhoneClient::connectTo(quint16 port, const ClientCertificate* certificate, bool autoPong, const QString& localAddress)
{
    QJsonObject connect { { QStringLiteral("op"), QStringLiteral("connect") },
                          { QStringLiteral("url"), QStringLiteral("wss://127.0.0.1:%1").arg(port) },
                          { QStringLiteral("autoPong"), autoPong } };
    if (!localAddress.isEmpty())
        connect.insert(QStringLiteral("localAddress"), localAddress);
    if (certificate) {
        connect.insert(QStringLiteral("cert"), certificate->certPath);
        connect.insert(QStringLiteral("key"), certificate->keyPath);
    }
    command(connect);
}

void PhoneClient::send(const QJsonObject& msg)
{
    command({ { QStringLiteral("op"), QStringLiteral("send") }, { QStringLiteral("msg"), msg } });
}

void PhoneClient::sendText(const QString& text)
{
    command({ { QStringLiteral("op"), QStringLiteral("sendText") }, { QStringLiteral("text"), text } });
}

// Base64 carries arbitrary bytes through the JSON line, including ones that are not valid UTF-8.
void PhoneClient::sendRaw(const QByteArray& bytes, bool binary)
{
    command({ { QStringLiteral("op"), QStringLiteral("sendRaw") }, { QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64()) },
              { QStringLiteral("binary"), binary } });
}

void PhoneClient::pause()
{
    command({ { QStringLiteral("op"), QStringLiteral("pause") } });
}

void PhoneClient::resume()
{
    command({ { QStringLiteral("op"), QStringLiteral("resume") } });
}

// The WebSocket protocol requires clients to mask their frames, so breaking that rule has a
// command of its own, apart from sendRaw().
void PhoneClient::sendUnmasked(const QByteArray& payload, bool binary)
{
    command({ { QStringLiteral("op"), QStringLiteral("sendUnmasked") }, { QStringLiteral("base64"), QString::fromLatin1(payload.toBase64()) },
              { QStringLiteral("binary"), binary } });
}

void PhoneClient::openRaw(quint16 port, const RawConnections& connections)
{
    // Indexed by the numeric value of connections.send, so the order here has to follow that enum.
    static const char* const sends[] = { "none", "upgrade", "drip" };
    QJsonObject raw { { QStringLiteral("op"), QStringLiteral("raw") },
                      { QStringLiteral("port"), int(port) },
                      { QStringLiteral("count"), connections.count },
                      { QStringLiteral("tls"), connections.tls },
                      { QStringLiteral("send"), QLatin1String(sends[int(connections.send)]) },
                      { QStringLiteral("dripMs"), connections.dripMs } };
    if (connections.certificate) {
        raw.insert(QStringLiteral("cert"), connections.certificate->certPath);
        raw.insert(QStringLiteral("key"), connections.certificate->keyPath);
    }
    if (!connections.localAddress.isEmpty())
        raw.insert(QStringLiteral("localAddress"), connections.localAddress);
    command(raw);
}

std::optional<QJsonObject> PhoneClient::waitForNamedEvent(const QString& name, int timeoutMs)
{
    return waitForEvent([&](const QJsonObject& e) { return e.value(QStringLiteral("event")) == name; }, timeoutMs);
}

void PhoneClient::close()
{
    command({ { QStringLiteral("op"), QStringLiteral("close") } });
}

// Takes the oldest pending event that matches and leaves the others in place, so a test may wait
// for events in another order than they arrived. An event satisfies one wait only. On timeout the
// result is empty.
std::optional<QJsonObject> PhoneClient::waitForEvent(const std::function<bool(const QJsonObject&)>& match, int timeoutMs)
{
    std::optional<QJsonObject> found;
    waitFor([&] {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (match(m_pending.at(i))) {
                found = m_pending.takeAt(i);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

std::optional<QJsonObject> PhoneClient::waitForMessage(const QString& type, int timeoutMs)
{
    const auto event = waitForEvent([&](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QLatin1String("message")
            && e.value(QStringLiteral("msg")).toObject().value(QStringLiteral("type")) == type;
    }, timeoutMs);
    if (!event)
        return std::nullopt;
    // Callers get the inner message, without the event wrapper.
    return event->value(QStringLiteral("msg")).toObject();
}

std::optional<QJsonObject> PhoneClient::waitForClose(int timeoutMs)
{
    return waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("close"); }, timeoutMs);
}

// This consumes an "open" event and does not query a state: after one success, a second call waits
// for another connection to open.
bool PhoneClient::isOpen(int timeoutMs)
{
    return waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("open"); }, timeoutMs).has_value();
}

// Searches the full history, so events already taken by a wait are found too. It does not wait for
// new ones.
QList<QJsonObject> PhoneClient::eventsNamed(const QString& name) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& event : m_all) {
        if (event.value(QStringLiteral("event")) == name)
            result.append(event);
    }
    return result;
}

QList<QJsonObject> PhoneClient::messagesOfType(const QString& type) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& event : m_all) {
        const QJsonObject msg = event.value(QStringLiteral("msg")).toObject();
        if (event.value(QStringLiteral("event")) == QLatin1String("message") && msg.value(QStringLiteral("type")) == type)
            result.append(msg);
    }
    return result;
}

// A round trip to the server: the reply shows that it has got as far as this request. A
// pairing_status still pending from earlier would satisfy the wait at once, so take such messages
// out first.
bool PhoneClient::sync(int timeoutMs)
{
    send(message(QStringLiteral("pairing_status")));
    return waitForMessage(QStringLiteral("pairing_status"), timeoutMs).has_value();
}

void LockedKeyring::read(const QString& name, std::function<void(std::optional<QByteArray>)> done)
{
    // Callers of this form cannot tell an unreadable secret from an absent one, as both arrive as
    // nullopt.
    readWithStatus(name, [done = std::move(done)](ReadResult result) {
        done(result.status == ReadStatus::Found ? std::optional(result.secret) : std::nullopt);
    });
}

void LockedKeyring::readWithStatus(const QString& name, std::function<void(ReadResult)> done)
{
    // Checked on each call, so a test can lock and unlock the keyring between reads.
    if (!locked)
        return m_files.readWithStatus(name, std::move(done));
    // The failure is delivered from the event loop, so done does not run inside the call that
    // asked for it.
    QTimer::singleShot(0, [done = std::move(done)] { done(ReadResult { ReadStatus::Unreadable, {}, 9 }); });
}

// The lock affects reads only; writes and removals still reach the files.
void LockedKeyring::write(const QString& name, const QByteArray& secret, std::function<void(bool)> done)
{
    m_files.write(name, secret, std::move(done));
}

void LockedKeyring::remove(const QString& name, std::function<void()> done)
{
    m_files.remove(name, std::move(done));
}

CompanionServerHarness::CompanionServerHarness(WebSocketServerConfig config)
    : folder(makeTempDir(QStringLiteral("companion")))
{
    // The store comes first because the certificate and pairing services are given a raw pointer
    // to it, and the server in turn is given pointers to both services.
    secrets = std::make_unique<FileSecretStore>(folder + QStringLiteral("/secrets"));
    certificates = std::make_unique<CertificateService>(secrets.get(), folder + QStringLiteral("/trusted_devices.json"));
    pairing = std::make_unique<PairingService>(*certificates, secrets.get());
    // The address and port are overridden whatever the caller passed, keeping tests on loopback
    // and on a free port; the other settings are used as given.
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    server = std::make_unique<WebSocketServer>(config);
    server->setCertificateService(certificates.get());
    server->setPairingService(pairing.get());
}

CompanionServerHarness::~CompanionServerHarness()
{
    // The server goes first, while the services it points to still exist.
    server.reset();
}

bool CompanionServerHarness::start()
{
    bool done = false;
    server->start([&] { done = true; });
    waitFor([&] { return done; }, 20000);
    // Asks the server itself and ignores the flag, so both a timeout and a start that calls back
    // without running are judged by the real state.
    return server->isRunning();
}

// Takes a new phone through the whole pairing exchange and returns its certificate for later
// connections. The server must already be running, since its port is used here.
ClientCertificate CompanionServerHarness::pairPhone(const QString& name)
{
    ClientCertificate certificate = makeClientCertificate(folder, name);
    // Pairing mode has to start before the PIN is read below, where currentPin() is dereferenced.
    pairing->startPairingMode();
    PhoneClient phone;
    phone.connectTo(server->serverPort(), &certificate);
    // The PIN is sent only after the server's first status message, which shows that the
    // connection is up.
    EXPECT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), *pairing->currentPin() },
                                                           { QStringLiteral("device_name"), name } }));
    EXPECT_TRUE(phone.waitForMessage(QStringLiteral("pairing_success")));
    phone.close();
    EXPECT_TRUE(phone.waitForClose());
    // The server has seen the close once the unauthenticated slot is free again.
    waitFor([&] { return server->connectedClients() == 0; });
    return certificate;
}

} // namespace zelvio::test
