// The companion server against a real phone client (Node, ws, @msgpack/msgpack) over real
// TLS with certificates made by the openssl command.
#include "companion_test_support.h"

#include "companion/companion_requests.h"
#include "core/app_event.h"
#include "core/uuid_text.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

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

// The application as these tests see it: it records the client counts reported gone and
// hands out the screen a terminal subscription gets.
struct RecordingRequests : CompanionRequests {
    QList<qint64> disconnectedCounts;
    std::optional<QByteArray> screen;

    void processEvent(const AppEvent& event) override
    {
        // Other event types are ignored; the count kept is the one the event carries, not one read
        // from the server afterwards.
        if (const auto* gone = std::get_if<event::RemoteClientDisconnected>(&event.type))
            disconnectedCounts.append(gone->clientCount);
    }
    std::optional<QByteArray> terminalSubscribe(const QUuid&, const QString&, ConnectionId, std::optional<qint64>,
                                                std::optional<qint64>) override
    {
        // The same screen is returned for any session and slot, so a test controls the reply just
        // by setting the field.
        return screen;
    }
};

class ServerClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(harness.start()); }

    // A paired phone, connected and authenticated.
    std::unique_ptr<PhoneClient> trustedPhone(const ClientCertificate& certificate)
    {
        auto phone = std::make_unique<PhoneClient>();
        phone->connectTo(harness.server->serverPort(), &certificate);
        const auto status = phone->waitForMessage(QStringLiteral("auth_status"));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a phone.
        EXPECT_TRUE(status && status->value(QStringLiteral("authenticated")).toBool());
        return phone;
    }

    RecordingRequests requests;   // outlives the server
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
    // The status is a direct answer to one connection; sequence numbers belong to the numbered
    // stream that a phone can ask to have resynchronised.
    EXPECT_FALSE(status->contains(QStringLiteral("seq")));

    for (const QString& type : { QStringLiteral("get_sessions"), QStringLiteral("hello"), QStringLiteral("unpair_request") }) {
        // A device_id in the message earns nothing: identity comes from the TLS certificate, so
        // even a well-formed id is refused.
        phone.send(message(type, { { QStringLiteral("device_id"), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") } }));
        const auto refusal = phone.waitForMessage(QStringLiteral("error"));
        ASSERT_TRUE(refusal) << type.toStdString();
        EXPECT_EQ(refusal->value(QStringLiteral("message")).toString(), QStringLiteral("Autenticación requerida"));
    }
    // The pairing status is answered before authentication, on the same connection that has just
    // been refused three times.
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
    // The name sent here is stored with the certificate and comes back in auth_status when the
    // phone reconnects.
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), *harness.pairing->currentPin() },
                                                           { QStringLiteral("device_name"), QStringLiteral("Ana's phone") } }));
    const auto success = phone.waitForMessage(QStringLiteral("pairing_success"));
    ASSERT_TRUE(success) << "no pairing_success";
    // The phone receives the server's certificate in base64; it must decode to the exact DER bytes
    // the certificate service holds.
    EXPECT_EQ(QByteArray::fromBase64(success->value(QStringLiteral("server_certificate")).toString().toLatin1()),
              *harness.certificates->getCertificateData());
    EXPECT_TRUE(success->value(QStringLiteral("reconnect")).toBool());
    EXPECT_TRUE(std::holds_alternative<pairing::Paired>(harness.pairing->state()));
    ASSERT_EQ(harness.certificates->trustedDevices().size(), 1);
    // Trust is tied to the certificate presented in the TLS handshake, not to anything in the
    // pairing message.
    EXPECT_EQ(harness.certificates->trustedDevices().first().certificateDER, certificate.der);
    // The pairing connection itself stays unauthenticated.
    phone.send(message(QStringLiteral("get_sessions")));
    EXPECT_EQ(typeOf(phone.waitForMessage(QStringLiteral("error"))), QStringLiteral("error"));

    // Authentication is decided when a connection opens, so the phone needs a new one to benefit
    // from the pairing. No PIN is sent this time.
    PhoneClient again;
    again.connectTo(harness.server->serverPort(), &certificate);
    const auto status = again.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value(QStringLiteral("authenticated")).toBool());
    EXPECT_EQ(status->value(QStringLiteral("device_name")).toString(), QStringLiteral("Ana's phone"));
    EXPECT_EQ(harness.server->connectedDevices(), QStringList { QStringLiteral("Ana's phone") });
}

QString wrongPinFor(const QString& pin)
{
    // Wrong for whatever PIN was drawn: "000000" serves unless it is the PIN itself, and then
    // "111111" does.
    return pin == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
}

// One pairing attempt from `address` on a new connection; the reply's "type" and "error".
std::pair<QString, QString> tryPin(quint16 port, const ClientCertificate& certificate, const QString& address, const QString& pin)
{
    PhoneClient phone;
    phone.connectTo(port, &certificate, true, address);
    // The bracketed types match no real reply, so a comparison in the caller fails and shows which
    // step went missing.
    if (!phone.waitForMessage(QStringLiteral("auth_status")))
        return { QStringLiteral("<no status>"), {} };
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), pin } }));
    // Waits for either outcome at once; waiting for just one type would turn the other answer into
    // a slow time-out.
    const auto reply = phone.waitForEvent([](const QJsonObject& e) {
        const QString type = e.value(QStringLiteral("msg")).toObject().value(QStringLiteral("type")).toString();
        return type == QLatin1String("pairing_failed") || type == QLatin1String("pairing_success");
    });
    if (!reply)
        return { QStringLiteral("<no reply>"), {} };
    const QJsonObject body = reply->value(QStringLiteral("msg")).toObject();
    // A success has no "error" key, so the second value is then an empty string.
    return { body.value(QStringLiteral("type")).toString(), body.value(QStringLiteral("error")).toString() };
}

