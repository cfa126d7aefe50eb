/*
 * Checks that CompanionLink joins its server, certificate, pairing and sync services, and that it
 * reads secrets late and one at a time. The first test uses a secrets folder and runs the server
 * through start, advertising and stop. The second passes in AskingKeyring, whose held replies let
 * the test decide when a read finishes and see whether two reads ever overlap.
 */
#include "companion/certificate_service.h"
#include "companion/companion_link.h"
#include "companion/pairing_service.h"
#include "companion/remote_sync_service.h"
#include "platform/secrets/file_secret_store.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace zelvio {
namespace {

// The desktop keyring as seen from the application: every read is counted, and its answer
// waits until the test gives it, as a keyring that first asks the user (to unlock or create
// a wallet) answers only once the user has answered.
class AskingKeyring : public SecretStore {
public:
    explicit AskingKeyring(const QString& folder) : m_files(folder) { }

    QStringList reads;
    int waiting = 0;
    // The highest value waiting has reached; 1 means that no read began while another was open.
    int mostWaiting = 0;

    void read(const QString& name, std::function<void(std::optional<QByteArray>)> done) override
    {
        // Going through readWithStatus() means this form is recorded and held too. Every status
        // other than Found becomes nullopt.
        readWithStatus(name, [done = std::move(done)](ReadResult result) {
            done(result.status == ReadStatus::Found ? std::optional(result.secret) : std::nullopt);
        });
    }
    void readWithStatus(const QString& name, std::function<void(ReadResult)> done) override
    {
        reads << name;
        mostWaiting = std::max(mostWaiting, ++waiting);
        // The lambda is mutable so that done can be moved on to the file store when the read is
        // released.
        m_held.push_back([this, name, done = std::move(done)]() mutable {
            --waiting;
            m_files.readWithStatus(name, std::move(done));
        });
    }
    // Writes and removals go straight to the files; only reads are held back.
    void write(const QString& name, const QByteArray& secret, std::function<void(bool)> done) override
    {
        m_files.write(name, secret, std::move(done));
    }
    void remove(const QString& name, std::function<void()> done) override { m_files.remove(name, std::move(done)); }

    // The user answers the prompts open now.
    void answer()
    {
        // The list is emptied before the callbacks run, because a released callback may start
        // another read and append to m_held. That new read then waits for the next answer().
        for (auto& release : std::exchange(m_held, {}))
            release();
    }

private:
    FileSecretStore m_files;
    std::vector<std::function<void()>> m_held;
};

TEST(CompanionLink, BuildsTheServicesWiredToEachOtherAndStartsWithAnIdentity)
{
    const QString folder = test::makeTempDir(QStringLiteral("link"));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port, so tests do not collide.
    config.port = 0;
    CompanionLink link(config, { folder + QStringLiteral("/trusted.json"), folder + QStringLiteral("/secrets") });
    EXPECT_EQ(link.remoteSync().webSocket(), &link.server());
    bool started = false;
    link.server().start([&] { started = true; });
    ASSERT_TRUE(test::waitFor([&] { return started; }, 20000));
    EXPECT_TRUE(link.server().isRunning());
    EXPECT_TRUE(link.certificates().hasIdentity());
    // Pairing by address when no DNS-SD daemon runs.
    link.server().startBonjourAdvertising();
    // Either outcome passes, since it depends on whether the machine runs a daemon.
    EXPECT_TRUE(test::waitFor([&] { return link.pairing().isBonjourUnavailable() || link.pairing().bonjourPublished(); }));
    link.server().stop();
}

TEST(CompanionLink, AsksTheKeyringOnlyWhenTheServerNeedsItsIdentityAndOneQuestionAtATime)
{
    const QString folder = test::makeTempDir(QStringLiteral("link"));
    auto keyring = std::make_unique<AskingKeyring>(folder + QStringLiteral("/secrets"));
    // Taken before the pointer is moved into the link, which owns the keyring from then on; the
    // reference is for use while the link lives.
    AskingKeyring& asked = *keyring;
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    CompanionLink link(config, { folder + QStringLiteral("/trusted.json"), {} }, std::move(keyring));
    // Gives work queued by the constructor a chance to run, so that a deferred read would show up
    // as well.
    QCoreApplication::processEvents();
    EXPECT_TRUE(asked.reads.isEmpty()) << "the keyring is asked at start, before any secret is needed";

    // Two callers want the identity while the keyring's first question is still open.
    bool loaded = false;
    link.certificates().loadIdentity([&] { loaded = true; });
    bool started = false;
    link.server().start([&] { started = true; });
    // Both callers share one question: the label appears once, not twice.
    EXPECT_EQ(asked.reads.join(u' ').toStdString(), CertificateService::identityLabel);
    // Each poll answers again, because the second read is only asked after the first has been
    // answered, and one answer() releases just the reads open at that moment.
    ASSERT_TRUE(test::waitFor([&] {
        asked.answer();
        return started && asked.reads.size() >= 2;
    }, 20000));
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(link.server().isRunning());
    EXPECT_EQ(asked.reads.join(u' ').toStdString(),
              std::string(CertificateService::identityLabel) + ' ' + PairingService::keychainRemoteKey);
    EXPECT_EQ(asked.mostWaiting, 1);
    link.server().stop();
}

} // namespace
} // namespace zelvio
