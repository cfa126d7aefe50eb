#include "companion/certificate_service.h"
#include "companion/companion_link.h"
#include "companion/pairing_service.h"
#include "companion/remote_sync_service.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

TEST(CompanionLink, BuildsTheServicesWiredToEachOtherAndStartsWithAnIdentity)
{
    const QString folder = test::makeTempDir(QStringLiteral("link"));
    WebSocketServerConfig config;
    config.address = QHostAddress::LocalHost;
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
    EXPECT_TRUE(test::waitFor([&] { return link.pairing().isBonjourUnavailable() || link.pairing().bonjourPublished(); }));
    link.server().stop();
}

} // namespace
} // namespace zelvio