TEST_F(ServerClientTest, AWrongPinCostsTheGuesserNotThePairing)
{
    const ClientCertificate guesser = test::makeClientCertificate(harness.folder, QStringLiteral("guess"));
    harness.pairing->startPairingMode();
    const QString pin = *harness.pairing->currentPin();
    const quint16 port = harness.server->serverPort();

    // Each wrong PIN ends the guesser's connection; the pairing shown on the desktop goes on.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        PhoneClient phone;
        phone.connectTo(port, &guesser, true, QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
        phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), wrongPinFor(pin) } }));
        const auto failed = phone.waitForMessage(QStringLiteral("pairing_failed"));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->value(QStringLiteral("error")).toString(), QStringLiteral("PIN incorrecto"));
        EXPECT_TRUE(phone.waitForClose());
        // The comparison includes the PIN, so it would also catch a pairing that went on with a
        // newly drawn one.
        EXPECT_EQ(harness.pairing->state(), PairingState { pairing::AwaitingPairing { pin } });
    }
    // Past its share of guesses the address is not heard, even with the right PIN.
    EXPECT_EQ(tryPin(port, guesser, QStringLiteral("127.0.0.2"), pin),
              std::make_pair(QStringLiteral("pairing_failed"), QStringLiteral("PIN incorrecto")));
    EXPECT_TRUE(harness.certificates->trustedDevices().isEmpty());

    // The phone the PIN is shown to pairs.
    const ClientCertificate phone = test::makeClientCertificate(harness.folder, QStringLiteral("owner"));
    EXPECT_EQ(tryPin(port, phone, QStringLiteral("127.0.0.1"), pin).first, QStringLiteral("pairing_success"));
    EXPECT_EQ(harness.certificates->trustedDevices().size(), 1);
}

// Adds the limit over all addresses to the one per address. With 2 per address and 4 in all, the
// guesses run .2, .2, .3 and .3: three leave the PIN valid, and the fourth ends pairing mode
// although no address has gone beyond its two.
TEST(ServerPairing, SoManyWrongPinsFromEverywhereRetireThePin)
{
    WebSocketServerConfig config;
    config.maxWrongPinsPerAddress = 2;
    config.maxWrongPins = 4;
    CompanionServerHarness harness(config);
    ASSERT_TRUE(harness.start());
    const ClientCertificate guesser = test::makeClientCertificate(harness.folder, QStringLiteral("guess"));
    harness.pairing->startPairingMode();
    const QString pin = *harness.pairing->currentPin();
    const quint16 port = harness.server->serverPort();
    for (const QString& address : { QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3") }) {
        tryPin(port, guesser, address, wrongPinFor(pin));
        EXPECT_TRUE(std::holds_alternative<pairing::AwaitingPairing>(harness.pairing->state()));
    }
    // The fourth wrong PIN in all, from an address still within its share.
    tryPin(port, guesser, QStringLiteral("127.0.0.3"), wrongPinFor(pin));
    EXPECT_TRUE(std::holds_alternative<pairing::Idle>(harness.pairing->state()));
    // The right PIN from a fresh address fails as well, because the state is Idle and there is no
    // PIN left to match.
    EXPECT_EQ(tryPin(port, guesser, QStringLiteral("127.0.0.4"), pin).second, QStringLiteral("PIN incorrecto"));
}

TEST_F(ServerClientTest, APinWhileNotPairingFailsAndEndsTheConnection)
{
    const ClientCertificate certificate = test::makeClientCertificate(harness.folder, QStringLiteral("twice"));
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), &certificate);
    ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
    phone.send(message(QStringLiteral("pairing_verify"), { { QStringLiteral("pin"), QStringLiteral("123456") } }));
    const auto failed = phone.waitForMessage(QStringLiteral("pairing_failed"));
    ASSERT_TRUE(failed);
    // The text is the same as for a wrong PIN, so a client cannot tell from it whether pairing
    // mode is on.
    EXPECT_EQ(failed->value(QStringLiteral("error")).toString(), QStringLiteral("PIN incorrecto"));
    EXPECT_TRUE(phone.waitForClose());
    EXPECT_TRUE(harness.certificates->trustedDevices().isEmpty());
}

TEST_F(ServerClientTest, ClientWithoutCertificateGetsItsStatusAndAProperClose)
{
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), nullptr);
    // The status must arrive before the close, since it is what tells the phone why it is being
    // turned away.
    const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value(QStringLiteral("reason")).toString(), QStringLiteral("no_certificate"));
    const auto closed = phone.waitForClose();
    ASSERT_TRUE(closed);
    // 1008 is the WebSocket close code for a policy violation. Receiving it shows a completed
    // close frame rather than a dropped socket.
    EXPECT_EQ(closed->value(QStringLiteral("code")).toInt(), 1008);
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
}

