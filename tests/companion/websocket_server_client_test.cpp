// The companion server against a real phone client (Node, ws, @msgpack/msgpack) over real
// TLS with certificates made by the openssl command.
#include "companion_test_support.h"

#include "core/app_event.h"
#include "test_support.h"

#include <QJsonArray>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

using test::ClientCertificate;
using test::CompanionServerHarness;
using test::PhoneClient;
using test::message;

QString typeOf(const std::optional<QJsonObject>& msg)
{
    return msg ? msg->value(QStringLiteral("type")).toString() : QStringLiteral("<none>");
}

class ServerClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.start()); }

    // A paired phone, connected and authenticated.
    std::unique_ptr<PhoneClient> trustedPhone(const ClientCertificate& certificate)
    {
        auto phone = std::make_unique<PhoneClient>();
        phone->connectTo(harness.server->serverPort(), &certificate);
        const auto status = phone->waitForMessage(QStringLiteral("auth_status"));
        EXPECT_TRUE(status && status->value(QStringLiteral("authenticated")).toBool());
        return phone;
    }

    CompanionServerHarness harness;
};

TEST_F(ServerClientTest, UnknownCertificateMustPairAndIsRefusedEverythingElse)
{
    const ClientCertificate certificate = test::makeClientCertificate(harness.folder, QStringLiteral("stranger"));
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), &certificate);
    const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->value(QStringLiteral("authenticated")).toBool());
    EXPECT_EQ(status->value(QStringLiteral("reason")).toString(), QStringLiteral("pairing_required"));
    EXPECT_EQ(status->value(QStringLiteral("protocol_version")).toInt(), 1);
    EXPECT_FALSE(status->contains(QStringLiteral("seq")));

    for (const QString& type : { QStringLiteral("get_sessions"), QStringLiteral("hello"), QStringLiteral("unpair_request") }) {
        phone.send(message(type, { { QStringLiteral("device_id"), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") } }));
        const auto refusal = phone.waitForMessage(QStringLiteral("error"));
        ASSERT_TRUE(refusal) << type.toStdString();
        EXPECT_EQ(refusal->value(QStringLiteral("message")).toString(), QStringLiteral("Autenticación requerida"));
    }
    phone.send(message(QStringLiteral("pairing_status")));
    const auto pairingStatus = phone.waitForMessage(QStringLiteral("pairing_status"));
    ASSERT_TRUE(pairingStatus);
    EXPECT_FALSE(pairingStatus->value(QStringLiteral("is_authenticated")).toBool());
    EXPECT_FALSE(pairingStatus->value(QStringLiteral("has_trusted_devices")).toBool());
}

TEST_F(ServerClientTest, PairingWithThePinGivesTheServerCertificateAndReconnectingAuthenticates)
{
    const ClientCertificate certificate = test::makeClientCertificate(harness.folder, QStringLiteral("phone"));
    harness.pairing->startPairingMode();
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), &certificate);
    ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), *harness.pairing->currentPin() },
                                                           { QStringLiteral("device_name"), QStringLiteral("Ana's phone") } }));
    const auto success = phone.waitForMessage(QStringLiteral("pairing_success"));
    ASSERT_TRUE(success) << "no pairing_success";
    EXPECT_EQ(QByteArray::fromBase64(success->value(QStringLiteral("server_certificate")).toString().toLatin1()),
              *harness.certificates->getCertificateData());
    EXPECT_TRUE(success->value(QStringLiteral("reconnect")).toBool());
    EXPECT_TRUE(std::holds_alternative<pairing::Paired>(harness.pairing->state()));
    ASSERT_EQ(harness.certificates->trustedDevices().size(), 1);
    EXPECT_EQ(harness.certificates->trustedDevices().first().certificateDER, certificate.der);
    // The pairing connection itself stays unauthenticated.
    phone.send(message(QStringLiteral("get_sessions")));
    EXPECT_EQ(typeOf(phone.waitForMessage(QStringLiteral("error"))), QStringLiteral("error"));

    PhoneClient again;
    again.connectTo(harness.server->serverPort(), &certificate);
    const auto status = again.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value(QStringLiteral("authenticated")).toBool());
    EXPECT_EQ(status->value(QStringLiteral("device_name")).toString(), QStringLiteral("Ana's phone"));
    EXPECT_EQ(harness.server->connectedDevices(), QStringList { QStringLiteral("Ana's phone") });
}

