#include "platform/dnssd/avahi_advertiser.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zelvio {
namespace {

// CI has no avahi-daemon (and the test must not depend on one): publishing then reports
// that advertising is unavailable, on the main thread, and withdrawing is harmless.
TEST(AvahiAdvertiser, WithoutADaemonPublishingReportsUnavailable)
{
    AvahiAdvertiser advertiser;
    std::optional<QString> unavailable;
    QList<bool> published;
    advertiser.onUnavailable = [&](const QString& reason) { unavailable = reason; };
    advertiser.onPublishedChanged = [&](bool on, const QString&) { published.append(on); };
    advertiser.publish(QStringLiteral("test"), QStringLiteral("_zelvio._tcp"), QStringLiteral("local."), 8765);
    if (!test::waitFor([&] { return unavailable.has_value() || published.contains(true); }, 10000))
        FAIL() << "neither published nor unavailable";
    if (published.contains(true))
        GTEST_SKIP() << "an avahi-daemon runs here; the unavailable path is not reachable";
    EXPECT_FALSE(unavailable->isEmpty());
    advertiser.withdraw();
    EXPECT_TRUE(published.isEmpty());
}

} // namespace
} // namespace zelvio