// The close code tells the kinds of refusal apart: 1009 for input that is too large or too deep,
// 1007 for bytes that do not decode.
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
    // In MessagePack this opens a map with one pair whose key is "a". The value is 200 arrays
    // nested in one another, each holding one element, with nil in the innermost, so the document
    // is valid and only its depth is excessive.
    deepMessagePack.append(char(0x81));
    deepMessagePack.append(char(0xa1)).append('a');
    for (int i = 0; i < 200; ++i)
        deepMessagePack.append(char(0x91));
    deepMessagePack.append(char(0xc0));
    // The brackets balance and the type is one an unpaired client may send, so nothing but the
    // nesting depth can be the reason for the refusal.
    const QByteArray deepJson = "{\"type\":\"pairing_status\",\"x\":" + QByteArray(200, '[') + QByteArray(200, ']') + '}';

    // The 64 KiB message is refused from a stranger, although a paired phone may send a larger
    // one. The last case announces a map of five pairs and stops after one more byte, so the
    // decoder runs out of input.
    const std::vector<HostileInput> cases {
        { "oversized", [](PhoneClient& p) { p.sendRaw(QByteArray(64 * 1024, 'x'), true); }, 1009 },
        { "deep MessagePack", [&](PhoneClient& p) { p.sendRaw(deepMessagePack, true); }, 1009 },
        { "deep JSON", [&](PhoneClient& p) { p.sendText(QString::fromLatin1(deepJson)); }, 1009 },
        { "invalid UTF-8 text", [](PhoneClient& p) { p.sendRaw(QByteArray("\xc3\x28\xff", 3), false); }, 1007 },
        { "malformed MessagePack", [](PhoneClient& p) { p.sendRaw(QByteArray("\x85\x01", 2), true); }, 1007 },
    };
    // A new connection for each input, because the previous one has been closed; the trusted phone
    // keeps a single connection through all of them.
    for (const HostileInput& input : cases) {
        SCOPED_TRACE(input.name);
        PhoneClient hostile;
        hostile.connectTo(harness.server->serverPort(), &stranger);
        ASSERT_TRUE(hostile.waitForMessage(QStringLiteral("auth_status")));
        input.send(hostile);
        const auto closed = hostile.waitForClose();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->value(QStringLiteral("code")).toInt(), input.closeCode);
        // A completed round trip shows that the server still reads from and answers the trusted
        // phone, which a connection count alone would not.
        EXPECT_TRUE(phone->sync());
    }
    EXPECT_EQ(harness.certificates->trustedDevices().size(), 1);
}

// Deadlines long enough that connections held open stay for the whole test, however
// slowly a loaded machine runs it.
WebSocketServerConfig patientDeadlines()
{
    WebSocketServerConfig config;
    // Two minutes, well past the 20 second waits in the tests, so a connection that closes early
    // was displaced and did not expire.
    config.handshakeTimeout = std::chrono::milliseconds(120000);
    config.pairingTimeout = std::chrono::milliseconds(120000);
    return config;
}

// The paired phone connects from each address and is authenticated.
void expectThePairedPhoneGetsIn(quint16 port, const ClientCertificate& trusted, const QStringList& addresses)
{
    // The phone is destroyed at the end of each pass, so the addresses are tried one after another
    // and not with two phones connected at once.
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        PhoneClient phone;
        phone.connectTo(port, &trusted, true, address);
        const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
        ASSERT_TRUE(status) << "the paired phone was refused";
        EXPECT_TRUE(status->value(QStringLiteral("authenticated")).toBool());
        // Being authenticated is not enough: the round trip shows the connection survives
        // admission and is served.
        EXPECT_TRUE(phone.sync());
    }
}