TEST_F(ServerClientTest, WrongPinEndsPairingModeAndConsumesTheCertificate)
{
    const ClientCertificate certificate = test::makeClientCertificate(harness.folder, QStringLiteral("guess"));
    harness.pairing->startPairingMode();
    const QString pin = *harness.pairing->currentPin();
    const QString wrong = pin == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), &certificate);
    ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), wrong } }));
    const auto failed = phone.waitForMessage(QStringLiteral("pairing_failed"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error")).toString(), QStringLiteral("PIN incorrecto"));
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(harness.pairing->state()));
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), pin } }));
    const auto second = phone.waitForMessage(QStringLiteral("pairing_failed"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value(QStringLiteral("error")).toString(), QStringLiteral("No certificate received during TLS handshake"));
    EXPECT_TRUE(harness.certificates->trustedDevices().isEmpty());
}

TEST_F(ServerClientTest, ClientWithoutCertificateGetsItsStatusAndAProperClose)
{
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), nullptr);
    const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value(QStringLiteral("reason")).toString(), QStringLiteral("no_certificate"));
    const auto closed = phone.waitForClose();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value(QStringLiteral("code")).toInt(), 1008);
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
}

struct HostileInput {
    const char* name;
    std::function<void(PhoneClient&)> send;
    int closeCode;
};

TEST_F(ServerClientTest, HostileInputClosesOnlyThatConnectionWhileATrustedPhoneKeepsWorking)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    auto phone = trustedPhone(trusted);
    const ClientCertificate stranger = test::makeClientCertificate(harness.folder, QStringLiteral("hostile"));

    QByteArray deepMessagePack;
    deepMessagePack.append(char(0x81));
    deepMessagePack.append(char(0xa1)).append('a');
    for (int i = 0; i < 200; ++i)
        deepMessagePack.append(char(0x91));
    deepMessagePack.append(char(0xc0));
    const QByteArray deepJson = "{\"type\":\"pairing_status\",\"x\":" + QByteArray(200, '[') + QByteArray(200, ']') + '}';

    const std::vector<HostileInput> cases {
        { "oversized", [](PhoneClient& p) { p.sendRaw(QByteArray(64 * 1024, 'x'), true); }, 1009 },
        { "deep MessagePack", [&](PhoneClient& p) { p.sendRaw(deepMessagePack, true); }, 1009 },
        { "deep JSON", [&](PhoneClient& p) { p.sendText(QString::fromLatin1(deepJson)); }, 1009 },
        { "invalid UTF-8 text", [](PhoneClient& p) { p.sendRaw(QByteArray("\xc3\x28\xff", 3), false); }, 1007 },
        { "malformed MessagePack", [](PhoneClient& p) { p.sendRaw(QByteArray("\x85\x01", 2), true); }, 1007 },
    };
    for (const HostileInput& input : cases) {
        SCOPED_TRACE(input.name);
        PhoneClient hostile;
        hostile.connectTo(harness.server->serverPort(), &stranger);
        ASSERT_TRUE(hostile.waitForMessage(QStringLiteral("auth_status")));
        input.send(hostile);
        const auto closed = hostile.waitForClose();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->value(QStringLiteral("code")).toInt(), input.closeCode);
        EXPECT_TRUE(phone->sync());
    }
    EXPECT_EQ(harness.certificates->trustedDevices().size(), 1);
}

TEST_F(ServerClientTest, ConnectionsThatNeverFinishTheHandshakeDoNotStopATrustedPhone)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    auto phone = trustedPhone(trusted);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 20; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, harness.server->serverPort());
        idle.push_back(std::move(socket));
    }
    EXPECT_TRUE(test::waitFor([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 10000)) << "idle connections were not dropped";
    EXPECT_LE(harness.server->unauthenticatedCount(), 2);
    EXPECT_TRUE(phone->sync());
    // With the flood gone, a new phone gets in again.
    auto second = trustedPhone(trusted);
    EXPECT_TRUE(second->sync());
}

TEST_F(ServerClientTest, BroadcastsAreNumberedAndAPhoneThatMissedSomeIsResynchronised)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    auto phone = trustedPhone(trusted);
    for (int i = 0; i < 5; ++i)
        harness.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), i } });
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(phone->waitForMessage(QStringLiteral("status")));
    phone->send(message(QStringLiteral("resync"), { { QStringLiteral("last_seq"), 3 } }));
    const auto complete = phone->waitForMessage(QStringLiteral("resync_complete"));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value(QStringLiteral("last_seq")).toInt(), 5);
    EXPECT_EQ(complete->value(QStringLiteral("missed_count")).toInt(), 2);
    const QList<QJsonObject> statuses = phone->messagesOfType(QStringLiteral("status"));
    ASSERT_EQ(statuses.size(), 7);
    EXPECT_EQ(statuses.at(5).value(QStringLiteral("seq")).toInt(), 4);
    EXPECT_EQ(statuses.at(6).value(QStringLiteral("seq")).toInt(), 5);
}