// Eight unauthenticated connections, two from each of four addresses, fill the cap. A ninth
// stranger displaces one of them and the count returns to eight, while a paired phone enters
// without displacing any.
TEST(ServerAdmission, ConnectionsThatNeverAuthenticateNeverKeepAPairedPhoneOut)
{
    using Send = test::RawConnections::Send;
    CompanionServerHarness harness(patientDeadlines());
    ASSERT_TRUE(harness.start());
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    const ClientCertificate stranger = test::makeClientCertificate(harness.folder, QStringLiteral("stranger"));
    const quint16 port = harness.server->serverPort();
    // Two from each of four addresses, in every state before authentication.
    PhoneClient holders;
    // The fields are the number of connections, whether to start TLS, the client certificate, the
    // local address and what to send. These two finish TLS and then stay silent.
    holders.openRaw(port, { 2, true, nullptr, QStringLiteral("127.0.0.2"), Send::Nothing });
    holders.openRaw(port, { 2, true, &stranger, QStringLiteral("127.0.0.3"), Send::Upgrade });
    holders.openRaw(port, { 2, true, nullptr, QStringLiteral("127.0.0.4"), Send::Drip, 1000 });
    holders.openRaw(port, { 2, true, &stranger, QStringLiteral("127.0.0.5"), Send::Nothing });
    // All eight must be counted before the newcomer arrives; otherwise it might simply take a free
    // slot and displace nobody.
    ASSERT_TRUE(test::waitFor([&] { return harness.server->unauthenticatedCount() == 8; }, 20000))
        << harness.server->unauthenticatedCount();

    // The cap still holds for anyone without a trusted certificate, but fairly: a newcomer
    // from another address takes the slot of the busiest address's oldest connection.
    PhoneClient ninth;
    ninth.openRaw(port, { 1, true, &stranger, QStringLiteral("127.0.0.6"), Send::Upgrade });
    EXPECT_TRUE(holders.waitForNamedEvent(QStringLiteral("rawClose"), 20000));
    EXPECT_TRUE(test::waitFor([&] { return harness.server->unauthenticatedCount() == 8; }));
    // The newcomer must be the one that stays. A close here would mean that the cap had turned it
    // away instead of making room.
    EXPECT_TRUE(ninth.eventsNamed(QStringLiteral("rawClose")).isEmpty());

    // The paired phone gets in and takes nobody's slot, also from an address whose share is
    // used up.
    expectThePairedPhoneGetsIn(port, trusted, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3") });
    EXPECT_EQ(holders.eventsNamed(QStringLiteral("rawClose")).size(), 1);
}

// Before TLS starts the server has seen no certificate and cannot know which connection is a
// paired phone. It must therefore let a newcomer reach the handshake even when all 32 places are
// taken.
TEST(ServerAdmission, AFloodOfBareTcpConnectionsNeverKeepsAPairedPhoneOut)
{
    CompanionServerHarness harness(patientDeadlines());
    ASSERT_TRUE(harness.start());
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    const quint16 port = harness.server->serverPort();
    // Every handshake slot held by connections that never start TLS, eight from each of four
    // addresses.
    PhoneClient flood;
    for (const QString& address : { QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                                    QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5") })
        flood.openRaw(port, { 8, false, nullptr, address, test::RawConnections::Send::Nothing });
    // Four addresses with eight connections each make 32, more than the eight that fill the cap
    // once TLS is done: connections still in the handshake have a wider limit.
    ASSERT_TRUE(test::waitFor([&] { return harness.server->unauthenticatedCount() == 32; }, 20000))
        << harness.server->unauthenticatedCount();

    expectThePairedPhoneGetsIn(port, trusted, { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") });
}

// Deadlines short enough for a test: each step's own deadline is what ends a case.
WebSocketServerConfig quickDeadlines()
{
    WebSocketServerConfig config;
    // The values differ on purpose: 300 ms covers everything up to the upgrade, 600 ms the wait
    // for pairing, and 200 ms the wait for the other side to finish a close.
    config.handshakeTimeout = std::chrono::milliseconds(300);
    config.pairingTimeout = std::chrono::milliseconds(600);
    config.closeGrace = std::chrono::milliseconds(200);
    return config;
}

// For each stage a client can stall in, all its connections must be closed and no count may be
// left behind. The close is awaited for up to ten seconds, far beyond the deadlines, so a slow
// machine does not fail the test.
TEST(ServerDeadlines, EveryStepBeforeAuthenticationEndsAtItsDeadline)
{
    using Send = test::RawConnections::Send;
    CompanionServerHarness harness(quickDeadlines());
    ASSERT_TRUE(harness.start());
    const ClientCertificate stranger = test::makeClientCertificate(harness.folder, QStringLiteral("stranger"));
    struct Case {
        const char* name;
        test::RawConnections connections;
        bool upgraded;
    };
    // The first three never complete an upgrade and end at the handshake deadline. The fourth
    // does, receives the 101 response and then sends no PIN, so the pairing deadline ends it.
    const std::vector<Case> cases {
        { "TCP that never starts TLS", { 8, false, nullptr, {}, Send::Nothing }, false },
        { "TLS without an upgrade", { 2, true, nullptr, {}, Send::Nothing }, false },
        { "an upgrade sent one byte at a time", { 2, true, &stranger, {}, Send::Drip, 20 }, false },
        { "pairing never completed", { 2, true, &stranger, {}, Send::Upgrade }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneClient client;
        client.openRaw(harness.server->serverPort(), c.connections);
        ASSERT_TRUE(test::waitFor([&] { return client.eventsNamed(QStringLiteral("rawClose")).size() == c.connections.count; }, 10000))
            << "still open: " << c.connections.count - client.eventsNamed(QStringLiteral("rawClose")).size();
        QByteArray received;
        // A response may arrive in several pieces, so they are joined before the search for the
        // status line.
        for (const QJsonObject& data : client.eventsNamed(QStringLiteral("rawData")))
            received += data.value(QStringLiteral("text")).toString().toLatin1();
        EXPECT_EQ(received.contains("HTTP/1.1 101"), c.upgraded);
        for (const QJsonObject& closed : client.eventsNamed(QStringLiteral("rawClose"))) {
            // Fewer bytes sent than the request holds means that the server cut it off midway:
            // sending one more byte now and then must not extend the deadline.
            if (c.connections.send == Send::Drip)
                EXPECT_LT(closed.value(QStringLiteral("sent")).toInt(), closed.value(QStringLiteral("total")).toInt());
        }
        // The client may see its close before the server has finished its own bookkeeping, so the
        // counts are awaited and not read once.
        EXPECT_TRUE(test::waitFor([&] { return harness.server->unauthenticatedCount() == 0 && harness.server->connectedClients() == 0; }));
    }
}

// The first function runs before the server exists, as the configuration is passed at
// construction. The second runs once the phone has stopped reading and its buffers have been
// loaded.
struct StalledPhoneCase {
    const char* name;
    std::function<void(WebSocketServerConfig&)> configure;
    std::function<void(CompanionServerHarness&)> trigger;
};

// A phone that has stopped reading cannot answer a close or take a last message, so the server
// must drop it without its help. Three reasons for dropping it lead to the same result: gone from
// all lists at once, then cut after a short grace.
TEST(ServerStalledPhone, AStalledPhoneLeavesTheConnectedListAtOnceAndIsCut)
{
    const std::vector<StalledPhoneCase> cases {
        { "keep-alive time-out",
          [](WebSocketServerConfig& c) {
              // Millisecond times in place of the usual half minutes. The trigger below is empty
              // because the silence of the paused phone is enough.
              c.keepAlive = KeepAliveConfig { std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(100) };
          },
          [](CompanionServerHarness&) {} },
        { "unpair", [](WebSocketServerConfig&) {},
          [](CompanionServerHarness& h) { h.server->unpairDevice(h.certificates->trustedDevices().first().id); } },
        { "messages piling up", [](WebSocketServerConfig& c) { c.maxSendBacklog = 256 * 1024; },
          [](CompanionServerHarness& h) {
              // 64 messages of 64 KiB make 4 MiB, sixteen times the backlog of 256 KiB set for
              // this case.
              for (int i = 0; i < 64; ++i)
                  h.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), QString(64 * 1024, u'y') } });
          } },
    };
    for (const StalledPhoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketServerConfig config;
        config.closeGrace = std::chrono::milliseconds(200);
        // This delay and the close grace are both waited out in full, because the phone will not
        // close its side; longer values would only slow the test.
        config.unpairCloseDelay = std::chrono::milliseconds(200);
        c.configure(config);
        CompanionServerHarness harness(config);
        ASSERT_TRUE(harness.start());
        const ClientCertificate trusted = harness.pairPhone(QStringLiteral("sleepy"));
        PhoneClient phone;
        phone.connectTo(harness.server->serverPort(), &trusted, /*autoPong=*/false);
        ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
        // The round trip ends the exchange that follows connecting, so the pause begins with a
        // phone that is authenticated and fully served.
        ASSERT_TRUE(phone.sync());
        // The phone stops reading; what is sent to it fills the socket buffers.
        phone.pause();
        // 16 messages of 512 KiB make 8 MiB, more than the few megabytes the loopback buffers
        // hold, so the rest stays with the server.
        for (int i = 0; i < 16; ++i)
            harness.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), QString(512 * 1024, u'x') } });
        c.trigger(harness);
        EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }, 5000)) << "the stalled phone is still listed";
        EXPECT_TRUE(harness.server->connectionDeviceIds().isEmpty());
        // The server and the pairing service keep separate lists of devices, and both must forget
        // the phone; otherwise the desktop would still show it as connected.
        EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
        // The server cut the connection: the phone sees its end once it reads again.
        phone.resume();
        // What was already in the buffers is read first, and the end of the connection follows,
        // hence the longer limit.
        EXPECT_TRUE(phone.waitForClose(10000));
    }
}

TEST(ServerStalledPhone, OutputTheStalledPhoneLeftUnsentOverManyTurnsCountsAgainstItsBacklog)
{
    // A steady trickle, each message in its own event-loop turn, so that every turn's share
    // is encrypted and queued before the next: what piles up is the unsent TLS stream.
    WebSocketServerConfig config;
    config.closeGrace = std::chrono::milliseconds(200);
    // 1 MiB is 32 messages of this test, so the limit is reached soon after the buffers of the
    // connection are full.
    config.maxSendBacklog = 1024 * 1024;
    CompanionServerHarness harness(config);
    ASSERT_TRUE(harness.start());
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("sleepy"));
    PhoneClient phone;
    phone.connectTo(harness.server->serverPort(), &trusted, /*autoPong=*/false);
    ASSERT_TRUE(phone.waitForMessage(QStringLiteral("auth_status")));
    ASSERT_TRUE(phone.sync());
    phone.pause();
    // Far more than the loopback connection's own buffers take (a few MB).
    constexpr int messages = 2000;
    int sent = 0;
    // Stops as soon as the phone leaves the list; reaching the bound instead is the failure
    // reported below.
    while (sent < messages && harness.server->connectedClients() > 0) {
        harness.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), QString(32 * 1024, u'z') } });
        ++sent;
        // Gives the server a turn to encrypt and write. Without it all messages would pile up
        // within one turn, and the data already handed to TLS would not be put to the test.
        QCoreApplication::processEvents();
    }
    EXPECT_LT(sent, messages) << "the phone that took nothing for " << sent * 32 / 1024 << " MB was never dropped";
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }, 5000));
}

// The WebSocket protocol requires a client to mask its frames, and 1002 is the code for a protocol
// error. The frame sent here holds a request the server would otherwise answer, so a missing
// answer shows that it was dropped unread.
TEST_F(ServerClientTest, AFrameWithoutTheClientMaskClosesWith1002AndIsNotActedOn)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    auto phone = trustedPhone(trusted);
    // Masked messages of every size on the way still pass.
    for (int size : { 10, 200, 70000 }) {
        phone->send(message(QStringLiteral("pairing_status"), { { QStringLiteral("pad"), QString(size, u'p') } }));
        ASSERT_TRUE(phone->waitForMessage(QStringLiteral("pairing_status"))) << size;
    }
    // {"type": "pairing_status"} in MessagePack, which the server answers when it takes it.
    const QByteArray request = QByteArray("\x81\xa4type\xaepairing_status", 21);
    phone->sendUnmasked(request, true);
    const auto closed = phone->waitForClose();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value(QStringLiteral("code")).toInt(), 1002);
    // Three answers belong to the three masked requests above; a fourth would mean that the
    // unmasked one had been carried out.
    EXPECT_EQ(phone->messagesOfType(QStringLiteral("pairing_status")).size(), 3);
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
}

TEST_F(ServerClientTest, BroadcastsAreNumberedAndAPhoneThatMissedSomeIsResynchronised)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("trusted"));
    auto phone = trustedPhone(trusted);
    for (int i = 0; i < 5; ++i)
        harness.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), i } });
    // All five must have arrived before the resync, so that the two repeats can be told apart by
    // their position in the list.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(phone->waitForMessage(QStringLiteral("status")));
    // The phone claims to have seen up to number 3. The server has reached 5, so it repeats 4 and
    // 5 and reports two missed messages.
    phone->send(message(QStringLiteral("resync"), { { QStringLiteral("last_seq"), 3 } }));
    const auto complete = phone->waitForMessage(QStringLiteral("resync_complete"));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value(QStringLiteral("last_seq")).toInt(), 5);
    EXPECT_EQ(complete->value(QStringLiteral("missed_count")).toInt(), 2);
    const QList<QJsonObject> statuses = phone->messagesOfType(QStringLiteral("status"));
    // Five first deliveries and two repeats. The repeats keep their original numbers instead of
    // taking 6 and 7, which lets a phone put them in their place.
    ASSERT_EQ(statuses.size(), 7);
    EXPECT_EQ(statuses.at(5).value(QStringLiteral("seq")).toInt(), 4);
    EXPECT_EQ(statuses.at(6).value(QStringLiteral("seq")).toInt(), 5);
}