TEST_F(ServerClientTest, KeepAliveClosesASilentPhone)
{
    harness.server.reset();
    WebSocketServerConfig config;
    config.keepAlive = KeepAliveConfig { std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(100) };
    CompanionServerHarness fast(config);
    ASSERT_TRUE(fast.start());
    const ClientCertificate trusted = fast.pairPhone(QStringLiteral("sleepy"));
    PhoneClient silent;
    silent.connectTo(fast.server->serverPort(), &trusted, /*autoPong=*/false);
    ASSERT_TRUE(silent.waitForMessage(QStringLiteral("auth_status")));
    EXPECT_TRUE(silent.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(silent.waitForClose());

    PhoneClient alive;
    alive.connectTo(fast.server->serverPort(), &trusted, /*autoPong=*/true);
    ASSERT_TRUE(alive.waitForMessage(QStringLiteral("auth_status")));
    EXPECT_TRUE(alive.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(alive.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(alive.sync());
}

TEST_F(ServerClientTest, UnpairingADeviceClosesEveryConnectionOfIt)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("twice"));
    auto first = trustedPhone(trusted);
    auto second = trustedPhone(trusted);
    ASSERT_EQ(harness.server->connectedClients(), 2);
    const QUuid deviceId = harness.certificates->trustedDevices().first().id;
    harness.server->unpairDevice(deviceId);
    harness.certificates->removeTrustedDevice(deviceId);
    for (PhoneClient* phone : { first.get(), second.get() }) {
        EXPECT_EQ(typeOf(phone->waitForMessage(QStringLiteral("unpaired"))), QStringLiteral("unpaired"));
        EXPECT_TRUE(phone->waitForClose());
    }
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
    EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
}

TEST_F(ServerClientTest, StoppingTheServerReportsEveryDeviceDisconnected)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    ASSERT_EQ(harness.pairing->connectedDeviceIds().size(), 1);
    QList<qint64> disconnectedCounts;
    harness.server->onProcessEvent = [&](const AppEvent& event) {
        if (const auto* gone = std::get_if<event::RemoteClientDisconnected>(&event.type))
            disconnectedCounts.append(gone->clientCount);
    };
    harness.server->stop();
    EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
    EXPECT_EQ(harness.server->connectedClients(), 0);
    EXPECT_TRUE(phone->waitForClose());
    EXPECT_TRUE(test::waitFor([&] { return disconnectedCounts == QList<qint64> { 0 }; }));
}

TEST_F(ServerClientTest, ATerminalSubscribedWithALowerCaseIdStillGetsItsOutput)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    const QUuid session = QUuid::createUuid();
    phone->send(message(QStringLiteral("terminal_subscribe"), { { QStringLiteral("session_id"), session.toString(QUuid::WithoutBraces).toLower() },
                                                                { QStringLiteral("slot"), QStringLiteral("agent") } }));
    const auto subscribed = phone->waitForMessage(QStringLiteral("terminal_subscribed"));
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->value(QStringLiteral("session_id")).toString(), session.toString(QUuid::WithoutBraces).toUpper());
    // Reads that arrive in one turn go out as one message, in order.
    harness.server->sendTerminalOutput(session, QStringLiteral("agent"), QByteArray("hel"));
    harness.server->sendTerminalOutput(session, QStringLiteral("agent"), QByteArray("lo"));
    harness.server->sendTerminalOutput(session, QStringLiteral("other"), QByteArray("unwatched"));
    const auto output = phone->waitForMessage(QStringLiteral("terminal_output"));
    ASSERT_TRUE(output);
    EXPECT_EQ(QByteArray::fromBase64(output->value(QStringLiteral("data")).toObject().value(QStringLiteral("$bytes")).toString().toLatin1()),
              QByteArray("hello"));
    EXPECT_EQ(output->value(QStringLiteral("slot")).toString(), QStringLiteral("agent"));
    EXPECT_TRUE(phone->sync());
    EXPECT_EQ(phone->messagesOfType(QStringLiteral("terminal_output")).size(), 1);
}

} // namespace
} // namespace zelvio