TEST_F(ServerClientTest, KeepAliveClosesASilentPhone)
{
    // The fixture's server is not needed here; the test builds its own with faster keep-alive
    // times.
    harness.server.reset();
    WebSocketServerConfig config;
    config.keepAlive = KeepAliveConfig { std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(100) };
    CompanionServerHarness fast(config);
    ASSERT_TRUE(fast.start());
    const ClientCertificate trusted = fast.pairPhone(QStringLiteral("sleepy"));
    PhoneClient silent;
    silent.connectTo(fast.server->serverPort(), &trusted, /*autoPong=*/false);
    ASSERT_TRUE(silent.waitForMessage(QStringLiteral("auth_status")));
    // The ping must come before the close: a silent phone gets a chance to answer before it is
    // dropped.
    EXPECT_TRUE(silent.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(silent.waitForClose());

    PhoneClient alive;
    alive.connectTo(fast.server->serverPort(), &trusted, /*autoPong=*/true);
    ASSERT_TRUE(alive.waitForMessage(QStringLiteral("auth_status")));
    // Waiting for two pings matters. A ping still unanswered is not repeated, so the second can
    // come only after the server has accepted the pong to the first.
    EXPECT_TRUE(alive.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(alive.waitForEvent([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QLatin1String("ping"); }));
    EXPECT_TRUE(alive.sync());
}

TEST_F(ServerClientTest, UnpairingADeviceClosesEveryConnectionOfIt)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("twice"));
    auto first = trustedPhone(trusted);
    auto second = trustedPhone(trusted);
    // Both connections use one certificate and so belong to one trusted device, yet they are
    // counted separately.
    ASSERT_EQ(harness.server->connectedClients(), 2);
    // Read before the device is removed, since both calls below need the id and the list is empty
    // afterwards.
    const QUuid deviceId = harness.certificates->trustedDevices().first().id;
    harness.server->unpairDevice(deviceId);
    harness.certificates->removeTrustedDevice(deviceId);
    for (PhoneClient* phone : { first.get(), second.get() }) {
        // The notice comes before the close, so the phone learns that it was unpaired and did not
        // just lose the network.
        EXPECT_EQ(typeOf(phone->waitForMessage(QStringLiteral("unpaired"))), QStringLiteral("unpaired"));
        EXPECT_TRUE(phone->waitForClose());
    }
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
    EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
}

// Here the request comes from the phone, so the server itself has to remove the trust; the test
// makes no call for it. The connection that asked is simply closed, and the other one is told why
// first.
TEST_F(ServerClientTest, APhoneThatUnpairsItselfTakesEveryOneOfItsConnectionsWithIt)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("twice"));
    auto asking = trustedPhone(trusted);
    auto other = trustedPhone(trusted);
    ASSERT_EQ(harness.server->authenticatedConnections().size(), 2);
    asking->send(message(QStringLiteral("unpair_request")));
    EXPECT_TRUE(asking->waitForClose());
    EXPECT_EQ(typeOf(other->waitForMessage(QStringLiteral("unpaired"))), QStringLiteral("unpaired"));
    EXPECT_TRUE(other->waitForClose());
    // Read without waiting: once both phones have seen their close, no authenticated connection
    // may remain.
    EXPECT_TRUE(harness.server->authenticatedConnections().isEmpty());
    EXPECT_TRUE(harness.certificates->trustedDevices().isEmpty());
    EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
    EXPECT_TRUE(test::waitFor([&] { return harness.server->connectedClients() == 0; }));
}

TEST_F(ServerClientTest, StoppingTheServerReportsEveryDeviceDisconnected)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    ASSERT_EQ(harness.pairing->connectedDeviceIds().size(), 1);
    // Installed after the phone has connected, so what is recorded can come only from the stop.
    harness.server->setRequests(&requests);
    harness.server->stop();
    // Read directly after stop, which must clear the device list before it returns and not when
    // the sockets finish closing.
    EXPECT_TRUE(harness.pairing->connectedDeviceIds().isEmpty());
    EXPECT_EQ(harness.server->connectedClients(), 0);
    EXPECT_TRUE(phone->waitForClose());
    // The event reaches the application later, so it is awaited. Comparing the whole list also
    // shows a single report, with the final count of 0.
    EXPECT_TRUE(test::waitFor([&] { return requests.disconnectedCounts == QList<qint64> { 0 }; }));
}

// What the application hands back for a subscription goes out with "terminal_subscribed" as bytes;
// nothing, or nothing but an empty screen, leaves "buffer" out.
TEST_F(ServerClientTest, TheSubscribedReplyCarriesTheScreenTheApplicationGives)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    const QUuid session = QUuid::createUuid();
    // A reference to the field that terminalSubscribe returns, so assigning it changes what the
    // next subscription receives.
    std::optional<QByteArray>& screen = requests.screen;
    harness.server->setRequests(&requests);
    // The subscription goes through the real phone client, so the reply is checked as it arrives
    // over the connection and not as the server built it.
    const auto subscribe = [&](const QString& slot) {
        phone->send(message(QStringLiteral("terminal_subscribe"), { { QStringLiteral("session_id"), upperUuidText(session) },
                                                                    { QStringLiteral("slot"), slot } }));
        return phone->waitForMessage(QStringLiteral("terminal_subscribed"));
    };

    screen = QByteArray("\x1b[2J$ ls\r\n");
    const auto withScreen = subscribe(QStringLiteral("agent"));
    ASSERT_TRUE(withScreen);
    // The test client cannot put raw bytes in JSON and wraps them as base64 under "$bytes"; a
    // buffer sent as text would lack that key.
    EXPECT_EQ(QByteArray::fromBase64(withScreen->value(QStringLiteral("buffer")).toObject().value(QStringLiteral("$bytes")).toString().toLatin1()),
              *screen);
    // An absent value and a present but empty one are different for std::optional, but the phone
    // must see the same reply for both.
    for (const std::optional<QByteArray>& nothing : { std::optional<QByteArray>(), std::optional<QByteArray>(QByteArray()) }) {
        screen = nothing;
        const auto without = subscribe(QStringLiteral("shell"));
        ASSERT_TRUE(without);
        EXPECT_FALSE(without->contains(QStringLiteral("buffer")));
    }
}

TEST_F(ServerClientTest, ATerminalSubscribedWithALowerCaseIdStillGetsItsOutput)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    const QUuid session = QUuid::createUuid();
    // Phones may write the id in either case, while the server's own form is upper case. Matching
    // on the text as received would leave this subscription without output.
    phone->send(message(QStringLiteral("terminal_subscribe"), { { QStringLiteral("session_id"), session.toString(QUuid::WithoutBraces).toLower() },
                                                                { QStringLiteral("slot"), QStringLiteral("agent") } }));
    const auto subscribed = phone->waitForMessage(QStringLiteral("terminal_subscribed"));
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->value(QStringLiteral("session_id")).toString(), session.toString(QUuid::WithoutBraces).toUpper());
    // Reads that arrive in one turn go out as one message, in order.
    harness.server->sendTerminalOutput(session, QStringLiteral("agent"), QByteArray("hel"));
    harness.server->sendTerminalOutput(session, QStringLiteral("agent"), QByteArray("lo"));
    // The phone subscribed to the slot "agent", so output for another slot of the same session
    // must not reach it.
    harness.server->sendTerminalOutput(session, QStringLiteral("other"), QByteArray("unwatched"));
    const auto output = phone->waitForMessage(QStringLiteral("terminal_output"));
    ASSERT_TRUE(output);
    EXPECT_EQ(QByteArray::fromBase64(output->value(QStringLiteral("data")).toObject().value(QStringLiteral("$bytes")).toString().toLatin1()),
              QByteArray("hello"));
    EXPECT_EQ(output->value(QStringLiteral("slot")).toString(), QStringLiteral("agent"));
    // The round trip gives a stray second output time to arrive before the messages are counted.
    EXPECT_TRUE(phone->sync());
    EXPECT_EQ(phone->messagesOfType(QStringLiteral("terminal_output")).size(), 1);
}

// Sends each output in two halves followed by a status message, then reads everything back and
// checks content, order and numbering. Large outputs are split into frames, and the status behind
// them must not overtake the remaining ones.
TEST_F(ServerClientTest, TerminalOutputOfEverySizeArrivesWholeAndInOrderWithOtherMessages)
{
    const ClientCertificate trusted = harness.pairPhone(QStringLiteral("phone"));
    auto phone = trustedPhone(trusted);
    const QUuid session = QUuid::createUuid();
    phone->send(message(QStringLiteral("terminal_subscribe"), { { QStringLiteral("session_id"), upperUuidText(session) },
                                                                { QStringLiteral("slot"), QStringLiteral("agent") } }));
    ASSERT_TRUE(phone->waitForMessage(QStringLiteral("terminal_subscribed")));
    // Lengths on each side of the frame header's size classes and of the 512 KiB frames a
    // large message is split into; each output is followed by a broadcast in the same turn.
    const std::vector<qsizetype> sizes { 1, 100, 70000, 512 * 1024 - 40, 512 * 1024 + 1000, 3 * 512 * 1024 + 7 };
    std::vector<QByteArray> outputs;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Each output has its own letter, from 'a' to 'f', and ends in '#', so a mix-up between
        // outputs or a lost last byte shows in the comparison.
        QByteArray output(sizes[i], 'a' + char(i));
        output[output.size() - 1] = '#';
        outputs.push_back(output);
        // Two reads of one turn: they go out as one message.
        harness.server->sendTerminalOutput(session, QStringLiteral("agent"), output.left(output.size() / 2));
        harness.server->sendTerminalOutput(session, QStringLiteral("agent"), output.mid(output.size() / 2));
        // Output is normally gathered until the end of the turn. Flushing it here puts it ahead of
        // the broadcast, which the order checks below rely on.
        harness.server->flushTerminalOutput();
        harness.server->broadcast(QVariantMap { { QStringLiteral("type"), QStringLiteral("status") }, { QStringLiteral("message"), int(i) } });
    }
    // Accepts both types, so the next one to arrive is what gets checked. Waiting for one type
    // alone would pass over a message that came out of order.
    auto outputOrStatus = [](const QJsonObject& e) {
        const QString type = e.value(QStringLiteral("msg")).toObject().value(QStringLiteral("type")).toString();
        return e.value(QStringLiteral("event")) == QLatin1String("message")
            && (type == QLatin1String("terminal_output") || type == QLatin1String("status"));
    };
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const auto output = phone->waitForEvent(outputOrStatus, 10000);
        ASSERT_TRUE(output);
        const QJsonObject outputMessage = output->value(QStringLiteral("msg")).toObject();
        ASSERT_EQ(outputMessage.value(QStringLiteral("type")).toString(), QStringLiteral("terminal_output"));
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print up to 1.5 MiB of data on a
        // failure.
        EXPECT_TRUE(QByteArray::fromBase64(outputMessage.value(QStringLiteral("data")).toObject().value(QStringLiteral("$bytes")).toString().toLatin1())
                    == outputs[i]);
        EXPECT_EQ(outputMessage.value(QStringLiteral("slot")).toString(), QStringLiteral("agent"));
        const auto status = phone->waitForEvent(outputOrStatus, 10000);
        ASSERT_TRUE(status);
        const QJsonObject statusMessage = status->value(QStringLiteral("msg")).toObject();
        ASSERT_EQ(statusMessage.value(QStringLiteral("type")).toString(), QStringLiteral("status"));
        EXPECT_EQ(statusMessage.value(QStringLiteral("message")).toInt(), int(i));
        // One counter numbers both kinds.
        EXPECT_EQ(statusMessage.value(QStringLiteral("seq")).toInteger(), outputMessage.value(QStringLiteral("seq")).toInteger() + 1);
    }
    EXPECT_TRUE(phone->sync());
}

// Whoever asks for a start while one is under way (the pairing sheet opened right after
// launch) is answered with its outcome: the listener is up by then, and a phone gets in.
TEST(ServerStart, ACallerDuringAStartInProgressIsAnsweredOnceTheListenerIsUp)
{
    CompanionServerHarness harness;
    struct Answer {
        // The defaults describe a caller that has not been answered, so the checks below cannot
        // pass on values that were never set.
        bool answered = false;
        bool running = false;
        quint16 port = 0;
    };
    Answer first;
    Answer second;
    auto recordInto = [&](Answer& answer) {
        return [&answer, &harness] {
            // The server is read inside the callback, so the answer shows whether it was listening
            // at that very moment and not some time later.
            answer = { true, harness.server->isRunning(), harness.server->serverPort() };
        };
    };
    harness.server->start(recordInto(first));
    harness.server->start(recordInto(second));
    // The second call finds a start under way. Answering it at once would tell the caller to go
    // ahead with a port that does not exist yet.
    EXPECT_FALSE(second.answered) << "answered before the start in progress ended";
    ASSERT_TRUE(test::waitFor([&] { return first.answered && second.answered; }, 20000));
    EXPECT_TRUE(second.running);
    ASSERT_NE(second.port, 0);

    PhoneClient phone;
    phone.connectTo(second.port, nullptr);
    // No certificate is needed: any auth_status proves that the listener accepted the connection
    // and completed TLS.
    EXPECT_EQ(typeOf(phone.waitForMessage(QStringLiteral("auth_status"))), QStringLiteral("auth_status"));
}

// Stopping while a start is under way answers every waiting caller, once.
TEST(ServerStart, StoppingDuringAStartAnswersEveryCallerOnce)
{
    CompanionServerHarness harness;
    int answered = 0;
    harness.server->start([&] { ++answered; });
    harness.server->start([&] { ++answered; });
    harness.server->stop();
    // Read right after stop, which must answer both callers before it returns so that neither is
    // left waiting.
    EXPECT_EQ(answered, 2);

    // The identity still arrives later: the stopped start must not listen when it does.
    bool again = false;
    harness.server->start([&] { again = true; });
    // This start needs the identity as well, so by the time it is answered the result that the
    // stopped start was waiting for has had its chance to arrive.
    ASSERT_TRUE(test::waitFor([&] { return again; }, 20000));
    EXPECT_TRUE(harness.server->isRunning());
    EXPECT_EQ(answered, 2) << "a stopped start answered its callers twice";
}

// A locked keyring must not be taken for an empty one. If the server made a new identity in that
// case, the paired phone would meet a certificate it does not know. The test compares the stored
// bytes before and after, then unlocks the keyring and connects the same phone.
TEST(ServerIdentity, AnIdentityThatCannotBeReadIsNeverReplacedAndThePhoneWorksOnceItCanBe)
{
    CompanionServerHarness first;
    ASSERT_TRUE(first.start());
    const ClientCertificate trusted = first.pairPhone(QStringLiteral("phone"));
    const QByteArray identityDer = *first.certificates->getCertificateData();
    const QString identityName = QString::fromLatin1(CertificateService::identityLabel);
    // Taken while the keyring is readable, as the reference for the check after the failed start.
    const std::optional<QByteArray> stored = first.secrets->readNow(identityName);
    ASSERT_TRUE(stored);
    first.server->stop();

    // The next start, with the keyring locked.
    test::LockedKeyring keyring(*first.secrets);
    // Built on the trust file of the first server, so the phone paired there is known here without
    // pairing again.
    CertificateService certificates(&keyring, first.folder + QStringLiteral("/trusted_devices.json"));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    WebSocketServer server(config);
    server.setCertificateService(&certificates);
    // True means that the start was answered, not that it succeeded; the callers check isRunning
    // themselves.
    auto start = [&] {
        bool done = false;
        server.start([&] { done = true; });
        return test::waitFor([&] { return done; }, 20000);
    };
    ASSERT_TRUE(start());
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(certificates.hasIdentity());
    ASSERT_TRUE(certificates.identityError());
    EXPECT_EQ(certificates.identityError()->localizedDescription(), QStringLiteral("Could not access the keyring (error 9)."));
    // Read from the store underneath, because the locked wrapper would refuse the read.
    EXPECT_EQ(first.secrets->readNow(identityName), stored) << "the stored identity was replaced";

    // Unlocked, the next start reads the same identity and the paired phone gets in.
    keyring.locked = false;
    // The same server and certificate service are used again, so the earlier error must not stick:
    // a new start has to read the keyring afresh.
    ASSERT_TRUE(start());
    ASSERT_TRUE(server.isRunning());
    EXPECT_FALSE(certificates.identityError());
    EXPECT_EQ(certificates.getCertificateData(), identityDer);
    PhoneClient phone;
    phone.connectTo(server.serverPort(), &trusted);
    const auto status = phone.waitForMessage(QStringLiteral("auth_status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value(QStringLiteral("authenticated")).toBool());
    // This is the certificate the phone saw in the TLS handshake. It must be the one it was paired
    // with, which the service's own data alone would not prove.
    EXPECT_EQ(QByteArray::fromBase64(phone.eventsNamed(QStringLiteral("open")).first().value(QStringLiteral("serverCertificate")).toString().toLatin1()),
              identityDer);
}

} // namespace
} // namespace zelvio
